// The points of the window's charts, decided without a window: the miner's
// rates over the last ten minutes with its blocks on the line, the unit of the
// rate axis, and the wallet's balance as steps from its activity rows.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wallet_gui/services/chart_series.h"

namespace lumora::services {

// Points in failure messages (found by argument-dependent lookup).
void PrintTo(const ChartPoint& p, std::ostream* os);
void PrintTo(const ChartPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

using Points = std::vector<ChartPoint>;

TEST(ChartSeries, TheHashRateOfTheLastTenMinutesWithTheBlocksOnItsLine) {
  HashRateHistory h;
  h.add_rate(100, 1000);
  h.add_rate(160, 2000);
  h.add_rate(200, std::numeric_limits<double>::quiet_NaN());  // passed over
  h.add_rate(210, -5);                                        // passed over
  h.add_block(220, 7);
  h.add_rate(700, 3000);
  // x in minutes before now; the oldest sample sits on the window's edge.
  EXPECT_EQ(h.rate_points(700), (Points{{10, 1000}, {9, 2000}, {0, 3000}}));
  EXPECT_EQ(h.block_points(700), (Points{{8, 2000}}));
  // A minute later the first sample has left the window.
  EXPECT_EQ(h.rate_points(760), (Points{{10, 2000}, {1, 3000}}));
  EXPECT_EQ(h.block_points(760), (Points{{9, 2000}}));
  EXPECT_EQ(h.blocks(), 1u);
  // A new session draws nothing of the last one.
  h.clear();
  EXPECT_TRUE(h.rate_points(760).empty());
  EXPECT_TRUE(h.block_points(760).empty());

  // A block found before the first rate of the window sits on that rate; with
  // no rate at all, on the axis.
  HashRateHistory early;
  early.add_block(10, 1);
  EXPECT_EQ(early.block_points(10), (Points{{0, 0}}));
  early.add_rate(40, 500);
  EXPECT_EQ(early.block_points(40), (Points{{0.5, 500}}));
}

TEST(ChartSeries, TheRateAxisCountsInTheUnitOfTheHighestRate) {
  const std::pair<double, RateScale> cases[] = {
      {0, {1, "H/s"}},          {999.9, {1, "H/s"}},       {1000, {1e3, "kH/s"}},
      {2.5e6, {1e6, "MH/s"}},   {999999.999, {1e3, "kH/s"}}, {3e9, {1e9, "GH/s"}},
  };
  for (const auto& [rate, scale] : cases) EXPECT_EQ(rate_scale(rate), scale) << rate;
}

ActivityRow row(const char* status, std::optional<std::int64_t> height, std::int64_t time, std::int64_t atoms) {
  ActivityRow r;
  r.status = status;
  r.height = height;
  r.timestamp = time;
  r.amount = atoms;
  return r;
}

constexpr std::int64_t LUMA = 100000000;

TEST(ChartSeries, TheBalanceStepsThroughTheBlocksAndThePendingRowsAreDrawnApart) {
  // Rows come newest first; two rows of block 2 make one step.
  const std::vector<ActivityRow> confirmed = {
      row("Confirmed", 3, 1300, 5 * LUMA),
      row("Confirmed", 2, 1200, -3 * LUMA / 2),
      row("Confirmed", 2, 1200, LUMA / 2),
      row("Confirmed", 1, 1100, 5 * LUMA),
  };
  struct Case {
    const char* name;
    std::vector<ActivityRow> rows;
    std::int64_t balance;  // atoms
    std::int64_t now;
    Points confirmed;
    Points pending;
  };
  std::vector<ActivityRow> with_pending = confirmed;
  with_pending.insert(with_pending.begin(), {row("Pending", std::nullopt, 1400, -2 * LUMA),
                                             row("Pending", std::nullopt, 1350, LUMA)});
  std::vector<ActivityRow> pending_early = confirmed;
  pending_early.push_back(row("Pending", std::nullopt, 1000, LUMA));
  const std::vector<Case> cases = {
      {"confirmed rows: the balance before them, a step per block, flat to now", confirmed, 12 * LUMA, 1500,
       {{1100, 3}, {1100, 8}, {1200, 8}, {1200, 7}, {1300, 7}, {1300, 12}, {1500, 12}}, {}},
      {"pending rows step from the confirmed line at the first of them", with_pending, 12 * LUMA, 1500,
       {{1100, 3}, {1100, 8}, {1200, 8}, {1200, 7}, {1300, 7}, {1300, 12}, {1500, 12}},
       {{1350, 12}, {1350, 11}, {1500, 11}}},
      {"a pending row stamped before the last step starts at that step", pending_early, 12 * LUMA, 1500,
       {{1100, 3}, {1100, 8}, {1200, 8}, {1200, 7}, {1300, 7}, {1300, 12}, {1500, 12}},
       {{1300, 12}, {1300, 13}, {1500, 13}}},
      {"no rows: flat over the last hour", {}, 7 * LUMA, 10000, {{6400, 7}, {10000, 7}}, {}},
      {"only pending rows", {row("Pending", std::nullopt, 9950, 3 * LUMA)}, 0, 10000, {{6400, 0}, {10000, 0}},
       {{9950, 0}, {9950, 3}, {10000, 3}}},
      {"heights decide the order; time never runs backwards",
       {row("Confirmed", 2, 1100, LUMA), row("Confirmed", 1, 1200, 2 * LUMA)}, 3 * LUMA, 1500,
       {{1200, 0}, {1200, 2}, {1200, 3}, {1500, 3}}, {}},
      {"a last step at now ends the line there", {row("Confirmed", 5, 1500, LUMA)}, LUMA, 1500,
       {{1500, 0}, {1500, 1}}, {}},
  };
  for (const Case& c : cases) {
    const BalanceSeries s = balance_series(c.rows, BigInt(c.balance), c.now);
    EXPECT_EQ(s.confirmed, c.confirmed) << c.name;
    EXPECT_EQ(s.pending, c.pending) << c.name;
  }
}

}  // namespace
}  // namespace lumora::services
