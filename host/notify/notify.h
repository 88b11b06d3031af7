// Desktop notifications through the freedesktop Notifications service (libnotify).
#pragma once
#include "bridge/router.h"
#include "util/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host::notify {

// Makes `body` safe to send as plain text: a server that renders body markup gets it escaped.
std::string plain_body(const std::string &body, bool server_renders_markup);

// What happened to a notification the page raised: the user activated it (a click on it), or the
// server closed it. `id` is the page's own number for it.
struct Event {
  std::uint32_t id;
  enum class Kind { click, close } kind;
};
json to_json(const std::vector<Event> &events);

// Hands the events to the page. The page keeps one call waiting; the events that arrive while no
// call waits are kept, in order, for the next one, so none is lost between two calls.
class EventQueue {
public:
  void push(Event event);
  // Answers `reply` at once with everything kept, or with the next event when nothing is.
  void wait(bridge::Reply reply);

private:
  std::vector<Event> m_pending;
  std::vector<bridge::Reply> m_waiting; // a reloaded page leaves its old call behind
};

struct Hooks {
  // A notification was activated: bring the window back. `activation_token` is the server's
  // token for handing the focus over, or empty when it sent none.
  std::function<void(const std::string &activation_token)> activated;
};

// plugin:notification|is_permission_granted, |request_permission, |notify and |await_events,
// for the window `main`. Starts libnotify: `app_name` is the name the notifications carry;
// `desktop_entry` names our desktop file.
std::vector<bridge::Command> commands(const std::string &app_name, const std::string &desktop_entry,
                                      Hooks hooks = {});

} // namespace host::notify
