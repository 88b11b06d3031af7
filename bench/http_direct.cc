// The relay benchmark's baseline: the same GET requests the page makes through the bridge's
// `http_get_json`, made directly with libsoup from a plain program with a GLib main loop. All
// requests of a burst are started at once; the burst ends at the last answer. Each burst prints:
//   direct-burst mode=<m> calls=N ok=N total_us=… rest_fds=… peak_fds=…
// where the descriptor counts are this process's own, sampled every 200 us on a thread.
//
//   bench_http_direct [--per-call-session] [--calls N] [--bursts N] URL
// By default one session carries every request, with its connection limits raised so that all of
// them are in flight together (libsoup's defaults would queue them a few at a time). With
// --per-call-session each request gets a new session, as the relay does.
#include "fds.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

SoupSession *new_session(unsigned max_conns) {
  // No proxy at all: the server is on loopback.
  SoupSession *session = soup_session_new_with_options(
      "proxy-resolver", nullptr, "timeout", 60u, "max-conns", max_conns, "max-conns-per-host",
      max_conns, nullptr);
  soup_session_set_user_agent(session, nullptr);
  soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
  return session;
}

struct Burst {
  GMainLoop *loop;
  int left;
  int ok = 0;
  long long end_ns = 0;
};

struct Request {
  Burst *burst;
  SoupSession *session; // owned when the request has a session of its own
  bool own_session;
};

void on_done(GObject *source, GAsyncResult *result, gpointer data) {
  auto *request = static_cast<Request *>(data);
  Burst *burst = request->burst;
  SoupMessage *message = soup_session_get_async_result_message(SOUP_SESSION(source), result);
  GBytes *body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
  if (body && soup_message_get_status(message) == SOUP_STATUS_OK && g_bytes_get_size(body) > 0)
    ++burst->ok;
  if (body)
    g_bytes_unref(body);
  if (request->own_session)
    g_object_unref(request->session);
  delete request;
  if (--burst->left == 0) {
    burst->end_ns = monotonic_ns();
    g_main_loop_quit(burst->loop);
  }
}

} // namespace

int main(int argc, char **argv) {
  bool per_call = false;
  int calls = 1000, bursts = 6;
  const char *url = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--per-call-session") == 0)
      per_call = true;
    else if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc)
      calls = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--bursts") == 0 && i + 1 < argc)
      bursts = std::atoi(argv[++i]);
    else
      url = argv[i];
  }
  if (!url || calls <= 0) {
    std::fprintf(stderr, "usage: bench_http_direct [--per-call-session] [--calls N] [--bursts N] URL\n");
    return 2;
  }

  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  for (int b = 0; b < bursts; ++b) {
    SoupSession *shared = per_call ? nullptr : new_session(static_cast<unsigned>(calls) * 2);
    stillvane_bench::FdSampler sampler{getpid()};
    int rest = stillvane_bench::count_fds(getpid());
    sampler.start();
    Burst burst{loop, calls};
    long long start_ns = monotonic_ns();
    for (int i = 0; i < calls; ++i) {
      auto *request = new Request{&burst, per_call ? new_session(10) : shared, per_call};
      SoupMessage *message = soup_message_new("GET", url);
      soup_message_headers_append(soup_message_get_request_headers(message), "Accept", "*/*");
      soup_session_send_and_read_async(request->session, message, G_PRIORITY_DEFAULT, nullptr,
                                       on_done, request);
      g_object_unref(message);
    }
    g_main_loop_run(loop);
    int peak = sampler.stop();
    if (shared)
      g_object_unref(shared);
    std::printf("direct-burst mode=%s calls=%d ok=%d total_us=%.1f rest_fds=%d peak_fds=%d\n",
                per_call ? "per-call-session" : "shared-session", calls, burst.ok,
                static_cast<double>(burst.end_ns - start_ns) / 1000.0, rest, peak);
    std::fflush(stdout);
    // Let the closed connections' last events drain before the next burst.
    for (long long until = monotonic_ns() + 200000000LL; monotonic_ns() < until;)
      if (!g_main_context_iteration(nullptr, FALSE))
        g_usleep(1000);
  }
  g_main_loop_unref(loop);
  return 0;
}
