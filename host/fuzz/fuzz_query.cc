// The OAuth redirect's query rules: any bytes after the "?" of the request target.
#include "oauth_callback/request.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "query fuzzer: %s\n", what);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace host::oauth_callback;
  std::string_view query{reinterpret_cast<const char *>(data), size};
  QueryMap map = parse_query(query);

  for (const auto &[name, value] : map)
    if (!host::is_utf8(name) || !host::is_utf8(value))
      fail("a pair that is not UTF-8 was kept");
  // Decoding never makes text longer, so neither can the pairs.
  std::size_t total = 0;
  for (const auto &[name, value] : map)
    total += name.size() + value.size();
  if (total > size)
    fail("the pairs are longer than the query");

  // The receiver reaches the same rules through the request target.
  std::string target = "/callback?" + std::string{query};
  if (query_of_target(target) != query)
    fail("the query of a target is not what follows its first ?");
  if (parse_query(query_of_target(target)) != map)
    fail("the target's query reads differently");

  // An empty piece changes nothing, wherever it stands.
  if (parse_query("&" + std::string{query} + "&") != map)
    fail("empty pieces changed the pairs");
  return 0;
}
