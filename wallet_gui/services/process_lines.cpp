#include "wallet_gui/services/process.h"

namespace lumora::services {

void LineSplitter::feed(std::string_view bytes) {
  if (after_cr_ && !bytes.empty()) {
    after_cr_ = false;
    if (bytes.front() == '\n') bytes.remove_prefix(1);  // the LF of a CR LF split across reads
  }
  pending_.append(bytes);
}

std::optional<std::string> LineSplitter::next() {
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    const char c = pending_[i];
    if (c != '\n' && c != '\r') continue;
    std::string line = pending_.substr(0, i);
    std::size_t consumed = i + 1;
    if (c == '\r') {
      if (i + 1 < pending_.size()) {
        if (pending_[i + 1] == '\n') ++consumed;
      } else if (!finished_) {
        after_cr_ = true;  // its LF may still arrive
      }
    }
    pending_.erase(0, consumed);
    return line;
  }
  if (finished_ && !pending_.empty()) {
    std::string line = std::move(pending_);
    pending_.clear();
    return line;
  }
  return std::nullopt;
}

}  // namespace lumora::services
