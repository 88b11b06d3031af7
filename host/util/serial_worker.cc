#include "util/serial_worker.h"

#include "util/internal_error.h"

#include <memory>

namespace host {
namespace {

// A job that throws is dropped with whatever it holds: a page call's answer channel answers
// when it goes, so the call is not left waiting.
void run_job(gpointer data, gpointer) noexcept {
  std::unique_ptr<std::function<void()>> job{static_cast<std::function<void()> *>(data)};
  try {
    (*job)();
  } catch (...) {
    g_critical("a background job threw and was dropped: %s", current_exception_text());
  }
}

} // namespace

SerialWorker::SerialWorker() : m_pool{g_thread_pool_new(run_job, nullptr, 1, FALSE, nullptr)} {}

SerialWorker::~SerialWorker() { g_thread_pool_free(m_pool, FALSE, TRUE); }

void SerialWorker::push(std::function<void()> job) {
  g_thread_pool_push(m_pool, new std::function<void()>(std::move(job)), nullptr);
}

} // namespace host
