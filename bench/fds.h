// Open descriptors of a process, counted from /proc/<pid>/fd, and a sampler that keeps the peak.
// The same counting serves the app (sampled from outside by bench_fdpeak) and the direct libsoup
// program (sampled from a thread of its own), so both peaks are taken the same way.
#pragma once
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace stillvane_bench {

// The number of entries in /proc/<pid>/fd (the directory's own descriptor not counted), or -1.
inline int count_fds(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR *dir = opendir(path.c_str());
  if (!dir)
    return -1;
  int n = 0;
  while (dirent *e = readdir(dir))
    if (e->d_name[0] != '.')
      ++n;
  closedir(dir);
  // Counting our own table sees the descriptor opendir() took.
  return pid == getpid() ? n - 1 : n;
}

// Samples every 200 us on its own thread until stopped; `peak` is the largest count seen.
class FdSampler {
public:
  explicit FdSampler(pid_t pid) : m_pid{pid} {}
  FdSampler(const FdSampler &) = delete;
  FdSampler &operator=(const FdSampler &) = delete;
  ~FdSampler() { stop(); }

  void start() {
    m_peak = count_fds(m_pid);
    m_running = true;
    m_thread = std::thread([this] {
      while (m_running.load(std::memory_order_relaxed)) {
        int n = count_fds(m_pid);
        int seen = m_peak.load(std::memory_order_relaxed);
        if (n > seen)
          m_peak.store(n, std::memory_order_relaxed);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  int stop() {
    if (m_thread.joinable()) {
      m_running = false;
      m_thread.join();
    }
    return m_peak;
  }

private:
  pid_t m_pid;
  std::atomic<bool> m_running{false};
  std::atomic<int> m_peak{0};
  std::thread m_thread;
};

} // namespace stillvane_bench
