#pragma once
// The points of the window's two charts, decided here so that the window only
// draws them: the running miner's hash rate over the last minutes with the
// session's blocks as marks (from the miner's output lines the window already
// reads), and the selected wallet's balance over time (from the activity rows
// of the last refresh). Neither costs a node call of its own.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/services/activity.h"

namespace lumora::services {

struct ChartPoint {
  double x = 0;
  double y = 0;
  bool operator==(const ChartPoint&) const = default;
};

// ---- The miner's hash rate ----------------------------------------------------------

// How far back the hash rate chart looks.
inline constexpr double HASHRATE_WINDOW_SECONDS = 600;

// The rates a miner session reported and the blocks it found, each at the
// moment the window read it (seconds on any steady clock). Samples older than
// the window are dropped as new ones come.
class HashRateHistory {
 public:
  // A rate in hashes per second; negative and non-finite rates are passed over.
  void add_rate(double seconds, double hashes_per_second);
  // A block of this session accepted by the node.
  void add_block(double seconds, std::int64_t height);
  // A new session: nothing of the last one is drawn.
  void clear();

  // The rates of the last HASHRATE_WINDOW_SECONDS before now, oldest first:
  // x in minutes before now (10 to 0), y in hashes per second.
  [[nodiscard]] std::vector<ChartPoint> rate_points(double now) const;
  // The session's blocks in that window, oldest first, each on the rate line:
  // y is the last rate read at or before the block (the first rate of the
  // window when none was; 0 without any rate).
  [[nodiscard]] std::vector<ChartPoint> block_points(double now) const;
  [[nodiscard]] std::size_t blocks() const { return blocks_.size(); }

 private:
  struct Sample {
    double seconds;
    double value;
  };
  void forget_before(double seconds);

  std::deque<Sample> rates_;
  std::deque<Sample> blocks_;  // value: the block's height
};

// The unit the chart's rate axis counts in, for the highest rate it shows:
// "H/s" below 1,000, then "kH/s", "MH/s" and "GH/s" (the thresholds of
// format_hashrate); divisor is what a rate in H/s is divided by.
struct RateScale {
  double divisor = 1;
  std::string unit = "H/s";
  bool operator==(const RateScale&) const = default;
};
RateScale rate_scale(double highest_rate);

// ---- The wallet's balance -------------------------------------------------------------

// The balance in LUMA over the time the activity rows cover, as steps: x in
// Unix seconds, y in LUMA.
struct BalanceSeries {
  // The confirmed balance: it starts, at the oldest confirmed row's time, at
  // confirmed_balance less every confirmed row's amount, steps by each block's
  // rows in the order of their heights, and runs on flat to now. Without
  // confirmed rows it is flat over the hour before now.
  std::vector<ChartPoint> confirmed;
  // Apart from it, what the pending rows would make of it: from the confirmed
  // line at the first pending row's time (never before the last confirmed
  // step) a step by the pending rows' sum, flat to now. Empty without pending
  // rows.
  std::vector<ChartPoint> pending;
};
BalanceSeries balance_series(const std::vector<ActivityRow>& rows, const BigInt& confirmed_balance, std::int64_t now);

}  // namespace lumora::services
