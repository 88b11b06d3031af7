// A strict JSON reader for response bodies. Its failure texts are the ones the page has always
// seen: the fault, " at line ", the line and " column ", the column (columns count bytes from 1),
// e.g. "expected value at line 1 column 1" or "trailing characters at line 1 column 5".
// Nesting is limited (an array or object 128 levels deep fails with "recursion limit exceeded"),
// so hostile input cannot exhaust the stack.
#pragma once
#include "util/json.h"
#include "util/result.h"

#include <string_view>

namespace host::http {

inline constexpr int kJsonDepthLimit = 128;

// Reads one JSON value from `text` (which must be UTF-8), with nothing but whitespace around it.
Result<json> read_json(std::string_view text);

} // namespace host::http
