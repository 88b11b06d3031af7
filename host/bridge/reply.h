// The answer channel of one page call. It is answered exactly once: later answers are dropped,
// and a channel dropped without an answer tells the page instead of leaving its promise pending.
#pragma once
#include "util/json.h"
#include "util/result.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace host::bridge {

// A value already written as JSON text (a large list of rows), handed on without being parsed
// and written again.
struct RawJson {
  std::string text;
};

// An answer the page fetches from this URL (see bridge/streamed_answer.h). It reaches the page
// through the raw sink as the URL's own text: no JSON text starts with the app's scheme, so the
// page tells the two apart by their first characters.
struct AnswerAt {
  std::string url;
};

class Reply {
public:
  // The sinks may be called on any thread; the bridge's sinks move the answer to the main thread.
  using Sink = std::function<void(Result<json>)>;
  using RawSink = std::function<void(RawJson)>;

  // Without a raw sink, a RawJson answer reaches `sink` parsed.
  explicit Reply(Sink sink, RawSink raw = nullptr)
      : m_state{std::make_shared<State>(std::move(sink), std::move(raw))} {}

  void operator()(Result<json> result) const {
    auto [sink, raw] = take();
    if (sink)
      sink(std::move(result));
  }
  void operator()(Error error) const { (*this)(Result<json>{std::move(error)}); }
  void operator()(RawJson value) const {
    auto [sink, raw] = take();
    if (raw)
      raw(std::move(value));
    else if (sink) {
      json parsed = json::parse(value.text, nullptr, false);
      if (parsed.is_discarded())
        sink(Error{"internal error: the answer is not JSON"});
      else
        sink(std::move(parsed));
    }
  }

  void operator()(AnswerAt at) const {
    auto [sink, raw] = take();
    if (raw)
      raw(RawJson{std::move(at.url)});
    else if (sink)
      sink(Error{"internal error: the answer cannot be fetched"});
  }

  // Whether an answer may be sent as AnswerAt: only a channel with a raw sink carries one.
  bool takes_raw() const {
    std::lock_guard lock{m_state->mutex};
    return m_state->raw != nullptr;
  }

private:
  struct State {
    State(Sink s, RawSink r) : sink{std::move(s)}, raw{std::move(r)} {}
    ~State() {
      if (sink)
        sink(Error{"internal error: command did not answer"});
    }
    std::mutex mutex;
    Sink sink;
    RawSink raw;
  };
  std::pair<Sink, RawSink> take() const {
    std::lock_guard lock{m_state->mutex};
    return {std::exchange(m_state->sink, nullptr), std::exchange(m_state->raw, nullptr)};
  }
  std::shared_ptr<State> m_state; // copies share one answer
};

} // namespace host::bridge
