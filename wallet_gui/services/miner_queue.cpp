#include "wallet_gui/services/miner_queue.h"

#include <algorithm>

namespace lumora::services {

MinerQueue::MinerQueue(std::size_t max_lines, std::size_t max_bytes)
    : max_lines_(std::max<std::size_t>(max_lines, 1)), max_bytes_(max_bytes) {}

void MinerQueue::put(std::string line) {
  push(std::move(line), false);
}

void MinerQueue::put_exit_marker(std::string marker) {
  push(std::move(marker), true);
}

void MinerQueue::push(std::string line, bool exit_marker) {
  std::lock_guard lock(mutex_);
  bytes_ += line.size();
  entries_.push_back({std::move(line), exit_marker});
  // Exit markers are few (two per miner at most), so the oldest output line
  // is always near the front.
  while (entries_.size() > max_lines_ || bytes_ > max_bytes_) {
    const auto oldest = std::find_if(entries_.begin(), std::prev(entries_.end()),
                                     [](const Entry& e) { return !e.exit_marker; });
    if (oldest == std::prev(entries_.end())) break;  // only markers and the newest line are left
    bytes_ -= oldest->line.size();
    entries_.erase(oldest);
    ++dropped_;
  }
}

std::vector<std::string> MinerQueue::take_all() {
  std::deque<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(entries_);
    bytes_ = 0;
  }
  std::vector<std::string> lines;
  lines.reserve(taken.size());
  for (Entry& e : taken) lines.push_back(std::move(e.line));
  return lines;
}

std::uint64_t MinerQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

}  // namespace lumora::services
