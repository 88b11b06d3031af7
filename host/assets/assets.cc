/*
 * Finds files in the compiled-in table and recovers the bytes to serve. A page asset is picked by
 * lookup and then expanded and checked by contents, while icons and scripts are returned directly
 * as views of the stored data.
 */
#include "assets/assets.h"

#include "assets/digest.h"

#include <brotli/decode.h>

namespace host::assets {
namespace {

const Asset *find(std::string_view path) noexcept {
  const Table &t = table();
  for (std::size_t i = 0; i < t.asset_count; ++i)
    if (t.assets[i].path == path)
      return &t.assets[i];
  return nullptr;
}

std::string_view stored(const Asset *files, std::size_t count, std::string_view name) noexcept {
  for (std::size_t i = 0; i < count; ++i)
    if (files[i].path == name)
      return {reinterpret_cast<const char *>(files[i].data), files[i].size};
  return {};
}

} // namespace

// For example, "/about?x=1" is cut to "/about", then tried as "/about.html", then answered with
// the index page. The result is null only when the table has no "/index.html" either.
const Asset *lookup(std::string_view path) noexcept {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  if (const Asset *a = find(path))
    return a;
  std::string with_html{path};
  with_html += ".html";
  if (const Asset *a = find(with_html))
    return a;
  return find("/index.html");
}

std::optional<std::string> contents(const Asset &asset) {
  std::string out;
  if (!asset.brotli) {
    out.assign(reinterpret_cast<const char *>(asset.data), asset.size);
  } else {
    // The buffer has exactly the expected size: longer output makes the decoder fail, and shorter
    // output is caught by comparing the decoded count.
    out.assign(asset.original_size, '\0');
    std::size_t decoded = out.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &decoded,
                                reinterpret_cast<std::uint8_t *>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.original_size)
      return std::nullopt;
  }
  // The fingerprint covers the served bytes, so it is checked after expansion, and for
  // uncompressed assets as well.
  if (fingerprint(out) != asset.fingerprint)
    return std::nullopt;
  return out;
}

std::string_view icon(std::string_view name) noexcept {
  return stored(table().icons, table().icon_count, name);
}

std::string_view script(std::string_view name) noexcept {
  return stored(table().scripts, table().script_count, name);
}

} // namespace host::assets
