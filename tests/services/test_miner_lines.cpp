/*
 * Checks how the miner's output lines become display texts, chart figures and the sign that the
 * miner ended. parse_miner_line judges one line alone; fold_miner_lines takes a batch and the
 * running miner's process id, and has to leave what handling the lines in turn would. The texts
 * helper flattens the effect of either into "name=value" lines, so one comparison covers what was
 * set and what was left alone. MinerQueue, which buffers the lines until they are taken, is
 * checked last for its bounds and for keeping exit markers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <type_traits>
#include <vector>

#include "../lumora/fixtures.h"
#include "wallet_gui/services/miner_lines.h"
#include "wallet_gui/services/miner_queue.h"

namespace lumora::services {
namespace {

using Kind = MinerLineEffect::Kind;
// Expected in place of a figure that matches the line's pattern but is not a number, such as
// 1.2.3.
const std::string DASH = "\xE2\x80\x94";

// The texts an effect sets, as "name=value" lines, for compact comparison.
template <typename Effect>
std::vector<std::string> texts(const Effect& e) {
  // The order is fixed here, whatever order the effect was filled in, and the expected lists below
  // have to follow it.
  std::vector<std::string> out;
  // A text that is not set adds nothing, so a comparison also fails when a line changes a display
  // it should leave alone.
  const auto add = [&](const char* name, const std::optional<std::string>& v) {
    if (v) out.push_back(std::string(name) + "=" + *v);
  };
  add("status", e.status_text);
  add("attempts", e.attempts_text);
  add("hashrate", e.hashrate_text);
  add("elapsed", e.elapsed_text);
  add("session", e.session_text);
  add("last", e.last_block_text);
  // Only the effect of a whole batch has miner_ended. The branch is discarded at compile time for
  // the single-line type, which would not compile with a plain if.
  if constexpr (std::is_same_v<Effect, MinerLinesEffect>) {
    if (e.miner_ended) out.emplace_back("ended");
  }
  if (e.request_refresh) out.emplace_back("refresh");
  return out;
}

TEST(MinerLines, TheRulesOnTheirExamples) {
  struct Case {
    std::string line;
    Kind kind;
    std::vector<std::string> texts;
  };
  // New work resets attempts and elapsed time but leaves the hash rate standing. Elapsed time has
  // one decimal in its own display and two in the last-block text, so 7.74 shows as 7.7s and as
  // 7.74s. Commas in the miner's figures are accepted: 45,210.55 H/s becomes 45.21 kH/s.
  const std::vector<Case> cases = {
      {"Mining block 1234 at difficulty 1.5x", Kind::NewWork,
       {"status=GUI miner: mining block 1234 at 1.500000x", "attempts=Attempts this block: 0",
        "elapsed=Elapsed this block: 0.0s"}},
      {"Mining stats: block 1234 | attempts 120,000 | hash rate 45,210.55 H/s | elapsed 2.71s", Kind::Progress,
       {"attempts=Attempts this block: 120,000", "hashrate=Hash rate: 45.21 kH/s",
        "elapsed=Elapsed this block: 2.7s"}},
      {"Block result: attempts=350000 elapsed=7.74 hashrate=45219.3", Kind::BlockResult,
       {"attempts=Attempts this block: 350,000", "hashrate=Hash rate: 45.22 kH/s", "elapsed=Elapsed this block: 7.7s",
        "last=Last block: 350,000 attempts in 7.74s (45.22 kH/s)"}},
      {"Session blocks mined: 3", Kind::SessionCount, {"session=Blocks this session: 3"}},
      {"Session blocks mined:1234", Kind::SessionCount, {"session=Blocks this session: 1,234"}},
      {"Accepted block 7 00ab", Kind::Accepted, {"status=GUI miner: block accepted; mining next block", "refresh"}},
      {"Block rejected: stale work", Kind::Rejected, {"status=GUI miner: block rejected; retrying"}},
      // A time-stamp prefix does not stop rules 2 to 5; it does stop 6 and 7.
      {"2026-01-31 12:00:00 Mining stats: block 9 | attempts 5 | hash rate 999.6 H/s | elapsed 0.04s", Kind::Progress,
       {"attempts=Attempts this block: 5", "hashrate=Hash rate: 1000 H/s", "elapsed=Elapsed this block: 0.0s"}},
      {"note: Accepted block 7", Kind::None, {}},
      {"x Block rejected", Kind::None, {}},
      // White space runs and tabs where the patterns allow them.
      {"Mining block\t12   at difficulty  300.000000x", Kind::NewWork,
       {"status=GUI miner: mining block 12 at 300.000000x", "attempts=Attempts this block: 0",
        "elapsed=Elapsed this block: 0.0s"}},
      // Exactly one space inside "| hash rate"; "=" forms need single spaces.
      {"Mining stats: block 1 | attempts 5 | hash  rate 9 H/s | elapsed 1s", Kind::None, {}},
      {"Block result: attempts=5  elapsed=1 hashrate=2", Kind::None, {}},
      // Unreadable figures show the dash; the rest of the line applies.
      {"Mining stats: block 1 | attempts 5 | hash rate 1.2.3 H/s | elapsed 1.2.3s", Kind::Progress,
       {"attempts=Attempts this block: 5", "hashrate=Hash rate: " + DASH, "elapsed=Elapsed this block: " + DASH}},
      {"Block result: attempts=0012 elapsed=. hashrate=..", Kind::BlockResult,
       {"attempts=Attempts this block: 12", "hashrate=Hash rate: " + DASH, "elapsed=Elapsed this block: " + DASH,
        "last=Last block: 12 attempts in " + DASH + " (" + DASH + ")"}},
      {"Mining block 5 at difficulty 1.2.3x", Kind::NewWork,
       {"status=GUI miner: mining block 5 at " + DASH, "attempts=Attempts this block: 0",
        "elapsed=Elapsed this block: 0.0s"}},
      {"", Kind::None, {}},
      {"Miner stopped after 33 block(s) this session", Kind::None, {}},
      {"\xFF\xFE Accepted", Kind::None, {}},
  };
  for (const auto& c : cases) {
    const MinerLineEffect e = parse_miner_line(c.line);
    EXPECT_EQ(e.kind, c.kind) << c.line;
    EXPECT_EQ(texts(e), c.texts) << c.line;
  }
}

TEST(MinerLines, ExitMarkers) {
  // The process id stands between the first two colons, and what follows it may be a number, a
  // word or missing. An id that is empty, negative, not all digits or too large for a long long
  // gives no id, yet the line is still an exit marker.
  const std::vector<std::pair<std::string, std::optional<long long>>> cases = {
      {"__EXIT__:4242:0", 4242},      {"__EXIT__:4242:running", 4242}, {"__EXIT__:4242", 4242},
      {"__EXIT__::0", std::nullopt},  {"__EXIT__:-1:0", std::nullopt}, {"__EXIT__:12a:0", std::nullopt},
      {"__EXIT__:99999999999999999999:0", std::nullopt},  // does not fit
  };
  for (const auto& [line, pid] : cases) {
    const MinerLineEffect e = parse_miner_line(line);
    EXPECT_EQ(e.kind, Kind::ExitMarker) << line;
    EXPECT_EQ(e.exit_pid, pid) << line;
    // The texts do not depend on the id. Whether a marker applies to the running miner is settled
    // later, in fold_miner_lines.
    EXPECT_EQ(texts(e), (std::vector<std::string>{"status=GUI miner: stopped", "refresh"})) << line;
  }
  // A marker counts only at the very start of a line.
  EXPECT_EQ(parse_miner_line("x __EXIT__:1:0").kind, Kind::None);
}

TEST(MinerLines, TheRealMinersSample) {
  // Every line the real miner printed is understood; the last one is its
  // closing remark, which no rule shows.
  std::istringstream sample(testing::read_test_file("miner_output_sample.txt"));
  // Indexing a map creates missing entries with 0, so a kind that never came up can be compared
  // below like the others.
  std::map<Kind, int> seen;
  std::string line;
  MinerLineEffect last_result;
  while (std::getline(sample, line)) {
    const MinerLineEffect e = parse_miner_line(line);
    ++seen[e.kind];
    // The space after the number keeps a longer count that begins with the same digits from
    // matching.
    if (e.kind == Kind::BlockResult && line.find("attempts=580594 ") != std::string::npos) last_result = e;
  }
  EXPECT_EQ(seen[Kind::None], 1);
  EXPECT_EQ(seen[Kind::Progress], 1);
  EXPECT_EQ(seen[Kind::NewWork], seen[Kind::BlockResult] + 1);  // the miner was stopped mid-block
  EXPECT_EQ(seen[Kind::Accepted], seen[Kind::SessionCount]);
  EXPECT_EQ(seen[Kind::Rejected], 0);
  EXPECT_EQ(last_result.last_block_text, "Last block: 580,594 attempts in 0.17s (3.45 MH/s)");
}

TEST(MinerLines, ARunOfLinesLeavesWhatHandlingThemInTurnWould) {
  const std::string work = "Mining block 7 at difficulty 2x";
  const std::string stats = "Mining stats: block 7 | attempts 9 | hash rate 5 H/s | elapsed 1.0s";
  const std::string accepted = "Accepted block 00ab at height 7";
  const std::string stopped = "status=GUI miner: stopped";
  struct Case {
    const char* name;
    // The process id of the running miner, or empty when none runs.
    std::optional<long long> running;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  // Markers depend on who is running. With miner 10 running, a marker for 11 is stale and gives
  // neither a status nor a refresh. Once the marker for 10 has been handled no miner runs, so a
  // later marker for 11 applies, just as in the case that starts without a miner. The ended and
  // refresh flags stay set whatever lines follow, while a later status text replaces an earlier
  // one.
  const std::vector<Case> cases = {
      {"nothing", 10, {"", "noise"}, {}},
      {"the last text of each display wins",
       10,
       {work, stats, "Session blocks mined: 1", "Session blocks mined: 2"},
       {"status=GUI miner: mining block 7 at 2.000000x", "attempts=Attempts this block: 9",
        "hashrate=Hash rate: 5 H/s", "elapsed=Elapsed this block: 1.0s", "session=Blocks this session: 2"}},
      {"an accepted block asks for a refresh that later lines keep",
       10,
       {accepted, stats},
       {"status=GUI miner: block accepted; mining next block", "attempts=Attempts this block: 9",
        "hashrate=Hash rate: 5 H/s", "elapsed=Elapsed this block: 1.0s", "refresh"}},
      {"a marker of an earlier miner changes nothing", 10, {"__EXIT__:11:0"}, {}},
      {"the running miner's marker ends it", 10, {"__EXIT__:10:0"}, {stopped, "ended", "refresh"}},
      {"a line after the marker shows",
       10,
       {"__EXIT__:10:0", work},
       {"status=GUI miner: mining block 7 at 2.000000x", "attempts=Attempts this block: 0",
        "elapsed=Elapsed this block: 0.0s", "ended", "refresh"}},
      {"once the miner ended, any marker applies",
       10,
       {work, "__EXIT__:10:0", work, "__EXIT__:11:0"},
       {stopped, "attempts=Attempts this block: 0", "elapsed=Elapsed this block: 0.0s", "ended", "refresh"}},
      {"without a miner, any marker applies",
       std::nullopt,
       {work, "__EXIT__:11:0"},
       {stopped, "attempts=Attempts this block: 0", "elapsed=Elapsed this block: 0.0s", "ended", "refresh"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(fold_miner_lines(c.lines, c.running)), c.expected) << c.name;
  }
}

TEST(MinerLines, TheChartTakesEveryRateAndAcceptedBlockInOrder) {
  struct Case {
    const char* line;
    std::optional<double> rate;
    std::optional<std::int64_t> accepted;
  };
  // The rate is the miner's own figure, not the rounded display text: 45210.55, not 45.21 kH/s. An
  // unreadable rate gives no chart value at all. The accepted height is taken from the digits
  // right after "Accepted block", so "00ab at height 7" gives 0 and not 7.
  const Case cases[] = {
      {"Mining stats: block 7 | attempts 120,000 | hash rate 45,210.55 H/s | elapsed 2.71s", 45210.55, std::nullopt},
      {"Block result: attempts=350000 elapsed=7.74 hashrate=45219.3", 45219.3, std::nullopt},
      {"Mining stats: block 7 | attempts 9 | hash rate 1.2.3 H/s | elapsed 1.0s", std::nullopt, std::nullopt},
      {"Accepted block 12 00000cf1c4a0", std::nullopt, 12},
      {"Accepted block 12", std::nullopt, 12},
      {"Accepted block 00ab at height 7", std::nullopt, 0},
      {"Block rejected: stale", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const MinerLineEffect e = parse_miner_line(c.line);
    // Exact comparison of doubles works because the parsed text and the literal round to the same
    // nearest value.
    EXPECT_EQ(e.hashrate, c.rate) << c.line;
    EXPECT_EQ(e.accepted_height, c.accepted) << c.line;
  }
  // The real miner's first blocks, in their order.
  std::istringstream sample(testing::read_test_file("miner_output_sample.txt"));
  std::vector<std::string> lines;
  // At most eight lines are kept. The read comes before the size test, so a ninth line is taken
  // from the stream and discarded.
  for (std::string line; std::getline(sample, line) && lines.size() < 8;) lines.push_back(line);
  const MinerLinesEffect all = fold_miner_lines(lines, 10);
  // Unlike the display texts, where the last one wins, the chart lists keep every value in order.
  EXPECT_EQ(all.hashrates, (std::vector<double>{3446245.31, 4251784.17}));
  EXPECT_EQ(all.accepted_heights, (std::vector<std::int64_t>{1, 2}));
}

TEST(MinerQueue, BoundedDropsTheOldestOutputAndKeepsEveryExitMarker) {
  MinerQueue queue(4, 1000);
  queue.put_exit_marker("__EXIT__:1:0");
  for (int i = 1; i <= 10; ++i) queue.put("line " + std::to_string(i));
  queue.put_exit_marker("__EXIT__:2:running");
  queue.put("line 11");
  EXPECT_EQ(queue.take_all(),
            (std::vector<std::string>{"__EXIT__:1:0", "line 10", "__EXIT__:2:running", "line 11"}));
  EXPECT_EQ(queue.dropped(), 9u);
  // Taking the lines empties the queue.
  EXPECT_TRUE(queue.take_all().empty());

  // Bytes are bounded too; the newest line always stays.
  MinerQueue small(100, 10);
  // The first two lines fill the 10 bytes exactly and both fit. The third brings the total to 13,
  // so the oldest goes and 8 bytes remain.
  small.put("12345");
  small.put("67890");
  small.put("abc");
  EXPECT_EQ(small.take_all(), (std::vector<std::string>{"67890", "abc"}));
  // Longer than the whole byte limit, yet kept, because the newest line is never dropped.
  small.put(std::string(50, 'x'));
  EXPECT_EQ(small.take_all(), std::vector<std::string>{std::string(50, 'x')});
  // Only "12345" was lost; lines handed out by take_all do not count as dropped.
  EXPECT_EQ(small.dropped(), 1u);

  // The default holds far more than a real miner writes between two ticks.
  MinerQueue standard;
  // These lines are under 40 bytes each, so the default line limit has to be what cuts them, not
  // the byte limit.
  for (int i = 0; i < 100000; ++i) standard.put("Mining stats: block 1 | attempts " + std::to_string(i));
  EXPECT_EQ(standard.take_all().size(), MinerQueue::DEFAULT_MAX_LINES);
  EXPECT_EQ(standard.dropped(), 100000u - MinerQueue::DEFAULT_MAX_LINES);
}

}  // namespace
}  // namespace lumora::services
