// Failures travel across module boundaries as values carrying the text the page will see.
#pragma once
#include <string>
#include <utility>
#include <variant>

namespace host {

struct Error {
  std::string text; // handed to the page unchanged
};

template <typename T> class [[nodiscard]] Result {
public:
  Result(T value) : m_v{std::in_place_index<0>, std::move(value)} {}
  Result(Error error) : m_v{std::in_place_index<1>, std::move(error)} {}

  bool ok() const noexcept { return m_v.index() == 0; }
  T &value() & { return std::get<0>(m_v); }
  const T &value() const & { return std::get<0>(m_v); }
  T &&value() && { return std::get<0>(std::move(m_v)); }
  const Error &error() const { return std::get<1>(m_v); }

private:
  std::variant<T, Error> m_v;
};

using Status = Result<std::monostate>;
inline Status ok() { return std::monostate{}; }

} // namespace host
