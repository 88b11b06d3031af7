// The loopback server both sides of the relay benchmark call: one thread, epoll, a listening
// socket with a deep backlog (a thousand connects arrive at once; a shallow queue would drop SYNs
// and time the kernel's retries instead of the client), and a fixed small JSON answer with
// `Connection: close`, so every descriptor left open at the client's peak is the client's own.
// Prints its port on the first line, then serves until SIGTERM.
//
//   bench_http_server
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

volatile sig_atomic_t g_stop = 0;

const std::string kBody =
    R"({"ok":true,"messages":[{"id":"m1","text":"Can you look at the draft before Friday?",)"
    R"("user":"U01","ts":"1700000000.000100"}],"has_more":false})";
const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(kBody.size()) +
                              "\r\nConnection: close\r\n\r\n" + kBody;

struct Conn {
  std::string in;
  std::size_t sent = 0;
  bool answering = false;
};

} // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = [](int) { g_stop = 1; };
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listener, 4096) != 0) {
    std::perror("bench_http_server");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  std::unordered_map<int, Conn> conns;
  long served = 0;

  auto drop = [&](int fd) {
    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    conns.erase(fd);
  };
  // Writes what is left of the answer; closes once it is all out.
  auto write_out = [&](int fd, Conn &c) {
    while (c.sent < kResponse.size()) {
      ssize_t n = send(fd, kResponse.data() + c.sent, kResponse.size() - c.sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN)
          return;
        return drop(fd);
      }
      c.sent += static_cast<std::size_t>(n);
    }
    ++served;
    drop(fd);
  };

  epoll_event events[256];
  while (!g_stop) {
    int n = epoll_wait(ep, events, 256, 200);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) {
        for (;;) {
          int c = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0)
            break;
          epoll_event cev{};
          cev.events = EPOLLIN | EPOLLOUT | EPOLLET | EPOLLRDHUP;
          cev.data.fd = c;
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
          conns[c];
        }
        continue;
      }
      auto it = conns.find(fd);
      if (it == conns.end())
        continue;
      Conn &c = it->second;
      if (!c.answering) {
        char buf[4096];
        bool closed = false;
        for (;;) {
          ssize_t r = recv(fd, buf, sizeof buf, 0);
          if (r > 0) {
            c.in.append(buf, static_cast<std::size_t>(r));
            continue;
          }
          if (r == 0 || errno != EAGAIN)
            closed = true;
          break;
        }
        if (c.in.find("\r\n\r\n") != std::string::npos)
          c.answering = true;
        else if (closed) {
          drop(fd);
          continue;
        }
      }
      if (c.answering)
        write_out(fd, c);
    }
  }
  std::fprintf(stderr, "bench_http_server: served %ld\n", served);
  return 0;
}
