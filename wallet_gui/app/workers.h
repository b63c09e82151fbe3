#pragma once
// The window's background threads: how they start, how the program waits for
// them before it ends, and how they hand a result to the UI thread. A worker
// gets copies of what it needs, never touches a widget, and posts a closure
// that does nothing once the window has gone.

#include <QObject>
#include <chrono>
#include <functional>
#include <mutex>

namespace lumora::app {

// What a worker is for, as the instrumentation seam reports it.
enum class WorkerKind {
  refresh,        // one refresh of the dashboard
  send,           // one payment
  wait,           // the work of a wait (waits.h)
  node_waiter,    // the readiness waiter of a node start
  node_stopper,   // the node stopper, and the ending of a node whose start failed
  miner_reader,   // the miner's output reader
  miner_stopper,  // the miner-stop worker
  update_check,   // one update check
};

// The one instrumentation seam of the workers: told of every worker that
// starts and ends, on the thread that starts it and on the worker itself.
// The program has none; tests count with it.
class WorkerObserver {
 public:
  virtual ~WorkerObserver() = default;
  virtual void worker_started(WorkerKind kind) = 0;
  // After the worker has let go of everything its body held.
  virtual void worker_ended(WorkerKind kind) = 0;
};

// Runs body on a background thread. The thread counts as running from this
// call until it has let go of everything body held (the crypto library's
// per-thread state included), so that the program ends only once no worker
// can still reach its statics. A failure body raises is dropped.
void start_window_worker(WorkerKind kind, WorkerObserver* observer, std::function<void()> body);
int running_window_workers();
// Waits until no window worker runs; false when the limit ran out first.
bool wait_for_window_workers(std::chrono::milliseconds limit);

// Lets background threads post closures to the window for as long as it lives.
class UiPoster {
 public:
  explicit UiPoster(QObject* target) : target_(target) {}
  // Runs fn on the UI thread soon; does nothing once the window is gone.
  void post(std::function<void()> fn);
  void detach();

 private:
  std::mutex mutex_;
  QObject* target_;
};

}  // namespace lumora::app
