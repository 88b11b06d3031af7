// One owning type per GLib resource, so no naked unref or free is needed elsewhere.
#pragma once
#include <glib-object.h>
#include <memory>

namespace host::glib {

template <typename T, auto Free> struct Deleter {
  void operator()(T *p) const noexcept {
    if (p)
      Free(p);
  }
};

template <typename T> using RefPtr = std::unique_ptr<T, Deleter<T, g_object_unref>>;
using CharPtr = std::unique_ptr<char, Deleter<char, g_free>>;
using BytesPtr = std::unique_ptr<GBytes, Deleter<GBytes, g_bytes_unref>>;
using SourcePtr = std::unique_ptr<GSource, Deleter<GSource, g_source_unref>>;

// The callee handed us a reference.
template <typename T> RefPtr<T> take_ref(T *p) { return RefPtr<T>{p}; }
// We add a reference of our own.
template <typename T> RefPtr<T> make_ref(T *p) {
  if (p)
    g_object_ref(p);
  return RefPtr<T>{p};
}
inline CharPtr take_string(char *s) { return CharPtr{s}; }

// A GError** out-parameter that frees itself.
class ErrorOut {
public:
  ErrorOut() = default;
  ErrorOut(const ErrorOut &) = delete;
  ErrorOut &operator=(const ErrorOut &) = delete;
  ~ErrorOut() { g_clear_error(&m_error); }
  operator GError **() noexcept { return &m_error; }
  explicit operator bool() const noexcept { return m_error != nullptr; }
  const GError *get() const noexcept { return m_error; }
  const char *message() const noexcept { return m_error ? m_error->message : ""; }

private:
  GError *m_error = nullptr;
};

} // namespace host::glib
