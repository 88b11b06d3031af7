#include "notify/notify.h"

#include "util/glib_ptr.h"

#include <libnotify/notify.h>

namespace host::notify {
namespace {

bool server_renders_markup() {
  GList *caps = notify_get_server_caps();
  bool found = false;
  for (GList *l = caps; l; l = l->next)
    if (g_strcmp0(static_cast<const char *>(l->data), "body-markup") == 0)
      found = true;
  g_list_free_full(caps, g_free);
  return found;
}

Status show(const std::string &title, const std::string &body, const std::string &desktop_entry) {
  if (!notify_is_initted())
    return Error{"Notifications are not available"};
  auto text = plain_body(body, server_renders_markup());
  auto n = glib::take_ref(notify_notification_new(title.c_str(), text.c_str(), nullptr));
  if (!desktop_entry.empty())
    notify_notification_set_hint_string(n.get(), "desktop-entry", desktop_entry.c_str());
  glib::ErrorOut error;
  if (!notify_notification_show(n.get(), error))
    return Error{std::string{"Failed to show notification: "} + error.message()};
  return ok();
}

} // namespace

std::string plain_body(const std::string &body, bool renders_markup) {
  if (!renders_markup)
    return body;
  return glib::take_string(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())))
      .get();
}

namespace {

struct Shown {
  std::string title;
  std::string body;
};

Result<Shown> read_options(const bridge::Args &args) {
  auto options = args.object("options");
  if (!options.ok())
    return options.error();
  const json &o = options.value();
  auto title = o.find("title");
  if (title == o.end() || !title->is_string())
    return Error{bridge::args_error(args.command(), "options", "missing field `title`")};
  std::string body;
  if (auto b = o.find("body"); b != o.end() && b->is_string())
    body = b->get<std::string>();
  return Shown{title->get<std::string>(), std::move(body)};
}

} // namespace

std::vector<bridge::Command> commands(const std::string &app_name,
                                      const std::string &desktop_entry) {
  notify_init(app_name.c_str());

  // The desktop asks nothing before showing a notification, so permission is always granted.
  auto granted = [](bridge::NoArgs, bridge::Reply reply) { reply(json(true)); };
  auto request = [](bridge::NoArgs, bridge::Reply reply) { reply(json("granted")); };
  auto notify = [desktop_entry](Shown shown, bridge::Reply reply) {
    // The D-Bus call is quick but synchronous; it runs here, on the main thread.
    auto status = show(shown.title, shown.body, desktop_entry);
    if (!status.ok())
      return reply(status.error());
    reply(json(nullptr));
  };
  using bridge::Answer, bridge::command, bridge::no_args;
  return {
      command("plugin:notification|is_permission_granted", no_args, granted, "main",
              Answer::boolean_or_null),
      command("plugin:notification|request_permission", no_args, request, "main", Answer::text),
      command("plugin:notification|notify", read_options, notify, "main", Answer::null),
  };
}

} // namespace host::notify
