// Helpers for the tests that make one step of a call throw: arming a named fault point, and
// catching the critical log line that such a failure leaves.
#pragma once
#include "util/internal_error.h"

#include <glib.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace host::testing {

// While alive, the fault point named `where` throws every time it is reached.
class FaultAt {
public:
  explicit FaultAt(std::string where) {
    armed() = std::move(where);
    hits() = 0;
    fault::hook.store(&hit, std::memory_order_release);
  }
  ~FaultAt() { fault::hook.store(nullptr, std::memory_order_release); }
  FaultAt(const FaultAt &) = delete;
  FaultAt &operator=(const FaultAt &) = delete;

  // How often the armed point threw.
  int count() const { return hits(); }

private:
  static std::string &armed() {
    static std::string name;
    return name;
  }
  static std::atomic<int> &hits() {
    static std::atomic<int> n{0};
    return n;
  }
  static void hit(const char *where) {
    if (armed() == where) {
      ++hits();
      throw std::runtime_error{std::string{"fault injected at "} + where};
    }
  }
};

// Collects the critical messages logged while alive, from any thread.
class CriticalLog {
public:
  CriticalLog()
      : m_handler{g_log_set_handler(nullptr, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL), &CriticalLog::on_log,
                                    this)} {}
  ~CriticalLog() { g_log_remove_handler(nullptr, m_handler); }
  CriticalLog(const CriticalLog &) = delete;
  CriticalLog &operator=(const CriticalLog &) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock{m_mutex};
    return m_lines;
  }
  // Whether one line holds `text`.
  bool has(const std::string &text) const {
    for (const auto &line : lines())
      if (line.find(text) != std::string::npos)
        return true;
    return false;
  }

private:
  static void on_log(const char *, GLogLevelFlags, const char *message, gpointer data) {
    auto *self = static_cast<CriticalLog *>(data);
    std::lock_guard lock{self->m_mutex};
    self->m_lines.emplace_back(message);
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
  guint m_handler;
};

} // namespace host::testing
