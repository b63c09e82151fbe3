#pragma once
// Threads for calls that wait on a peer: a call runs on a thread that is
// idle, or on a new one when all are busy, so no call waits for another;
// a thread that finished a call waits for the next (keeping its HTTP client)
// instead of ending.

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "node/thread_safety.h"

namespace lumora::node {

class RequestThreads {
 public:
  RequestThreads() = default;
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;
  // Runs the calls given so far to their end, then lets the threads go.
  ~RequestThreads() {
    {
      MutexLock lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  void run(std::function<void()> call) {
    bool start = false;
    {
      MutexLock lock(mutex_);
      calls_.push_back(std::move(call));
      start = calls_.size() > idle_;
    }
    if (start) {
      threads_.emplace_back([this] { serve(); });
    } else {
      ready_.notify_one();
    }
  }

 private:
  void serve() {
    while (true) {
      std::function<void()> call;
      {
        MutexLock lock(mutex_);
        while (calls_.empty() && !stopping_) {
          ++idle_;
          lock.wait(ready_);
          --idle_;
        }
        if (calls_.empty()) return;
        call = std::move(calls_.front());
        calls_.pop_front();
      }
      call();
    }
  }

  Mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::function<void()>> calls_ LUMORA_GUARDED_BY(mutex_);
  std::size_t idle_ LUMORA_GUARDED_BY(mutex_) = 0;
  bool stopping_ LUMORA_GUARDED_BY(mutex_) = false;
  // Touched only by the thread that calls run() and the destructor.
  std::vector<std::thread> threads_;
};

}  // namespace lumora::node
