// A fingerprint of an asset's served bytes, written by the build tool and checked after
// decoding: Brotli carries no checksum of its own, so a damaged byte can decode to a different
// page of the same length.
#pragma once
#include <cstdint>
#include <string_view>

namespace host::assets {

// 64-bit FNV-1a: cheap enough to run on every serve, and any single damaged byte changes it.
constexpr std::uint64_t fingerprint(std::string_view bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

} // namespace host::assets
