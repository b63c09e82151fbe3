/*
 * The constructor opens the file or throws, so line() can count on an open one, and the mutex
 * keeps lines from different threads whole.
 */
#include "node/log.h"

#include <ctime>

#include "lumora/errors.h"
#include "lumora/platform.h"

namespace lumora::node {

Logger::Logger(const std::filesystem::path& path) {
  MutexLock lock(mutex_);
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) throw RuntimeError("Cannot open log file " + path.string());
}

Logger::~Logger() {
  MutexLock lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
}

void Logger::line(const std::string& text) {
  // Taken before the lock, so lines from two threads can land slightly out of time order.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  lumora::platform::local_time(static_cast<std::int64_t>(now), local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  MutexLock lock(mutex_);
  std::fprintf(file_, "%s %s\n", stamp, text.c_str());
  std::fflush(file_);
}

}  // namespace lumora::node
