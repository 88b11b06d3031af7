// Timing probe for the benchmark's programs only; the shipped program never includes it.
//
// The baseline calls on_call() first thing in its message handler; the app's probed builds
// (probed_app.cc) reach it through the bridge's observer hook. It writes to stderr:
//   bench-probe first-call <CLOCK_MONOTONIC ns>          once, at the first call
//   bench-probe mark call:<command> <ns>                 the first arrival of each command (early on)
//   bench-probe mark <name> <ns>                         for each {probe: "mark:<name>"}
//   bench-probe <label> calls=N median_us=… p99_us=… total_us=… handler_median_us=… handler_p99_us=…
// for each span the page marks with {probe: "begin:<label>"} … {probe: "end:<label>"}.
// median and p99 are over the gaps between consecutive arrivals (in a sequential loop, one gap is
// one full round trip: host handling, reply, page promise, next post); total runs from the begin
// mark to the end mark; handler_* is the time spent inside the message handler itself (for a
// command answered at once, the host's whole share of the round trip).
#pragma once
#include <jsc/jsc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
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
  std::vector<long long> handler_ns;
  int calls_seen = 0;
  std::set<std::string> commands_seen;
};

inline ProbeState &probe_state() {
  static ProbeState state;
  return state;
}

// The q-quantile of `values`, in microseconds.
inline double quantile_us(std::vector<long long> values, double q) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  auto i = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return static_cast<double>(values[std::min(i, values.size() - 1)]) / 1000.0;
}

inline void report_span(const std::string &label, long long end_ns) {
  auto &s = probe_state();
  std::vector<long long> gaps;
  for (std::size_t i = 1; i < s.arrivals.size(); ++i)
    gaps.push_back(s.arrivals[i] - s.arrivals[i - 1]);
  std::fprintf(stderr,
               "bench-probe %s calls=%zu median_us=%.1f p99_us=%.1f total_us=%.1f "
               "handler_median_us=%.1f handler_p99_us=%.1f\n",
               label.c_str(), s.arrivals.size(), quantile_us(gaps, 0.5), quantile_us(gaps, 0.99),
               static_cast<double>(end_ns - s.begin_ns) / 1000.0,
               quantile_us(s.handler_ns, 0.5), quantile_us(s.handler_ns, 0.99));
  std::fflush(stderr);
}

// Notes, when it goes out of scope at the end of the handler, how long the handler took.
class CallTimer {
public:
  explicit CallTimer(long long start) : m_start{start} {}
  CallTimer(CallTimer &&other) noexcept : m_start{other.m_start} { other.m_start = -1; }
  CallTimer(const CallTimer &) = delete;
  CallTimer &operator=(const CallTimer &) = delete;
  ~CallTimer() {
    if (m_start >= 0)
      probe_state().handler_ns.push_back(monotonic_ns() - m_start);
  }

private:
  long long m_start;
};

[[nodiscard]] inline CallTimer on_call(JSCValue *message) {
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
      s.handler_ns.clear();
      s.handler_ns.reserve(20000);
      s.begin_ns = now;
      s.recording = true;
    } else if (m.starts_with("end:")) {
      s.recording = false;
      report_span(m.substr(4), now);
    } else if (m.starts_with("mark:")) {
      std::fprintf(stderr, "bench-probe mark %s %lld\n", m.substr(5).c_str(), now);
      std::fflush(stderr);
    }
    return CallTimer{-1};
  }
  // The start-up trace: which command arrives first, for the first few hundred calls only, so the
  // timed spans later pay nothing for it.
  if (s.calls_seen < 300) {
    ++s.calls_seen;
    std::string cmd;
    if (jsc_value_is_string(message)) { // the call's JSON text: its "cmd" member
      char *text = jsc_value_to_string(message);
      std::string json = text ? text : "";
      g_free(text);
      auto at = json.find("\"cmd\":\"");
      if (at != std::string::npos) {
        at += 7;
        cmd = json.substr(at, json.find('"', at) - at);
      }
    } else if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "cmd")) {
      JSCValue *value = jsc_value_object_get_property(message, "cmd");
      char *text = jsc_value_to_string(value);
      cmd = text ? text : "";
      g_free(text);
      g_object_unref(value);
    }
    if (!cmd.empty() && s.commands_seen.insert(cmd).second) {
      std::fprintf(stderr, "bench-probe mark call:%s %lld\n", cmd.c_str(), now);
      std::fflush(stderr);
    }
  }
  if (!s.recording)
    return CallTimer{-1};
  s.arrivals.push_back(now);
  return CallTimer{now};
}

} // namespace stillvane_bench
