#include "oauth_callback/oauth_callback.h"

#include "oauth_callback/request.h"
#include "util/glib_ptr.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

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

// Calls `fn` once from an idle source on `context`.
void post(GMainContext *context, std::function<void()> fn) {
  auto *source = g_idle_source_new();
  g_source_set_callback(
      source,
      +[](gpointer data) noexcept -> gboolean {
        try {
          (*static_cast<std::function<void()> *>(data))();
        } catch (...) {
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

// One accepted connection, owned by its chain of asynchronous reads (then its write).
struct Connection {
  ReceiverRef receiver;
  glib::RefPtr<GSocketConnection> stream;
  RequestReader reader;
  std::string answer;
  char buffer[4096];
};

class Receiver : public std::enable_shared_from_this<Receiver> {
public:
  Receiver(Done done, GMainContext *context)
      : m_done{std::move(done)}, m_context{g_main_context_ref(context)},
        m_cancellable{g_cancellable_new()} {}
  ~Receiver() { g_main_context_unref(m_context); }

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
    accept_next();

    m_timeout.reset(g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_callback(
        m_timeout.get(),
        +[](gpointer data) noexcept -> gboolean {
          try {
            (*static_cast<ReceiverRef *>(data))->finish(Error{std::string{kTimedOut}});
          } catch (...) {
          }
          return G_SOURCE_REMOVE;
        },
        new ReceiverRef(shared_from_this()),
        +[](gpointer data) noexcept { delete static_cast<ReceiverRef *>(data); });
    g_source_attach(m_timeout.get(), m_context);
    return ok();
  }

private:
  void accept_next() {
    g_socket_listener_accept_async(m_listener.get(), m_cancellable.get(), &Receiver::on_accept,
                                   new ReceiverRef(shared_from_this()));
  }

  static void on_accept(GObject *source, GAsyncResult *result, gpointer data) noexcept try {
    std::unique_ptr<ReceiverRef> self{static_cast<ReceiverRef *>(data)};
    glib::ErrorOut error;
    auto stream = glib::take_ref(
        g_socket_listener_accept_finish(G_SOCKET_LISTENER(source), result, nullptr, error));
    Receiver &receiver = **self;
    if (receiver.m_finished)
      return;
    if (!stream) {
      if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        receiver.finish(Error{error.message()});
      return;
    }
    auto *connection = new Connection{*self, std::move(stream), {}, {}, {}};
    read_more(connection);
    receiver.accept_next();
  } catch (...) {
  }

  static void read_more(Connection *connection) {
    auto *input = g_io_stream_get_input_stream(G_IO_STREAM(connection->stream.get()));
    g_input_stream_read_async(input, connection->buffer, sizeof connection->buffer,
                              G_PRIORITY_DEFAULT, connection->receiver->m_cancellable.get(),
                              &Receiver::on_read, connection);
  }

  static void on_read(GObject *source, GAsyncResult *result, gpointer data) noexcept try {
    std::unique_ptr<Connection> connection{static_cast<Connection *>(data)};
    glib::ErrorOut error;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error);
    Receiver &receiver = *connection->receiver;
    // A connection that closes, fails or sends no request is not the redirect: keep waiting.
    if (receiver.m_finished || n <= 0)
      return;
    switch (connection->reader.feed({connection->buffer, static_cast<std::size_t>(n)})) {
    case RequestReader::State::NeedMore: read_more(connection.release()); return;
    case RequestReader::State::Malformed: return;
    case RequestReader::State::Complete: receiver.take(std::move(connection)); return;
    }
  } catch (...) {
  }

  // The first complete request: stop listening, answer it, then resolve.
  void take(std::unique_ptr<Connection> connection) {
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
    Connection *writing = connection.release(); // owned by the write from here on
    writing->answer = confirmation_response(date_text.get());
    auto *output = g_io_stream_get_output_stream(G_IO_STREAM(writing->stream.get()));
    g_output_stream_write_all_async(output, writing->answer.data(), writing->answer.size(),
                                    G_PRIORITY_DEFAULT, nullptr, &Receiver::on_written, writing);
  }

  static void on_written(GObject *source, GAsyncResult *result, gpointer data) noexcept try {
    std::unique_ptr<Connection> connection{static_cast<Connection *>(data)};
    // A browser that closed the connection misses the page; the redirect still counts.
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    auto *socket = g_socket_connection_get_socket(connection->stream.get());
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    g_io_stream_close(G_IO_STREAM(connection->stream.get()), nullptr, nullptr);
    ReceiverRef receiver = connection->receiver;
    connection.reset();
    receiver->deliver(std::move(*receiver->m_result));
  } catch (...) {
  }

  // Ends the wait with `result` (a failure while waiting, or the time-out).
  void finish(Result<OAuthCallback> result) {
    if (m_finished)
      return;
    stop();
    deliver(std::move(result));
  }

  // Closes the listener, the time-out and every other connection; the port is free after this.
  void stop() {
    m_finished = true;
    g_cancellable_cancel(m_cancellable.get());
    if (m_timeout)
      g_source_destroy(m_timeout.get());
    m_timeout.reset();
    if (m_listener)
      g_socket_listener_close(m_listener.get());
    if (m_socket)
      g_socket_close(m_socket.get(), nullptr);
  }

  void deliver(Result<OAuthCallback> result) {
    if (auto done = std::exchange(m_done, nullptr))
      done(std::move(result));
  }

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
  auto fail = [&](Error error) {
    post(context, [done = std::move(done), error = std::move(error)] { done(error); });
  };
  auto fd = listen_loopback(port);
  if (!fd.ok())
    return fail(fd.error());
  // While listening, the receiver is kept alive by its own pending accept and time-out.
  auto receiver = std::make_shared<Receiver>(done, context);
  if (auto started = receiver->start(fd.value(), timeout); !started.ok()) {
    receiver.reset();
    return fail(started.error());
  }
}

} // namespace host::oauth_callback
