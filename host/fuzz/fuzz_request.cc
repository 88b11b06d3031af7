// The loopback receiver's request reader over raw connection bytes in arbitrary chunkings.
// The first two bytes seed the chunk sizes; the rest is what the browser sends. The outcome must
// not depend on how the bytes were split.
#include "oauth_callback/request.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using host::oauth_callback::RequestReader;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "request fuzzer: %s\n", what);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2)
    return 0;
  std::uint32_t seed = data[0] | (data[1] << 8) | 1u;
  std::string_view bytes{reinterpret_cast<const char *>(data) + 2, size - 2};

  RequestReader whole;
  RequestReader::State all_at_once = whole.feed(bytes);

  RequestReader chunked;
  RequestReader::State state = chunked.feed({}); // an empty read changes nothing
  if (state != RequestReader::State::NeedMore)
    fail("an empty read ended the request");
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // Chunks of 1 to 64 bytes from a small linear congruential sequence; occasionally empty.
    seed = seed * 1103515245u + 12345u;
    std::size_t n = (seed >> 16) % 65;
    n = std::min(n, bytes.size() - offset);
    RequestReader::State before = chunked.state();
    state = chunked.feed(bytes.substr(offset, n));
    offset += n;
    if (before != RequestReader::State::NeedMore && state != before)
      fail("a finished request changed state");
  }
  if (state != all_at_once)
    fail("the outcome depends on the chunking");
  if (state == RequestReader::State::Complete) {
    if (chunked.target() != whole.target())
      fail("the target depends on the chunking");
    if (chunked.target().empty() || chunked.target().find(' ') != std::string::npos)
      fail("a complete request has no usable target");
    // What the receiver does next with a complete request.
    auto query = host::oauth_callback::parse_query(
        host::oauth_callback::query_of_target(chunked.target()));
    (void)query.count("code");
    (void)query.count("state");
  }
  return 0;
}
