#include "app/web_bridge.h"

#include "assets/app_uri.h"
#include "assets/assets.h"
#include "bridge/message.h"
#include "shared/lists.h"
#include "util/glib_ptr.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>


namespace host::app {
namespace {

constexpr const char *kHandlerName = shared::kMessageHandler;

// The scripts the host injects into the app's page, in this order: the invoke entry point first,
// since the notification stand-in and the link watcher reach the host through it.
constexpr std::array<std::string_view, 3> kScripts{"invoke.js", "notification.js", "links.js"};

struct Installed {
  const bridge::Router *router;
  WebKitWebView *(*view_of)(WebKitUserContentManager *);
  CallObserver *observer;
};

// Tells the observer, if there is one, of a message and, however the handler leaves, of its end.
class Observed {
public:
  Observed(CallObserver *observer, JSCValue *message) : m_observer{observer} {
    if (m_observer)
      m_observer->message_arrived(message);
  }
  Observed(const Observed &) = delete;
  Observed &operator=(const Observed &) = delete;
  ~Observed() {
    if (m_observer)
      m_observer->message_handled();
  }

private:
  CallObserver *m_observer;
};

void add_script(WebKitUserContentManager *manager, std::string_view name) {
  std::string_view stored = assets::script(name);
  if (stored.empty())
    g_error("the program was built without the page script %.*s", static_cast<int>(name.size()),
            name.data());
  std::string source{stored}; // WebKit wants a NUL-terminated text
  // Only the app's own page, top frame only, before any of the page's scripts run.
  const char *allow[] = {shared::kAppPagesPattern, nullptr};
  WebKitUserScript *script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// Keeps WebKit's reply and the page's JavaScript context alive until the answer is sent.
struct ReplyHandle {
  ReplyHandle(WebKitScriptMessageReply *r, JSCContext *c)
      : reply{webkit_script_message_reply_ref(r)}, context{glib::make_ref(c)} {}
  ReplyHandle(const ReplyHandle &) = delete;
  ReplyHandle &operator=(const ReplyHandle &) = delete;
  ~ReplyHandle() { webkit_script_message_reply_unref(reply); }
  WebKitScriptMessageReply *reply;
  glib::RefPtr<JSCContext> context;
};

// Must run on the main thread: WebKit objects are not thread-safe. `result` holds the value's
// JSON text, which is let go as soon as WebKit has its own copy.
void answer(const std::shared_ptr<ReplyHandle> &handle, Result<std::string> result) {
  if (!result.ok()) {
    webkit_script_message_reply_return_error_message(handle->reply, result.error().text.c_str());
    return;
  }
  // The value travels as its JSON text and the page parses it: WebKit copies a string across
  // at once, while an object graph is converted value by value on both sides (for a list of
  // ten thousand rows that conversion took several times longer than everything else together).
  std::string text = std::move(result).value();
  // From bytes, not from a C string: the C-string path converts the whole text to UTF-16 before
  // it finds the text is ASCII, where this one copies an ASCII text as it is, one byte a
  // character, which is how it then crosses to the page.
  glib::BytesPtr bytes{g_bytes_new_static(text.data(), text.size())};
  auto value = glib::take_ref(jsc_value_new_string_from_bytes(handle->context.get(), bytes.get()));
  // The JavaScript string is a copy of its own. Sending it serializes it and writes it into the
  // message to the web process, two more copies of the whole answer: ours goes first, so a list
  // of a hundred thousand rows is not held once more while that happens.
  bytes.reset();
  std::string{}.swap(text);
  webkit_script_message_reply_return_value(handle->reply, value.get());
}

void deliver(std::shared_ptr<ReplyHandle> handle, Result<std::string> result) {
  if (g_main_context_is_owner(g_main_context_default()))
    return answer(handle, std::move(result));
  // Answers from worker threads travel to the main loop with everything they need.
  struct Pending {
    std::shared_ptr<ReplyHandle> handle;
    Result<std::string> result;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) noexcept -> gboolean {
        auto *p = static_cast<Pending *>(data);
        answer(p->handle, std::move(p->result));
        return G_SOURCE_REMOVE;
      },
      new Pending{std::move(handle), std::move(result)},
      +[](gpointer data) { delete static_cast<Pending *>(data); });
}

bridge::Reply make_reply(WebKitScriptMessageReply *reply, JSCContext *context) {
  auto handle = std::make_shared<ReplyHandle>(reply, context);
  return bridge::Reply{
      [handle](Result<json> result) {
        // Written where the answer is made, so a worker's large answer costs the main loop
        // nothing but the hand-over.
        deliver(handle, result.ok() ? Result<std::string>{result.value().dump(
                                          -1, ' ', false, json::error_handler_t::replace)}
                                    : Result<std::string>{result.error()});
      },
      [handle](bridge::RawJson value) { deliver(handle, std::move(value.text)); }};
}

gboolean on_message(WebKitUserContentManager *manager, JSCValue *message,
                    WebKitScriptMessageReply *reply, gpointer data) noexcept try {
  auto *installed = static_cast<Installed *>(data);
  Observed observed{installed->observer, message};
  WebKitWebView *view = installed->view_of(manager);
  const char *uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !assets::is_app_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "Calls are accepted only from the app's page");
    return TRUE;
  }

  // The invoke entry point posts the call as its JSON text: an object message reaches this side
  // with its members in no particular order, which would reorder the request bodies it carries.
  auto text = glib::take_string(jsc_value_is_string(message) ? jsc_value_to_string(message)
                                                             : jsc_value_to_json(message, 0));
  auto call = bridge::read_message(text ? text.get() : "null");
  if (!call.ok()) {
    webkit_script_message_reply_return_error_message(reply, call.error().text.c_str());
    return TRUE;
  }
  installed->router->call("main", call.value().name, call.value().args,
                          make_reply(reply, jsc_value_get_context(message)));
  return TRUE;
} catch (const std::exception &e) {
  webkit_script_message_reply_return_error_message(reply, e.what());
  return TRUE;
}

} // namespace

void install_bridge(WebKitUserContentManager *manager, const bridge::Router &router,
                    WebKitWebView *(*view_of)(WebKitUserContentManager *),
                    CallObserver *observer) {
  for (auto name : kScripts)
    add_script(manager, name);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
  std::string signal = std::string{"script-message-with-reply-received::"} + kHandlerName;
  g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_message),
                        new Installed{&router, view_of, observer},
                        +[](gpointer data, GClosure *) { delete static_cast<Installed *>(data); },
                        G_CONNECT_DEFAULT);
}

} // namespace host::app
