#include "oauth_callback/oauth_callback.h"

#include "oauth_callback/request.h"
#include "util/glib_ptr.h"
#include "util/internal_error.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace host::oauth_callback {
namespace {

// "Address already in use (os error 98)": the system's text for errno and its number.
Error os_error(int number) {
  return Error{std::string{std::strerror(number)} + " (os error " + std::to_string(number) + ")"};
}

// A listening TCP socket on 127.0.0.1:port, or the system's failure.
Result<int> listen_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return os_error(errno);
  int one = 1;
  // Like most servers: a port whose last connection lingers in TIME_WAIT can be opened again.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    int number = errno;
    ::close(fd);
    return os_error(number);
  }
  return fd;
}

// Calls `fn` once from an idle source on `context`, which owns it until then.
void post(GMainContext *context, std::function<void()> fn) {
  auto *source = g_idle_source_new();
  g_source_set_callback(
      source,
      +[](gpointer data) noexcept -> gboolean {
        try {
          (*static_cast<std::function<void()> *>(data))();
        } catch (...) {
          g_critical("loopback receiver: answering the call: %s", current_exception_text());
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      +[](gpointer data) noexcept { delete static_cast<std::function<void()> *>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

class Receiver;
using ReceiverRef = std::shared_ptr<Receiver>;

// A reference handed to an asynchronous operation as its user data; its callback takes it back.
gpointer lend(ReceiverRef receiver) { return new ReceiverRef(std::move(receiver)); }
ReceiverRef take_back(gpointer data) noexcept {
  std::unique_ptr<ReceiverRef> lent{static_cast<ReceiverRef *>(data)};
  return std::move(*lent);
}

// The waits under way, by the port each holds, so that one can be ended from outside.
class Listening {
public:
  void add(std::uint16_t port, const ReceiverRef &receiver) {
    std::lock_guard lock{m_mutex};
    m_by_port[port] = receiver;
  }
  void remove(std::uint16_t port, const Receiver *receiver) noexcept {
    std::lock_guard lock{m_mutex};
    if (auto it = m_by_port.find(port); it != m_by_port.end() && it->second.lock().get() == receiver)
      m_by_port.erase(it);
  }
  ReceiverRef find(std::uint16_t port) {
    std::lock_guard lock{m_mutex};
    auto it = m_by_port.find(port);
    return it == m_by_port.end() ? nullptr : it->second.lock();
  }

private:
  std::mutex m_mutex;
  std::map<std::uint16_t, std::weak_ptr<Receiver>> m_by_port;
};

Listening &listening() {
  static auto *instance = new Listening; // used by receivers until the process ends
  return *instance;
}

// One accepted connection, owned by its chain of asynchronous reads (then its write): each
// operation gets it as user data and its callback takes it back.
struct Connection {
  ReceiverRef receiver;
  glib::RefPtr<GSocketConnection> stream;
  RequestReader reader{};
  std::string answer{};
  char buffer[4096]{};
};
using ConnectionPtr = std::unique_ptr<Connection>;

// One wait on one port. While listening it is kept alive by its pending accept and time-out;
// an exception in any step ends the wait with the internal failure, like any other failure.
class Receiver : public std::enable_shared_from_this<Receiver> {
public:
  Receiver(std::uint16_t port, Done done, GMainContext *context)
      : m_port{port}, m_done{std::move(done)}, m_context{g_main_context_ref(context)},
        m_cancellable{g_cancellable_new()} {}
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;
  ~Receiver() { g_main_context_unref(m_context); }

  // Takes the listening socket `fd` and starts accepting; the time-out starts now.
  Status start(int fd, std::chrono::milliseconds timeout) {
    glib::ErrorOut error;
    m_socket.reset(g_socket_new_from_fd(fd, error));
    if (!m_socket) {
      ::close(fd);
      return Error{error.message()};
    }
    m_listener.reset(g_socket_listener_new());
    if (!g_socket_listener_add_socket(m_listener.get(), m_socket.get(), nullptr, error))
      return Error{error.message()};
    listening().add(m_port, shared_from_this());
    accept_next();

    m_timeout.reset(g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_callback(
        m_timeout.get(),
        +[](gpointer data) noexcept -> gboolean {
          Receiver &self = **static_cast<ReceiverRef *>(data);
          try {
            fault::point("oauth_callback.timeout");
            self.finish(Error{std::string{kTimedOut}});
          } catch (...) {
            self.finish(internal_error("loopback receiver: timing out"));
          }
          return G_SOURCE_REMOVE;
        },
        lend(shared_from_this()), +[](gpointer data) noexcept { delete static_cast<ReceiverRef *>(data); });
    g_source_attach(m_timeout.get(), m_context);
    fault::point("oauth_callback.start");
    return ok();
  }

  // Ends the wait with `result` (a failure while waiting, the time-out, a cancel), unless it
  // has been answered already. The port is free when `done` runs.
  void finish(Result<OAuthCallback> result) noexcept {
    stop();
    deliver(std::move(result));
  }

  // Stops listening and hands `done` back unanswered, to be answered from the main loop.
  Done abandon() noexcept {
    stop();
    return std::exchange(m_done, nullptr);
  }

  GMainContext *context() const noexcept { return m_context; }

private:
  void accept_next() {
    g_socket_listener_accept_async(m_listener.get(), m_cancellable.get(), &Receiver::on_accept,
                                   lend(shared_from_this()));
  }

  static void on_accept(GObject *source, GAsyncResult *result, gpointer data) noexcept {
    ReceiverRef self = take_back(data);
    try {
      glib::ErrorOut error;
      auto stream = glib::take_ref(
          g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, error));
      if (self->m_finished)
        return;
      if (!stream) {
        if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
          self->finish(Error{error.message()});
        return;
      }
      fault::point("oauth_callback.accept");
      read_more(ConnectionPtr{new Connection{self, std::move(stream)}});
      self->accept_next();
    } catch (...) {
      self->finish(internal_error("loopback receiver: accepting a connection"));
    }
  }

  static void read_more(ConnectionPtr &&connection) {
    Connection &c = *connection;
    auto *input = g_io_stream_get_input_stream(G_IO_STREAM(c.stream.get()));
    g_input_stream_read_async(input, c.buffer, sizeof c.buffer, G_PRIORITY_DEFAULT,
                              c.receiver->m_cancellable.get(), &Receiver::on_read, connection.release());
  }

  static void on_read(GObject *source, GAsyncResult *result, gpointer data) noexcept {
    ConnectionPtr connection{static_cast<Connection *>(data)};
    ReceiverRef receiver = connection->receiver;
    try {
      glib::ErrorOut error;
      gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error);
      // A connection that closes, fails or sends no request is not the redirect: keep waiting.
      if (receiver->m_finished || n <= 0)
        return;
      fault::point("oauth_callback.read");
      switch (connection->reader.feed({connection->buffer, static_cast<std::size_t>(n)})) {
      case RequestReader::State::NeedMore: return read_more(std::move(connection));
      case RequestReader::State::Malformed: return;
      case RequestReader::State::Complete: return receiver->take(std::move(connection));
      }
    } catch (...) {
      connection.reset(); // the browser's connection closes with it
      receiver->finish(internal_error("loopback receiver: reading the request"));
    }
  }

  // The first complete request: stop listening, answer it, then resolve.
  void take(ConnectionPtr &&connection) {
    auto query = parse_query(query_of_target(connection->reader.target()));
    OAuthCallback callback;
    if (auto it = query.find("code"); it != query.end())
      callback.code = it->second;
    if (auto it = query.find("state"); it != query.end())
      callback.state = it->second;
    m_result.emplace(std::move(callback));
    stop();

    GDateTime *now = g_date_time_new_now_utc();
    auto date_text = glib::take_string(soup_date_time_to_string(now, SOUP_DATE_HTTP));
    g_date_time_unref(now);
    Connection &c = *connection;
    c.answer = confirmation_response(date_text.get());
    auto *output = g_io_stream_get_output_stream(G_IO_STREAM(c.stream.get()));
    g_output_stream_write_all_async(output, c.answer.data(), c.answer.size(), G_PRIORITY_DEFAULT, nullptr,
                                    &Receiver::on_written, connection.release());
  }

  static void on_written(GObject *source, GAsyncResult *result, gpointer data) noexcept {
    ConnectionPtr connection{static_cast<Connection *>(data)};
    ReceiverRef receiver = connection->receiver;
    try {
      // A browser that closed the connection misses the page; the redirect still counts.
      g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
      auto *socket = g_socket_connection_get_socket(connection->stream.get());
      g_socket_shutdown(socket, FALSE, TRUE, nullptr);
      g_io_stream_close(G_IO_STREAM(connection->stream.get()), nullptr, nullptr);
      connection.reset();
      fault::point("oauth_callback.answer");
      receiver->deliver(std::move(*receiver->m_result));
    } catch (...) {
      connection.reset();
      receiver->finish(internal_error("loopback receiver: answering the browser"));
    }
  }

  // Closes the listener and the time-out, and ends every other connection's read; the port is
  // free after this.
  void stop() noexcept {
    if (m_finished)
      return;
    m_finished = true;
    listening().remove(m_port, this);
    g_cancellable_cancel(m_cancellable.get());
    if (m_timeout)
      g_source_destroy(m_timeout.get());
    m_timeout.reset();
    if (m_listener)
      g_socket_listener_close(m_listener.get());
    if (m_socket)
      g_socket_close(m_socket.get(), nullptr);
  }

  void deliver(Result<OAuthCallback> result) noexcept {
    Done done = std::exchange(m_done, nullptr);
    if (!done)
      return;
    try {
      done(std::move(result));
    } catch (...) {
      g_critical("loopback receiver: answering the call: %s", current_exception_text());
    }
  }

  std::uint16_t m_port;
  Done m_done;
  GMainContext *m_context;
  glib::RefPtr<GCancellable> m_cancellable;
  glib::RefPtr<GSocket> m_socket;
  glib::RefPtr<GSocketListener> m_listener;
  glib::SourcePtr m_timeout;
  std::optional<Result<OAuthCallback>> m_result;
  bool m_finished = false;
};

} // namespace

std::string confirmation_response(std::string_view date) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: ";
  out += kConfirmationContentType;
  out += "\r\nContent-Length: " + std::to_string(kConfirmationBody.size());
  out += "\r\nDate: ";
  out += date;
  out += "\r\nConnection: close\r\n\r\n";
  out += kConfirmationBody;
  return out;
}

void await_callback(std::uint16_t port, std::chrono::milliseconds timeout, Done done) {
  GMainContext *context = g_main_context_get_thread_default();
  if (!context)
    context = g_main_context_default();
  auto answer_later = [context](Done done, Error error) {
    post(context, [done = std::move(done), error = std::move(error)] { done(error); });
  };
  auto fd = listen_loopback(port);
  if (!fd.ok())
    return answer_later(std::move(done), fd.error());
  ReceiverRef receiver;
  try {
    receiver = std::make_shared<Receiver>(port, std::move(done), context);
    if (auto started = receiver->start(fd.value(), timeout); !started.ok())
      answer_later(receiver->abandon(), started.error());
  } catch (...) {
    Error error = internal_error("loopback receiver: starting to listen");
    if (receiver)
      done = receiver->abandon();
    else
      ::close(fd.value());
    if (done)
      answer_later(std::move(done), std::move(error));
  }
}

bool cancel(std::uint16_t port) {
  ReceiverRef receiver = listening().find(port);
  if (!receiver)
    return false;
  GMainContext *context = receiver->context();
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      +[](gpointer data) noexcept -> gboolean {
        (*static_cast<ReceiverRef *>(data))->finish(Error{std::string{kCancelled}});
        return G_SOURCE_REMOVE;
      },
      lend(std::move(receiver)), +[](gpointer data) noexcept { delete static_cast<ReceiverRef *>(data); });
  return true;
}

} // namespace host::oauth_callback
