// When the program itself fails inside a call (an exception escapes one of its steps), the call
// still ends: the page gets a fixed text, the log gets the cause.
#pragma once
#include "util/result.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <string>
#include <string_view>

namespace host {

inline constexpr std::string_view kInternalError = "internal error: command failed";

// What the exception being handled says of itself.
inline const char *current_exception_text() noexcept {
  if (!std::current_exception())
    return "no exception";
  try {
    throw;
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

// Call inside a catch block: logs `where` with the exception's text and gives the failure the
// call answers with.
inline Error internal_error(const char *where) {
  g_critical("%s: %s", where, current_exception_text());
  return Error{std::string{kInternalError}};
}

namespace fault {

// Tests set this hook to make a named step throw, to check that its call still answers and
// lets go of what it holds. Nothing in the program sets it, so every point costs one load.
using Hook = void (*)(const char *where);
inline std::atomic<Hook> hook{nullptr};

inline void point(const char *where) {
  if (Hook h = hook.load(std::memory_order_acquire))
    h(where);
}

} // namespace fault
} // namespace host
