/*
 * Cuts a byte stream into lines: feed gathers bytes in partial_ and moves each ended line to
 * complete_, from which next takes them oldest first, handing out an unended rest once finish was
 * called.
 */
#include "wallet_gui/services/process.h"

#include <algorithm>

namespace lumora::services {

void LineSplitter::feed(std::string_view bytes) {
  // An empty read keeps the flag, since the LF may still come with a later one.
  if (after_cr_ && !bytes.empty()) {
    after_cr_ = false;
    if (bytes.front() == '\n') bytes.remove_prefix(1);  // the LF of a CR LF split across reads
  }
  while (!bytes.empty()) {
    const auto end = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c == '\n' || c == '\r'; });
    const auto length = static_cast<std::size_t>(end - bytes.begin());
    // partial_ never outgrows the cap, so this cannot wrap below zero; at the cap it is 0 and
    // further bytes are skipped.
    const std::size_t room = MAX_LINE_BYTES - partial_.size();
    partial_.append(bytes.substr(0, std::min(length, room)));  // beyond the cap: dropped
    if (end == bytes.end()) return;
    const char line_end = *end;
    bytes.remove_prefix(length + 1);
    if (line_end == '\r') {
      if (bytes.empty()) {
        after_cr_ = true;  // its LF may still arrive
      } else if (bytes.front() == '\n') {
        bytes.remove_prefix(1);
      }
    }
    complete_.push_back(std::move(partial_));
    partial_.clear();
  }
}

std::optional<std::string> LineSplitter::next() {
  if (!complete_.empty()) {
    std::string line = std::move(complete_.front());
    complete_.pop_front();
    return line;
  }
  if (finished_ && !partial_.empty()) {
    std::string line = std::move(partial_);
    partial_.clear();
    return line;
  }
  return std::nullopt;
}

}  // namespace lumora::services
