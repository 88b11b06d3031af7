// The loopback receiver against real HTTP requests on 127.0.0.1.
#include "oauth_callback/oauth_callback.h"
#include "oauth_callback/request.h"
#include "fault_injection.h"
#include "free_port.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

using host::Result;
using host::oauth_callback::await_callback;
using host::oauth_callback::cancel;
using host::oauth_callback::OAuthCallback;
using host::oauth_callback::parse_query;
using namespace std::chrono_literals;

// A blocking connect to 127.0.0.1:port: the socket, or -1 with errno.
int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    // close() may overwrite errno, so the reason for the failed connect is put back: callers
    // compare errno with ECONNREFUSED right after a -1.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Sends `request` and reads until the server closes; what a browser would receive.
std::string browser_exchange(std::uint16_t port, const std::string &request) {
  int fd = connect_loopback(port);
  // The text begins with "connect failed", which the `oauth_callback.start` row of the fault table
  // expects when nothing listens.
  if (fd < 0)
    return "connect failed: " + std::string{std::strerror(errno)};
  timeval limit{10, 0}; // a connection the receiver never closes fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  // recv gives 0 when the server closes its end and -1 on an error or when the ten seconds run
  // out; both end the loop, and what came before is kept.
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  // Only a timeout leaves a mark in the text. A connection cut by another error returns just the
  // bytes received until then.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    out += "[still open after 10 s]";
  ::close(fd);
  return out;
}

// Builds a request without a body, ended by the blank line. `target` goes in as written, so
// percent escapes, a missing query or an absolute address reach the receiver untouched.
std::string get_request(const std::string &target, const std::string &method = "GET") {
  return method + " " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
}

// Runs the main loop until the receiver answers (or a generous limit passes).
Result<OAuthCallback> wait_for(std::uint16_t port, std::chrono::milliseconds timeout,
                               const std::function<void()> &client = {}) {
  // Filled by the callback on the main loop and empty until then, which tells "no answer yet"
  // apart from an answer that is an error.
  std::optional<Result<OAuthCallback>> result;
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  // The wait starts before the client thread does, so a client may connect at once without
  // retrying.
  await_callback(port, timeout, [&](Result<OAuthCallback> r) {
    result.emplace(std::move(r));
    g_main_loop_quit(loop);
  });
  // The answer must come later, from the loop, even when the wait fails immediately. Callers can
  // then finish their own setup after the call.
  EXPECT_FALSE(result) << "done ran before await_callback returned";
  // The client uses blocking sockets while this thread runs the loop that serves them; on one
  // thread the two would wait for each other.
  std::thread thread;
  if (client)
    thread = std::thread(client);
  // Ends the loop after 10 s if no answer comes, longer than the timeouts the tests pass (5 s at
  // most), so the receiver's own timeout comes first. The unary plus turns the lambda into the
  // plain function pointer GLib takes.
  guint guard = g_timeout_add(10000, +[](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop *>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  // A quit that comes before the loop runs is lost, so with a result already there, running the
  // loop would last until the guard fires.
  if (!result)
    g_main_loop_run(loop);
  g_source_remove(guard);
  // The client writes to variables its caller captured by reference and reads after this returns,
  // so it must have finished. A client still reading its socket holds the join until the server
  // closes or its 10 s receive limit passes.
  if (thread.joinable())
    thread.join();
  g_main_loop_unref(loop);
  // Worded differently from the receiver's own timeout, so a test comparing texts cannot take one
  // for the other.
  if (!result)
    return host::Error{"test: no answer within 10 s"};
  return std::move(*result);
}

// Keeps a missing parameter apart from an empty one: nullptr becomes nullopt, while "" stays a
// present, empty string, as `?code` without a value gives.
std::optional<std::string> opt(const char *s) { return s ? std::optional<std::string>{s} : std::nullopt; }

// One request line and the two values the page should get from it. A null here means the parameter
// is absent from the answer, not that the wait fails.
struct RedirectCase {
  const char *name;
  const char *method;
  const char *target;
  const char *code;  // nullptr: null
  const char *state; // nullptr: null
};

class LoopbackRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(LoopbackRedirect, ResolvesWithCodeAndState) {
  const RedirectCase &c = GetParam();
  auto port = free_port();
  std::string received;
  // The timeout is only a ceiling: the wait ends as soon as the request is answered. `received` is
  // complete here because wait_for joins the client.
  auto result = wait_for(port, 5s, [&] { received = browser_exchange(port, get_request(c.target, c.method)); });
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result.value().code, opt(c.code));
  EXPECT_EQ(result.value().state, opt(c.state));
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received;
  // The browser gets the same confirmation whatever the query holds, a provider's error or no
  // query at all included; telling these apart is left to whoever reads code and state.
  EXPECT_TRUE(received.ends_with(host::oauth_callback::kConfirmationBody)) << received;
  // The listener is closed once the request is answered.
  EXPECT_EQ(connect_loopback(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

// The path plays no part: even /favicon.ico ends the wait, with both values null. A plus is not a
// space, so `a+b` and `a%2Bb` both give "a+b". A broken escape such as %zz stays as text, while
// %E9 decodes to a lone byte that is not UTF-8, so that pair is dropped and `state=s` beside it
// survives.
INSTANTIATE_TEST_SUITE_P(
    Redirects, LoopbackRedirect,
    ::testing::Values(
        RedirectCase{"CodeAndState", "GET", "/callback?code=abc&state=xyz", "abc", "xyz"},
        RedirectCase{"ProviderError", "GET", "/callback?error=access_denied&state=xyz", nullptr, "xyz"},
        RedirectCase{"NoQuery", "GET", "/callback", nullptr, nullptr},
        RedirectCase{"FaviconFirst", "GET", "/favicon.ico", nullptr, nullptr},
        RedirectCase{"EncodedPlus", "GET", "/callback?code=a%2Bb", "a+b", nullptr},
        RedirectCase{"PlusStays", "GET", "/callback?code=a+b", "a+b", nullptr},
        RedirectCase{"BadEscapeStays", "GET", "/callback?code=%zz", "%zz", nullptr},
        RedirectCase{"NotUtf8Dropped", "GET", "/callback?code=%E9&state=s", nullptr, "s"},
        RedirectCase{"LastDuplicateWins", "GET", "/callback?code=1&code=2", "2", nullptr},
        RedirectCase{"BareCodeIsEmpty", "GET", "/callback?code", "", nullptr},
        RedirectCase{"EncodedName", "GET", "/callback?%63ode=x", "x", nullptr},
        RedirectCase{"EmptyPieces", "GET", "/callback?&&code=x&", "x", nullptr},
        RedirectCase{"QuestionMarkInState", "GET", "/callback?state=s?x", nullptr, "s?x"},
        RedirectCase{"AnyMethod", "POST", "/callback?code=p&state=q", "p", "q"},
        RedirectCase{"AbsoluteForm", "GET", "http://127.0.0.1/callback?code=abs", "abs", nullptr}),
    [](const ::testing::TestParamInfo<RedirectCase> &info) { return std::string{info.param.name}; });

TEST(LoopbackReceiver, BrowserReceivesTheExactConfirmationPage) {
  auto port = free_port();
  std::string received;
  auto result = wait_for(port, 5s, [&] { received = browser_exchange(port, get_request("/callback?code=abc&state=xyz")); });
  ASSERT_TRUE(result.ok()) << result.error().text;
  // The date is the one part of the answer that changes between runs, so it is cut out and put
  // back into the expected text.
  auto date_at = received.find("\r\nDate: ");
  ASSERT_NE(date_at, std::string::npos) << received;
  // The match begins with the line break before "Date", so the search starts 2 further on to find
  // the one after it. "\r\nDate: " is 8 characters: with the match at 100 and the line ending at
  // 137, the date is the 137 - 100 - 8 = 29 characters from 108.
  auto date_end = received.find("\r\n", date_at + 2);
  std::string date = received.substr(date_at + 8, date_end - date_at - 8);
  // Content-Length counts bytes, not characters: the dash takes three in UTF-8, which makes the
  // page 164 bytes long with 162 characters. A change to the wording must change this number too.
  EXPECT_EQ(received,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 164\r\n"
            "Date: " + date + "\r\n"
            "Connection: close\r\n"
            "\r\n"
            "<html><body style=\"font-family: -apple-system, sans-serif; padding: 40px; color: #333;\">"
            "Connected \xE2\x80\x94 you can close this tab and go back to Stillvane.</body></html>");
  EXPECT_TRUE(date.ends_with(" GMT")) << date;
}

TEST(LoopbackReceiver, RequestWithBodyIsTakenWhenComplete) {
  auto port = free_port();
  std::string received;
  // Content-Length matches the five bytes of "hello", which belong to the request and do not
  // affect the code, taken from the query alone.
  auto result = wait_for(port, 5s, [&] {
    received = browser_exchange(port, "POST /cb?code=c HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
  });
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result.value().code, "c");
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(LoopbackReceiver, IdleAndBrokenConnectionsDoNotCount) {
  auto port = free_port();
  std::string received;
  auto result = wait_for(port, 5s, [&] {
    // Stays open and silent until the real request has been answered, so the receiver has to serve
    // later connections while this one is still pending.
    int idle = connect_loopback(port);       // a browser's speculative connection
    int closed = connect_loopback(port);     // a connection that gives up at once
    ::close(closed);
    // Returns once the receiver has closed this connection, so the refusal is over before the real
    // request is sent and has not ended the wait.
    browser_exchange(port, "garbage\r\n\r\n");       // not an HTTP request
    received = browser_exchange(port, get_request("/callback?code=real"));
    ::close(idle);
  });
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(result.value().code, "real");
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(LoopbackReceiver, SecondCallOnBusyPortFailsAtOnceAndFirstIsUnaffected) {
  auto port = free_port();
  auto first = wait_for(port, 5s, [&] {
    // Runs while the first wait listens; the second call answers on the main loop.
    std::this_thread::sleep_for(50ms);
    browser_exchange(port, get_request("/callback?code=first"));
  });
  ASSERT_TRUE(first.ok()) << first.error().text;

  // Now with both calls on the loop at once.
  std::optional<Result<OAuthCallback>> a, b;
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  // Only the first call's answer quits the loop; the second one's is awaited by hand below, before
  // the loop runs.
  await_callback(port, 5s, [&](Result<OAuthCallback> r) { a.emplace(std::move(r)); g_main_loop_quit(loop); });
  await_callback(port, 5s, [&](Result<OAuthCallback> r) { b.emplace(std::move(r)); });
  // Even a port that is already taken is reported through the main context, so it has to be turned
  // until the second answer arrives. TRUE makes each turn sleep until there is something to do.
  while (!b)
    g_main_context_iteration(nullptr, TRUE);
  ASSERT_FALSE(b->ok());
  // 98 is Linux's number for EADDRINUSE; the whole text is compared, so its form is part of what
  // callers get.
  EXPECT_EQ(b->error().text, "Address already in use (os error 98)");
  // The failed second call must neither answer the first nor close its listener, which the request
  // below then shows.
  EXPECT_FALSE(a);
  // Started before the loop runs, which relies on the answer being delivered from that loop: a
  // quit sent earlier would be lost.
  std::thread client([&] { browser_exchange(port, get_request("/callback?code=still")); });
  g_main_loop_run(loop);
  client.join();
  g_main_loop_unref(loop);
  ASSERT_TRUE(a && a->ok());
  EXPECT_EQ(a->value().code, "still");
}

TEST(LoopbackReceiver, TimesOutFreesThePortAndTheSamePortWorksAgain) {
  auto port = free_port();
  auto start = std::chrono::steady_clock::now();
  // No client is given, so only the receiver's timer can end this wait.
  auto result = wait_for(port, 200ms);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Timed out waiting for the OAuth redirect");
  // Bounded on both sides: the wait may not end early, and it must end well before wait_for's 10 s
  // guard would step in.
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(connect_loopback(port), -1); // a late redirect finds no listener
  EXPECT_EQ(errno, ECONNREFUSED);

  // Listening again must work straight away, with no pause for the system to release the port.
  auto again = wait_for(port, 5s, [&] { browser_exchange(port, get_request("/callback?code=again")); });
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(again.value().code, "again");
}

TEST(LoopbackReceiver, TimeOutWhileAConnectionIsOpenStillFreesThePort) {
  auto port = free_port();
  int idle = -1;
  // The client only connects and returns, leaving the socket open without a request; it is closed
  // after the wait has timed out.
  auto result = wait_for(port, 300ms, [&] { idle = connect_loopback(port); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Timed out waiting for the OAuth redirect");
  ::close(idle);
  auto again = wait_for(port, 5s, [&] { browser_exchange(port, get_request("/?code=z")); });
  ASSERT_TRUE(again.ok()) << again.error().text;
}

TEST(LoopbackReceiver, PortHeldByAnotherProgramFailsAtOnce) {
  auto port = free_port();
  // The script reports "ready" only once it listens, flushed because output to a pipe is otherwise
  // buffered. It then blocks on its input, holding the port until that is closed.
  std::string script = "import socket,sys,time\n"
                       "s=socket.socket(); s.bind(('127.0.0.1'," + std::to_string(port) + ")); s.listen()\n"
                       "print('ready', flush=True); sys.stdin.read()\n";
  GError *error = nullptr;
  GSubprocess *holder = g_subprocess_new(
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDIN_PIPE), &error,
      "python3", "-c", script.c_str(), nullptr);
  // Without python3 nothing can hold the port from outside, so the test is skipped rather than
  // failed.
  if (!holder) {
    std::string message = error->message;
    g_error_free(error);
    GTEST_SKIP() << "python3 not available: " << message;
  }
  GDataInputStream *out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(holder));
  // Blocks until the other process has the port; starting the wait sooner would be a race for it.
  char *line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
  ASSERT_STREQ(line, "ready");
  g_free(line);

  auto start = std::chrono::steady_clock::now();
  auto result = wait_for(port, 5s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Address already in use (os error 98)");
  // Far below the 5 s timeout, so the failure comes from taking the port and not from waiting on
  // it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // End of input is what makes the script exit, so this has to come before the wait for the
  // process, which would otherwise never return.
  g_output_stream_close(g_subprocess_get_stdin_pipe(holder), nullptr, nullptr);
  g_subprocess_wait(holder, nullptr, nullptr);
  g_object_unref(out);
  g_object_unref(holder);
}

TEST(LoopbackReceiver, CancelAnswersAtOnceAndFreesThePort) {
  auto port = free_port();
  std::optional<Result<OAuthCallback>> result;
  await_callback(port, 5s, [&](Result<OAuthCallback> r) { result.emplace(std::move(r)); });
  // Succeeds although no loop is running: the kernel completes connections to a listening socket
  // before the program accepts them.
  int idle = connect_loopback(port); // a browser's connection, open while the wait ends
  ASSERT_GE(idle, 0);
  // On this thread cancel runs the callback itself before it returns; no loop turns in this half
  // of the test, so nothing else could deliver the answer.
  EXPECT_TRUE(cancel(port));
  ASSERT_TRUE(result) << "answered before cancel returned";
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().text, "Cancelled waiting for the OAuth redirect");
  EXPECT_EQ(connect_loopback(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_FALSE(cancel(port)) << "nothing waits on the port any more";
  ::close(idle);

  // From another thread, while the wait's loop runs.
  auto again = wait_for(port, 5s, [&] {
    // Gives the main thread time to enter its loop, so the cancel arrives while the wait is being
    // served.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(cancel(port));
  });
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "Cancelled waiting for the OAuth redirect");
  auto after = wait_for(port, 5s, [&] { browser_exchange(port, get_request("/callback?code=after")); });
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_EQ(after.value().code, "after");
}

// A step that throws ends the wait with the internal failure: the browser's connection is
// closed, the port is free, and the next wait on it works.
struct FaultCase {
  // Names the step that throws. The same text must turn up in the log after "fault injected at ".
  const char *point;
  bool browser; // whether a browser sends the redirect (else the wait times out)
  const char *browser_sees; // the start of what it receives
};

// Found by GoogleTest through the type's namespace; without it a failing row would be shown as the
// raw bytes of the struct.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.point; }

class LoopbackFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LoopbackFaults, AnswerWithTheInternalErrorAndFreeThePort) {
  const FaultCase &c = GetParam();
  auto port = free_port();
  // Created before the fault and kept past it, so the message logged during the wait can still be
  // checked afterwards.
  host::testing::CriticalLog log;
  std::string received;
  std::optional<Result<OAuthCallback>> result;
  {
    // Lives only for this block, so the second wait on the port, further down, runs without the
    // fault.
    host::testing::FaultAt fault{c.point};
    // The row without a browser gets 200 ms, as its step is reached only when the time runs out;
    // the others get 5 s so the request comes first.
    result.emplace(wait_for(port, c.browser ? 5s : 200ms, [&] {
      if (c.browser)
        received = browser_exchange(port, get_request("/callback?code=abc&state=xyz"));
    }));
    // The step was reached exactly once: zero would mean the wait failed for some other reason.
    EXPECT_EQ(fault.count(), 1);
  }
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().text, "internal error: command failed");
  EXPECT_TRUE(log.has(std::string{"fault injected at "} + c.point)) << ::testing::PrintToString(log.lines());
  // An empty expectation matches whatever was received, so the rows with "" put no condition on
  // the browser's side.
  EXPECT_TRUE(received.starts_with(c.browser_sees)) << received;
  EXPECT_EQ(connect_loopback(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  auto again = wait_for(port, 5s, [&] { browser_exchange(port, get_request("/callback?code=again")); });
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(again.value().code, "again");
}

// With `start` failing nothing listens and the browser cannot connect. With `answer` failing the
// browser already has its 200 response, yet the wait still ends in the internal error, so a
// confirmation in the browser does not prove that the page got the code.
INSTANTIATE_TEST_SUITE_P(
    Steps, LoopbackFaults,
    ::testing::Values(FaultCase{"oauth_callback.start", true, "connect failed"},
                      FaultCase{"oauth_callback.accept", true, ""},
                      FaultCase{"oauth_callback.read", true, ""},
                      FaultCase{"oauth_callback.answer", true, "HTTP/1.1 200 OK\r\n"},
                      FaultCase{"oauth_callback.timeout", false, ""}),
    [](const ::testing::TestParamInfo<FaultCase> &info) {
      // Test names may not contain a dot, so only the part after it is used:
      // "oauth_callback.start" becomes "start".
      std::string name = info.param.point;
      return name.substr(name.find('.') + 1);
    });

// parse_query on its own, for the rules the table above does not reach.
struct QueryCase {
  const char *name;
  const char *query;
  host::oauth_callback::QueryMap expected;
};

class ParseQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ParseQuery, SplitsDecodesAndKeepsTheLastDuplicate) {
  // Compares whole maps, so a pair that should have been dropped fails the test as much as a
  // missing one.
  EXPECT_EQ(parse_query(GetParam().query), GetParam().expected);
}

// Splitting comes before decoding: `a=1%262` has no bare ampersand, so it is one pair, and %26
// then turns into "&", giving "1&2". Only the first equals sign separates, so `a=b=c` gives "b=c".
// Names and values must both decode to valid UTF-8: surrogates (ED A0 80) and overlong forms (C0
// AF) lose the pair. The expected NUL needs its explicit length, or the string would be empty.
INSTANTIATE_TEST_SUITE_P(
    Queries, ParseQuery,
    ::testing::Values(
        QueryCase{"Empty", "", {}},
        QueryCase{"OnlyAmpersands", "&&&", {}},
        QueryCase{"ValueWithEquals", "a=b=c", {{"a", "b=c"}}},
        QueryCase{"EmptyName", "=x", {{"", "x"}}},
        QueryCase{"LonePercentAtEnd", "a=%", {{"a", "%"}}},
        QueryCase{"PercentOneDigit", "a=%4", {{"a", "%4"}}},
        QueryCase{"PercentBeforeEnd", "a=x%4g", {{"a", "x%4g"}}},
        QueryCase{"LowerCaseHex", "a=%c3%a9", {{"a", "\xC3\xA9"}}},
        QueryCase{"EncodedAmpersand", "a=1%262", {{"a", "1&2"}}},
        QueryCase{"EncodedNul", "a=%00", {{"a", std::string("\0", 1)}}},
        QueryCase{"NotUtf8NameDropped", "%FF=1&b=2", {{"b", "2"}}},
        QueryCase{"SurrogateDropped", "a=%ED%A0%80", {}},
        QueryCase{"OverlongDropped", "a=%C0%AF", {}},
        QueryCase{"CaseSensitiveNames", "Code=1&code=2", {{"Code", "1"}, {"code", "2"}}},
        QueryCase{"FourByteUtf8", "a=%F0%9F%98%80", {{"a", "\xF0\x9F\x98\x80"}}}),
    [](const ::testing::TestParamInfo<QueryCase> &info) { return std::string{info.param.name}; });

TEST(RequestReader, WaitsForTheWholeHeadAndBody) {
  host::oauth_callback::RequestReader reader;
  using State = host::oauth_callback::RequestReader::State;
  // The cut falls inside a header's name, so the reader has to join the pieces before it looks for
  // Content-Length.
  EXPECT_EQ(reader.feed("GET /cb?code=1 HTTP/1.1\r\nContent-Le"), State::NeedMore);
  // The head is complete now, but only two of the three body bytes are here; the next feed brings
  // the last.
  EXPECT_EQ(reader.feed("ngth: 3\r\n\r\nab"), State::NeedMore);
  EXPECT_EQ(reader.feed("c"), State::Complete);
  EXPECT_EQ(reader.target(), "/cb?code=1");
}

TEST(RequestReader, RefusesWhatIsNotARequest) {
  using State = host::oauth_callback::RequestReader::State;
  // In turn: no target or version, no version, a protocol other than HTTP, and a length that is
  // not a number.
  for (const char *bytes : {"garbage\r\n\r\n", "GET /x\r\n\r\n", "GET /x SPDY/3\r\n\r\n",
                            "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n"}) {
    host::oauth_callback::RequestReader reader;
    EXPECT_EQ(reader.feed(bytes), State::Malformed) << bytes;
  }
  host::oauth_callback::RequestReader huge;
  // 71680 bytes without a line end: size alone must refuse them, or a client that never ends its
  // head could make the reader collect without limit.
  EXPECT_EQ(huge.feed(std::string(70 * 1024, 'a')), State::Malformed);
}

// The blank lines a client may send before its request line used to be dropped one recursive
// call at a time: one large read of them overflowed the stack (or, optimised, took seconds).
TEST(RequestReader, ManyBlankLinesInOneReadAreSkipped) {
  using State = host::oauth_callback::RequestReader::State;
  host::oauth_callback::RequestReader reader;
  std::string blank;
  // Alternates both kinds of line end: 150000 times 2 bytes and 150000 times 4 make 900000 bytes.
  // That is far more than the head refused above for its size, so skipped blank lines must not
  // count towards the limit.
  for (int i = 0; i < 300000; ++i)
    blank += i % 2 ? "\r\n\r\n" : "\n\n";
  EXPECT_EQ(reader.feed(blank), State::NeedMore);
  EXPECT_EQ(reader.feed("GET /cb?code=1 HTTP/1.1\r\n\r\n"), State::Complete);
  EXPECT_EQ(reader.target(), "/cb?code=1");
}

// A head of the largest size allowed used to be refused when the last bytes of its end arrived
// in a later read than the rest, and accepted when all of it came at once.
TEST(RequestReader, LargestHeadIsTheSameInAnyChunking) {
  using State = host::oauth_callback::RequestReader::State;
  using host::oauth_callback::RequestReader;
  std::string line = "GET /cb?code=1 HTTP/1.1\r\nX: ";
  for (const char *end : {"\r\n\r\n", "\n\n"}) {
    // Pads the header's value until everything before the closing blank line is exactly kMaxHead
    // bytes; `line` takes 28 of them. The end itself does not count towards the limit.
    std::string head = line + std::string(RequestReader::kMaxHead - line.size(), 'a') + end;
    // Holds back the last 4, 3, 2 and 1 bytes in turn. With "\r\n\r\n" that cuts at its start and
    // at each point inside it; with "\n\n" the first two cuts fall in the padding.
    for (std::size_t split = head.size() - 4; split < head.size(); ++split) {
      RequestReader reader;
      reader.feed(std::string_view{head}.substr(0, split));
      EXPECT_EQ(reader.feed(std::string_view{head}.substr(split)), State::Complete) << split;
    }
    RequestReader whole;
    EXPECT_EQ(whole.feed(head), State::Complete);
    // One byte more is over the limit, however it arrives.
    std::string over = line + std::string(RequestReader::kMaxHead + 1 - line.size(), 'a') + end;
    // The first read brings a single byte, or all but the last two or one. Where it is already
    // over the limit, the second feed must still say Malformed, so a late end cannot make the
    // request acceptable.
    for (std::size_t split : {std::size_t{1}, over.size() - 2, over.size() - 1}) {
      RequestReader reader;
      reader.feed(std::string_view{over}.substr(0, split));
      EXPECT_EQ(reader.feed(std::string_view{over}.substr(split)), State::Malformed) << split;
    }
  }
}

} // namespace
