// Samples the open descriptors of another process until its standard input closes or it is sent
// SIGTERM, then prints one line: rest_fds=<count at start> peak_fds=<largest count seen>.
//
//   bench_fdpeak PID
#include "fds.h"

#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

namespace {
volatile sig_atomic_t g_stop = 0;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_fdpeak PID\n");
    return 2;
  }
  auto pid = static_cast<pid_t>(std::atol(argv[1]));
  int rest = stillvane_bench::count_fds(pid);
  if (rest < 0) {
    std::fprintf(stderr, "bench_fdpeak: cannot read the descriptors of %d\n", pid);
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = [](int) { g_stop = 1; };
  sigaction(SIGTERM, &action, nullptr);
  stillvane_bench::FdSampler sampler{pid};
  sampler.start();
  std::printf("sampling\n");
  std::fflush(stdout);
  while (!g_stop) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char c;
      if (read(0, &c, 1) <= 0)
        break;
    }
  }
  int peak = sampler.stop();
  std::printf("rest_fds=%d peak_fds=%d\n", rest, peak);
  return 0;
}
