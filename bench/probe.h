// Timing probe for benchmark builds only; the shipped program never includes it.
//
// Both the app and the baseline call on_call() first thing in their message handler. It writes
// to stderr:
//   bench-probe first-call <CLOCK_MONOTONIC ns>          once, at the first call
//   bench-probe <label> calls=N median_us=… p99_us=… total_us=…
// for each span the page marks with {probe: "begin:<label>"} … {probe: "end:<label>"}.
// median and p99 are over the gaps between consecutive arrivals (in a sequential loop, one gap is
// one full round trip: host handling, reply, page promise, next post); total runs from the begin
// mark to the end mark.
#pragma once
#include <jsc/jsc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace stillvane_bench {

inline long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct ProbeState {
  bool first_seen = false;
  bool recording = false;
  long long begin_ns = 0;
  std::vector<long long> arrivals;
};

inline ProbeState &probe_state() {
  static ProbeState state;
  return state;
}

inline void report_span(const std::string &label, long long end_ns) {
  auto &s = probe_state();
  std::vector<long long> gaps;
  for (std::size_t i = 1; i < s.arrivals.size(); ++i)
    gaps.push_back(s.arrivals[i] - s.arrivals[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  auto pick = [&](double q) -> double {
    if (gaps.empty())
      return 0;
    auto i = static_cast<std::size_t>(q * static_cast<double>(gaps.size() - 1) + 0.5);
    return static_cast<double>(gaps[std::min(i, gaps.size() - 1)]) / 1000.0;
  };
  std::fprintf(stderr, "bench-probe %s calls=%zu median_us=%.1f p99_us=%.1f total_us=%.1f\n",
               label.c_str(), s.arrivals.size(), pick(0.5), pick(0.99),
               static_cast<double>(end_ns - s.begin_ns) / 1000.0);
  std::fflush(stderr);
}

inline void on_call(JSCValue *message) {
  long long now = monotonic_ns();
  auto &s = probe_state();
  if (!s.first_seen) {
    s.first_seen = true;
    std::fprintf(stderr, "bench-probe first-call %lld\n", now);
    std::fflush(stderr);
  }
  if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "probe")) {
    JSCValue *mark = jsc_value_object_get_property(message, "probe");
    char *text = jsc_value_to_string(mark);
    std::string m = text ? text : "";
    g_free(text);
    g_object_unref(mark);
    if (m.starts_with("begin:")) {
      s.arrivals.clear();
      s.arrivals.reserve(20000);
      s.begin_ns = now;
      s.recording = true;
    } else if (m.starts_with("end:")) {
      s.recording = false;
      report_span(m.substr(4), now);
    }
    return;
  }
  if (s.recording)
    s.arrivals.push_back(now);
}

} // namespace stillvane_bench
