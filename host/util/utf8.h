// UTF-8 checks shared by the modules that take text from outside.
#pragma once
#include <string_view>

namespace host {

// Whether the bytes are well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF. A NUL byte is a valid character.
bool is_utf8(std::string_view bytes) noexcept;

} // namespace host
