// The answer channel of one page call. It is answered exactly once: later answers are dropped,
// and a channel dropped without an answer tells the page instead of leaving its promise pending.
#pragma once
#include "util/json.h"
#include "util/result.h"

#include <functional>
#include <memory>
#include <mutex>

namespace host::bridge {

class Reply {
public:
  // The sink may be called on any thread; the bridge's sink moves the answer to the main thread.
  using Sink = std::function<void(Result<json>)>;

  explicit Reply(Sink sink) : m_state{std::make_shared<State>(std::move(sink))} {}

  void operator()(Result<json> result) const {
    Sink sink;
    {
      std::lock_guard lock{m_state->mutex};
      sink = std::exchange(m_state->sink, nullptr);
    }
    if (sink)
      sink(std::move(result));
  }
  void operator()(Error error) const { (*this)(Result<json>{std::move(error)}); }

private:
  struct State {
    explicit State(Sink s) : sink{std::move(s)} {}
    ~State() {
      if (sink)
        sink(Error{"internal error: command did not answer"});
    }
    std::mutex mutex;
    Sink sink;
  };
  std::shared_ptr<State> m_state; // copies share one answer
};

} // namespace host::bridge
