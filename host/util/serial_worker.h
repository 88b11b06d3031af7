// One background thread that runs jobs one at a time, in the order they were queued.
#pragma once
#include <glib.h>

#include <functional>

namespace host {

class SerialWorker {
public:
  SerialWorker();
  ~SerialWorker(); // waits for queued jobs
  SerialWorker(const SerialWorker &) = delete;
  SerialWorker &operator=(const SerialWorker &) = delete;

  // `job` runs on the worker thread and must own everything it touches.
  void push(std::function<void()> job);

private:
  GThreadPool *m_pool;
};

} // namespace host
