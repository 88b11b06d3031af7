#include "opener/opener.h"

#include "shared/lists.h"
#include "util/glib_ptr.h"

#include <gio/gio.h>

namespace host::opener {
namespace {

// Shared with the page's link watcher, which takes a click only for a URL the opener will open.
constexpr auto &kPrefixes = shared::kOpenerUrlPrefixes;

struct OpenJob {
  std::function<void(Status)> done;
};

void on_opened(GObject *, GAsyncResult *result, gpointer data) noexcept {
  std::unique_ptr<OpenJob> job{static_cast<OpenJob *>(data)};
  glib::ErrorOut error;
  try {
    if (!g_app_info_launch_default_for_uri_finish(result, error))
      job->done(Error{std::string{"Failed to open url: "} + error.message()});
    else
      job->done(ok());
  } catch (...) {
    g_critical("opener: completion handler threw");
  }
}

} // namespace

bool is_allowed_url(std::string_view url) noexcept {
  // The patterns are globs whose only wildcard is the trailing "*", so a prefix test is exact.
  for (auto prefix : kPrefixes)
    if (url.starts_with(prefix))
      return true;
  return false;
}

Status check(std::string_view url) {
  if (!is_allowed_url(url))
    return Error{"Not allowed to open url " + std::string(url)};
  return ok();
}

void open(std::string url, std::function<void(Status)> done) {
  if (auto status = check(url); !status.ok())
    return done(status.error());
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, on_opened,
                                          new OpenJob{std::move(done)});
}

std::vector<bridge::Command> commands() {
  auto read_url = [](const bridge::Args &args) { return args.text("url"); };
  // `with` names another application; the page never sets it, and we always use the default.
  auto open_url = [](std::string url, bridge::Reply reply) {
    open(std::move(url), [reply](Status status) {
      if (!status.ok())
        return reply(status.error());
      reply(json(nullptr));
    });
  };
  return {bridge::command("plugin:opener|open_url", read_url, open_url, "main",
                          bridge::Answer::null)};
}

} // namespace host::opener
