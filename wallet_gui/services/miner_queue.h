#pragma once
// The one structure the miner's background threads share with the window:
// the miner's output lines and exit markers, put by the output reader and the
// stop worker, taken by the pump on the UI thread. It is bounded, and putting
// never waits, so a miner that writes faster than the window reads loses its
// oldest lines instead of stalling its reader or filling the memory.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::services {

class MinerQueue {
 public:
  // Far more than the real miner writes between two pump ticks (it prints a
  // few short lines a second), far less than would slow one tick down.
  static constexpr std::size_t DEFAULT_MAX_LINES = 4096;
  static constexpr std::size_t DEFAULT_MAX_BYTES = std::size_t{1} << 20;

  explicit MinerQueue(std::size_t max_lines = DEFAULT_MAX_LINES, std::size_t max_bytes = DEFAULT_MAX_BYTES);

  // A line of the miner's output. When the queue then holds more than its
  // lines or bytes allow, the oldest output lines are dropped (the newest one
  // always stays) and counted.
  void put(std::string line);
  // An exit marker "__EXIT__:{pid}:{code}" of the reader or the stop worker:
  // never dropped. (A miner that prints such a line itself gets an output
  // line, which the pump reads the same way but which may be dropped.)
  void put_exit_marker(std::string marker);
  // Everything queued so far, oldest first, without waiting.
  std::vector<std::string> take_all();
  // How many output lines were dropped since the queue was made.
  [[nodiscard]] std::uint64_t dropped() const;

 private:
  struct Entry {
    std::string line;
    bool exit_marker;
  };
  void push(std::string line, bool exit_marker);

  const std::size_t max_lines_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
};

}  // namespace lumora::services
