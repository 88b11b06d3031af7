// Counters the stand-ins in stubs.cc keep, so a fuzzer can check at start-up that a call which
// would reach the desktop ended in a stand-in instead.
#pragma once
#include <atomic>

namespace fuzz {

extern std::atomic<unsigned> g_launches;
extern std::atomic<unsigned> g_notifications;

} // namespace fuzz
