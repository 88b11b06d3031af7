// The relay's answer side: an HTTP status and the raw body bytes, turned into the command's JSON
// or failure text. The first two bytes pick the status; the rest is the body. The body's text is
// also read by the JSON reader directly and compared with an independent parser.
#include "http/json_reader.h"
#include "http/response.h"
#include "oauth_callback/request.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using host::json;

[[noreturn]] void fail(const char *what, std::string_view detail = {}) {
  std::fprintf(stderr, "response fuzzer: %s %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

int depth(const json &v) {
  int deepest = 0;
  if (v.is_array() || v.is_object())
    for (const auto &child : v)
      deepest = std::max(deepest, depth(child));
  return v.is_array() || v.is_object() ? deepest + 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2)
    return 0;
  unsigned status = (data[0] | (data[1] << 8)) % 1000;
  std::string_view body{reinterpret_cast<const char *>(data) + 2, size - 2};

  std::string text = host::http::utf8_lossy(body);
  if (!host::is_utf8(text))
    fail("lossy text is not UTF-8");
  if (host::is_utf8(body) && text != body)
    fail("lossy text changed UTF-8");

  auto result = host::http::parse_response(status, body);
  if (result.ok()) {
    // Every string read is UTF-8, so the strict writer must not throw.
    (void)result.value().dump();
  } else if (result.error().text.empty()) {
    fail("an empty failure text");
  }

  // The reader against nlohmann's parser on the same text: what one accepts the other must
  // accept, with equal values, except nesting beyond the reader's limit. nlohmann's parser
  // takes a NUL byte for the end of the input and skips a leading byte order mark (which the
  // reader refuses, as it always has), so such text is not compared.
  if (text.find('\0') != std::string::npos || text.starts_with("\xEF\xBB\xBF")) {
    (void)host::http::read_json(text);
    return 0;
  }
  auto mine = host::http::read_json(text);
  json theirs = json::parse(text, nullptr, false);
  if (mine.ok()) {
    if (theirs.is_discarded())
      fail("accepted what the reference refuses:", text);
    if (mine.value() != theirs)
      fail("read a different value:", text);
  } else if (!theirs.is_discarded() && depth(theirs) < host::http::kJsonDepthLimit) {
    fail("refused what the reference accepts:", mine.error().text);
  }
  return 0;
}
