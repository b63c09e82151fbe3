/*
 * Turns two sources into chart points: samples pushed while a miner runs, and activity rows read
 * against a confirmed balance. The rate history keeps two queues, trims both on each accepted add
 * and filters them again on reading, so samples have to arrive in time order and on the same clock
 * as the reader's now. The balance part holds no state: it works back from the confirmed balance
 * to a starting value, walks forward block by block, then adds the pending step.
 */
#include "wallet_gui/services/chart_series.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "lumora/consensus.h"

namespace lumora::services {

// ---- The miner's hash rate ----------------------------------------------------------

void HashRateHistory::add_rate(double seconds, double hashes_per_second) {
  if (!std::isfinite(seconds) || !std::isfinite(hashes_per_second) || hashes_per_second < 0) return;
  rates_.push_back({seconds, hashes_per_second});
  // The new sample's own time sets the cutoff for both queues: a rate at 1000 s drops rates and
  // blocks from before 400 s.
  forget_before(seconds - HASHRATE_WINDOW_SECONDS);
}

void HashRateHistory::add_block(double seconds, std::int64_t height) {
  if (!std::isfinite(seconds)) return;
  blocks_.push_back({seconds, static_cast<double>(height)});
  forget_before(seconds - HASHRATE_WINDOW_SECONDS);
}

void HashRateHistory::clear() {
  rates_.clear();
  blocks_.clear();
}

// Popping stops at the first sample that is new enough, so an older one queued behind it would
// stay. A sample exactly at the cutoff is kept.
void HashRateHistory::forget_before(double seconds) {
  while (!rates_.empty() && rates_.front().seconds < seconds) rates_.pop_front();
  while (!blocks_.empty() && blocks_.front().seconds < seconds) blocks_.pop_front();
}

std::vector<ChartPoint> HashRateHistory::rate_points(double now) const {
  std::vector<ChartPoint> points;
  for (const Sample& s : rates_) {
    // Trimming happens only on an add, so after the miner falls silent, stale samples are still
    // queued and must be skipped here.
    if (s.seconds < now - HASHRATE_WINDOW_SECONDS || s.seconds > now) continue;
    points.push_back({(now - s.seconds) / 60.0, s.value});
  }
  return points;
}

std::vector<ChartPoint> HashRateHistory::block_points(double now) const {
  std::vector<ChartPoint> points;
  for (const Sample& b : blocks_) {
    if (b.seconds < now - HASHRATE_WINDOW_SECONDS || b.seconds > now) continue;
    // With rates of 5 at 10 s and 8 at 20 s, a block at 15 s gets 5, and so does one at 5 s
    // through this starting value.
    double rate = rates_.empty() ? 0.0 : rates_.front().value;
    for (const Sample& s : rates_) {
      if (s.seconds > b.seconds) break;
      rate = s.value;
    }
    points.push_back({(now - b.seconds) / 60.0, rate});
  }
  return points;
}

RateScale rate_scale(double highest_rate) {
  if (highest_rate >= 1e9) return {1e9, "GH/s"};
  if (highest_rate >= 1e6) return {1e6, "MH/s"};
  if (highest_rate >= 1e3) return {1e3, "kH/s"};
  return {1, "H/s"};
}

// ---- The wallet's balance -------------------------------------------------------------

namespace {

double luma(const BigInt& atoms) { return atoms.convert_to<double>() / static_cast<double>(COIN); }

}  // namespace

BalanceSeries balance_series(const std::vector<ActivityRow>& rows, const BigInt& confirmed_balance, std::int64_t now) {
  // The confirmed rows by block: the amount each block changed, at its time.
  struct Step {
    std::int64_t time = 0;
    BigInt amount;
  };
  std::map<std::int64_t, Step> blocks;  // by height
  BigInt confirmed_sum = 0;
  BigInt pending_sum = 0;
  std::optional<std::int64_t> first_pending;
  for (const ActivityRow& row : rows) {
    if (row.status == "Pending") {
      pending_sum += row.amount;
      first_pending = std::min(first_pending.value_or(row.timestamp), row.timestamp);
      continue;
    }
    // Rows without a height share key 0, so the map's ascending order puts them first.
    Step& step = blocks[row.height.value_or(0)];
    step.time = std::max(step.time, row.timestamp);
    step.amount += row.amount;
    confirmed_sum += row.amount;
  }

  BalanceSeries series;
  const double end = static_cast<double>(now);
  const double balance = luma(confirmed_balance);
  double last_step = end - 3600;  // where the confirmed line last changed (or starts)
  if (blocks.empty()) {
    series.confirmed = {{last_step, balance}, {end, balance}};
  } else {
    // Working backwards makes the line end on the confirmed balance: a balance of 100 with rows of
    // +30 and +20 starts at 50.
    BigInt current = confirmed_balance - confirmed_sum;
    double x = static_cast<double>(blocks.begin()->second.time);
    series.confirmed.push_back({x, luma(current)});
    for (const auto& [height, step] : blocks) {
      // Heights decide the order; a block stamped earlier than the one before
      // it is drawn at the same moment, so time never runs backwards.
      x = std::max(x, static_cast<double>(step.time));
      // Two points at one x draw a vertical step; the flat point before it is needed only when
      // time has moved on.
      if (series.confirmed.back().x != x) series.confirmed.push_back({x, luma(current)});
      current += step.amount;
      series.confirmed.push_back({x, luma(current)});
    }
    last_step = x;
    if (end > x) series.confirmed.push_back({end, luma(current)});
  }
  if (first_pending) {
    // The last confirmed step is the lower bound and now the upper one, which wins if a block is
    // stamped in the future.
    const double start = std::min(end, std::max(static_cast<double>(*first_pending), last_step));
    const double expected = luma(confirmed_balance + pending_sum);
    series.pending = {{start, balance}, {start, expected}};
    if (end > start) series.pending.push_back({end, expected});
  }
  return series;
}

}  // namespace lumora::services
