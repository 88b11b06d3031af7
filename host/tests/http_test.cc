// The HTTP relay against local servers on loopback, and parse_response on its own.
#include "http/http.h"
#include "http/json_reader.h"
#include "http/response.h"
#include "fault_injection.h"

#include <dirent.h>
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::Error;
using host::json;
using host::Result;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// A local HTTP server on the test's main context.

struct Seen {
  std::string method;
  std::string path;
  std::string uri; // the whole request URI as the server understood it
  // A list rather than a map, so that a repeated name stays visible and the order of arrival is
  // kept.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Names compare without regard to ASCII case, as HTTP has it, and the first match wins. An
  // absent header gives nullopt, which differs from one that is present with an empty value.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto &[n, v] : headers)
      if (g_ascii_strcasecmp(n.c_str(), std::string{name}.c_str()) == 0)
        return v;
    return std::nullopt;
  }
};

// What a handler wants sent back. With the defaults this is a 200 without a body, and on_request
// then sets no Content-Type either.
struct Answer {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A scripted server: handlers are registered by path, and each request is recorded before its
// handler is looked up. It has no thread of its own; requests are served while the main context is
// iterated, which is what run does. That is why the handlers and the record need no lock.
class TestServer {
public:
  using Handler = std::function<Answer(const Seen &)>;

  // Listens on `address` (127.0.0.1 unless told), port chosen by the system.
  explicit TestServer(const char *address = "127.0.0.1", GTlsCertificate *certificate = nullptr) {
    // The certificate decides three things that must agree: the server's TLS property here, the
    // HTTPS listen option, and the scheme in m_base.
    m_server = certificate ? soup_server_new("tls-certificate", certificate, nullptr) : soup_server_new(nullptr, nullptr);
    // A null path sends all requests to on_request, which does its own lookup in m_handlers.
    soup_server_add_handler(m_server, nullptr, &TestServer::on_request, this, nullptr);
    // Our own listening socket, with a backlog deep enough for a thousand connections at once.
    GInetAddress *inet = g_inet_address_new_from_string(address);
    // Port 0 asks the system for a free port; the number it chose is read back below.
    GSocketAddress *socket_address = g_inet_socket_address_new(inet, 0);
    GError *error = nullptr;
    GSocket *socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
    // The backlog has to be set before g_socket_listen, since a later change has no effect.
    g_socket_set_listen_backlog(socket, 4096);
    if (!g_socket_bind(socket, socket_address, TRUE, &error) || !g_socket_listen(socket, &error) ||
        !soup_server_listen_socket(m_server, socket,
                                   certificate ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0),
                                   &error)) {
      ADD_FAILURE() << "listen: " << error->message;
      g_error_free(error);
    }
    g_object_unref(socket);
    g_object_unref(socket_address);
    g_object_unref(inet);
    GSList *uris = soup_server_get_uris(m_server);
    // This number makes each server its own origin: two servers on the same address still differ
    // by port, which the redirect tests rely on.
    m_port = g_uri_get_port(static_cast<GUri *>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    m_base = std::string{certificate ? "https://" : "http://"} + address + ":" + std::to_string(m_port);
  }
  // Disconnecting first stops the listening and closes the server's connections, so on_request is
  // not called with a destroyed object.
  ~TestServer() {
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
  }

  // Registering a path again replaces its handler. The path is matched without the query, and "*"
  // stands for paths that have no handler of their own.
  void on(const std::string &path, Handler handler) { m_handlers[path] = std::move(handler); }
  // With an empty argument this is just scheme, address and port, the form in which the proxy
  // tests put it into the environment.
  std::string url(const std::string &path_and_query) const { return m_base + path_and_query; }
  int port() const { return m_port; }
  // Another request can make the vector grow and move its elements, so a reference to one of them
  // must not be held across a further call.
  const std::vector<Seen> &seen() const { return m_seen; }

private:
  static void on_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                         gpointer data) {
    auto *self = static_cast<TestServer *>(data);
    Seen seen;
    seen.method = soup_server_message_get_method(msg);
    seen.path = path;
    seen.uri = g_uri_to_string(soup_server_message_get_uri(msg));
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      seen.headers.emplace_back(name, value);
    SoupMessageBody *body = soup_server_message_get_request_body(msg);
    // The data pointer may be null when no body was sent. The explicit length keeps the body byte
    // for byte, which the tests on exact bodies and Content-Length need.
    seen.body.assign(body->data ? body->data : "", static_cast<std::size_t>(body->length));
    // Recorded before the handler is chosen, so a request that ends in 404 counts as seen too.
    self->m_seen.push_back(seen);

    // The fallback when neither the exact path nor "*" has a handler.
    Answer answer{404, "", {}};
    if (auto it = self->m_handlers.find(seen.path); it != self->m_handlers.end())
      answer = it->second(seen);
    else if (auto any = self->m_handlers.find("*"); any != self->m_handlers.end())
      answer = any->second(seen);
    soup_server_message_set_status(msg, answer.status, nullptr);
    auto *headers = soup_server_message_get_response_headers(msg);
    // Replacing means that the last of several equal names wins. These headers go in before the
    // body, so for a non-empty body the Content-Type set below overrides one given here.
    for (const auto &[n, v] : answer.headers)
      soup_message_headers_replace(headers, n.c_str(), v.c_str());
    // JSON bodies also go out as application/octet-stream, so the tests pass only if the relay
    // reads the body without asking for a JSON type. The bytes are copied because `answer` ends
    // with this function.
    if (!answer.body.empty())
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                       answer.body.data(), answer.body.size());
  }

  SoupServer *m_server;
  int m_port = 0;
  std::string m_base;
  std::map<std::string, Handler> m_handlers;
  std::vector<Seen> m_seen;
};

Answer json_answer(unsigned status, std::string body) { return Answer{status, std::move(body), {}}; }
// The location may be a path such as "/echo", which the client has to resolve against the URL it
// asked, or a whole URL made by another server's url().
Answer redirect_to(unsigned status, std::string location) {
  return Answer{status, "", {{"Location", std::move(location)}}};
}

// Runs the main loop until one call answers.
Result<json> run(const std::function<void(host::http::Done)> &start) {
  // Stays empty until the callback runs, which lets the end of this function tell an answer from a
  // timeout.
  std::optional<Result<json>> result;
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  start([&](Result<json> r) {
    result.emplace(std::move(r));
    g_main_loop_quit(loop);
  });
  // The relay promises to answer later, from the main loop. An answer from inside `start` would
  // come before the caller has finished setting up, so it counts as a failure here.
  EXPECT_FALSE(result) << "done ran before the call returned";
  // A call that gives no answer should fail its test instead of hanging the run, so the loop is
  // ended after 20,000 ms. The plus sign turns the lambda into the plain function pointer that
  // GLib takes.
  guint guard = g_timeout_add(20000, +[](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop *>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  // A quit that comes before g_main_loop_run is forgotten, because running marks the loop as
  // active again. With an answer already there, starting the loop would wait for the guard.
  if (!result)
    g_main_loop_run(loop);
  g_source_remove(guard);
  g_main_loop_unref(loop);
  if (!result)
    return Error{"test: no answer within 20 s"};
  // The explicit move is needed because `*result` is not a plain local name and would be copied
  // otherwise.
  return std::move(*result);
}

// The lambda may capture `url` and `token` by reference, because run calls it before returning.
Result<json> get(const std::string &url, std::optional<std::string> token = std::nullopt) {
  return run([&](host::http::Done done) { host::http::get_json(url, token, std::move(done)); });
}

// Folds both outcomes into one string, so one comparison checks the kind of result and its
// content. They cannot be confused: a JSON string that reads "failure: x" is dumped with its
// quotes.
std::string text_of(const Result<json> &r) { return r.ok() ? r.value().dump() : "failure: " + r.error().text; }

// Every relay test runs with the proxy variables cleared and loopback exempt.
class Relay : public ::testing::Test {
protected:
  // The environment belongs to the whole process, so the previous values are saved before they are
  // cleared. Otherwise a proxy set on the developer's machine would change the results.
  void SetUp() override {
    for (const char *name : kProxyVariables) {
      // The value is copied into m_saved before g_unsetenv runs, as the pointer from getenv need
      // not survive the change. A variable that is set but empty is saved too and comes back
      // empty.
      if (const char *v = std::getenv(name))
        m_saved[name] = v;
      g_unsetenv(name);
    }
    // This has to follow the loop, which clears NO_PROXY as well.
    g_setenv("NO_PROXY", "127.0.0.1,localhost", TRUE);
  }
  // Clears the whole list first, because a test may have set a variable that was not set before
  // and so is missing from m_saved. After that the saved values go back.
  void TearDown() override {
    for (const char *name : kProxyVariables)
      g_unsetenv(name);
    for (const auto &[name, value] : m_saved)
      g_setenv(name.c_str(), value.c_str(), TRUE);
  }
  // Both spellings are listed, since the tests set upper-case and lower-case names.
  static constexpr const char *kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                                    "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};
  std::map<std::string, std::string> m_saved;
};

// ---------------------------------------------------------------------------------------------
// Status, body and header cases, as one table.

struct AnswerCase {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char *name;
  unsigned status;
  std::string body;
  std::string expected; // the result's compact JSON, or "failure: " and the text
};

// The parameter interface is added to Relay rather than using TestWithParam, so that SetUp and
// TearDown of the proxy variables apply to the table too.
class RelayAnswers : public Relay, public ::testing::WithParamInterface<AnswerCase> {};

// The body is looked at before the status. A 401 with a JSON body resolves with that JSON, and a
// 500 with HTML fails with the reader's message. The status matters once the body is blank: 204
// gives null, 404 gives the status text.
TEST_P(RelayAnswers, ResolvesWithTheBodyOrFailsWithTheStatus) {
  const AnswerCase &c = GetParam();
  TestServer server;
  server.on("/answer", [&](const Seen &) { return json_answer(c.status, c.body); });
  EXPECT_EQ(text_of(get(server.url("/answer"))), c.expected);
}

// Positions in the messages count from 1: in "true x" the x is the sixth byte, hence column 6. The
// byte FF is no valid UTF-8 and comes back as EF BF BD, the replacement character. A body of "\n"
// or " \t" counts as blank, so those two cases report their status.
INSTANTIATE_TEST_SUITE_P(
    Answers, RelayAnswers,
    ::testing::Values(
        AnswerCase{"Accepted202Empty", 202, "", "null"},
        AnswerCase{"NoContent204", 204, "", "null"},
        AnswerCase{"Ok200Empty", 200, "", "null"},
        AnswerCase{"Unauthorized401Json", 401, R"({"error":"invalid_grant","error_description":"bad code"})",
                   R"({"error":"invalid_grant","error_description":"bad code"})"},
        AnswerCase{"ServerError500Html", 500, "<html><body>Internal error</body></html>",
                   "failure: expected value at line 1 column 1"},
        AnswerCase{"Unavailable503Blank", 503, "\n", "failure: Request failed with status 503 Service Unavailable"},
        AnswerCase{"NotFound404Empty", 404, "", "failure: Request failed with status 404 Not Found"},
        AnswerCase{"Unknown599Empty", 599, " \t", "failure: Request failed with status 599 <unknown status code>"},
        AnswerCase{"EmptyArray", 200, "[]", "[]"},
        AnswerCase{"True", 200, "true", "true"},
        AnswerCase{"InvalidUtf8InString", 200, "{\"a\":\"x\xFFy\"}", "{\"a\":\"x\xEF\xBF\xBDy\"}"},
        AnswerCase{"MembersKeepTheirOrder", 200, R"({"z":1,"a":2})", R"({"z":1,"a":2})"},
        AnswerCase{"TrailingCharacters", 200, "true x", "failure: trailing characters at line 1 column 6"},
        AnswerCase{"SlackError", 200, R"({"ok":false,"error":"invalid_auth"})", R"({"ok":false,"error":"invalid_auth"})"}),
    [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string{info.param.name}; });

TEST_F(Relay, SendsAcceptOnlyAndNoAuthorizationWithoutToken) {
  TestServer server;
  server.on("/h", [](const Seen &) { return json_answer(200, "{}"); });
  // The query holds an escaped space so that the check on s.uri below can show it arriving as
  // written, neither decoded to a space nor escaped again to %2520.
  ASSERT_EQ(text_of(get(server.url("/h?x=1&y=%20"))), "{}");
  ASSERT_EQ(server.seen().size(), 1u);
  const Seen &s = server.seen()[0];
  EXPECT_EQ(s.method, "GET");
  EXPECT_EQ(s.header("Accept"), "*/*");
  EXPECT_EQ(s.header("Authorization"), std::nullopt);
  EXPECT_EQ(s.header("User-Agent"), std::nullopt);
  EXPECT_EQ(s.header("Accept-Encoding"), std::nullopt);
  EXPECT_EQ(s.header("Cookie"), std::nullopt);
  EXPECT_EQ(s.header("Content-Type"), std::nullopt);
  EXPECT_TRUE(s.uri.ends_with("/h?x=1&y=%20")) << s.uri;
  // Every header sent: libsoup adds only Host and its keep-alive Connection header.
  std::set<std::string> names;
  for (const auto &[n, v] : s.headers)
    names.insert(n);
  // Comparing the whole set catches a header that none of the lines above names. Unlike
  // Seen::header, the set tells upper case from lower case.
  EXPECT_EQ(names, (std::set<std::string>{"Accept", "Connection", "Host"}));
  EXPECT_EQ(s.header("Connection"), "Keep-Alive");
}

// The token contains a space, which shows that it is put after "Bearer " as it stands, without
// encoding or trimming at the gap.
TEST_F(Relay, SendsExactlyBearerAndTheToken) {
  TestServer server;
  server.on("/h", [](const Seen &) { return json_answer(200, "{}"); });
  ASSERT_EQ(text_of(get(server.url("/h"), "xoxp-1 2")), "{}");
  EXPECT_EQ(server.seen().at(0).header("Authorization"), "Bearer xoxp-1 2");
}

TEST_F(Relay, PostJsonSendsCompactJsonInThePagesOrder) {
  TestServer server;
  server.on("/token", [](const Seen &) { return json_answer(200, R"({"access_token":"t"})"); });
  // The source text has spaces and a line break between members, and none of them may show up in
  // the request. The members are not in alphabetical order, so sorting them would change the body.
  json body = json::parse(R"({"grant_type": "authorization_code", "code": "c d",
                              "redirect_uri": "http://127.0.0.1:17652/callback", "n": [1, 2.5, null, "é"]})");
  auto result = run([&](host::http::Done done) { host::http::post_json(server.url("/token"), "tok", body, std::move(done)); });
  EXPECT_EQ(text_of(result), R"({"access_token":"t"})");
  const Seen &s = server.seen().at(0);
  EXPECT_EQ(s.method, "POST");
  EXPECT_EQ(s.body, "{\"grant_type\":\"authorization_code\",\"code\":\"c d\","
                    "\"redirect_uri\":\"http://127.0.0.1:17652/callback\",\"n\":[1,2.5,null,\"\xC3\xA9\"]}");
  EXPECT_EQ(s.header("Content-Type"), "application/json");
  // The length is in bytes, so the accented letter counts as two.
  EXPECT_EQ(s.header("Content-Length"), std::to_string(s.body.size()));
  EXPECT_EQ(s.header("Authorization"), "Bearer tok");
  EXPECT_EQ(s.header("Accept"), "*/*");
}

TEST_F(Relay, PostJsonOfNullSendsNull) {
  TestServer server;
  server.on("/n", [](const Seen &) { return json_answer(204, ""); });
  // The nullptr becomes a JSON null, which is a value and not a missing body: the four characters
  // "null" are sent. The 204 answer without a body also reads as null, so the two checks below
  // test different directions.
  auto result = run([&](host::http::Done done) { host::http::post_json(server.url("/n"), std::nullopt, nullptr, std::move(done)); });
  EXPECT_EQ(text_of(result), "null");
  EXPECT_EQ(server.seen().at(0).body, "null");
}

TEST_F(Relay, PostFormSendsWhatwgUrlencoding) {
  TestServer server;
  server.on("/form", [](const Seen &) { return json_answer(200, "{}"); });
  // The last value mixes characters that the form encoding leaves alone (* - . _) with ones it
  // must escape, and ends in a two-byte letter.
  host::http::Form form{{"client_id", "abc"}, {"scope", "search:read users:read https://x/y"},
                        {"code", "x*y-z._~+&=\xC3\xA9"}};
  auto result = run([&](host::http::Done done) { host::http::post_form(server.url("/form"), std::nullopt, form, std::move(done)); });
  EXPECT_EQ(text_of(result), "{}");
  const Seen &s = server.seen().at(0);
  // A space becomes "+", so a real plus has to become %2B. The tilde turns into %7E, unlike in
  // ordinary URL escaping, and the letter C3 A9 is escaped byte by byte. The fields keep the order
  // of the form.
  EXPECT_EQ(s.body, "client_id=abc&scope=search%3Aread+users%3Aread+https%3A%2F%2Fx%2Fy"
                    "&code=x*y-z._%7E%2B%26%3D%C3%A9");
  EXPECT_EQ(s.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(s.header("Authorization"), std::nullopt);
}

TEST_F(Relay, PostFormOfNothingSendsAnEmptyBody) {
  TestServer server;
  server.on("/form", [](const Seen &) { return json_answer(200, "{}"); });
  // An empty form is still a form: the content type and a Content-Length of 0 are sent, so the
  // server can tell that no body follows.
  auto result = run([&](host::http::Done done) { host::http::post_form(server.url("/form"), std::nullopt, {}, std::move(done)); });
  EXPECT_EQ(text_of(result), "{}");
  const Seen &s = server.seen().at(0);
  EXPECT_EQ(s.body, "");
  EXPECT_EQ(s.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(s.header("Content-Length"), "0");
}

// ---------------------------------------------------------------------------------------------
// Failures before and while sending.

TEST_F(Relay, BuilderErrors) {
  // Text that does not parse as a URL leaves nothing to name, so the message stops at "builder
  // error". When the URL parses but its scheme is not one the relay speaks, as with ftp and mailto
  // below, the message names it.
  EXPECT_EQ(text_of(get("not a url")), "failure: builder error");
  EXPECT_EQ(text_of(get("")), "failure: builder error");
  EXPECT_EQ(text_of(get("ftp://example.com/file")), "failure: builder error for url (ftp://example.com/file)");
  EXPECT_EQ(text_of(get("mailto:someone@example.com")), "failure: builder error for url (mailto:someone@example.com)");
  // A line break or a NUL cannot stand in a header value. The request has to fail while it is
  // being built; had it gone on to connect, a failure would read "error sending request" and name
  // the URL.
  EXPECT_EQ(text_of(get("http://127.0.0.1:1/", "line\nbreak")), "failure: builder error");
  // The length 4 makes the NUL part of the token. Without it the string would end after "nul" and
  // be an ordinary token.
  EXPECT_EQ(text_of(get("http://127.0.0.1:1/", std::string("nul\0", 4))), "failure: builder error");
}

TEST_F(Relay, ConnectionRefusedIsASendError) {
  int port;
  {
    TestServer gone;
    // The server exists just to obtain a port that was free a moment ago. It is gone at the end of
    // this block, so nothing listens there when the request is made.
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x?q=1";
  // The message carries the URL with its query, and comparing the whole text shows that the token
  // does not appear in it.
  EXPECT_EQ(text_of(get(url, "secret-token")), "failure: error sending request for url (" + url + ")");
}

// A server that keeps the connection busy with one byte at a time never stalls, so only the
// overall deadline ends the call.
TEST_F(Relay, ServerThatTricklesItsBodyFailsAtTheDeadline) {
  // Works on bare sockets, because the answer must stay unfinished. The incoming handler and the
  // timer share this state, and both run on the main context, so it needs no lock.
  struct Drip {
    GSocketService *service = g_socket_service_new();
    std::vector<GSocketConnection *> connections;
    guint timer = 0;
  } drip;
  GInetAddress *inet = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *address = g_inet_socket_address_new(inet, 0);
  GSocketAddress *bound = nullptr;
  // The address asks for port 0; `bound` receives the one that was really opened, with the chosen
  // port.
  ASSERT_TRUE(g_socket_listener_add_address(G_SOCKET_LISTENER(drip.service), address, G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr));
  g_signal_connect(drip.service, "incoming",
                   G_CALLBACK(+[](GSocketService *, GSocketConnection *connection, GObject *, gpointer data) -> gboolean {
                     auto *d = static_cast<Drip *>(data);
                     // The service gives up its reference once the handler returns, and without
                     // this extra one the connection would close right away.
                     d->connections.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
                     // At one byte per 50 ms the promised 100,000 bytes would take 5,000 seconds,
                     // so the body cannot be complete before the deadline. The terminating NUL is
                     // left out of the write by `sizeof head - 1`.
                     const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n";
                     g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), head,
                                               sizeof head - 1, nullptr, nullptr, nullptr);
                     return TRUE;
                   }),
                   &drip);
  // The byte sent is a space, so even what does arrive is blank. G_SOURCE_CONTINUE keeps the timer
  // going until it is removed below.
  drip.timer = g_timeout_add(50, +[](gpointer data) -> gboolean {
    for (auto *c : static_cast<Drip *>(data)->connections)
      g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(c)), " ", 1, nullptr, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
  }, &drip);
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/drip";
  auto result = run([&](host::http::Done done) {
    // The limits are shortened to 1 s without progress and 1500 ms overall. A byte every 50 ms
    // keeps the first from running out, so the second one ends the call after about 30 bytes.
    host::http::send({"GET", url, std::string{"secret-token"}, std::nullopt, {}}, std::move(done), 1s, 1500ms);
  });
  // The status line and headers had arrived by then, so the failure belongs to the body and reads
  // differently from a send error. A partial body must not be parsed or taken for a blank one.
  EXPECT_EQ(text_of(result), "failure: error decoding response body");
  // The timer goes first, because it writes to the connections released next and holds a pointer
  // to the local `drip`.
  g_source_remove(drip.timer);
  for (auto *c : drip.connections)
    g_object_unref(c);
  g_socket_service_stop(drip.service);
  g_socket_listener_close(G_SOCKET_LISTENER(drip.service));
  g_object_unref(drip.service);
  g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(inet);
}

TEST_F(Relay, ServerThatNeverAnswersFailsAfterTheStallTimeout) {
  GSocketListener *listener = g_socket_listener_new();
  GInetAddress *inet = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress *address = g_inet_socket_address_new(inet, 0);
  GSocketAddress *bound = nullptr;
  // The listener is bound but accept is not called on it, so the client can connect and send and
  // then gets no byte back.
  ASSERT_TRUE(g_socket_listener_add_address(listener, address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                            nullptr, &bound, nullptr));
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/silent";
  // The kernel accepts the connection; nobody ever reads or writes.
  auto start = std::chrono::steady_clock::now();
  auto result = run([&](host::http::Done done) {
    host::http::send({"GET", url, std::nullopt, std::nullopt, {}}, std::move(done), 1s);
  });
  // No response head arrived, so this reads the same as a refused connection: an error in sending,
  // with the URL.
  EXPECT_EQ(text_of(result), "failure: error sending request for url (" + url + ")");
  // The limit passed in is 1 s. Staying below 5 s shows that this limit ended the call and not the
  // 20 s guard in run; the gap leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  g_object_unref(bound);
  g_object_unref(address);
  g_object_unref(inet);
  g_socket_listener_close(listener);
  g_object_unref(listener);
}

TEST_F(Relay, SelfSignedCertificateFails) {
  // The process id keeps test processes that run side by side from overwriting each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("stillvane-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                        "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
  if (std::system(command.c_str()) != 0)
    GTEST_SKIP() << "openssl could not make a certificate";
  GError *error = nullptr;
  GTlsCertificate *certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
  ASSERT_NE(certificate, nullptr) << error->message;
  {
    TestServer server{"127.0.0.1", certificate};
    server.on("/x", [](const Seen &) { return json_answer(200, "{}"); });
    std::string url = server.url("/x");
    // A failed certificate check is reported like other failures to connect, without a separate
    // text.
    EXPECT_EQ(text_of(get(url, "tok")), "failure: error sending request for url (" + url + ")");
    EXPECT_TRUE(server.seen().empty()) << "the request must not reach an unverified server";
  }
  g_object_unref(certificate);
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------------------------
// Redirects.

TEST_F(Relay, TenRedirectsAreFollowedAndTheEleventhFails) {
  TestServer server;
  server.on("*", [&](const Seen &s) {
    // Dropping three characters from "/r/10" leaves 10. Each answer leads to the next lower number
    // until "/r/0" gives the body, so the number in the path is the count of redirects to come.
    int n = std::stoi(s.path.substr(3)); // "/r/N"
    return n == 0 ? json_answer(200, R"({"hops":"done"})") : redirect_to(302, "/r/" + std::to_string(n - 1));
  });
  EXPECT_EQ(text_of(get(server.url("/r/10"))), R"({"hops":"done"})");
  // Ten redirects and the final answer make eleven requests.
  EXPECT_EQ(server.seen().size(), 11u);
  // From "/r/11" the tenth redirect leads to "/r/1". What that one answers would be the eleventh,
  // so the call stops there, and the error names the URL that sent the redirect and not its
  // target.
  EXPECT_EQ(text_of(get(server.url("/r/11"))),
            "failure: error following redirect for url (" + server.url("/r/1") + ")");
}

TEST_F(Relay, RedirectStatusesAndMethods) {
  TestServer server;
  server.on("/302", [](const Seen &) { return redirect_to(302, "/echo"); });
  server.on("/303", [](const Seen &) { return redirect_to(303, "/echo"); });
  server.on("/307", [](const Seen &) { return redirect_to(307, "/echo"); });
  server.on("/308", [](const Seen &) { return redirect_to(308, "/echo"); });
  // Reports the method and body of the request that arrived after the redirect, so the client's
  // rewriting can be read from the result.
  server.on("/echo", [](const Seen &s) { return json_answer(200, json{{"method", s.method}, {"body", s.body}}.dump()); });
  auto post = [&](const std::string &path) {
    return text_of(run([&](host::http::Done done) {
      host::http::post_json(server.url(path), std::nullopt, json{{"a", 1}}, std::move(done));
    }));
  };
  // After 302 and 303 the POST is repeated as a GET, and its body is dropped with it. After 307
  // and 308 the method and the body must both be sent again unchanged.
  EXPECT_EQ(post("/302"), R"({"method":"GET","body":""})");
  EXPECT_EQ(post("/303"), R"({"method":"GET","body":""})");
  EXPECT_EQ(post("/307"), R"({"method":"POST","body":"{\"a\":1}"})");
  EXPECT_EQ(post("/308"), R"({"method":"POST","body":"{\"a\":1}"})");
}

TEST_F(Relay, RedirectWithoutLocationIsTheAnswer) {
  TestServer server;
  // Without a Location there is nowhere to go, so the answer is treated like one of any other
  // status: a JSON body resolves, and a blank one fails with the status text.
  server.on("/nolocation", [](const Seen &) { return json_answer(302, R"({"moved":true})"); });
  server.on("/blank", [](const Seen &) { return json_answer(301, ""); });
  EXPECT_EQ(text_of(get(server.url("/nolocation"))), R"({"moved":true})");
  EXPECT_EQ(text_of(get(server.url("/blank"))), "failure: Request failed with status 301 Moved Permanently");
}

TEST_F(Relay, RedirectToAnotherSchemeFails) {
  TestServer server;
  server.on("/ftp", [](const Seen &) { return redirect_to(302, "ftp://127.0.0.1/x"); });
  // The error names the URL that answered with the redirect; the ftp target does not appear.
  EXPECT_EQ(text_of(get(server.url("/ftp"))), "failure: error following redirect for url (" + server.url("/ftp") + ")");
}

TEST_F(Relay, TokenKeptOnTheSameOriginAndDroppedOnAnotherHost) {
  TestServer other{"127.0.0.2"};
  other.on("/landing", [](const Seen &) { return json_answer(200, R"({"on":"other"})"); });
  TestServer server;
  server.on("/same", [&](const Seen &) { return redirect_to(302, "/landing"); });
  server.on("/landing", [](const Seen &) { return json_answer(200, R"({"on":"same"})"); });
  server.on("/away", [&](const Seen &) { return redirect_to(302, other.url("/landing")); });
  // A 307 in both directions makes a chain of three requests: first host, second host, first host
  // again. The handlers refer to both servers, so they may run only while both exist.
  server.on("/away-and-back", [&](const Seen &) { return redirect_to(307, other.url("/back")); });
  other.on("/back", [&](const Seen &) { return redirect_to(307, server.url("/landing")); });
  g_setenv("NO_PROXY", "127.0.0.1,127.0.0.2,localhost", TRUE);

  EXPECT_EQ(text_of(get(server.url("/same"), "tok")), R"({"on":"same"})");
  EXPECT_EQ(server.seen().back().header("Authorization"), "Bearer tok");

  EXPECT_EQ(text_of(get(server.url("/away"), "tok")), R"({"on":"other"})");
  // The last request the first server saw is "/away" itself, which rightly carried the token. The
  // one that followed the redirect to the other host must not.
  EXPECT_EQ(server.seen().back().header("Authorization"), "Bearer tok");
  EXPECT_EQ(other.seen().back().header("Authorization"), std::nullopt);

  // Once dropped, the token stays dropped, also back on the first host.
  EXPECT_EQ(text_of(get(server.url("/away-and-back"), "tok")), R"({"on":"same"})");
  // Confirms that the last request is the end of the chain and not "/away-and-back", which did
  // carry the token and would make the next check meaningless.
  EXPECT_EQ(server.seen().back().path, "/landing");
  EXPECT_EQ(server.seen().back().header("Authorization"), std::nullopt);
}

TEST_F(Relay, TokenDroppedOnAPortChange) {
  TestServer other;
  other.on("/landing", [](const Seen &) { return json_answer(200, R"({"port":"other"})"); });
  TestServer server;
  server.on("/hop", [&](const Seen &) { return redirect_to(301, other.url("/landing")); });
  EXPECT_EQ(text_of(get(server.url("/hop"), "tok")), R"({"port":"other"})");
  EXPECT_EQ(other.seen().at(0).header("Authorization"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Proxies from the environment.

TEST_F(Relay, ProxyFromTheEnvironmentIsUsed) {
  TestServer proxy;
  proxy.on("*", [](const Seen &s) { return json_answer(200, json{{"via", "proxy"}, {"uri", s.uri}}.dump()); });
  for (const char *variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
    SCOPED_TRACE(variable);
    // The exemptions from SetUp are removed so that the variable under test decides alone. Names
    // under .invalid are reserved and do not resolve, so an answer can come only through the
    // proxy.
    g_unsetenv("NO_PROXY");
    g_setenv(variable, proxy.url("").c_str(), TRUE);
    EXPECT_EQ(text_of(get("http://service.invalid/api?q=1", "tok")),
              R"({"via":"proxy","uri":"http://service.invalid/api?q=1"})");
    EXPECT_EQ(proxy.seen().back().header("Authorization"), "Bearer tok");
    // Unset again so that the next round tests its own variable and not this one.
    g_unsetenv(variable);
  }
  // A proxy for https only leaves http requests alone.
  g_setenv("HTTPS_PROXY", proxy.url("").c_str(), TRUE);
  // NO_PROXY is still unset after the loop, so the direct route is owed to the http scheme and not
  // to an exemption for loopback.
  TestServer direct;
  direct.on("/d", [](const Seen &) { return json_answer(200, R"({"via":"direct"})"); });
  EXPECT_EQ(text_of(get(direct.url("/d"))), R"({"via":"direct"})");
}

TEST_F(Relay, NoProxyBypassesTheProxy) {
  TestServer proxy;
  proxy.on("*", [](const Seen &) { return json_answer(200, R"({"via":"proxy"})"); });
  TestServer direct;
  direct.on("/d", [](const Seen &) { return json_answer(200, R"({"via":"direct"})"); });
  g_setenv("HTTP_PROXY", proxy.url("").c_str(), TRUE);
  // With the upper-case name gone, the lower-case one has to be read for the bypass to work.
  g_unsetenv("NO_PROXY");
  // The entry that matches comes second and has spaces around it, so the list must be split at
  // commas and trimmed.
  g_setenv("no_proxy", " example.com , 127.0.0.1 ", TRUE);
  EXPECT_EQ(text_of(get(direct.url("/d"))), R"({"via":"direct"})");
  EXPECT_TRUE(proxy.seen().empty());
  // A single star exempts all hosts. The proxy variable is still set, so an ignored star would
  // show up as "via proxy".
  g_setenv("no_proxy", "*", TRUE);
  EXPECT_EQ(text_of(get(direct.url("/d"))), R"({"via":"direct"})");
  EXPECT_TRUE(proxy.seen().empty());
}

// A proxy that refuses every tunnel: it reads the CONNECT request and answers it with `answer`.
class RefusingProxy {
public:
  explicit RefusingProxy(std::string answer) : m_answer{std::move(answer)} {
    // Connections are accepted through the main context and then handed to one of at most four
    // worker threads. The main loop must therefore run for the proxy to answer, while m_lines is
    // written on other threads.
    m_service = g_threaded_socket_service_new(4);
    GInetAddress *inet = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress *address = g_inet_socket_address_new(inet, 0);
    GSocketAddress *bound = nullptr;
    EXPECT_TRUE(g_socket_listener_add_address(G_SOCKET_LISTENER(m_service), address, G_SOCKET_TYPE_STREAM,
                                              G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr));
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(address);
    g_object_unref(inet);
    // Passing `this` ties the workers to this object, so it has to outlive the connections it
    // serves.
    g_signal_connect(m_service, "run", G_CALLBACK(&RefusingProxy::on_run), this);
    g_socket_service_start(m_service);
  }
  ~RefusingProxy() {
    g_socket_service_stop(m_service);
    g_socket_listener_close(G_SOCKET_LISTENER(m_service));
    g_object_unref(m_service);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // Returns a copy made under the lock, since a worker may add a line while the caller looks at
  // the result.
  std::vector<std::string> request_lines() const {
    std::lock_guard lock{m_mutex};
    return m_lines;
  }

private:
  // Runs on one of the service's own threads, so blocking reads are fine.
  static gboolean on_run(GThreadedSocketService *, GSocketConnection *connection, GObject *, gpointer data) {
    auto *self = static_cast<RefusingProxy *>(data);
    GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string head;
    char c;
    // Reads up to the blank line that ends a request head. An end of stream or an error gives 0 or
    // -1 and ends the loop too, so a client that leaves early does not block the worker.
    while (!head.ends_with("\r\n\r\n") && g_input_stream_read(in, &c, 1, nullptr, nullptr) == 1)
      head += c;
    {
      // The lock covers the push alone and not the blocking reads and writes around it. The line
      // is stored before the answer goes out, so once the client has its refusal, request_lines
      // already holds the request.
      std::lock_guard lock{self->m_mutex};
      self->m_lines.push_back(head.substr(0, head.find("\r\n")));
    }
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), self->m_answer.data(),
                              self->m_answer.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }

  // Set before the service starts and not changed afterwards, so the workers read it without the
  // lock.
  std::string m_answer;
  GSocketService *m_service;
  int m_port = 0;
  // Guards m_lines; mutable so that the const request_lines can take it.
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// The proxy's answer to CONNECT is not the service's: a refused tunnel is a failure to send,
// whatever status and body the proxy gave.
TEST_F(Relay, RefusedTunnelIsASendErrorNotTheProxysStatus) {
  // Three refusals: one without a body, one whose body is valid JSON, and one that asks for proxy
  // credentials. The JSON one would resolve as a normal answer if the relay took the proxy's
  // response for the service's.
  for (const char *answer : {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
                             "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\n"
                             "Content-Length: 17\r\n\r\n{\"error\":\"proxy\"}",
                             "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}) {
    SCOPED_TRACE(answer);
    RefusingProxy proxy{answer};
    g_unsetenv("NO_PROXY");
    g_setenv("HTTPS_PROXY", proxy.url().c_str(), TRUE);
    // An https URL makes the client ask the proxy for a tunnel with CONNECT before it sends the
    // request itself.
    const std::string url = "https://service.invalid/api/search?q=1";
    EXPECT_EQ(text_of(get(url, "tok")), "failure: error sending request for url (" + url + ")");
    // Exactly one line means that the client did not try again after the refusal. The port 443 is
    // the https default, which CONNECT has to spell out.
    EXPECT_EQ(proxy.request_lines(), std::vector<std::string>{"CONNECT service.invalid:443 HTTP/1.1"});
  }
}

// ---------------------------------------------------------------------------------------------
// Many calls at once.

std::size_t open_descriptors() {
  // Counts directory entries, so the result includes "." and ".." and the descriptor that opendir
  // itself holds. These are the same on each call, so compare two results and do not read one as
  // an exact number.
  std::size_t n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d))
      ++n;
    closedir(d);
  }
  return n;
}

TEST_F(Relay, ThousandConcurrentCallsAllAnswerWithoutLeakingDescriptors) {
  TestServer server;
  // The server closes each connection after its answer, so every descriptor left is the client's.
  server.on("*", [](const Seen &s) {
    return Answer{200, json{{"path", s.path}}.dump(), {{"Connection", "close"}}};
  });
  // Warm up once so that lazily opened descriptors (resolver, TLS, …) are counted in the baseline.
  ASSERT_EQ(text_of(get(server.url("/warm"))), R"({"path":"/warm"})");
  // These turns let the closing of the warm-up connection finish, so that it is not counted in the
  // baseline. FALSE returns at once when nothing is pending.
  for (int i = 0; i < 50; ++i)
    g_main_context_iteration(nullptr, FALSE);
  std::size_t before = open_descriptors();

  constexpr int kCalls = 1000;
  int answered = 0, right = 0;
  for (int i = 0; i < kCalls; ++i) {
    std::string path = "/c/" + std::to_string(i);
    // The context is not iterated inside this loop, so the calls pile up and are open together.
    // `path` is captured by copy because it ends with each round, while the counters outlive the
    // calls.
    host::http::get_json(server.url(path), std::nullopt, [&, path](Result<json> r) {
      ++answered;
      // Each path is different, so an answer delivered to the wrong call raises `answered` but not
      // `right`.
      if (r.ok() && r.value() == json{{"path", path}})
        ++right;
    });
  }
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + 60s;
  while (answered < kCalls && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(answered, kCalls);
  EXPECT_EQ(right, kCalls);
  std::cout << "[ relay    ] " << kCalls << " concurrent calls in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";

  // The server closes its side once the clients are gone; give it a moment.
  deadline = std::chrono::steady_clock::now() + 10s;
  // The iteration returns true when it dispatched something. Only an idle turn goes on to sleep
  // for 1 ms, and the comma supplies the bool that g_usleep, which returns nothing, cannot.
  while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
  // At most, rather than equal, since a descriptor from the baseline may have been closed in the
  // meantime.
  EXPECT_LE(open_descriptors(), before);
}

// ---------------------------------------------------------------------------------------------
// A step that throws still answers the call, and lets go of the connection.

class RelayFaults : public Relay, public ::testing::WithParamInterface<const char *> {};

// Runs once for each fault point listed below. A warm-up call and a descriptor count come first,
// so that what the failing call leaves open stands out.
TEST_P(RelayFaults, AnswerWithTheInternalErrorAndCloseTheConnection) {
  TestServer server;
  server.on("*", [](const Seen &) { return Answer{200, R"({"big":")" + std::string(100000, 'x') + "\"}", {{"Connection", "close"}}}; });
  ASSERT_TRUE(get(server.url("/warm")).ok());
  for (int i = 0; i < 50; ++i)
    g_main_context_iteration(nullptr, FALSE);
  std::size_t before = open_descriptors();

  // Lives longer than the fault, so the lines can still be read after the fault point is disarmed.
  host::testing::CriticalLog log;
  {
    // Armed only after the warm-up call, which must succeed, and disarmed at the end of this block
    // so that the last call runs through the same point unharmed.
    host::testing::FaultAt fault{GetParam()};
    // The caller gets a general text for all three steps. What was thrown goes to the log, which
    // the check after this block reads.
    EXPECT_EQ(text_of(get(server.url("/x"))), "failure: internal error: command failed");
    // One throw for one call: the failed step is not tried again.
    EXPECT_EQ(fault.count(), 1);
  }
  EXPECT_TRUE(log.has(std::string{"fault injected at "} + GetParam())) << ::testing::PrintToString(log.lines());

  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Closing may take some turns of the main loop, so the count is polled for up to 10 s.
  while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
  EXPECT_LE(open_descriptors(), before);
  // Nothing was left armed or half done: the next call is answered normally.
  EXPECT_TRUE(get(server.url("/after")).ok());
}

INSTANTIATE_TEST_SUITE_P(Steps, RelayFaults, ::testing::Values("http.start", "http.sent", "http.read"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           std::string name = info.param;
                           // Turns "http.start" into "start", because a dot is not allowed in a
                           // test name.
                           return name.substr(name.find('.') + 1);
                         });

// ---------------------------------------------------------------------------------------------
// parse_response and the JSON reader on their own.

struct ParseCase {
  const char *name;
  unsigned status;
  std::string body;
  // In the form text_of gives: compact JSON, or "failure: " and the message.
  std::string expected;
};

// Needs no server and no environment, so it does not build on Relay.
class ParseResponse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseResponse, DecidesByTheBodyThenTheStatus) {
  const ParseCase &c = GetParam();
  EXPECT_EQ(text_of(host::http::parse_response(c.status, c.body)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseResponse,
    ::testing::Values(
        ParseCase{"BlankOkIsNull", 200, " \r\n\t", "null"},
        ParseCase{"UnicodeBlankIsBlank", 500, "\xC2\xA0\xE3\x80\x80", "failure: Request failed with status 500 Internal Server Error"},
        ParseCase{"StatusIgnoredWithBody", 503, "{\"a\":1}", "{\"a\":1}"},
        ParseCase{"Html", 500, "<html>", "failure: expected value at line 1 column 1"},
        ParseCase{"HtmlAfterNewlines", 502, "\n\n  <html>", "failure: expected value at line 3 column 3"},
        ParseCase{"TrailingAfterArray", 200, "[]  x", "failure: trailing characters at line 1 column 5"},
        ParseCase{"TwoValues", 200, "1 2", "failure: trailing characters at line 1 column 3"},
        ParseCase{"EofInArray", 200, "[1,", "failure: EOF while parsing a value at line 1 column 3"},
        ParseCase{"EofInList", 200, "[1", "failure: EOF while parsing a list at line 1 column 2"},
        ParseCase{"EofInObject", 200, "{\"a\":1", "failure: EOF while parsing an object at line 1 column 6"},
        ParseCase{"EofInString", 200, "\"abc", "failure: EOF while parsing a string at line 1 column 4"},
        ParseCase{"TrailingCommaArray", 200, "[1,]", "failure: trailing comma at line 1 column 4"},
        ParseCase{"TrailingCommaObject", 200, "{\"a\":1,}", "failure: trailing comma at line 1 column 8"},
        ParseCase{"MissingComma", 200, "[1 2]", "failure: expected `,` or `]` at line 1 column 4"},
        ParseCase{"MissingObjectComma", 200, "{\"a\":1 \"b\":2}", "failure: expected `,` or `}` at line 1 column 8"},
        ParseCase{"MissingColon", 200, "{\"a\" 1}", "failure: expected `:` at line 1 column 6"},
        ParseCase{"KeyNotString", 200, "{1:2}", "failure: key must be a string at line 1 column 2"},
        ParseCase{"BadIdent", 200, "tru", "failure: EOF while parsing a value at line 1 column 3"},
        ParseCase{"WrongIdent", 200, "nul1", "failure: expected ident at line 1 column 4"},
        ParseCase{"LeadingZero", 200, "01", "failure: invalid number at line 1 column 2"},
        ParseCase{"MinusAlone", 200, "-", "failure: EOF while parsing a value at line 1 column 1"},
        ParseCase{"MinusLetter", 200, "-a", "failure: invalid number at line 1 column 2"},
        ParseCase{"DotNoDigits", 200, "1.x", "failure: invalid number at line 1 column 3"},
        ParseCase{"ExponentNoDigits", 200, "1e", "failure: EOF while parsing a value at line 1 column 2"},
        ParseCase{"OutOfRange", 200, "1e400", "failure: number out of range at line 1 column 5"},
        ParseCase{"HugeZero", 200, "0e999999999999", "0.0"},
        ParseCase{"ControlInString", 200, "\"a\tb\"", "failure: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ParseCase{"BadEscape", 200, "\"\\x\"", "failure: invalid escape at line 1 column 3"},
        ParseCase{"BadHexEscape", 200, "\"\\u12G4\"", "failure: invalid escape at line 1 column 7"},
        ParseCase{"LoneTrailingSurrogate", 200, "\"\\uDC00\"", "failure: lone leading surrogate in hex escape at line 1 column 7"},
        ParseCase{"UnpairedLeadingSurrogate", 200, "\"\\uD800x\"", "failure: unexpected end of hex escape at line 1 column 8"},
        ParseCase{"SurrogatePair", 200, "\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\""},
        ParseCase{"Escapes", 200, R"(["\"\\\/\b\f\n\r\t\u00e9"])", R"(["\"\\/\b\f\n\r\té"])"},
        ParseCase{"Numbers", 200, "[0,-0,1.5,-12,18446744073709551615,-9223372036854775808,1e2,18446744073709551616]",
                  "[0,-0.0,1.5,-12,18446744073709551615,-9223372036854775808,100.0,1.8446744073709552e+19]"},
        ParseCase{"DuplicateKeyLastWins", 200, R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        ParseCase{"InvalidUtf8OutsideString", 200, "\xFF", "failure: expected value at line 1 column 1"},
        ParseCase{"ColumnsCountBytes", 200, "[\"\xC3\xA9\" x]", "failure: expected `,` or `]` at line 1 column 7"}),
    [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string{info.param.name}; });

TEST(JsonReader, NestingUpTo127LevelsIsRead) {
  // The deepest nesting that is accepted; the next test goes one level further.
  std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(host::http::read_json(deep).ok()) << host::http::read_json(deep).error().text;
  std::string objects;
  for (int i = 0; i < 127; ++i)
    objects += "{\"a\":";
  // The innermost object needs a value, here 1, and then one closing brace for each of the 127
  // levels.
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(host::http::read_json(objects).ok());
}

TEST(JsonReader, DeeperNestingFailsCleanly) {
  // One level too many. The error points at the 128th bracket, so reading stops there and does not
  // look for the closing ones.
  auto r = host::http::read_json(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "recursion limit exceeded at line 1 column 128");
  // Ten million open brackets would exhaust the stack of a recursive reader without a limit. The
  // same column 128 shows that the input's length plays no part.
  auto hostile = host::http::parse_response(200, std::string(10'000'000, '['));
  ASSERT_FALSE(hostile.ok());
  EXPECT_EQ(hostile.error().text, "recursion limit exceeded at line 1 column 128");
  auto mixed = host::http::read_json("{\"a\":\n" + std::string(200, '['));
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().text, "recursion limit exceeded at line 2 column 127");
}

// Each member used to be placed by a linear search of the ones before it, so a body of 2 MB
// with 200,000 members held the main loop for about a minute.
// A big object keeps member order and the last value of a repeated key. (Its reading time is a
// figure for the soak, not an assertion here.)
TEST(JsonReader, ObjectWithManyMembersKeepsOrderAndLastValue) {
  constexpr int kMembers = 200'000;
  std::string body = "{";
  for (int i = 0; i < kMembers; ++i)
    body += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Repeats two early keys at the very end, once with a string and once with null, so a last value
  // of null has to replace the number as well.
  body += "\"k0\":\"last\",\"k7\":null}";
  auto r = host::http::parse_response(200, body);
  ASSERT_TRUE(r.ok()) << r.error().text;
  const json &o = r.value();
  // The two repeated keys must not add members.
  ASSERT_EQ(o.size(), std::size_t{kMembers});
  // A repeated key keeps its first place and takes its last value.
  EXPECT_EQ(o.begin().key(), "k0");
  EXPECT_EQ(o["k0"], "last");
  EXPECT_TRUE(o["k7"].is_null());
  // The object is stored as a sequence of pairs in member order, so back() is the last member. It
  // would be "k7" if a repeated key were appended.
  EXPECT_EQ(o.get_ref<const json::object_t &>().back().first, "k199999");
  EXPECT_EQ(o["k123456"], 123456);
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  using host::http::utf8_lossy;
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");       // E0 needs A0..BF next
  // Three bytes that begin a valid four-byte character count as one broken piece and give one
  // mark, whereas in the surrogate case below each of the three bytes gives its own.
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");               // truncated at the end
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // a surrogate
  // Valid text of two-byte and four-byte characters has to pass through unchanged.
  EXPECT_EQ(utf8_lossy("\xC3\xA9\xF0\x9F\x98\x80"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ReasonPhrase, StandardPhrasesAndUnknown) {
  EXPECT_EQ(host::http::status_error(401), "Request failed with status 401 Unauthorized");
  EXPECT_EQ(host::http::status_error(429), "Request failed with status 429 Too Many Requests");
  EXPECT_EQ(host::http::status_error(418), "Request failed with status 418 I'm a teapot");
  // A code without a registered phrase gets a placeholder, even in the 2xx range: status_error
  // formats the number it is given and leaves it to its caller to decide what counts as a failure.
  EXPECT_EQ(host::http::status_error(299), "Request failed with status 299 <unknown status code>");
}

} // namespace
