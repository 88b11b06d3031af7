// The page's assets and the program's icons, compiled into the binary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::assets {

struct Asset {
  std::string_view path;      // "/index.html", "/assets/index-3f2a….js"
  std::string_view mime_type; // "text/html", …
  const unsigned char *data;
  std::size_t size;          // bytes stored
  std::size_t original_size; // bytes served
  bool brotli;               // stored Brotli-compressed
  std::uint64_t fingerprint; // of the bytes served (assets/digest.h)
};

// The packaged asset for a request path: the path itself, else the path with ".html" appended,
// else "/index.html". A query or fragment is not part of the path.
const Asset *lookup(std::string_view path) noexcept;

// The asset's bytes as served, decompressed when stored compressed; nullopt if they are damaged.
std::optional<std::string> contents(const Asset &asset);

// An icon compiled into the program ("icon-32.png", "icon-128.png"), as stored.
std::string_view icon(std::string_view name) noexcept;

// A script the host injects into the page ("invoke.js", …), as stored; empty when there is none.
// These are not page assets: the scheme never serves them.
std::string_view script(std::string_view name) noexcept;

// The table the build generates from the page's build output and the icons.
struct Table {
  const Asset *assets;
  std::size_t asset_count;
  const Asset *icons;
  std::size_t icon_count;
  const Asset *scripts;
  std::size_t script_count;
};
const Table &table() noexcept;

} // namespace host::assets
