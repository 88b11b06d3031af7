// The app as shipped, with the timing probe watching the bridge from outside through its
// observer hook, and the start-up trace watching GTK and WebKit through signal emission hooks. BENCH_HARDWARE_ACCELERATION builds the variant with accelerated compositing.
#include "app/app.h"
#include "probe.h"
#include "trace.h"

#include <optional>

#ifndef BENCH_HARDWARE_ACCELERATION
#define BENCH_HARDWARE_ACCELERATION 0
#endif

namespace {

// The handler runs on the main thread, one message at a time, so one pending timer suffices.
class Probe final : public host::app::CallObserver {
public:
  void message_arrived(JSCValue *message) override { m_timer.emplace(stillvane_bench::on_call(message)); }
  void message_handled() override { m_timer.reset(); }

private:
  std::optional<stillvane_bench::CallTimer> m_timer;
};

} // namespace

int main(int argc, char **argv) {
  stillvane_bench::trace_startup();
  Probe probe;
  return host::app::run(argc, argv,
                        {.observer = &probe, .hardware_acceleration = BENCH_HARDWARE_ACCELERATION});
}
