// Each request gets a small state object on its SoupServerMessage: who sent it, how much body has
// come, and the timer that closes the connection of a client too slow to finish its request. A
// forwarded exchange pauses the message and holds a reference to it until Atlassian answers or the
// deadline passes; by then the client may be gone, and then nothing is written.
#include "relay/server.h"

#include "host/util/glib_ptr.h"
#include "relay/build.h"
#include "relay/exchange.h"
#include "relay/rate_limit.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string_view>
#include <variant>

namespace relay {
namespace glib = host::glib;

namespace {

constexpr const char *kStateKey = "stillvane-relay-state";
constexpr const char *kTokenPath = "/jira/token";
constexpr int kListenBacklog = 1024;

std::string now_text() {
  GDateTime *now = g_date_time_new_now_utc();
  char *text = g_date_time_format(now, "%Y-%m-%dT%H:%M:%S");
  std::string out = text;
  g_free(text);
  char millis[16];
  std::snprintf(millis, sizeof millis, ".%03dZ", g_date_time_get_microsecond(now) / 1000);
  g_date_time_unref(now);
  return out + millis;
}

} // namespace

struct Server::Impl {
  struct Request;
  struct Exchange;

  Config config;
  LogSink log;
  RateLimiter limiter;
  glib::RefPtr<SoupServer> server;
  GUri *endpoint = nullptr;
  std::string bound;

  Impl(Config c, LogSink sink) : config{std::move(c)}, log{std::move(sink)}, limiter{config.rate_limit} {}
  ~Impl() {
    if (server)
      soup_server_disconnect(server.get());
    if (endpoint)
      g_uri_unref(endpoint);
  }

  // One line per request that got as far as its headers: never a path, body, code or token.
  void log_line(const std::string &client, std::string_view outcome, std::string_view upstream) {
    if (log)
      log(now_text() + " client=" + client + " outcome=" + std::string{outcome} + " upstream=" + std::string{upstream});
  }

  static void respond(SoupServerMessage *msg, unsigned status, const std::string &body) {
    soup_server_message_set_status(msg, status, nullptr);
    SoupMessageHeaders *headers = soup_server_message_get_response_headers(msg);
    // Token answers must not be kept by any cache between the relay and the app.
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // One exchange per connection: libsoup keeps a kept-alive connection open after its client
    // has gone, until a next request that never comes.
    soup_message_headers_replace(headers, "Connection", "close");
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(), body.size());
  }

  void refuse(SoupServerMessage *msg, const std::string &client, const Refusal &refusal,
              std::string_view upstream = "-") {
    respond(msg, refusal.status, refusal_body(refusal));
    log_line(client, refusal.outcome, upstream);
  }

  void setup();
  void handle(SoupServerMessage *msg, const char *path);
  void forward(SoupServerMessage *msg, Request *request, Grant grant);
};

// What the relay keeps about one request while libsoup reads it.
struct Server::Impl::Request {
  Impl *impl;
  SoupServerMessage *msg; // owns this object
  std::string client;
  std::size_t received = 0;
  bool headers_read = false;
  bool done = false; // answered, refused, or the connection went
  glib::SourcePtr read_timer;

  void stop_timer() {
    if (read_timer)
      g_source_destroy(read_timer.get());
    read_timer.reset();
  }
  ~Request() { stop_timer(); }

  // Ends the connection under libsoup's feet; it then tidies up as after any broken connection.
  void hang_up() {
    if (GSocket *socket = soup_server_message_get_socket(msg))
      g_socket_shutdown(socket, TRUE, TRUE, nullptr);
  }

  static Request *of(SoupServerMessage *msg) {
    return static_cast<Request *>(g_object_get_data(G_OBJECT(msg), kStateKey));
  }
};

// A forwarded exchange, from the request to Atlassian until its answer or deadline.
struct Server::Impl::Exchange {
  Impl *impl;
  glib::RefPtr<SoupServerMessage> msg;
  glib::RefPtr<SoupSession> session;
  glib::RefPtr<SoupMessage> upstream;
  glib::RefPtr<GCancellable> cancellable;
  glib::SourcePtr deadline;
  bool timed_out = false;

  ~Exchange() {
    if (deadline)
      g_source_destroy(deadline.get());
  }

  static void on_answer(GObject *source, GAsyncResult *result, gpointer data) noexcept try {
    std::unique_ptr<Exchange> self{static_cast<Exchange *>(data)};
    glib::ErrorOut error;
    glib::BytesPtr bytes{soup_session_send_and_read_finish(SOUP_SESSION(source), result, error)};
    SoupServerMessage *msg = self->msg.get();
    Request *request = Request::of(msg);
    const std::string client = request ? request->client : "-";
    Impl *impl = self->impl;
    const bool gone = !request || request->done;

    std::variant<std::string, Refusal> answer;
    std::string upstream = "-";
    unsigned status = 0;
    if (!bytes) {
      bool timeout = self->timed_out || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      answer = timeout ? refusal::kUpstreamTimeout : refusal::kUpstreamUnreachable;
      upstream = timeout ? "timeout" : "unreachable";
    } else {
      status = soup_message_get_status(self->upstream.get());
      upstream = std::to_string(status);
      gsize size = 0;
      const char *data = static_cast<const char *>(g_bytes_get_data(bytes.get(), &size));
      std::string_view body{data ? data : "", size};
      if (nlohmann::json::accept(body))
        answer = std::string{body};
      else
        answer = refusal::kUpstreamNotJson;
    }

    if (auto *refusal = std::get_if<Refusal>(&answer)) {
      if (gone)
        impl->log_line(client, refusal->outcome, upstream);
      else
        impl->refuse(msg, client, *refusal, upstream);
    } else {
      impl->log_line(client, gone ? "client-gone" : "forwarded", upstream);
      if (!gone)
        respond(msg, status, std::get<std::string>(answer));
    }
    if (!gone) {
      request->done = true;
      soup_server_message_unpause(msg);
    }
  } catch (...) {
  }
};

namespace {

using Request = Server::Impl::Request;

gboolean on_read_timeout(gpointer p) noexcept {
  auto *r = static_cast<Request *>(p);
  if (r->headers_read && !r->done)
    r->impl->log_line(r->client, "client-timeout", "-");
  r->done = true;
  r->read_timer.reset();
  r->hang_up();
  return G_SOURCE_REMOVE;
}

void on_got_chunk(SoupServerMessage *msg, GBytes *chunk, gpointer) noexcept {
  Request *r = Request::of(msg);
  if (!r || r->done)
    return;
  r->received += g_bytes_get_size(chunk);
  // A chunked body has no length to judge up front: past the limit there is no answer to give
  // that the client would read, so the connection ends.
  if (r->received > kMaxBody) {
    r->impl->log_line(r->client, refusal::kTooLarge.outcome, "-");
    r->done = true;
    r->stop_timer();
    r->hang_up();
  }
}

void on_got_body(SoupServerMessage *msg, gpointer) noexcept {
  if (Request *r = Request::of(msg))
    r->stop_timer();
}

void on_ended(SoupServerMessage *msg, gpointer) noexcept {
  if (Request *r = Request::of(msg)) {
    r->done = true;
    r->stop_timer();
  }
}

void on_request_started(SoupServer *, SoupServerMessage *msg, gpointer data) noexcept {
  auto *impl = static_cast<Server::Impl *>(data);
  auto *request = new Request{impl, msg, {}, 0, false, false, {}};
  g_object_set_data_full(G_OBJECT(msg), kStateKey, request, +[](gpointer p) { delete static_cast<Request *>(p); });
  // Also ends a kept-alive connection that sits idle for as long.
  request->read_timer.reset(g_timeout_source_new(static_cast<guint>(impl->config.request_timeout.count())));
  g_source_set_callback(request->read_timer.get(), on_read_timeout, request, nullptr);
  g_source_attach(request->read_timer.get(), g_main_context_get_thread_default());
  g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), nullptr);
  g_signal_connect(msg, "got-body", G_CALLBACK(on_got_body), nullptr);
  g_signal_connect(msg, "finished", G_CALLBACK(on_ended), nullptr);
  g_signal_connect(msg, "disconnected", G_CALLBACK(on_ended), nullptr);
}

// Runs once the headers are in, before any body is read.
void on_headers(SoupServer *, SoupServerMessage *msg, const char *, GHashTable *, gpointer data) noexcept {
  auto *impl = static_cast<Server::Impl *>(data);
  Request *request = Request::of(msg);
  if (!request)
    return;
  request->headers_read = true;
  SoupMessageHeaders *headers = soup_server_message_get_request_headers(msg);
  const char *peer = soup_server_message_get_remote_host(msg);
  request->client = client_address(peer ? peer : "-", soup_message_headers_get_one(headers, "X-Forwarded-For"),
                                   impl->config.trusted_proxies);
  if (soup_message_headers_get_content_length(headers) > static_cast<goffset>(kMaxBody)) {
    request->done = true;
    request->stop_timer();
    impl->refuse(msg, request->client, refusal::kTooLarge);
  }
}

void on_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer data) noexcept {
  try {
    static_cast<Server::Impl *>(data)->handle(msg, path);
  } catch (...) {
    Server::Impl::respond(msg, 500, refusal_body(Refusal{500, "server_error", "The relay failed", "error"}));
  }
}

} // namespace

void Server::Impl::setup() {
  server = glib::take_ref(soup_server_new(nullptr, nullptr));
  endpoint = g_uri_parse(config.token_endpoint.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);

  g_signal_connect(server.get(), "request-started", G_CALLBACK(on_request_started), this);
  soup_server_add_early_handler(server.get(), nullptr, on_headers, this, nullptr);
  soup_server_add_handler(server.get(), nullptr, on_request, this, nullptr);
}

void Server::Impl::handle(SoupServerMessage *msg, const char *path) {
  Request *request = Request::of(msg);
  if (!request || request->done)
    return;
  const std::string &client = request->client;
  if (std::string_view{path} != kTokenPath) {
    request->done = true;
    return refuse(msg, client, refusal::kNotFound);
  }
  if (std::string_view{soup_server_message_get_method(msg)} != "POST") {
    request->done = true;
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "POST");
    return refuse(msg, client, refusal::kMethod);
  }
  if (auto wait = limiter.take(client, RateLimiter::Clock::now())) {
    request->done = true;
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Retry-After",
                                 std::to_string(wait->count()).c_str());
    return refuse(msg, client, refusal::kRateLimited);
  }
  SoupMessageHeaders *headers = soup_server_message_get_request_headers(msg);
  if (!is_json_media_type(soup_message_headers_get_one(headers, "Content-Type"))) {
    request->done = true;
    return refuse(msg, client, refusal::kMediaType);
  }
  SoupMessageBody *body = soup_server_message_get_request_body(msg);
  auto grant = read_grant(std::string_view{body->data ? body->data : "", static_cast<std::size_t>(body->length)},
                          config);
  if (auto *refusal = std::get_if<Refusal>(&grant)) {
    request->done = true;
    return refuse(msg, client, *refusal);
  }
  forward(msg, request, std::get<Grant>(std::move(grant)));
}

void Server::Impl::forward(SoupServerMessage *msg, Request *, Grant grant) {
  auto exchange = std::make_unique<Exchange>();
  exchange->impl = this;
  exchange->msg = glib::make_ref(msg);
  // A client of its own for each exchange: nothing of one user's exchange (a cookie, a
  // connection) can reach another's, and a crowd of exchanges does not queue behind one another.
  exchange->session = glib::take_ref(soup_session_new_with_options(
      "user-agent", (std::string{"stillvane-relay/"} + build::kVersion).c_str(), nullptr));
  exchange->upstream = glib::take_ref(soup_message_new_from_uri("POST", endpoint));
  // A redirect would carry the secret to wherever it points.
  soup_message_add_flags(exchange->upstream.get(), SOUP_MESSAGE_NO_REDIRECT);
  soup_message_headers_replace(soup_message_get_request_headers(exchange->upstream.get()), "Accept",
                               "application/json");
  std::string text = upstream_body(grant, config);
  glib::BytesPtr bytes{g_bytes_new(text.data(), text.size())};
  soup_message_set_request_body_from_bytes(exchange->upstream.get(), "application/json", bytes.get());
  exchange->cancellable = glib::take_ref(g_cancellable_new());
  exchange->deadline.reset(g_timeout_source_new(static_cast<guint>(config.upstream_timeout.count())));
  g_source_set_callback(
      exchange->deadline.get(),
      +[](gpointer p) noexcept -> gboolean {
        auto *e = static_cast<Exchange *>(p);
        e->timed_out = true;
        g_cancellable_cancel(e->cancellable.get());
        e->deadline.reset();
        return G_SOURCE_REMOVE;
      },
      exchange.get(), nullptr);
  g_source_attach(exchange->deadline.get(), g_main_context_get_thread_default());

  soup_server_message_pause(msg);
  Exchange *raw = exchange.release();
  soup_session_send_and_read_async(raw->session.get(), raw->upstream.get(), G_PRIORITY_DEFAULT, raw->cancellable.get(),
                                   &Exchange::on_answer, raw);
}

Server::Server(Config config, LogSink log) : m{std::make_unique<Impl>(std::move(config), std::move(log))} {
  m->setup();
}

Server::~Server() = default;

host::Status Server::listen() {
  auto where = parse_listen(m->config.listen);
  if (!where)
    return host::Error{"cannot listen on " + m->config.listen};
  glib::RefPtr<GInetAddress> inet{g_inet_address_new_from_string(where->host.c_str())};
  glib::RefPtr<GSocketAddress> address{g_inet_socket_address_new(inet.get(), static_cast<guint16>(where->port))};
  glib::ErrorOut error;
  glib::RefPtr<GSocket> socket{g_socket_new(g_inet_address_get_family(inet.get()), G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_TCP, error)};
  // Many clients may connect in the same instant; the default backlog would drop some of them.
  if (socket)
    g_socket_set_listen_backlog(socket.get(), kListenBacklog);
  if (!socket || !g_socket_bind(socket.get(), address.get(), TRUE, error) || !g_socket_listen(socket.get(), error) ||
      !soup_server_listen_socket(m->server.get(), socket.get(), static_cast<SoupServerListenOptions>(0), error))
    return host::Error{"cannot listen on " + m->config.listen + ": " + error.message()};
  glib::RefPtr<GSocketAddress> local{g_socket_get_local_address(socket.get(), nullptr)};
  auto *inet_local = G_INET_SOCKET_ADDRESS(local.get());
  char *host = g_inet_address_to_string(g_inet_socket_address_get_address(inet_local));
  bool v6 = g_inet_address_get_family(g_inet_socket_address_get_address(inet_local)) == G_SOCKET_FAMILY_IPV6;
  m->bound = (v6 ? "[" + std::string{host} + "]" : std::string{host}) + ":" +
             std::to_string(g_inet_socket_address_get_port(inet_local));
  g_free(host);
  return host::ok();
}

std::string Server::address() const { return m->bound; }

} // namespace relay
