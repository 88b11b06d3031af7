// Client behaviour, for every call: a new SoupSession; requests carry `Accept: */*` and no
// User-Agent, Accept-Encoding or cookies (the content decoder and the auth manager are removed);
// proxies come from the environment's variables only; TLS is verified against the system's trust
// store; redirects are followed here, at most kMaxRedirects in a row, and the token is never sent
// to another scheme, host or port than the one it was given for.
#include "http/http.h"

#include "http/response.h"
#include "util/glib_ptr.h"
#include "util/internal_error.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace host::http {
namespace {

using UriPtr = std::unique_ptr<GUri, glib::Deleter<GUri, g_uri_unref>>;
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

std::string uri_text(GUri *uri) { return glib::take_string(g_uri_to_string(uri)).get(); }

int effective_port(GUri *uri) {
  int port = g_uri_get_port(uri);
  if (port > 0)
    return port;
  return g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0 ? 443 : 80;
}

bool same_origin(GUri *a, GUri *b) {
  const char *ha = g_uri_get_host(a), *hb = g_uri_get_host(b);
  return g_ascii_strcasecmp(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 && ha && hb &&
         g_ascii_strcasecmp(ha, hb) == 0 && effective_port(a) == effective_port(b);
}

bool is_http_scheme(GUri *uri) {
  const char *scheme = g_uri_get_scheme(uri);
  return scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
}

bool has_host(GUri *uri) {
  const char *host = g_uri_get_host(uri);
  return host && *host;
}

// A header value may hold any byte but the control characters (tab excepted) and DEL.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return false;
  return true;
}

// The first non-empty variable among `names`.
std::optional<std::string> env_first(std::initializer_list<const char *> names) {
  for (const char *name : names)
    if (const char *value = std::getenv(name); value && *value)
      return std::string{value};
  return std::nullopt;
}

// A proxy given without a scheme ("host:3128") is an HTTP proxy.
std::string proxy_uri(std::string value) {
  if (value.find("://") == std::string::npos)
    value = "http://" + value;
  return value;
}

// HTTPS_PROXY, HTTP_PROXY, ALL_PROXY and NO_PROXY, upper case first, then lower case. Without
// any of them every request goes direct, whatever the desktop's own proxy settings say.
glib::RefPtr<GProxyResolver> proxy_resolver_from_environment() {
  auto all = env_first({"ALL_PROXY", "all_proxy"});
  auto http = env_first({"HTTP_PROXY", "http_proxy"});
  auto https = env_first({"HTTPS_PROXY", "https_proxy"});
  auto no_proxy = env_first({"NO_PROXY", "no_proxy"});

  std::vector<std::string> ignore;
  bool bypass_all = false;
  if (no_proxy) {
    std::string_view list = *no_proxy;
    while (!list.empty()) {
      auto comma = list.find(',');
      std::string_view entry = list.substr(0, comma);
      while (!entry.empty() && g_ascii_isspace(entry.front()))
        entry.remove_prefix(1);
      while (!entry.empty() && g_ascii_isspace(entry.back()))
        entry.remove_suffix(1);
      if (entry == "*")
        bypass_all = true;
      else if (!entry.empty())
        ignore.emplace_back(entry);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
  }
  std::vector<const char *> ignore_hosts;
  for (const auto &entry : ignore)
    ignore_hosts.push_back(entry.c_str());
  ignore_hosts.push_back(nullptr);

  std::string all_uri = all ? proxy_uri(*all) : std::string{};
  auto *resolver = G_SIMPLE_PROXY_RESOLVER(g_simple_proxy_resolver_new(
      all && !bypass_all ? all_uri.c_str() : nullptr, const_cast<char **>(ignore_hosts.data())));
  if (!bypass_all) {
    if (http)
      g_simple_proxy_resolver_set_uri_proxy(resolver, "http", proxy_uri(*http).c_str());
    if (https)
      g_simple_proxy_resolver_set_uri_proxy(resolver, "https", proxy_uri(*https).c_str());
  }
  return glib::take_ref(G_PROXY_RESOLVER(resolver));
}

// Through a proxy, an https request first asks the proxy for a tunnel (CONNECT). When the proxy
// refuses, libsoup hands back the proxy's own status as if the service had answered; the tunnel
// events on the message tell the two apart. A reused connection has no events: its tunnel stood.
constexpr const char *kTunnelKey = "stillvane-tunnel";
enum Tunnel : int { kNoTunnel = 0, kTunnelAsked = 1, kTunnelGranted = 2 };

void note_tunnel(SoupMessage *message, GSocketClientEvent event, GIOStream *, gpointer) noexcept {
  if (event == G_SOCKET_CLIENT_PROXY_NEGOTIATING)
    g_object_set_data(G_OBJECT(message), kTunnelKey, GINT_TO_POINTER(kTunnelAsked));
  else if (event == G_SOCKET_CLIENT_PROXY_NEGOTIATED)
    g_object_set_data(G_OBJECT(message), kTunnelKey, GINT_TO_POINTER(kTunnelGranted));
}

bool tunnel_refused(SoupMessage *message) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(message), kTunnelKey)) == kTunnelAsked;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One call: the request, the redirects that follow from it, and the answer's body. Exactly one
// owner holds the call at any time: the step that runs, or the asynchronous operation it started,
// which gets the call as its user data and hands it back to its callback. An operation's
// callback always comes, cancelled or not, so no call is lost and none outlives its answer.
class Call {
public:
  using Owner = std::unique_ptr<Call>;

  Call(Request request, Done done, std::chrono::seconds stall_timeout,
       std::chrono::milliseconds deadline)
      : m_request{std::move(request)}, m_done{std::move(done)}, m_stall_timeout{stall_timeout},
        m_deadline{deadline}, m_cancellable{glib::take_ref(g_cancellable_new())} {}
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;
  ~Call() {
    if (m_deadline_source)
      g_source_destroy(m_deadline_source.get());
  }

  // Checks the request and sends it. Whatever happens, `done` runs later, from the main loop.
  static void start(Owner &&call) noexcept {
    try {
      fault::point("http.start");
      UriPtr uri{g_uri_parse(call->m_request.url.c_str(), kUriFlags, nullptr)};
      if (!uri)
        return answer_later(std::move(call), Error{std::string{kBuilderError}});
      if (call->m_request.bearer_token && !is_header_value(*call->m_request.bearer_token))
        return answer_later(std::move(call), Error{std::string{kBuilderError}});
      call->m_url_text = uri_text(uri.get());
      if (!is_http_scheme(uri.get()) || !has_host(uri.get())) {
        Error error{builder_error_for(call->m_url_text)};
        return answer_later(std::move(call), std::move(error));
      }
      call->m_uri = std::move(uri);
      call->m_send_token = call->m_request.bearer_token.has_value();

      call->m_session = glib::take_ref(soup_session_new_with_options(
          "timeout", static_cast<guint>(call->m_stall_timeout.count()), "proxy-resolver",
          proxy_resolver_from_environment().get(), nullptr));
      soup_session_set_user_agent(call->m_session.get(), nullptr);
      soup_session_remove_feature_by_type(call->m_session.get(), SOUP_TYPE_CONTENT_DECODER);
      soup_session_remove_feature_by_type(call->m_session.get(), SOUP_TYPE_AUTH_MANAGER);
      soup_session_remove_feature_by_type(call->m_session.get(), SOUP_TYPE_COOKIE_JAR);
      // At the deadline the pending step is cancelled; its own callback then ends the call.
      call->m_deadline_source.reset(g_timeout_source_new(static_cast<guint>(call->m_deadline.count())));
      g_source_set_callback(
          call->m_deadline_source.get(),
          +[](gpointer cancellable) noexcept -> gboolean {
            g_cancellable_cancel(G_CANCELLABLE(cancellable));
            return G_SOURCE_REMOVE;
          },
          g_object_ref(call->m_cancellable.get()), g_object_unref);
      g_source_attach(call->m_deadline_source.get(), g_main_context_get_thread_default());
      send_current(std::move(call));
    } catch (...) {
      Error error = internal_error("http: starting the request");
      if (call)
        answer_later(std::move(call), std::move(error));
    }
  }

private:
  // Answers from an idle source, which owns the call until then (and frees it unanswered only if
  // the main context goes away first).
  static void answer_later(Owner &&call, Error error) {
    call->m_failure = std::move(error);
    GSource *idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        +[](gpointer data) noexcept -> gboolean {
          auto *self = static_cast<Call *>(data);
          self->finish(std::move(self->m_failure));
          return G_SOURCE_REMOVE;
        },
        call.release(), +[](gpointer data) noexcept { delete static_cast<Call *>(data); });
    g_source_attach(idle, g_main_context_get_thread_default());
    g_source_unref(idle);
  }

  static void send_current(Owner &&call) {
    Call &c = *call;
    c.m_message = glib::take_ref(soup_message_new_from_uri(c.m_request.method.c_str(), c.m_uri.get()));
    soup_message_add_flags(c.m_message.get(), SOUP_MESSAGE_NO_REDIRECT);
    g_signal_connect(c.m_message.get(), "network-event", G_CALLBACK(note_tunnel), nullptr);
    SoupMessageHeaders *headers = soup_message_get_request_headers(c.m_message.get());
    soup_message_headers_append(headers, "Accept", "*/*");
    if (c.m_request.content_type) {
      auto bytes = glib::BytesPtr{g_bytes_new(c.m_request.body.data(), c.m_request.body.size())};
      soup_message_set_request_body_from_bytes(c.m_message.get(), c.m_request.content_type->c_str(), bytes.get());
    }
    if (c.m_send_token) {
      std::string value = "Bearer " + *c.m_request.bearer_token;
      soup_message_headers_append(headers, "Authorization", value.c_str());
    }
    soup_session_send_async(c.m_session.get(), c.m_message.get(), G_PRIORITY_DEFAULT, c.m_cancellable.get(),
                            &Call::on_sent, call.release());
  }

  static void on_sent(GObject *source, GAsyncResult *result, gpointer data) noexcept {
    Owner self{static_cast<Call *>(data)};
    try {
      auto stream = glib::take_ref(soup_session_send_finish(SOUP_SESSION(source), result, nullptr));
      fault::point("http.sent");
      if (!stream || tunnel_refused(self->m_message.get())) {
        Error error{send_error_for(self->m_url_text)};
        return end(std::move(self), std::move(error));
      }
      self->m_status = soup_message_get_status(self->m_message.get());
      if (is_redirect(self->m_status)) {
        const char *location = soup_message_headers_get_one(
            soup_message_get_response_headers(self->m_message.get()), "Location");
        if (location)
          return follow(std::move(self), location);
      }
      self->m_stream = std::move(stream);
      read_more(std::move(self));
    } catch (...) {
      fail(std::move(self), "http: sending the request");
    }
  }

  static void follow(Owner &&call, const char *location) {
    Call &c = *call;
    UriPtr next{g_uri_parse_relative(c.m_uri.get(), location, kUriFlags, nullptr)};
    if (!next || !is_http_scheme(next.get()) || !has_host(next.get()) || ++c.m_redirects > kMaxRedirects) {
      Error error{redirect_error_for(c.m_url_text)};
      return end(std::move(call), std::move(error));
    }
    // The token stays with the scheme, host and port it was given for, also on later hops.
    if (!same_origin(c.m_uri.get(), next.get()))
      c.m_send_token = false;
    // 303 turns every method but HEAD into GET; 301 and 302 turn POST into GET. The body goes.
    if ((c.m_status == 303 && c.m_request.method != "HEAD") ||
        ((c.m_status == 301 || c.m_status == 302) && c.m_request.method == "POST")) {
      c.m_request.method = "GET";
      c.m_request.content_type.reset();
      c.m_request.body.clear();
    }
    c.m_uri = std::move(next);
    c.m_url_text = uri_text(c.m_uri.get());
    send_current(std::move(call));
  }

  static void read_more(Owner &&call) {
    Call &c = *call;
    g_input_stream_read_async(c.m_stream.get(), c.m_buffer, sizeof c.m_buffer, G_PRIORITY_DEFAULT,
                              c.m_cancellable.get(), &Call::on_read, call.release());
  }

  static void on_read(GObject *source, GAsyncResult *result, gpointer data) noexcept {
    Owner self{static_cast<Call *>(data)};
    try {
      gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
      fault::point("http.read");
      if (n < 0)
        return end(std::move(self), Error{std::string{kDecodeError}});
      if (n > 0) {
        self->m_body.append(self->m_buffer, static_cast<std::size_t>(n));
        return read_more(std::move(self));
      }
      auto outcome = parse_response(self->m_status, self->m_body);
      end(std::move(self), std::move(outcome));
    } catch (...) {
      fail(std::move(self), "http: reading the answer");
    }
  }

  // Answers with the internal failure, unless the call has already been handed on (then its
  // new owner answers).
  static void fail(Owner &&call, const char *where) noexcept {
    Error error = internal_error(where);
    if (call)
      end(std::move(call), std::move(error));
  }

  // Answers, then frees the call with the client and everything it holds.
  static void end(Owner &&call, Result<json> result) noexcept {
    Owner owned = std::move(call);
    owned->finish(std::move(result));
  }

  // Drops the client first, so that the connection is closed when the page hears the answer.
  void finish(Result<json> result) noexcept {
    Done done = std::move(m_done);
    if (m_deadline_source)
      g_source_destroy(m_deadline_source.get());
    m_deadline_source.reset();
    m_stream.reset();
    m_message.reset();
    m_session.reset();
    if (!done)
      return;
    try {
      done(std::move(result));
    } catch (...) {
      g_critical("http: answering the call: %s", current_exception_text());
    }
  }

  Request m_request;
  Done m_done;
  std::chrono::seconds m_stall_timeout;
  std::chrono::milliseconds m_deadline;
  glib::RefPtr<GCancellable> m_cancellable;
  glib::SourcePtr m_deadline_source;
  Error m_failure; // what answer_later answers
  UriPtr m_uri;
  std::string m_url_text; // the current URL, as failure texts show it
  bool m_send_token = false;
  int m_redirects = 0;
  glib::RefPtr<SoupSession> m_session;
  glib::RefPtr<SoupMessage> m_message;
  glib::RefPtr<GInputStream> m_stream;
  unsigned m_status = 0;
  std::string m_body;
  char m_buffer[16 * 1024];
};

} // namespace

void send(Request request, Done done, std::chrono::seconds stall_timeout,
          std::chrono::milliseconds deadline) {
  Call::start(std::make_unique<Call>(std::move(request), std::move(done), stall_timeout, deadline));
}

void get_json(std::string url, std::optional<std::string> bearer_token, Done done) {
  send(Request{"GET", std::move(url), std::move(bearer_token), std::nullopt, {}}, std::move(done));
}

void post_json(std::string url, std::optional<std::string> bearer_token, json body, Done done) {
  // Compact, members in the page's order; text that is not UTF-8 cannot come from the page.
  std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
  send(Request{"POST", std::move(url), std::move(bearer_token), "application/json", std::move(text)},
       std::move(done));
}

void post_form(std::string url, std::optional<std::string> bearer_token, Form form, Done done) {
  send(Request{"POST", std::move(url), std::move(bearer_token), "application/x-www-form-urlencoded",
               form_urlencode(form)},
       std::move(done));
}

} // namespace host::http
