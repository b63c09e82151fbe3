// Breaks a lock rule on purpose: check_thread_safety.sh expects clang to
// refuse this file. Not part of any program.
#include "node/thread_safety.h"

namespace {

class Counter {
 public:
  int read_without_lock() const { return value_; }

 private:
  mutable lumora::node::Mutex mutex_;
  int value_ LUMORA_GUARDED_BY(mutex_) = 0;
};

}  // namespace

int main() { return Counter().read_without_lock(); }
