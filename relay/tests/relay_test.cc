// The relay program as its operator runs it: a child process configured through its environment,
// in front of a fake Atlassian token endpoint on loopback, driven over HTTP. Every test also reads
// the relay's log, which must never show a code, a token or the secret.
#include <dirent.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Starts the real relay binary, points it at a fake token endpoint inside the test process and
// talks to it through libsoup clients or a raw socket. The fake, the clients and the watch on the
// child share the default main context, so they advance only while spin_until runs it. In the
// Relay fixture, start() launches the child with the fake's address and client.send() waits for
// the reply; a test then compares three views of the exchange: the reply, what the fake received
// and the relay's log.
constexpr const char *kClientId = "Xb3kL9mQ2vR7tY4wZ8nP1cF6hJ0dS5gA";
// The fake demands this text from the relay and the tests search the log for it, so it must be one
// that could not turn up there by chance.
constexpr const char *kSecret = "relay-test-secret-6f1c0e";
// env() does not set a redirect URI, so this has to equal the relay's built-in default or the good
// exchanges would be refused.
constexpr const char *kRedirect = "http://localhost:17654/callback";

// Runs the default main context until `done` or `limit`; false when the limit came first.
bool spin_until(const std::function<bool()> &done, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  // A blocking iteration sleeps until some source is ready. The tick wakes it every 20 ms, so that
  // the limit and conditions without a source of their own, such as a log file or a descriptor
  // count, are looked at again.
  guint tick = g_timeout_add(20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  // Asked once more, so that a condition met in the last iteration still counts. `done` must
  // therefore bear being called again after it has returned true.
  return done();
}

// Counts the open descriptors of a process through Linux's /proc; -1 when the directory cannot be
// opened, for instance because the process is gone.
int count_fds(GPid pid) {
  DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir)
    return -1;
  int n = 0;
  // The descriptors are entries named by number, so skipping names with a leading dot leaves out
  // "." and "..".
  while (dirent *e = readdir(dir))
    n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// dump() writes no blanks and ends with the closing brace, which ABodyOfExactly16KBIsRead relies
// on when it pads the body just before its last character.
std::string exchange_body(const std::string &code, const std::string &redirect = kRedirect) {
  return json{{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirect}}.dump();
}

// ---------------------------------------------------------------------------------------------
// Atlassian's token endpoint as a fake: it checks the app's credentials and the grant, and issues
// tokens named after the code, so an answer that reached the wrong client shows.

struct Upstream {
  // Issue checks the credentials and makes up tokens, Answer sends the fields below whatever was
  // asked, and Hold keeps the request open without an answer.
  enum class Mode { Issue, Answer, Hold };
  Mode mode = Mode::Issue;
  unsigned status = 200;    // Answer
  std::string content_type = "application/json";
  std::string body;         // Answer
  std::vector<std::pair<std::string, std::string>> headers; // Answer
};

// One request as the fake saw it. It is stored before the mode is looked at, so held and refused
// requests count too.
struct Received {
  std::string path;
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;
};

// The request handler keeps a bare `this`, so the object has to stay where it was built for as
// long as its server runs.
class FakeAtlassian {
public:
  FakeAtlassian() {
    m_server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(m_server, nullptr, &FakeAtlassian::on_request, this, nullptr);
    GInetAddress *inet = g_inet_address_new_from_string("127.0.0.1");
    // Port 0 lets the kernel pick a free one, which is read back below once the socket is bound.
    // Test processes running side by side thus do not collide.
    GSocketAddress *address = g_inet_socket_address_new(inet, 0);
    GSocket *socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    // Has to be set before g_socket_listen to take effect. The thousand-exchange test opens its
    // connections nearly at once, and a short queue would turn some away.
    g_socket_set_listen_backlog(socket, 1024);
    GError *error = nullptr;
    // Each step runs only if the one before it succeeded, so `error` holds the first failure.
    if (!g_socket_bind(socket, address, TRUE, &error) || !g_socket_listen(socket, &error) ||
        !soup_server_listen_socket(m_server, socket, static_cast<SoupServerListenOptions>(0), &error)) {
      ADD_FAILURE() << "fake Atlassian: " << error->message;
      g_error_free(error);
    }
    GSocketAddress *local = g_socket_get_local_address(socket, nullptr);
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
    g_object_unref(local);
    // The server holds its own reference to the socket by now, so it goes on listening.
    g_object_unref(socket);
    g_object_unref(address);
    g_object_unref(inet);
  }
  ~FakeAtlassian() {
    // Gives back the references taken in Hold mode, before the server that owns the connections is
    // taken down.
    for (auto *held : m_held)
      g_object_unref(held);
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
  }

  std::string url(const std::string &path = "/oauth/token") const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
  }
  // Read anew for each request, so a test may change it while the relay is running; a request
  // already held stays held.
  Upstream behaviour;
  const std::vector<Received> &received() const { return m_received; }

private:
  static void on_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *, gpointer data) {
    auto *self = static_cast<FakeAtlassian *>(data);
    Received r{path, {}, {}};
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      r.headers[g_ascii_strdown(name, -1)] = value; // a small leak per header, fine in a test
    SoupMessageBody *body = soup_server_message_get_request_body(msg);
    // An empty body may come with a null data pointer.
    r.body.assign(body->data ? body->data : "", static_cast<std::size_t>(body->length));
    self->m_received.push_back(r);
    // Each answer ends its connection, so the relay's descriptors can be counted back to rest.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");

    const Upstream &b = self->behaviour;
    if (b.mode == Upstream::Mode::Hold) {
      // Without the pause libsoup would send a reply as soon as this handler returns. The extra
      // reference keeps the message alive until the destructor.
      soup_server_message_pause(msg);
      self->m_held.push_back(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
      return;
    }
    if (b.mode == Upstream::Mode::Answer) {
      soup_server_message_set_status(msg, b.status, nullptr);
      for (const auto &[n, v] : b.headers)
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), n.c_str(), v.c_str());
      soup_server_message_set_response(msg, b.content_type.c_str(), SOUP_MEMORY_COPY, b.body.data(), b.body.size());
      return;
    }
    auto answer = [&](unsigned status, const json &value) {
      std::string text = value.dump();
      soup_server_message_set_status(msg, status, nullptr);
      // `text` ends with this lambda while libsoup writes the reply later, hence the copy.
      soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
    };
    // With exceptions switched off, bad JSON gives a discarded value; an exception would have to
    // pass through libsoup's C code.
    auto grant = json::parse(r.body, nullptr, false);
    // The order matters: value() throws on anything but an object, so the two checks of the type
    // come first.
    if (grant.is_discarded() || !grant.is_object() || grant.value("client_id", "") != kClientId ||
        grant.value("client_secret", "") != kSecret)
      return answer(401, {{"error", "access_denied"}, {"error_description", "Unauthorized"}});
    std::string code = grant.value("code", "");
    // The code "c1" yields "at-c1" and "rt-c1", which lets a test tell whose answer it got.
    answer(200, {{"access_token", "at-" + code},
                 {"refresh_token", "rt-" + code},
                 {"expires_in", 3600},
                 {"scope", "offline_access read:jira-work"},
                 {"token_type", "Bearer"}});
  }

  SoupServer *m_server;
  int m_port = 0;
  std::vector<Received> m_received;
  std::vector<SoupServerMessage *> m_held;
};

// ---------------------------------------------------------------------------------------------
// The relay as a child process, its standard error in a file.

class RelayProcess {
public:
  explicit RelayProcess(std::map<std::string, std::string> env, std::vector<std::string> args = {}) {
    // The process id keeps test processes apart, the counter the relays within one of them.
    static int serial = 0;
    m_log = (std::filesystem::temp_directory_path() /
             ("relay-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".log"))
                .string();
    GSubprocessLauncher *launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE);
    g_subprocess_launcher_set_stderr_file_path(launcher, m_log.c_str());
    // Nothing of the test's own environment (proxies above all) reaches the relay.
    std::vector<std::string> entries;
    // All entries are built before the first pointer is taken. A push_back that moved the strings
    // would leave earlier c_str() pointers dangling.
    for (const auto &[n, v] : env)
      entries.push_back(n + "=" + v);
    std::vector<const char *> environ;
    for (const auto &e : entries)
      environ.push_back(e.c_str());
    // The launcher finds the end of the list by this null pointer, and likewise for argv below.
    environ.push_back(nullptr);
    g_subprocess_launcher_set_environ(launcher, const_cast<char **>(environ.data()));
    std::vector<const char *> argv{RELAY_BINARY};
    for (const auto &a : args)
      argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GError *error = nullptr;
    m_process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!m_process) {
      ADD_FAILURE() << "spawn: " << error->message;
      g_error_free(error);
      return;
    }
    // The callback writes through a bare pointer into m_exited and runs only while the main
    // context is iterated. The destructor therefore spins until the flag is set before it lets the
    // object go.
    g_subprocess_wait_async(m_process, nullptr, +[](GObject *, GAsyncResult *, gpointer exited) {
      *static_cast<bool *>(exited) = true;
    }, m_exited.get());
  }
  ~RelayProcess() {
    if (m_process) {
      if (!*m_exited) {
        // SIGTERM gives the relay 10 s to stop by itself. After that it is killed, and a second
        // spin lets the exit callback run.
        g_subprocess_send_signal(m_process, SIGTERM);
        if (!spin_until([&] { return *m_exited; }, 10s)) {
          g_subprocess_force_exit(m_process);
          spin_until([&] { return *m_exited; }, 10s);
        }
      }
      g_object_unref(m_process);
    }
    // The log goes with the object, so a test has to read it while the RelayProcess still exists.
    std::filesystem::remove(m_log);
  }

  // Waits for the start-up line; the origin it listens on, or "" when it stopped instead.
  std::string wait_listening() {
    std::smatch match;
    std::regex line{"listening on (http://127\\.0\\.0\\.1:[0-9]+)\n"};
    std::string text;
    spin_until([&] {
      text = log();
      return *m_exited || std::regex_search(text, match, line);
    }, 10s);
    // Searched again because the lambda skips the search once the process has exited. A match also
    // points into `text`, which each round replaced.
    return std::regex_search(text, match, line) ? match[1].str() : "";
  }
  // Waits for the process to stop by itself; its exit status, or -1.
  int wait_exit() {
    if (!spin_until([&] { return *m_exited; }, 10s))
      return -1;
    // A relay ended by a signal has no exit status and gives -1, as does one that is still running
    // after 10 s.
    return g_subprocess_get_if_exited(m_process) ? g_subprocess_get_exit_status(m_process) : -1;
  }
  std::string log() const {
    // The file is read from its start at each call, so the result is a snapshot of what the relay
    // has written so far.
    std::ifstream in{m_log};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The per-request lines, without the start-up line.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in{log()};
    // rfind with position 0 tests for a prefix. The relay's own messages start with its name,
    // request lines with a time.
    for (std::string l; std::getline(in, l);)
      if (l.rfind("stillvane-relay:", 0) != 0)
        out.push_back(l);
    return out;
  }
  // Only for a running relay: GSubprocess has no identifier to give once the process has ended.
  GPid pid() const { return static_cast<GPid>(std::stoi(g_subprocess_get_identifier(m_process))); }

private:
  GSubprocess *m_process = nullptr;
  std::shared_ptr<bool> m_exited = std::make_shared<bool>(false);
  std::string m_log;
};

// ---------------------------------------------------------------------------------------------
// A client.

struct Call {
  // The defaults make a well-formed request apart from its body, so a test names only what it
  // changes. Designated initializers must follow the order of these members.
  std::string method = "POST";
  std::string path = "/jira/token";
  const char *content_type = "application/json"; // null: no Content-Type
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;
};

// Filled in by the callback in Client::start. An answer with an error status is still an answer;
// `failure` is for calls that got none, and then the status stays 0.
struct Reply {
  bool done = false;
  std::string failure; // the client's error when no answer came
  unsigned status = 0;
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;

  // A body that is not JSON gives a discarded value instead of an exception.
  json parsed() const { return json::parse(body, nullptr, false); }
  std::string header(const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One HTTP client per call, as the app makes them: a thousand calls in one libsoup session would
// spend their time in its queue.
class Client {
public:
  ~Client() { close(); }
  // Aborting a session also drops the connections it still holds open, which the descriptor counts
  // depend on. The list is emptied, so the destructor may call this again after a test has done
  // so.
  void close() {
    for (SoupSession *session : m_sessions) {
      soup_session_abort(session);
      g_object_unref(session);
    }
    m_sessions.clear();
  }

  // Returns before anything is sent. Caller and callback share the Reply, so a late answer has
  // somewhere to go even if the caller has let go of it.
  std::shared_ptr<Reply> start(const std::string &origin, const Call &call) {
    auto reply = std::make_shared<Reply>();
    // Longer than the 30 s that send() waits, so a stuck call is reported by send() first.
    SoupSession *session = soup_session_new_with_options("timeout", 60u, nullptr);
    m_sessions.push_back(session);
    SoupMessage *msg = soup_message_new(call.method.c_str(), (origin + call.path).c_str());
    for (const auto &[n, v] : call.headers)
      soup_message_headers_replace(soup_message_get_request_headers(msg), n.c_str(), v.c_str());
    if (call.chunked) {
      // The stream is read after this function has returned, when `call` may be gone, so it gets
      // its own copy and frees it with g_free.
      GInputStream *stream = g_memory_input_stream_new_from_data(g_memdup2(call.body.data(), call.body.size()),
                                                                 static_cast<gssize>(call.body.size()), g_free);
      // Length -1 means unknown: libsoup then sends the body chunked, without a Content-Length.
      soup_message_set_request_body(msg, call.content_type, stream, -1);
      g_object_unref(stream);
    } else if (call.method == "POST" || !call.body.empty()) {
      // A POST gets a body even when it is empty, so the EmptyBody case still carries its
      // Content-Type. A GET or OPTIONS without a body gets none.
      GBytes *bytes = g_bytes_new(call.body.data(), call.body.size());
      soup_message_set_request_body_from_bytes(msg, call.content_type, bytes);
      g_bytes_unref(bytes);
      // Makes certain that a null type means no header at all, which NoContentType needs.
      if (!call.content_type)
        soup_message_headers_remove(soup_message_get_request_headers(msg), "Content-Type");
    }
    // Travels through libsoup as the callback's data, and the callback deletes it. It also carries
    // the reference from soup_message_new, dropped there once status and headers are read.
    struct Pending {
      std::shared_ptr<Reply> reply;
      SoupMessage *msg;
    };
    soup_session_send_and_read_async(
        session, msg, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject *source, GAsyncResult *result, gpointer data) {
          std::unique_ptr<Pending> p{static_cast<Pending *>(data)};
          GError *error = nullptr;
          GBytes *bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
          // Null bytes mean that the exchange itself broke; a 4xx or 5xx answer takes the other
          // branch.
          if (!bytes) {
            p->reply->failure = error->message;
            g_error_free(error);
          } else {
            p->reply->status = soup_message_get_status(p->msg);
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, soup_message_get_response_headers(p->msg));
            const char *name, *value;
            while (soup_message_headers_iter_next(&iter, &name, &value)) {
              char *lower = g_ascii_strdown(name, -1);
              // The lower-case key lets tests look a header up however the server spelt it. Of a
              // repeated header the last value stays.
              p->reply->headers[lower] = value;
              g_free(lower);
            }
            gsize size = 0;
            const char *data = static_cast<const char *>(g_bytes_get_data(bytes, &size));
            p->reply->body.assign(data ? data : "", size);
            g_bytes_unref(bytes);
          }
          // Set on both paths; otherwise a failed call would keep send() waiting for its whole
          // limit.
          p->reply->done = true;
          g_object_unref(p->msg);
        },
        new Pending{reply, msg});
    return reply;
  }

  Reply send(const std::string &origin, const Call &call) {
    auto reply = start(origin, call);
    if (!spin_until([&] { return reply->done; }))
      reply->failure = "test: no answer in 30 s";
    // A copy, so the returned Reply no longer changes if the callback runs after the limit.
    return *reply;
  }

private:
  std::vector<SoupSession *> m_sessions;
};

// ---------------------------------------------------------------------------------------------

class Relay : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // A thousand exchanges at once hold about two thousand sockets on this side too.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      // Raising the soft limit to the hard one needs no privilege. The relay, as a child process,
      // inherits the raised limit.
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> changes = {}) {
    // Port 0 has the relay choose a free port; start() learns which from the start-up line.
    std::map<std::string, std::string> e = {{"STILLVANE_RELAY_CLIENT_ID", kClientId},
                                            {"STILLVANE_RELAY_CLIENT_SECRET", kSecret},
                                            {"STILLVANE_RELAY_LISTEN", "127.0.0.1:0"},
                                            {"STILLVANE_RELAY_TOKEN_ENDPOINT", atlassian.url()}};
    // Changes come last and overwrite, which is how a test can replace even the fake's address.
    for (auto &[n, v] : changes)
      e[n] = v;
    return e;
  }

  // Starts a relay; the origin it listens on.
  std::string start(std::map<std::string, std::string> changes = {}) {
    relay = std::make_unique<RelayProcess>(env(std::move(changes)));
    std::string origin = relay->wait_listening();
    // An empty origin means that the relay stopped or did not report in time; the log then shows
    // why.
    EXPECT_NE(origin, "") << relay->log();
    return origin;
  }

  // The log shows none of the texts, whatever happened.
  void expect_log_free_of(const std::vector<std::string> &secrets) {
    std::string text = relay->log();
    for (const auto &s : secrets)
      EXPECT_EQ(text.find(s), std::string::npos) << "the log shows " << s << ":\n" << text;
  }

  // Members are destroyed in reverse order: first the clients, then the relay, and last the fake
  // it talks to.
  FakeAtlassian atlassian;
  std::unique_ptr<RelayProcess> relay;
  Client client;
};

// Matched against the whole line, so anything extra in it, such as a path or a code, makes the
// line unreadable to the tests. The time is checked for its shape only.
const std::regex kLine{R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z client=(\S+) outcome=(\S+) upstream=(\S+)$)"};

// client, outcome and upstream of each log line.
std::vector<std::string> outcomes(const RelayProcess &relay) {
  std::vector<std::string> out;
  for (const auto &line : relay.lines()) {
    std::smatch m;
    out.push_back(std::regex_match(line, m, kLine) ? m[1].str() + " " + m[2].str() + " " + m[3].str()
                                                    : "unreadable: " + line);
  }
  return out;
}

TEST_F(Relay, TheGoodExchangeAddsTheAppsCredentialsAndAnswersWithAtlassiansJsonAsItCame) {
  std::string origin = start();
  const std::string code = "atlassian-code-7-0c9e1a2b";
  // The two headers are bait: a browser would send them, and the checks below make sure that
  // neither reaches the token endpoint.
  Reply reply = client.send(origin, {.body = exchange_body(code), .headers = {{"Origin", "http://evil.example"},
                                                                              {"Cookie", "session=abc"}}});
  ASSERT_EQ(reply.failure, "");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.parsed()["access_token"], "at-" + code);
  EXPECT_EQ(reply.parsed()["refresh_token"], "rt-" + code);
  EXPECT_EQ(reply.parsed()["expires_in"], 3600);
  EXPECT_EQ(reply.header("content-type"), "application/json");
  EXPECT_EQ(reply.header("cache-control"), "no-store");
  for (const auto &[name, value] : reply.headers)
    EXPECT_NE(name.rfind("access-control-", 0), 0u) << "no CORS: " << name;

  // An ASSERT, because the next line indexes the list.
  ASSERT_EQ(atlassian.received().size(), 1u);
  const Received &sent = atlassian.received()[0];
  EXPECT_EQ(sent.path, "/oauth/token");
  EXPECT_EQ(sent.headers.at("content-type"), "application/json");
  EXPECT_EQ(sent.headers.count("cookie"), 0u);
  EXPECT_EQ(sent.headers.count("origin"), 0u);
  EXPECT_EQ(sent.headers.count("authorization"), 0u);
  // Compared as parsed JSON: the order of members does not matter, but one too many or too few
  // fails.
  EXPECT_EQ(json::parse(sent.body), (json{{"grant_type", "authorization_code"},
                                          {"client_id", kClientId},
                                          {"client_secret", kSecret},
                                          {"code", code},
                                          {"redirect_uri", kRedirect}}));

  // The relay logs an exchange before it resumes the paused message, so the line is due by the
  // time the reply is here.
  EXPECT_EQ(outcomes(*relay), std::vector<std::string>{"127.0.0.1 forwarded 200"});
  expect_log_free_of({code, kSecret, "at-" + code, "rt-" + code});
}

TEST_F(Relay, AJsonContentTypeWithACharsetIsAJsonContentType) {
  std::string origin = start();
  // Media types ignore case, and a parameter after the semicolon does not change the type.
  Reply reply = client.send(origin, {.content_type = "Application/JSON; charset=UTF-8", .body = exchange_body("c1")});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(atlassian.received().size(), 1u);
}

// Each row sets either `body`, for an answer passed on, or `error`, for one that the relay
// replaced; the other is null.
struct UpstreamCase {
  const char *name;
  Upstream upstream;
  unsigned status;          // what the app gets
  const char *body;         // exactly, or null to check `error` below
  const char *error;        // the relay's own error code when it does not pass the answer on
  const char *logged;       // outcome and upstream status
};

// Relay already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RelayUpstream : public Relay, public ::testing::WithParamInterface<UpstreamCase> {};

TEST_P(RelayUpstream, AnswersAreHandedOnAsTheyCameOrReplacedWhenNotJson) {
  const UpstreamCase &c = GetParam();
  atlassian.behaviour = c.upstream;
  std::string origin = start();
  Reply reply = client.send(origin, {.body = exchange_body("code-x")});
  ASSERT_EQ(reply.failure, "");
  EXPECT_EQ(reply.status, c.status);
  if (c.body) {
    EXPECT_EQ(reply.body, c.body);
  } else {
    // A replaced answer reports the relay's own code, so what the fake wrote, such as an HTML
    // page, does not reach the app.
    EXPECT_EQ(reply.parsed()["error"], c.error) << reply.body;
    EXPECT_TRUE(reply.parsed()["error_description"].is_string()) << reply.body;
  }
  EXPECT_EQ(reply.header("content-type"), "application/json");
  // The log keeps the status that the upstream sent even where the app gets another: HtmlErrorPage
  // answers 502 but logs 503.
  EXPECT_EQ(outcomes(*relay), std::vector<std::string>{std::string{"127.0.0.1 "} + c.logged});
  // A redirect is not followed: the secret goes to the configured endpoint only.
  for (const auto &r : atlassian.received()) {
    // The fake accepts any path, so a followed redirect would show up here as a request for
    // /elsewhere.
    EXPECT_EQ(r.path, "/oauth/token");
  }
  expect_log_free_of({"code-x", kSecret});
}

Upstream answer(unsigned status, std::string body, std::string type = "application/json",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
  return Upstream{Upstream::Mode::Answer, status, std::move(type), std::move(body), std::move(headers)};
}

// The body alone decides, as the relay does not look at the answer's media type: an empty text is
// not JSON, so even the 204 becomes a 502. The 302 fails for the same reason, its redirect not
// being followed.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayUpstream,
    ::testing::Values(
        UpstreamCase{"InvalidGrant", answer(403, R"({"error":"invalid_grant","error_description":"Invalid authorization code"})"),
                     403, R"({"error":"invalid_grant","error_description":"Invalid authorization code"})", nullptr,
                     "forwarded 403"},
        UpstreamCase{"UnauthorizedClient", answer(401, R"({"error":"access_denied","error_description":"Unauthorized"})"),
                     401, R"({"error":"access_denied","error_description":"Unauthorized"})", nullptr, "forwarded 401"},
        // Whitespace and member order as Atlassian wrote them.
        UpstreamCase{"ServerErrorJson", answer(500, "{ \"error\" : \"server_error\" }\n"), 500,
                     "{ \"error\" : \"server_error\" }\n", nullptr, "forwarded 500"},
        UpstreamCase{"TooManyRequests", answer(429, R"({"error":"too_many_requests"})"), 429,
                     R"({"error":"too_many_requests"})", nullptr, "forwarded 429"},
        UpstreamCase{"HtmlErrorPage", answer(503, "<html><body>Service Unavailable</body></html>", "text/html"), 502,
                     nullptr, "temporarily_unavailable", "upstream-not-json 503"},
        UpstreamCase{"EmptyBody", answer(204, ""), 502, nullptr, "temporarily_unavailable", "upstream-not-json 204"},
        UpstreamCase{"Redirect", answer(302, "", "text/html", {{"Location", "/elsewhere"}}), 502, nullptr,
                     "temporarily_unavailable", "upstream-not-json 302"}),
    [](const auto &info) { return std::string{info.param.name}; });

struct RefusalCase {
  const char *name;
  Call call;
  unsigned status;
  const char *error;
  const char *outcome;
};

// Parameterised in the same way as RelayUpstream.
class RelayRefuses : public Relay, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RelayRefuses, WithAJsonErrorAndWithoutAskingAtlassian) {
  const RefusalCase &c = GetParam();
  std::string origin = start();
  Reply reply = client.send(origin, c.call);
  ASSERT_EQ(reply.failure, "");
  EXPECT_EQ(reply.status, c.status);
  json error = reply.parsed();
  EXPECT_EQ(error["error"], c.error) << reply.body;
  EXPECT_TRUE(error["error_description"].is_string() && !error["error_description"].get<std::string>().empty())
      << reply.body;
  // Just the code and its description, so nothing else about the relay slips into an error.
  EXPECT_EQ(error.size(), 2u) << reply.body;
  EXPECT_EQ(reply.header("content-type"), "application/json");
  for (const auto &[name, value] : reply.headers) {
    EXPECT_NE(name.rfind("access-control-", 0), 0u) << "no CORS: " << name;
  }
  if (c.status == 405) {
    EXPECT_EQ(reply.header("allow"), "POST");
  }
  EXPECT_TRUE(atlassian.received().empty());
  // The dash stands where the upstream's status would be, as the relay made no exchange.
  EXPECT_EQ(outcomes(*relay), std::vector<std::string>{std::string{"127.0.0.1 "} + c.outcome + " -"});
  // The rows use "code-r" inside their bodies and codes, so one search covers them.
  expect_log_free_of({"code-r", kSecret});
}

// The json parameter is what turns a braced list of name and value pairs into an object.
std::string with_members(json members) {
  return members.dump();
}

// The rows also pin the order of the checks: path before method, so GET / is 404 and not 405, and
// method before media type, so a GET without a Content-Type is 405 and not 415. A declared length
// over the limit is refused from the headers alone. InvalidUtf8 is written by hand because dump()
// throws on such text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRefuses,
    ::testing::Values(
        RefusalCase{"OtherPath", {.path = "/oauth/token", .body = exchange_body("code-r")}, 404, "not_found", "not-found"},
        RefusalCase{"Root", {.method = "GET", .path = "/", .content_type = nullptr}, 404, "not_found", "not-found"},
        RefusalCase{"PathPrefix", {.path = "/jira/token/x", .body = exchange_body("code-r")}, 404, "not_found", "not-found"},
        RefusalCase{"Get", {.method = "GET", .content_type = nullptr}, 405, "method_not_allowed", "method-not-allowed"},
        RefusalCase{"Put", {.method = "PUT", .body = exchange_body("code-r")}, 405, "method_not_allowed",
                    "method-not-allowed"},
        RefusalCase{"CorsPreflight",
                    {.method = "OPTIONS", .content_type = nullptr,
                     .headers = {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}}},
                    405, "method_not_allowed", "method-not-allowed"},
        RefusalCase{"FormBody", {.content_type = "application/x-www-form-urlencoded",
                                 .body = "grant_type=authorization_code&code=code-r"}, 415, "unsupported_media_type",
                    "unsupported-media-type"},
        RefusalCase{"TextPlain", {.content_type = "text/plain", .body = exchange_body("code-r")}, 415,
                    "unsupported_media_type", "unsupported-media-type"},
        RefusalCase{"NoContentType", {.content_type = nullptr, .body = exchange_body("code-r")}, 415,
                    "unsupported_media_type", "unsupported-media-type"},
        RefusalCase{"JsonLookalike", {.content_type = "application/jsonp", .body = exchange_body("code-r")}, 415,
                    "unsupported_media_type", "unsupported-media-type"},
        RefusalCase{"NotJson", {.body = "grant_type=authorization_code&code=code-r"}, 400, "invalid_request", "bad-request"},
        RefusalCase{"EmptyBody", {.body = ""}, 400, "invalid_request", "bad-request"},
        RefusalCase{"Array", {.body = "[\"code-r\"]"}, 400, "invalid_request", "bad-request"},
        RefusalCase{"TrailingText", {.body = exchange_body("code-r") + "x"}, 400, "invalid_request", "bad-request"},
        RefusalCase{"InvalidUtf8", {.body = "{\"grant_type\":\"authorization_code\",\"code\":\"code-r\xff\","
                                            "\"redirect_uri\":\"http://localhost:17654/callback\"}"},
                    400, "invalid_request", "bad-request"},
        RefusalCase{"NoCode", {.body = with_members({{"grant_type", "authorization_code"}, {"redirect_uri", kRedirect}})},
                    400, "invalid_request", "bad-request"},
        RefusalCase{"NoRedirectUri", {.body = with_members({{"grant_type", "authorization_code"}, {"code", "code-r"}})},
                    400, "invalid_request", "bad-request"},
        RefusalCase{"ExtraMember", {.body = with_members({{"grant_type", "authorization_code"}, {"code", "code-r"},
                                                          {"redirect_uri", kRedirect}, {"client_id", "other"}})},
                    400, "invalid_request", "bad-request"},
        RefusalCase{"CodeNotText", {.body = with_members({{"grant_type", "authorization_code"}, {"code", 12345},
                                                          {"redirect_uri", kRedirect}})},
                    400, "invalid_request", "bad-request"},
        RefusalCase{"EmptyCode", {.body = exchange_body("")}, 400, "invalid_request", "bad-request"},
        RefusalCase{"RefreshGrant", {.body = with_members({{"grant_type", "refresh_token"}, {"code", "code-r"},
                                                           {"redirect_uri", kRedirect}})},
                    400, "unsupported_grant_type", "bad-request"},
        RefusalCase{"OtherRedirectUri", {.body = exchange_body("code-r", "http://localhost:17654/callback/../evil")},
                    400, "invalid_request", "bad-request"},
        RefusalCase{"AttackersRedirectUri", {.body = exchange_body("code-r", "https://evil.example/callback")},
                    400, "invalid_request", "bad-request"},
        RefusalCase{"BodyOver16KB", {.body = exchange_body("code-r" + std::string(16 * 1024, 'a'))}, 413,
                    "request_too_large", "too-large"}),
    [](const auto &info) { return std::string{info.param.name}; });

TEST_F(Relay, ABodyOfExactly16KBIsRead) {
  std::string origin = start();
  std::string body = exchange_body("code-");
  // Blanks before the closing brace are legal JSON, so the body grows to exactly 16384 bytes and
  // stays valid. One byte more would be over the limit.
  body.insert(body.size() - 1, std::string(16 * 1024 - body.size(), ' '));
  ASSERT_EQ(body.size(), 16u * 1024);
  Reply reply = client.send(origin, {.body = body});
  EXPECT_EQ(reply.status, 200u) << reply.body;
}

TEST_F(Relay, AChunkedBodyPastTheLimitEndsTheConnection) {
  std::string origin = start();
  // Sent chunked, so there is no Content-Length for the relay to refuse at the headers; it has to
  // count the chunks as they come.
  std::string body = exchange_body("code-r" + std::string(64 * 1024, 'a'));
  Reply reply = client.send(origin, {.body = body, .chunked = true});
  // The relay shuts the socket down instead of answering, so the client sees an error and no
  // status.
  EXPECT_EQ(reply.status, 0u) << reply.body;
  EXPECT_NE(reply.failure, "");
  EXPECT_TRUE(atlassian.received().empty());
  // A single line: passing the limit marks the request as done, and the end of the connection then
  // adds nothing.
  EXPECT_EQ(outcomes(*relay), std::vector<std::string>{"127.0.0.1 too-large -"});
  // A small chunked body is fine.
  Reply small = Client{}.send(origin, {.body = exchange_body("c2"), .chunked = true});
  EXPECT_EQ(small.status, 200u) << small.failure;
}

TEST_F(Relay, EachClientAddressHasItsOwnAllowance) {
  // Behind a trusted proxy, the client is the address the proxy put last in X-Forwarded-For.
  std::string origin = start({{"STILLVANE_RELAY_RATE_LIMIT", "3"}, {"STILLVANE_RELAY_TRUSTED_PROXIES", "127.0.0.1"}});
  auto from = [&](const char *address) {
    return client.send(origin, {.body = exchange_body("code-r"),
                                .headers = {{"X-Forwarded-For", std::string{"192.0.2.99, "} + address}}});
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(from("198.51.100.7").status, 200u) << "exchange " << i;
  Reply limited = from("198.51.100.7");
  EXPECT_EQ(limited.status, 429u);
  EXPECT_EQ(limited.parsed()["error"], "rate_limited");
  // One share is 20 s at 3 a minute, and some of it may have passed since the first exchange, so
  // any whole second from 1 to 20 is right.
  int retry = std::atoi(limited.header("retry-after").c_str());
  EXPECT_TRUE(retry >= 1 && retry <= 20) << limited.header("retry-after");
  EXPECT_EQ(from("198.51.100.8").status, 200u);
  // Three from the first address and one from the second; the limited request did not get this
  // far.
  EXPECT_EQ(atlassian.received().size(), 4u);
  auto logged = outcomes(*relay);
  // An ASSERT because of the indexing below. The calls ran one after another, so the lines are in
  // the order of the calls.
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[3], "198.51.100.7 rate-limited -");
  EXPECT_EQ(logged[4], "198.51.100.8 forwarded 200");
}

TEST_F(Relay, WithoutATrustedProxyForwardedForIsIgnored) {
  std::string origin = start({{"STILLVANE_RELAY_RATE_LIMIT", "2"}});
  // Three claimed addresses, but a single peer: with an allowance of 2 the third call is refused.
  // Were the header believed, all three would pass.
  for (const char *claimed : {"198.51.100.1", "198.51.100.2", "198.51.100.3"})
    (void)client.send(origin, {.body = exchange_body("code-r"), .headers = {{"X-Forwarded-For", claimed}}});
  EXPECT_EQ(outcomes(*relay), (std::vector<std::string>{"127.0.0.1 forwarded 200", "127.0.0.1 forwarded 200",
                                                        "127.0.0.1 rate-limited -"}));
}

TEST_F(Relay, ASlowAtlassianIsAnsweredAtTheDeadline) {
  atlassian.behaviour.mode = Upstream::Mode::Hold;
  // The relay gives up after half a second, long before the 30 s for which the test would wait.
  std::string origin = start({{"STILLVANE_RELAY_UPSTREAM_TIMEOUT", "0.5"}});
  Reply reply = client.send(origin, {.body = exchange_body("code-slow")});
  ASSERT_EQ(reply.failure, "");
  EXPECT_EQ(reply.status, 504u);
  EXPECT_EQ(reply.parsed()["error"], "temporarily_unavailable");
  // One request only: the relay does not try again after the deadline.
  EXPECT_EQ(atlassian.received().size(), 1u);
  EXPECT_EQ(outcomes(*relay), std::vector<std::string>{"127.0.0.1 upstream-timeout timeout"});
  // The relay still serves others.
  atlassian.behaviour.mode = Upstream::Mode::Issue;
  // The new mode applies to this request; the first one stays held in the fake until the test
  // ends.
  EXPECT_EQ(client.send(origin, {.body = exchange_body("code-next")}).status, 200u);
}

TEST_F(Relay, AnUnreachableAtlassianIsABadGateway) {
  // A port that was just free: nothing listens there.
  GSocket *probe = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress *inet = g_inet_address_new_from_string("127.0.0.1");
  GSocketAddress *any = g_inet_socket_address_new(inet, 0);
  // Binding is enough to have the kernel assign a port. The socket does not listen at any time, so
  // no connection can be waiting on it.
  g_socket_bind(probe, any, FALSE, nullptr);
  GSocketAddress *bound = g_socket_get_local_address(probe, nullptr);
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(inet);
  // Hands the port back before the relay tries it, so that the connection is refused.
  g_socket_close(probe, nullptr);
  g_object_unref(probe);

  std::string origin = start({{"STILLVANE_RELAY_TOKEN_ENDPOINT", "http://127.0.0.1:" + std::to_string(port) + "/oauth/token"}});
  Reply reply = client.send(origin, {.body = exchange_body("code-r")});
  EXPECT_EQ(reply.status, 502u);
  EXPECT_EQ(reply.parsed()["error"], "temporarily_unavailable");
  EXPECT_EQ(outcomes(*relay), std::vector<std::string>{"127.0.0.1 upstream-unreachable unreachable"});
}

// A raw connection that sends `bytes` and then waits: whether the relay closed it within 10 s.
bool relay_hangs_up(const std::string &origin, const std::string &bytes) {
  GSocketClient *socket_client = g_socket_client_new();
  // The origin carries its own port; 80 would be used only if it had none.
  GSocketConnection *connection =
      g_socket_client_connect_to_uri(socket_client, origin.c_str(), 80, nullptr, nullptr);
  g_object_unref(socket_client);
  if (!connection)
    return false;
  GSocket *socket = g_socket_connection_get_socket(connection);
  // Turns the blocking receive below into an error after 10 s. The main context stands still
  // meanwhile, which does not hold up the relay in its own process.
  g_socket_set_timeout(socket, 10);
  g_socket_send(socket, bytes.data(), bytes.size(), nullptr, nullptr);
  char buffer[256];
  GError *error = nullptr;
  gssize n = g_socket_receive(socket, buffer, sizeof buffer, nullptr, &error);
  // Zero bytes is an orderly close, and an error other than the timeout, such as a reset, is a
  // close too. Received bytes mean that the relay answered, which does not count as hanging up.
  bool closed = n == 0 || (n < 0 && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
  if (error)
    g_error_free(error);
  g_object_unref(connection);
  return closed;
}

TEST_F(Relay, AClientTooSlowToSendItsRequestIsHungUpOn) {
  std::string origin = start({{"STILLVANE_RELAY_REQUEST_TIMEOUT", "0.3"}});
  // Taken before the slow connections, as the level to which the relay must return.
  int before = count_fds(relay->pid());
  std::string body = exchange_body("code-r");
  // The head promises the full body, of which the first call below sends ten bytes, so the relay
  // is left waiting for the rest.
  std::string head = "POST /jira/token HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  EXPECT_TRUE(relay_hangs_up(origin, head + body.substr(0, 10))) << "half a body";
  EXPECT_TRUE(relay_hangs_up(origin, "POST /jira/token HTTP/1.1\r\nHost: re")) << "half the headers";
  EXPECT_TRUE(relay_hangs_up(origin, "")) << "nothing at all";
  EXPECT_TRUE(atlassian.received().empty());
  // Only the request whose headers had come is worth a line.
  EXPECT_EQ(outcomes(*relay), std::vector<std::string>{"127.0.0.1 client-timeout -"});
  expect_log_free_of({"code-r"});
  int after = -1;
  // The client sees the close a little before the relay has given up its descriptor, hence the
  // polling. The assignment inside the condition keeps the last count for the message.
  EXPECT_TRUE(spin_until([&] { return (after = count_fds(relay->pid())) <= before; }, 5s))
      << "before " << before << ", after " << after;
}

TEST_F(Relay, AThousandConcurrentExchangesAreAllAnsweredAndLeaveNoDescriptorOpen) {
  constexpr int kExchanges = 1000;
  std::string origin = start({{"STILLVANE_RELAY_RATE_LIMIT", "1000000"}});
  // One exchange first, so that whatever the relay opens once (its resolver, its TLS database) is
  // in the count before the thousand.
  ASSERT_EQ(client.send(origin, {.body = exchange_body("warm-up")}).status, 200u);
  // The warm-up connection must not be part of the count taken below.
  client.close();
  Client many;
  ASSERT_TRUE(spin_until([&] { return count_fds(relay->pid()) >= 0; }));
  // The condition is never true, so this just runs the main context for 200 ms, time for the relay
  // to drop the warm-up connection.
  spin_until([&] { return false; }, 200ms);
  int before = count_fds(relay->pid());

  std::vector<std::shared_ptr<Reply>> replies;
  // Only starts the calls; they are under way together once the context runs.
  for (int i = 0; i < kExchanges; ++i)
    replies.push_back(many.start(origin, {.body = exchange_body("code-" + std::to_string(i))}));
  ASSERT_TRUE(spin_until([&] {
    return std::all_of(replies.begin(), replies.end(), [](const auto &r) { return r->done; });
  }, 120s));
  int wrong = 0;
  for (int i = 0; i < kExchanges; ++i) {
    const Reply &r = *replies[i];
    // Exchange 17 must get "at-code-17": a valid token that belongs to another client is as wrong
    // as an error. The status comes first, so a failed call's empty body is not parsed.
    bool right = r.status == 200 && r.parsed().value("access_token", "") == "at-code-" + std::to_string(i);
    // Every wrong reply is counted, but only the first five are printed.
    if (!right && ++wrong <= 5)
      ADD_FAILURE() << "exchange " << i << ": " << r.status << " " << r.failure << " " << r.body;
  }
  EXPECT_EQ(wrong, 0);
  // The thousand plus the warm-up, so none was lost and none was sent twice.
  EXPECT_EQ(atlassian.received().size(), static_cast<std::size_t>(kExchanges + 1));
  EXPECT_EQ(relay->lines().size(), static_cast<std::size_t>(kExchanges + 1));

  // Once the clients hang up, the relay is back to the descriptors it had.
  many.close();
  int after = -1;
  // The relay needs a while to notice a thousand closed connections, hence up to 20 s.
  EXPECT_TRUE(spin_until([&] { return (after = count_fds(relay->pid())) <= before; }, 20s))
      << "before " << before << ", after " << after;
}

TEST(RelayStart, RefusesWithAClearMessage) {
  auto dir = std::filesystem::temp_directory_path() / ("relay-start-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = (dir / "relay.conf").string();
  // The unnamed stream closes the file at the end of the statement, so its content is complete
  // before a relay reads it.
  std::ofstream{file} << "STILLVANE_RELAY_CLIENT_ID=" << kClientId << "\nSTILLVANE_RELAY_CLIENT_SECRET=" << kSecret << "\n";
  struct Case {
    const char *name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    mode_t mode;
    // Empty for the usage error, where only a phrase is checked.
    std::string message; // the whole of standard error
  };
  // An id without a secret. With no --config argument the file and its secret play no part.
  std::map<std::string, std::string> id_only = {{"STILLVANE_RELAY_CLIENT_ID", kClientId}};
  for (const Case &c : {
           Case{"no secret", id_only, {}, 0600,
                "stillvane-relay: no client secret: set STILLVANE_RELAY_CLIENT_SECRET in the environment or in the "
                "--config file\n"},
           Case{"a file others can read", {}, {"--config", file}, 0644,
                "stillvane-relay: " + file + " is open to other users (mode 0644) and holds the client secret; "
                "chmod o-rwx " + file + "\n"},
           Case{"an unknown argument", id_only, {"--verbose"}, 0600, ""},
       }) {
    ::chmod(file.c_str(), c.mode);
    // A fresh process in each round; its destructor removes the log, so the next case starts with
    // an empty one.
    RelayProcess relay{c.env, c.args};
    int status = relay.wait_exit();
    // Exit status 2 stands for a bad command line and 1 for settings that cannot be used. In the
    // latter case standard error must hold that one message and nothing more.
    if (c.message.empty()) {
      EXPECT_EQ(status, 2) << c.name;
      EXPECT_NE(relay.log().find("unknown argument --verbose"), std::string::npos) << relay.log();
    } else {
      EXPECT_EQ(status, 1) << c.name;
      EXPECT_EQ(relay.log(), c.message) << c.name;
    }
  }
  // The same file, closed to others, starts the relay.
  ::chmod(file.c_str(), 0600);
  // Only the address comes from the environment, so a relay that listens must have read id and
  // secret from the file.
  RelayProcess relay{{{"STILLVANE_RELAY_LISTEN", "127.0.0.1:0"}}, {"--config", file}};
  EXPECT_NE(relay.wait_listening(), "") << relay.log();
  // By now the relay has loaded the file, so it can be removed while the process is still running.
  std::filesystem::remove_all(dir);
}

} // namespace
