#include "util/serial_worker.h"

namespace host {
namespace {

void run_job(gpointer data, gpointer) noexcept {
  auto *job = static_cast<std::function<void()> *>(data);
  try {
    (*job)();
  } catch (...) {
    g_critical("a background job threw; it was dropped");
  }
  delete job;
}

} // namespace

SerialWorker::SerialWorker() : m_pool{g_thread_pool_new(run_job, nullptr, 1, FALSE, nullptr)} {}

SerialWorker::~SerialWorker() { g_thread_pool_free(m_pool, FALSE, TRUE); }

void SerialWorker::push(std::function<void()> job) {
  g_thread_pool_push(m_pool, new std::function<void()>(std::move(job)), nullptr);
}

} // namespace host
