#include "notify/notify.h"

#include "util/glib_ptr.h"

#include <libnotify/notify.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace host::notify {
namespace {

// Bounds for what is kept for a page that stops asking or a server that never closes what it
// shows: the oldest goes first, and only a click on a long-forgotten notification is lost.
constexpr std::size_t kMaxPending = 64;
constexpr std::size_t kMaxLive = 64;

struct Capabilities {
  bool body_markup = false;
  bool actions = false;
};

// Asked for each notification: the desktop's notification server may be replaced while we run.
Capabilities server_capabilities() {
  Capabilities caps;
  GList *list = notify_get_server_caps();
  for (GList *l = list; l; l = l->next) {
    auto *cap = static_cast<const char *>(l->data);
    if (g_strcmp0(cap, "body-markup") == 0)
      caps.body_markup = true;
    else if (g_strcmp0(cap, "actions") == 0)
      caps.actions = true;
  }
  g_list_free_full(list, g_free);
  return caps;
}

// What lives as long as the program: the page's events and the window's hook.
struct Service {
  EventQueue events;
  Hooks hooks;
  std::vector<glib::RefPtr<NotifyNotification>> live; // shown with an action, not closed yet
};

// One notification the page raised, for its action and its close.
struct Raised {
  Service *service;
  std::optional<std::uint32_t> id;
};

void release(Service *service, NotifyNotification *n) {
  auto &live = service->live;
  auto it = std::find_if(live.begin(), live.end(), [n](const auto &p) { return p.get() == n; });
  if (it == live.end())
    return;
  // Let go once libnotify is done with the signal it is delivering on this very object.
  NotifyNotification *kept = it->release();
  live.erase(it);
  g_idle_add(
      +[](gpointer data) noexcept -> gboolean {
        g_object_unref(data);
        return G_SOURCE_REMOVE;
      },
      kept);
}

void on_default_action(NotifyNotification *n, char *, gpointer data) noexcept try {
  auto *raised = static_cast<Raised *>(data);
  // The token is the server's only while this handler runs.
  const char *token = notify_notification_get_activation_token(n);
  if (raised->service->hooks.activated)
    raised->service->hooks.activated(token ? token : "");
  if (raised->id)
    raised->service->events.push({*raised->id, Event::Kind::click});
} catch (...) {
  g_critical("notify: the action handler threw");
}

void on_closed(NotifyNotification *n, gpointer data) noexcept try {
  auto *raised = static_cast<Raised *>(data);
  Service *service = raised->service;
  if (raised->id)
    service->events.push({*raised->id, Event::Kind::close});
  release(service, n); // may free `raised`, after this handler
} catch (...) {
  g_critical("notify: the close handler threw");
}

Status show(Service &service, const std::string &title, const std::string &body,
            const std::string &desktop_entry, std::optional<std::uint32_t> id) {
  if (!notify_is_initted())
    return Error{"Notifications are not available"};
  auto caps = server_capabilities();
  auto text = plain_body(body, caps.body_markup);
  auto n = glib::take_ref(notify_notification_new(title.c_str(), text.c_str(), nullptr));
  if (!desktop_entry.empty())
    notify_notification_set_hint_string(n.get(), "desktop-entry", desktop_entry.c_str());
  // A server without actions cannot report a click: the notification then stays what it was.
  if (caps.actions) {
    auto *raised = new Raised{&service, id};
    notify_notification_add_action(
        n.get(), "default", "Open Stillvane", on_default_action, raised,
        +[](gpointer p) { delete static_cast<Raised *>(p); });
    g_signal_connect(n.get(), "closed", G_CALLBACK(on_closed), raised);
  }
  glib::ErrorOut error;
  if (!notify_notification_show(n.get(), error))
    return Error{std::string{"Failed to show notification: "} + error.message()};
  // libnotify reports the click only to a notification that is still alive.
  if (caps.actions) {
    if (service.live.size() >= kMaxLive)
      service.live.erase(service.live.begin());
    service.live.push_back(std::move(n));
  }
  return ok();
}

} // namespace

std::string plain_body(const std::string &body, bool renders_markup) {
  if (!renders_markup)
    return body;
  return glib::take_string(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())))
      .get();
}

json to_json(const std::vector<Event> &events) {
  json list = json::array();
  for (const auto &e : events)
    list.push_back({{"id", e.id}, {"event", e.kind == Event::Kind::click ? "click" : "close"}});
  return list;
}

void EventQueue::push(Event event) {
  if (m_pending.size() >= kMaxPending)
    m_pending.erase(m_pending.begin());
  m_pending.push_back(event);
  if (m_waiting.empty())
    return;
  json answer = to_json(m_pending);
  m_pending.clear();
  for (auto &reply : std::exchange(m_waiting, {}))
    reply(answer);
}

void EventQueue::wait(bridge::Reply reply) {
  if (m_pending.empty()) {
    m_waiting.push_back(std::move(reply));
    return;
  }
  json answer = to_json(m_pending);
  m_pending.clear();
  reply(std::move(answer));
}

namespace {

struct Shown {
  std::string title;
  std::string body;
  std::optional<std::uint32_t> id; // the page's number for it, to report its click by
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
  std::optional<std::uint32_t> id;
  if (auto raw = args.value("id"); raw.ok() && !raw.value().is_null()) {
    const json &v = raw.value();
    if (!v.is_number_integer())
      return Error{bridge::args_error(args.command(), "id", invalid_type(v, "u32"))};
    if (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > UINT32_MAX)
      return Error{bridge::args_error(args.command(), "id", invalid_value(v, "u32"))};
    id = static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  return Shown{title->get<std::string>(), std::move(body), id};
}

} // namespace

std::vector<bridge::Command> commands(const std::string &app_name, const std::string &desktop_entry,
                                      Hooks hooks) {
  notify_init(app_name.c_str());
  // One for the program: the notifications it shows outlive any call.
  auto service = std::make_shared<Service>();
  service->hooks = std::move(hooks);

  // The desktop asks nothing before showing a notification, so permission is always granted.
  auto granted = [](bridge::NoArgs, bridge::Reply reply) { reply(json(true)); };
  auto request = [](bridge::NoArgs, bridge::Reply reply) { reply(json("granted")); };
  auto notify = [service, desktop_entry](Shown shown, bridge::Reply reply) {
    // The D-Bus call is quick but synchronous; it runs here, on the main thread.
    auto status = show(*service, shown.title, shown.body, desktop_entry, shown.id);
    if (!status.ok())
      return reply(status.error());
    reply(json(nullptr));
  };
  // The page keeps one of these waiting: its answer is how a click reaches the page.
  auto await_events = [service](bridge::NoArgs, bridge::Reply reply) {
    service->events.wait(std::move(reply));
  };
  using bridge::Answer, bridge::command, bridge::no_args;
  return {
      command("plugin:notification|is_permission_granted", no_args, granted, "main",
              Answer::boolean_or_null),
      command("plugin:notification|request_permission", no_args, request, "main", Answer::text),
      command("plugin:notification|notify", read_options, notify, "main", Answer::null),
      command("plugin:notification|await_events", no_args, await_events, "main", Answer::json),
  };
}

} // namespace host::notify
