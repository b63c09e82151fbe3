#pragma once
// Locks the compiler can check. With clang, -Wthread-safety proves at compile
// time that every member marked LUMORA_GUARDED_BY(m) is touched only with m
// held, and that a function marked LUMORA_REQUIRES(m) is called only so; with
// other compilers the marks expand to nothing. The node's library is compiled
// that way by the test `node_thread_safety` (tests/CMakeLists.txt).

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define LUMORA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define LUMORA_THREAD_ATTRIBUTE(x)
#endif

#define LUMORA_CAPABILITY(x) LUMORA_THREAD_ATTRIBUTE(capability(x))
#define LUMORA_SCOPED_CAPABILITY LUMORA_THREAD_ATTRIBUTE(scoped_lockable)
#define LUMORA_GUARDED_BY(x) LUMORA_THREAD_ATTRIBUTE(guarded_by(x))
#define LUMORA_PT_GUARDED_BY(x) LUMORA_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define LUMORA_REQUIRES(...) LUMORA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define LUMORA_EXCLUDES(...) LUMORA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define LUMORA_ACQUIRE(...) LUMORA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define LUMORA_RELEASE(...) LUMORA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define LUMORA_TRY_ACQUIRE(...) LUMORA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define LUMORA_NO_THREAD_SAFETY_ANALYSIS LUMORA_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace lumora::node {

// A mutex the analysis knows.
class LUMORA_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() LUMORA_ACQUIRE() { m_.lock(); }
  void unlock() LUMORA_RELEASE() { m_.unlock(); }
  bool try_lock() LUMORA_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope; waits on a condition with it.
class LUMORA_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) LUMORA_ACQUIRE(m) : m_(m) { m_.lock(); }
  // Takes over a mutex the caller already holds (after a try_lock).
  MutexLock(Mutex& m, std::adopt_lock_t) LUMORA_REQUIRES(m) : m_(m) {}
  ~MutexLock() LUMORA_RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the mutex while waiting and holds it again on return. Callers
  // test their condition in a loop around these, in the scope that holds the
  // lock, where the analysis sees it held.
  void wait(std::condition_variable_any& cv) { cv.wait(m_); }
  template <typename Clock, typename Duration>
  void wait_until(std::condition_variable_any& cv, const std::chrono::time_point<Clock, Duration>& when) {
    cv.wait_until(m_, when);
  }
  template <typename Rep, typename Period>
  void wait_for(std::condition_variable_any& cv, const std::chrono::duration<Rep, Period>& span) {
    cv.wait_for(m_, span);
  }

 private:
  Mutex& m_;
};

}  // namespace lumora::node
