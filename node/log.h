#pragma once
// The node's log: timestamped lines appended to node.log, each flushed at
// once. Safe from any thread.

#include <cstdio>
#include <filesystem>
#include <string>

#include "node/thread_safety.h"

namespace lumora::node {

class Logger {
 public:
  explicit Logger(const std::filesystem::path& path);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  void line(const std::string& text) LUMORA_EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::FILE* file_ LUMORA_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace lumora::node
