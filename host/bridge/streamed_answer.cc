/*
 * Passes a large answer to the page through a socket pair. open_answer() files the read end under
 * a random token and returns the URL with the writer; take_answer() removes that entry and wraps
 * the descriptor as a stream. The mutex-guarded registry owns a read end until it is fetched,
 * expires or is abandoned, and closing it makes the writer's sends fail. The writer owns the other
 * end and consults the registry only while its buffer is full.
 */
#include "bridge/streamed_answer.h"

#include "shared/lists.h"

#include <gio/gunixinputstream.h>
#include <glib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host::bridge {
namespace {

using Clock = std::chrono::steady_clock;

// What may be in flight between the writer and the page at once.
constexpr int kSocketBuffer = 512 * 1024;
// How often a waiting writer looks again whether its answer was fetched.
constexpr int kWaitSliceMs = 50;

std::atomic<std::chrono::milliseconds::rep> g_fetch_window{10'000};
std::atomic<unsigned> g_generation{0};

struct Waiting {
  int read_fd;
  Clock::time_point opened;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Waiting, std::less<>> waiting;
};

Registry &registry() {
  static Registry instance;
  return instance;
}

// The caller must hold r.mutex. erase() returns the next entry, so the walk survives removals.
void drop_expired_locked(Registry &r, Clock::time_point now) {
  for (auto it = r.waiting.begin(); it != r.waiting.end();)
    if (now - it->second.opened >= fetch_window()) {
      close(it->second.read_fd);
      it = r.waiting.erase(it);
    } else {
      ++it;
    }
}

// Whether the answer is still waiting for its fetch; drops it once its time is up.
enum class State { waiting, fetched, expired };
State state_of(const std::string &token) {
  Registry &r = registry();
  std::lock_guard lock{r.mutex};
  auto it = r.waiting.find(token);
  // Entries removed by a sweep or by abandon_answers() also read as fetched; their read end is
  // closed, which the writer learns from poll or send.
  if (it == r.waiting.end())
    return State::fetched;
  if (Clock::now() - it->second.opened < fetch_window())
    return State::waiting;
  close(it->second.read_fd);
  r.waiting.erase(it);
  return State::expired;
}

Result<std::string> new_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return Error{std::string{"could not make an answer token: "} + g_strerror(errno)};
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High half first, so 0xa7 becomes a7 and the 16 bytes give 32 characters.
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xf]);
  }
  return token;
}

} // namespace

std::chrono::milliseconds fetch_window() { return std::chrono::milliseconds{g_fetch_window.load()}; }
void set_fetch_window(std::chrono::milliseconds window) { g_fetch_window = window.count(); }

AnswerWriter::~AnswerWriter() {
  // Ends the stream for the reader; bytes already in the buffer can still be read.
  shutdown(m_fd, SHUT_WR);
  close(m_fd);
}

bool AnswerWriter::write(std::string_view bytes) {
  auto last_progress = Clock::now();
  while (!bytes.empty() && !m_failed) {
    // MSG_NOSIGNAL turns a closed page end into an EPIPE error instead of a SIGPIPE that could end
    // the process; MSG_DONTWAIT returns when the buffer is full, so the checks below get their
    // turn.
    ssize_t sent = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      last_progress = Clock::now();
      continue;
    }
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      m_failed = true; // the page's end is closed
      break;
    }
    // The buffer is full: wait for the page to read, or for the time it has to run out.
    if (g_generation.load() != m_generation) {
      m_failed = true;
      break;
    }
    pollfd p{m_fd, POLLOUT, 0};
    int ready = poll(&p, 1, kWaitSliceMs);
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP)))
      m_failed = true;
    else if (ready == 0) {
      // Before the fetch only the fetch window counts, after it only the time since bytes last
      // moved. A write blocked from 0 s whose answer is fetched at 9 s fails at about 30 s if
      // nothing is read.
      State state = state_of(m_token);
      if (state == State::expired ||
          (state == State::fetched && Clock::now() - last_progress >= kStallLimit))
        m_failed = true;
    }
  }
  return !m_failed;
}

Result<OpenedAnswer> open_answer() {
  auto token = new_token();
  if (!token.ok())
    return token.error();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return Error{std::string{"could not open an answer: "} + g_strerror(errno)};
  int size = kSocketBuffer;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  // Makes the pair one-way: fds[1] writes, fds[0] reads.
  shutdown(fds[0], SHUT_WR);
  shutdown(fds[1], SHUT_RD);

  Registry &r = registry();
  {
    std::lock_guard lock{r.mutex};
    drop_expired_locked(r, Clock::now());
    r.waiting.emplace(token.value(), Waiting{fds[0], Clock::now()});
  }
  // Unfetched answers are let go even when no later answer comes to sweep them.
  g_timeout_add_full(
      G_PRIORITY_LOW, static_cast<guint>(fetch_window().count()) + 100,
      +[](gpointer) -> gboolean {
        // Due 100 ms after the window, 10,100 ms by default, so this answer's age has passed the
        // limit when the sweep runs.
        drop_expired_answers();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  std::string url{shared::kAppScheme};
  url.append("://").append(shared::kAppHost).append(kAnswerPath).append(token.value());
  return OpenedAnswer{std::move(url), std::make_unique<AnswerWriter>(fds[1], std::move(token).value(),
                                                                     g_generation.load())};
}

GInputStream *take_answer(std::string_view path) {
  if (!path.starts_with(kAnswerPath))
    return nullptr;
  std::string_view token = path.substr(kAnswerPath.size());
  Registry &r = registry();
  std::lock_guard lock{r.mutex};
  drop_expired_locked(r, Clock::now());
  auto it = r.waiting.find(token);
  if (it == r.waiting.end())
    return nullptr;
  int fd = it->second.read_fd;
  // Erased under the same lock as the lookup, so a second fetch of the URL finds nothing; TRUE
  // below makes the stream close the descriptor.
  r.waiting.erase(it);
  return g_unix_input_stream_new(fd, TRUE);
}

void drop_expired_answers() {
  Registry &r = registry();
  std::lock_guard lock{r.mutex};
  drop_expired_locked(r, Clock::now());
}

void abandon_answers() {
  // Reaches the writers whose answers were already fetched and so are not in the map; they compare
  // this number when their buffer is full.
  ++g_generation;
  Registry &r = registry();
  std::lock_guard lock{r.mutex};
  for (auto &[token, waiting] : r.waiting)
    close(waiting.read_fd);
  r.waiting.clear();
}

} // namespace host::bridge
