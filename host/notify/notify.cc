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

void register_commands(bridge::Router &router, const std::string &app_name,
                       const std::string &desktop_entry) {
  notify_init(app_name.c_str());

  // The desktop asks nothing before showing a notification, so permission is always granted.
  router.add("plugin:notification|is_permission_granted",
             [](const bridge::Args &, bridge::Reply reply) { reply(json(true)); });
  router.add("plugin:notification|request_permission",
             [](const bridge::Args &, bridge::Reply reply) { reply(json("granted")); });
  router.add("plugin:notification|notify",
             [desktop_entry](const bridge::Args &args, bridge::Reply reply) {
               auto options = args.object("options");
               if (!options.ok())
                 return reply(options.error());
               const json &o = options.value();
               auto title = o.find("title");
               if (title == o.end() || !title->is_string())
                 return reply(Error{bridge::args_error(args.command(), "options",
                                                       "missing field `title`")});
               std::string body;
               if (auto b = o.find("body"); b != o.end() && b->is_string())
                 body = b->get<std::string>();
               // The D-Bus call is quick but synchronous; it runs here, on the main thread.
               auto status = show(title->get<std::string>(), body, desktop_entry);
               if (!status.ok())
                 return reply(status.error());
               reply(json(nullptr));
             });
}

} // namespace host::notify
