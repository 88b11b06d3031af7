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
//   bench_launch [--pss-after-ms N] [--timeout-ms N] [--log FILE] -- PROGRAM [ARGS...]
#include <dirent.h>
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

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: bench_launch [--pss-after-ms N] [--timeout-ms N] [--log FILE] "
                       "-- PROGRAM [ARGS...]\n");
  std::exit(2);
}

} // namespace

int main(int argc, char **argv) {
  long pss_after_ms = -1, timeout_ms = 20000;
  const char *log_path = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc)
      usage();
    if (a == "--pss-after-ms")
      pss_after_ms = std::atol(argv[++i]);
    else if (a == "--timeout-ms")
      timeout_ms = std::atol(argv[++i]);
    else if (a == "--log")
      log_path = argv[++i];
    else
      usage();
  }
  if (i >= argc)
    usage();

  FILE *log = log_path ? std::fopen(log_path, "a") : nullptr;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return 1;
  long long t0 = monotonic_ns();
  pid_t child = fork();
  if (child < 0)
    return 1;
  if (child == 0) {
    dup2(fds[1], STDERR_FILENO);
    execvp(argv[i], argv + i);
    std::perror("exec");
    _exit(127);
  }
  close(fds[1]);

  std::string buffer;
  long long first_call = -1;
  std::map<pid_t, ProcInfo> seen; // every descendant observed, to clean up after
  long pss_total = -1;
  long distinct_kb = -1;
  std::string tree_names;
  int procs = 0;
  bool eof = false;

  // Reads the program's stderr until `deadline` (or the first call, if `until_first`).
  auto pump = [&](long long deadline, bool until_first) {
    while (!eof && !(until_first && first_call >= 0)) {
      long long left = (deadline - monotonic_ns()) / 1000000;
      if (left <= 0)
        break;
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left > 200 ? 200 : left)) <= 0) {
        for (auto &[pid, info] : descendants(child))
          seen[pid] = info;
        continue;
      }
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
      }
    }
  };

  pump(t0 + timeout_ms * 1000000LL, true);
  if (first_call >= 0 && pss_after_ms >= 0) {
    pump(first_call + pss_after_ms * 1000000LL, false);
    pss_total = 0;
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
    }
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
  if (pss_total >= 0)
    std::printf(" pss_kb=%ld distinct_kb=%s procs=%d tree=%s", pss_total,
                distinct_kb >= 0 ? std::to_string(distinct_kb).c_str() : "NA", procs,
                tree_names.c_str());
  std::printf("\n");
  return 0;
}
