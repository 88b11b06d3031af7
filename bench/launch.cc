// Starts a program built with the timing probe and reports, on one stdout line:
//   startup_ms=<exec to the first page call>
//     [pss_kb=<sum over the process tree> distinct_kb=<see below> procs=<n> tree=<names>]
// The start time is taken on CLOCK_MONOTONIC just before exec, the same clock the probe prints.
// With --pss-after-ms, the Pss of the program and all its descendants (web, network, sandbox and
// D-Bus proxy processes) is summed that long after the first call. Pss splits a shared page among
// every process on the machine that maps it, so it drifts with whatever else runs (other WebKit
// programs share most of WebKit's pages); distinct_kb counts each physical page resident in the
// tree once, which is what the tree would cost alone (it needs the privilege to read page frame
// numbers, else it is NA). The program is then sent
// SIGTERM (SIGKILL if it lingers), and any descendant still alive is killed by PID.
//
// web_pss_kb and web_distinct_kb are the same for the web processes alone.
// The probe's start-up marks (`bench-probe mark <name> <ns>`) come out as marks=<name>:<ms from
// exec>,… With --until-mark NAME the launcher also waits for the first mark starting with NAME and
// reports mark_ms=<ms from exec> (and the memory is then taken that long after it, not after the
// first call).
// With --serve, the program is a browser: the launcher listens on a loopback port, puts it in
// place of every `{port}` in the program's arguments, answers GET / with a page whose first script
// requests /first-run, and counts that request's arrival as the first page call.
//
//   bench_launch [--pss-after-ms N] [--timeout-ms N] [--until-mark NAME] [--serve] [--log FILE]
//                -- PROGRAM [ARGS...]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct ProcInfo {
  pid_t ppid = 0;
  std::string comm;
  unsigned long long start = 0; // start time in clock ticks since boot, against PID reuse
};

bool read_proc(pid_t pid, ProcInfo &info) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line))
    return false;
  auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos)
    return false;
  info.comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;)
    fields.push_back(f);
  // fields[0] is the state (stat field 3); ppid is field 4, starttime field 22.
  if (fields.size() < 20)
    return false;
  info.ppid = static_cast<pid_t>(std::stol(fields[1]));
  info.start = std::stoull(fields[19]);
  return true;
}

std::map<pid_t, ProcInfo> descendants(pid_t root) {
  std::map<pid_t, ProcInfo> all;
  if (DIR *dir = opendir("/proc")) {
    while (dirent *e = readdir(dir)) {
      char *end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      ProcInfo info;
      if (*end == '\0' && pid > 0 && read_proc(static_cast<pid_t>(pid), info))
        all[static_cast<pid_t>(pid)] = info;
    }
    closedir(dir);
  }
  std::map<pid_t, ProcInfo> tree;
  if (all.count(root))
    tree[root] = all[root];
  for (bool grew = true; grew;) {
    grew = false;
    for (auto &[pid, info] : all)
      if (!tree.count(pid) && tree.count(info.ppid)) {
        tree[pid] = info;
        grew = true;
      }
  }
  return tree;
}

long pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0)
      return std::strtol(line.c_str() + 4, nullptr, 10);
  return -1;
}

// Appends the frame number of every resident page of `pid` to `frames`; false if they are hidden.
bool resident_frames(pid_t pid, std::vector<std::uint64_t> &frames) {
  std::string dir = "/proc/" + std::to_string(pid);
  int fd = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const long page = sysconf(_SC_PAGESIZE);
  std::ifstream smaps(dir + "/smaps");
  bool any_frame = false, any_present = false;
  unsigned long long start = 0, end = 0;
  std::vector<std::uint64_t> entries;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long a, b;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &a, &b) == 2 && line.find('-') < 17) {
      start = a;
      end = b;
      continue;
    }
    // Only mappings with something resident: the huge reservations JavaScriptCore makes are not.
    if (line.rfind("Rss:", 0) != 0 || std::strtol(line.c_str() + 4, nullptr, 10) == 0)
      continue;
    entries.resize((end - start) / static_cast<unsigned long long>(page));
    auto bytes = static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t));
    if (pread(fd, entries.data(), static_cast<size_t>(bytes),
              static_cast<off_t>(start / static_cast<unsigned long long>(page) * 8)) != bytes)
      continue;
    for (std::uint64_t e : entries) {
      if (!(e >> 63)) // not present (swapped pages do not count as resident)
        continue;
      any_present = true;
      std::uint64_t frame = e & ((1ULL << 55) - 1);
      if (frame) {
        any_frame = true;
        frames.push_back(frame);
      }
    }
  }
  close(fd);
  return any_frame || !any_present;
}

// The browser's page: the app's page background, and one request from its first script.
constexpr const char *kServedPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Baseline</title></head>"
    "<body style=\"background:#faf8f5\"><script>fetch('/first-run')</script></body></html>";

void answer(int fd, const std::string &body) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                      "Connection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
  ssize_t ignored = write(fd, reply.data(), reply.size());
  (void)ignored;
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: bench_launch [--pss-after-ms N] [--timeout-ms N] [--until-mark NAME] "
                       "[--serve] [--log FILE] -- PROGRAM [ARGS...]\n");
  std::exit(2);
}

} // namespace

int main(int argc, char **argv) {
  long pss_after_ms = -1, timeout_ms = 20000;
  const char *log_path = nullptr;
  std::string until_mark;
  bool serve = false;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--serve") {
      serve = true;
      continue;
    }
    if (i + 1 >= argc)
      usage();
    if (a == "--pss-after-ms")
      pss_after_ms = std::atol(argv[++i]);
    else if (a == "--timeout-ms")
      timeout_ms = std::atol(argv[++i]);
    else if (a == "--log")
      log_path = argv[++i];
    else if (a == "--until-mark")
      until_mark = argv[++i];
    else
      usage();
  }
  if (i >= argc)
    usage();

  FILE *log = log_path ? std::fopen(log_path, "a") : nullptr;
  int listener = -1;
  std::vector<std::string> args(argv + i, argv + argc);
  if (serve) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
      return 1;
    std::string port = std::to_string(ntohs(addr.sin_port));
    for (auto &arg : args)
      for (std::size_t at; (at = arg.find("{port}")) != std::string::npos;)
        arg.replace(at, 6, port);
  }
  std::vector<char *> child_argv;
  for (auto &arg : args)
    child_argv.push_back(arg.data());
  child_argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return 1;
  long long t0 = monotonic_ns();
  pid_t child = fork();
  if (child < 0)
    return 1;
  if (child == 0) {
    dup2(fds[1], STDERR_FILENO);
    execvp(child_argv[0], child_argv.data());
    std::perror("exec");
    _exit(127);
  }
  close(fds[1]);

  std::string buffer;
  long long first_call = -1, mark_at = -1;
  std::string marks;
  std::vector<int> clients;
  std::map<pid_t, ProcInfo> seen; // every descendant observed, to clean up after
  long pss_total = -1;
  long distinct_kb = -1;
  std::string tree_names;
  int procs = 0;
  bool eof = false;

  // Answers what the browser asks of the served page; the first /first-run is its first call.
  auto serve_clients = [&](const std::vector<pollfd> &ready) {
    for (const auto &p : ready) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      if (p.fd == listener) {
        for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
          clients.push_back(c);
        continue;
      }
      char request[4096];
      ssize_t n = read(p.fd, request, sizeof request - 1);
      if (n > 0) {
        request[n] = '\0';
        if (std::strncmp(request, "GET /first-run", 14) == 0) {
          if (first_call < 0)
            first_call = monotonic_ns();
          answer(p.fd, "");
        } else if (std::strncmp(request, "GET / ", 6) == 0) {
          answer(p.fd, kServedPage);
        } else {
          std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          ssize_t ignored = write(p.fd, missing.data(), missing.size());
          (void)ignored;
        }
      }
      close(p.fd);
      clients.erase(std::remove(clients.begin(), clients.end(), p.fd), clients.end());
    }
  };
  auto done_waiting = [&](bool until_first) {
    return until_first && first_call >= 0 && (until_mark.empty() || mark_at >= 0);
  };

  // Reads the program's stderr until `deadline` (or the first call, and the mark asked for, if
  // `until_first`).
  auto pump = [&](long long deadline, bool until_first) {
    while (!eof && !done_waiting(until_first)) {
      long long left = (deadline - monotonic_ns()) / 1000000;
      if (left <= 0)
        break;
      std::vector<pollfd> ps{{fds[0], POLLIN, 0}};
      if (listener >= 0)
        ps.push_back({listener, POLLIN, 0});
      for (int c : clients)
        ps.push_back({c, POLLIN, 0});
      if (poll(ps.data(), ps.size(), static_cast<int>(left > 200 ? 200 : left)) <= 0) {
        for (auto &[pid, info] : descendants(child))
          seen[pid] = info;
        continue;
      }
      serve_clients({ps.begin() + 1, ps.end()});
      if (!(ps[0].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char chunk[4096];
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0) {
        eof = true;
        break;
      }
      if (log)
        std::fwrite(chunk, 1, static_cast<size_t>(n), log);
      buffer.append(chunk, static_cast<size_t>(n));
      for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        const char *tag = "bench-probe first-call ";
        if (first_call < 0 && line.rfind(tag, 0) == 0)
          first_call = std::atoll(line.c_str() + std::strlen(tag));
        const char *mark_tag = "bench-probe mark ";
        if (line.rfind(mark_tag, 0) == 0) {
          std::string rest = line.substr(std::strlen(mark_tag));
          auto space = rest.rfind(' ');
          if (space != std::string::npos) {
            std::string name = rest.substr(0, space);
            long long at = std::atoll(rest.c_str() + space + 1);
            char ms[32];
            std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(at - t0) / 1e6);
            marks += (marks.empty() ? "" : ",") + name + ":" + ms;
            if (mark_at < 0 && !until_mark.empty() && name.rfind(until_mark, 0) == 0)
              mark_at = at;
          }
        }
      }
    }
  };

  pump(t0 + timeout_ms * 1000000LL, true);
  long long measured_from = until_mark.empty() ? first_call : mark_at;
  long web_pss = -1, web_distinct_kb = -1;
  if (first_call >= 0 && measured_from >= 0 && pss_after_ms >= 0) {
    pump(measured_from + pss_after_ms * 1000000LL, false);
    pss_total = 0;
    web_pss = 0;
    std::vector<std::uint64_t> web_frames;
    bool web_known = true;
    std::map<std::string, int> counts;
    std::vector<std::uint64_t> frames;
    bool frames_known = true;
    for (auto &[pid, info] : descendants(child)) {
      seen[pid] = info;
      long kb = pss_kb(pid);
      if (kb < 0) {
        std::fprintf(stderr, "bench_launch: cannot read the memory of %d (%s)\n", pid,
                     info.comm.c_str());
        continue;
      }
      pss_total += kb;
      ++procs;
      ++counts[info.comm];
      frames_known = resident_frames(pid, frames) && frames_known;
      // WebKitWebProcess, cut to the kernel's 15 characters; Chromium's renderers share the
      // browser's name, so the figure is ours alone.
      if (info.comm.rfind("WebKitWebProces", 0) == 0) {
        web_pss += kb;
        web_known = resident_frames(pid, web_frames) && web_known;
      }
    }
    std::sort(web_frames.begin(), web_frames.end());
    auto web_distinct = std::unique(web_frames.begin(), web_frames.end()) - web_frames.begin();
    if (web_known)
      web_distinct_kb = static_cast<long>(web_distinct) * (sysconf(_SC_PAGESIZE) / 1024);
    std::sort(frames.begin(), frames.end());
    auto distinct = std::unique(frames.begin(), frames.end()) - frames.begin();
    if (frames_known)
      distinct_kb = static_cast<long>(distinct) * (sysconf(_SC_PAGESIZE) / 1024);
    for (auto &[name, n] : counts)
      tree_names += (tree_names.empty() ? "" : ",") + name + (n > 1 ? "*" + std::to_string(n) : "");
  }
  for (auto &[pid, info] : descendants(child))
    seen[pid] = info;

  // Leave the way a desktop session would, then make sure nothing of the tree stays behind.
  kill(child, SIGTERM);
  int status = 0;
  long long give_up = monotonic_ns() + 5000000000LL;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (monotonic_ns() > give_up) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    pump(monotonic_ns() + 50000000LL, false);
  }
  usleep(300000);
  for (auto &[pid, info] : seen) {
    ProcInfo now;
    if (pid != child && read_proc(pid, now) && now.start == info.start)
      kill(pid, SIGKILL);
  }
  if (log)
    std::fclose(log);

  if (first_call < 0) {
    std::printf("startup_ms=NA\n");
    return 1;
  }
  std::printf("startup_ms=%.1f", static_cast<double>(first_call - t0) / 1e6);
  if (!until_mark.empty())
    std::printf(" mark_ms=%s",
                mark_at >= 0 ? std::to_string(static_cast<double>(mark_at - t0) / 1e6).c_str() : "NA");
  if (pss_total >= 0)
    std::printf(" pss_kb=%ld distinct_kb=%s web_pss_kb=%ld web_distinct_kb=%s procs=%d tree=%s",
                pss_total, distinct_kb >= 0 ? std::to_string(distinct_kb).c_str() : "NA", web_pss,
                web_distinct_kb >= 0 ? std::to_string(web_distinct_kb).c_str() : "NA", procs,
                tree_names.c_str());
  if (!marks.empty())
    std::printf(" marks=%s", marks.c_str());
  std::printf("\n");
  return 0;
}
