#pragma once
// The miner's output lines as display changes: the pump's rules, as one pure
// function from a trimmed line to what it changes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::services {

struct MinerLineEffect {
  enum class Kind { None, ExitMarker, Progress, BlockResult, SessionCount, NewWork, Accepted, Rejected };
  Kind kind = Kind::None;
  // ExitMarker: the pid when the second piece is all digits (and fits).
  std::optional<long long> exit_pid;
  // Whole display texts, set only for what the line changes. For an exit
  // marker they (and request_refresh) apply only when the marker belongs to
  // the running miner: no pid, no miner, or the miner's own pid.
  std::optional<std::string> status_text, attempts_text, hashrate_text, elapsed_text, session_text, last_block_text;
  bool request_refresh = false;
  // For the hash rate chart: the rate a progress or block result line gives,
  // in hashes per second, when it reads as a finite number; the height of an
  // accepted block (0 when the line names none).
  std::optional<double> hashrate;
  std::optional<std::int64_t> accepted_height;
};

// The first rule that matches decides; a line that matches none changes
// nothing. A figure that matches its pattern but does not read as a number
// (a run of points such as "1.2.3") shows as "—" in place of the number and
// its unit, like any other missing figure; the rest of the line still applies.
// Never throws.
MinerLineEffect parse_miner_line(std::string_view line);

// What a run of lines, handled one after another by the rules above, leaves
// behind: the last text each display got, whether the miner ended, and
// whether a refresh was asked for. One pump tick applies this once, so its
// work on the window does not grow with the number of lines, and the window
// ends exactly as it would after handling each line in turn: only exit
// markers read the window's state (the running miner), and the fold tracks
// that itself; every other line only sets texts, where the last one wins,
// and asks for a refresh, of which one is as good as many (a request while a
// refresh runs is ignored).
struct MinerLinesEffect {
  std::optional<std::string> status_text, attempts_text, hashrate_text, elapsed_text, session_text,
      last_block_text;
  // An exit marker applied: the window forgets its miner and updates the
  // mining buttons.
  bool miner_ended = false;
  bool request_refresh = false;
  // Every rate and accepted block of the run, in order (the chart keeps them all).
  std::vector<double> hashrates;
  std::vector<std::int64_t> accepted_heights;
};

// running_pid: the process id of the window's miner, or none when it has none.
MinerLinesEffect fold_miner_lines(const std::vector<std::string>& lines,
                                  std::optional<long long> running_pid);

}  // namespace lumora::services
