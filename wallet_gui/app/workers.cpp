#include "wallet_gui/app/workers.h"

#include <QMetaObject>
#include <openssl/crypto.h>

#include <condition_variable>
#include <thread>

namespace lumora::app {

namespace {

std::mutex g_workers_mutex;
std::condition_variable g_workers_ended;
int g_window_workers = 0;

}  // namespace

void start_window_worker(WorkerKind kind, WorkerObserver* observer, std::function<void()> body) {
  const auto ended = [kind, observer] {
    if (observer != nullptr) observer->worker_ended(kind);
    std::lock_guard lock(g_workers_mutex);
    if (--g_window_workers == 0) g_workers_ended.notify_all();
  };
  {
    std::lock_guard lock(g_workers_mutex);
    ++g_window_workers;
  }
  if (observer != nullptr) observer->worker_started(kind);
  try {
    std::thread([body = std::move(body), ended]() mutable {
      try {
        body();
      } catch (...) {
        // A worker reports through the window or not at all.
      }
      body = nullptr;  // what it held goes now, before the count drops
      OPENSSL_thread_stop();
      ended();
    }).detach();
  } catch (...) {
    ended();
    throw;
  }
}

int running_window_workers() {
  std::lock_guard lock(g_workers_mutex);
  return g_window_workers;
}

bool wait_for_window_workers(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_workers_mutex);
  return g_workers_ended.wait_for(lock, limit, [] { return g_window_workers == 0; });
}

void UiPoster::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (target_ == nullptr) return;
  // A queued call to an object that is deleted before it runs is discarded by
  // Qt, and detach() runs on the UI thread under this lock, so a post either
  // lands before the window goes or not at all.
  QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
}

void UiPoster::detach() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
}

}  // namespace lumora::app
