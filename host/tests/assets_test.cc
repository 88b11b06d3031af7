/*
 * Checks what the program serves from its compiled-in assets and which addresses it treats as its
 * own. The lookup tests send request paths through served_path() and compare the stored path that
 * comes back, while the content tests unpack the stored bytes and expect damaged ones to be
 * refused. Page scripts and icons are fetched by name through calls of their own, and the scripts
 * must not be reachable as page assets. The URI, navigation and policy tests need no asset and
 * work on plain strings. No test depends on another having run.
 */
#include "assets/app_uri.h"
#include "assets/assets.h"
#include "shared/lists.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives a missing asset a printable name, so a failed comparison shows "(none)" and no null
// pointer is read.
std::string served_path(std::string_view request) {
  const auto *asset = host::assets::lookup(request);
  return asset ? std::string{asset->path} : "(none)";
}

// The order is the path as it stands, then with ".html" added, then the index page as the
// fallback.
TEST(AssetLookup, ExactThenHtmlThenIndex) {
  const auto &table = host::assets::table();
  // Script and stylesheet names are taken from the table, not written here, so the test holds
  // whatever the page build calls them.
  std::string script, style;
  for (std::size_t i = 0; i < table.asset_count; ++i) {
    std::string path{table.assets[i].path};
    if (path.ends_with(".js"))
      script = path;
    if (path.ends_with(".css"))
      style = path;
  }
  // Stops the test when no script was found: an empty path would make the lookups below
  // meaningless.
  ASSERT_TRUE(script.starts_with("/assets/")) << "the page build has no script under /assets/";
  ASSERT_TRUE(style.starts_with("/assets/")) << "the page build has no stylesheet under /assets/";

  EXPECT_EQ(served_path(script), script);
  EXPECT_EQ(served_path(style), style);
  EXPECT_EQ(served_path("/index.html"), "/index.html");
  // No asset is called "/index", so ".html" is added and "/index.html" matches. "/settings" finds
  // nothing either way and gets the index page, and so does a missing file under /assets/.
  EXPECT_EQ(served_path("/index"), "/index.html");
  EXPECT_EQ(served_path("/"), "/index.html");
  EXPECT_EQ(served_path("/settings"), "/index.html");
  EXPECT_EQ(served_path("/assets/missing.js"), "/index.html");
  // The query and the fragment are cut off before the lookup.
  EXPECT_EQ(served_path("/index.html?x=1#y"), "/index.html");
}

TEST(AssetLookup, ServesTheBytesThePageBuildWrote) {
  const auto *index = host::assets::lookup("/index.html");
  ASSERT_NE(index, nullptr);
  // The index page is stored compressed, so its size is that of the stored bytes and original_size
  // that of the page after unpacking.
  EXPECT_TRUE(index->brotli);
  EXPECT_LT(index->size, index->original_size);
  auto html = host::assets::contents(*index);
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->size(), index->original_size);
  EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(index->mime_type, "text/html");
}

TEST(AssetLookup, DamagedBytesAreRefusedNotServed) {
  // Brotli has no checksum: many a flipped byte still decodes, to a different page of the same
  // length. Damage at spots all through the stored bytes, one copy each; none may be served.
  const auto *index = host::assets::lookup("/index.html");
  ASSERT_NE(index, nullptr);
  const auto intact = host::assets::contents(*index);
  ASSERT_TRUE(intact);
  const std::string stored(reinterpret_cast<const char *>(index->data), index->size);
  // The step grows with the size, so at most 64 spots are tried: 6400 bytes give a step of 101 and
  // spots 0, 101 and on to 6363. The 1 added keeps the loop moving when there are fewer than 64
  // bytes.
  for (std::size_t at = 0; at < stored.size(); at += 1 + stored.size() / 64) {
    std::string broken = stored;
    // XOR with a nonzero value changes the byte whatever it was, so no round tests an undamaged
    // copy.
    broken[at] ^= 0x5a;
    // Everything but the data pointer stays as in the real asset, including what the contents are
    // checked against. `broken` owns the bytes and has to outlive the use of `copy`.
    host::assets::Asset copy = *index;
    copy.data = reinterpret_cast<const unsigned char *>(broken.data());
    auto out = host::assets::contents(copy);
    // A changed byte may still unpack to the very same page, which is as good as a refusal; a
    // different page is not.
    EXPECT_TRUE(!out || *out == *intact) << "a damaged byte at " << at << " was served as a page";
  }
  // The same for an asset stored as it is.
  const auto &scripts = host::assets::table().scripts[0];
  std::string raw(reinterpret_cast<const char *>(scripts.data), scripts.size);
  // Without compression a changed byte is a changed script, so here a refusal is the one accepted
  // result.
  raw[raw.size() / 2] ^= 0x5a;
  host::assets::Asset copy = scripts;
  copy.data = reinterpret_cast<const unsigned char *>(raw.data());
  EXPECT_FALSE(host::assets::contents(copy));
}

TEST(Icons, AreCompiledInAsPng) {
  for (const char *name : {"icon-32.png", "icon-128.png", "icon-128-attention.png"}) {
    auto png = host::assets::icon(name);
    // A PNG opens with an eight-byte signature whose second to fourth bytes spell "PNG". The size
    // check comes first and stops the test, so substr() cannot start past the end.
    ASSERT_GT(png.size(), 8u) << name;
    EXPECT_EQ(png.substr(1, 3), "PNG") << name;
  }
  EXPECT_TRUE(host::assets::icon("missing.png").empty());
}

TEST(PageScripts, AreCompiledInByNameAndNeverServedAsPageAssets) {
  const auto &table = host::assets::table();
  for (const char *name : {"invoke.js", "notification.js", "links.js"}) {
    auto script = host::assets::script(name);
    ASSERT_FALSE(script.empty()) << name;
    // Getting the index page back means the lookup did not know the script's path and fell through
    // to its last step.
    EXPECT_EQ(served_path(std::string{"/"} + name), "/index.html") << name;
    EXPECT_EQ(served_path(std::string{"/assets/"} + name), "/index.html") << name;
    // Compares contents as well as names, which catches a script that was put among the page
    // assets under another path.
    for (std::size_t i = 0; i < table.asset_count; ++i)
      EXPECT_NE(host::assets::contents(table.assets[i]), std::string{script})
          << name << " is also served as " << table.assets[i].path;
  }
  EXPECT_TRUE(host::assets::script("missing.js").empty());
}

TEST(PageScripts, TheLinkWatcherTakesWhatTheOpenerOpens) {
  // Built from the same list as the opener's; a stale or separate copy would show here.
  std::string script{host::assets::script("links.js")};
  // The quotes are part of the search, so a prefix counts when it stands in the script as a whole
  // string and not as a piece of a longer one.
  for (auto prefix : host::shared::kOpenerUrlPrefixes)
    EXPECT_NE(script.find("\"" + std::string{prefix} + "\""), std::string::npos) << prefix;
}

// One URI and whether it belongs to the app.
struct UriCase {
  const char *name;
  const char *uri;
  bool own;
};

class AppUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(AppUri, OnlyTheAppsSchemeAndHost) {
  EXPECT_EQ(host::assets::is_app_uri(GetParam().uri), GetParam().own) << GetParam().uri;
}

// Scheme and host must both match, and a user name or a port beside the right host already makes
// the URI foreign. The empty string is answered with false like any other.
INSTANTIATE_TEST_SUITE_P(
    Uris, AppUri,
    ::testing::Values(UriCase{"Index", "stillvane://localhost/index.html", true},
                      UriCase{"Asset", "stillvane://localhost/assets/index-abc.js", true},
                      UriCase{"Root", "stillvane://localhost/", true},
                      UriCase{"OtherHost", "stillvane://evil/index.html", false},
                      UriCase{"UserInfo", "stillvane://user@localhost/index.html", false},
                      UriCase{"Port", "stillvane://localhost:8080/index.html", false},
                      UriCase{"Https", "https://localhost/index.html", false},
                      UriCase{"File", "file:///index.html", false},
                      UriCase{"AboutBlank", "about:blank", false},
                      UriCase{"Data", "data:text/html,<p>", false},
                      UriCase{"NoHost", "stillvane:index.html", false},
                      UriCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<UriCase> &info) { return std::string{info.param.name}; });

// Loading a page is judged more narrowly than by scheme: a blob: URI made from the app's own
// origin is refused too.
TEST(Navigation, OnlyTheAppsPageAndADriversEmptyStart) {
  struct Case {
    const char *uri;
    // The expected answers without and with a driver in control, matching false and true as the
    // second argument below.
    bool plain, driven;
  };
  // The two columns differ in one row, about:blank, where a driven window starts. about:srcdoc is
  // refused in both, so the exception covers that one address and not the whole about: scheme.
  const Case cases[] = {
      {"stillvane://localhost/index.html", true, true},
      {"stillvane://localhost/assets/x.js", true, true},
      {"about:blank", false, true},
      {"about:srcdoc", false, false},
      {"https://example.com/", false, false},
      {"http://127.0.0.1:17652/callback", false, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<p>away</p>", false, false},
      {"blob:stillvane://localhost/0d1e", false, false},
      {"javascript:alert(1)", false, false},
      {"stillvane://evil/index.html", false, false},
      {"stillvane://localhost:8080/index.html", false, false},
      {"mailto:someone@example.com", false, false},
      {"", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(host::assets::is_allowed_navigation(c.uri, false), c.plain) << c.uri;
    EXPECT_EQ(host::assets::is_allowed_navigation(c.uri, true), c.driven) << c.uri << " (driven)";
  }
}

TEST(ContentSecurityPolicy, AllowsOnlyOwnAssetsAndTheOneOrigin) {
  // The origin passed in should turn up in connect-src, beside the app's own.
  auto csp = host::assets::content_security_policy("https://slack.com");
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  // The semicolon is part of the search: it ends the directive right after 'self', so inline
  // scripts cannot have been allowed as inline styles are.
  EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  // 'self': the page fetches its long answers from the app's own scheme.
  EXPECT_NE(csp.find("connect-src 'self' https://slack.com;"), std::string::npos);
}

} // namespace
