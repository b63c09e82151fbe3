#pragma once
// The miner's output lines as the Mining tab reads them: which rule a line
// matches and the whole display texts it sets.

#include <optional>
#include <string>
#include <string_view>

namespace lumora::services {

enum class MinerLineKind { none, exit_marker, progress, block_result, session_count, new_work, accepted, rejected };

struct MinerLineEffect {
  MinerLineKind kind = MinerLineKind::none;
  // An exit marker's process id; empty when the marker names none readable.
  std::optional<long long> exit_pid;
  std::optional<std::string> status_text;
  std::optional<std::string> attempts_text;
  std::optional<std::string> hashrate_text;
  std::optional<std::string> elapsed_text;
  std::optional<std::string> session_text;
  std::optional<std::string> last_block_text;
  bool request_refresh = false;
};

// The first rule a trimmed line matches, with its texts. A line that matches
// no rule, or a rule whose elapsed time or difficulty does not read as a
// number, has kind none and changes nothing.
MinerLineEffect parse_miner_line(std::string_view line);

// The exit marker the window queues for a miner that has ended (code empty:
// the process had not ended yet).
std::string miner_exit_marker(long long pid, std::optional<int> code);

}  // namespace lumora::services
