// The two charts in the window: the hash rate chart holds the rates of the
// miner's lines and a mark for each block it found; the balance chart holds
// the confirmed balance as steps through a known history and the pending
// payments apart; the funds strip's note beside them.

#include <QDateTimeAxis>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>
#include <ctime>

#include "wallet_actions_support.h"

namespace lumora::testing {
namespace {

using services::ActivityRow;

constexpr std::int64_t kCoin = 100000000;

class Charts : public WalletWindow {};

TEST_F(Charts, TheHashRateChartHoldsTheMinersRatesWithItsBlocksOnTheLine) {
  install("plain_v2.wallet.json", "wallet_001.wallet.json");
  open("http://127.0.0.1:9");
  app::HashRateChart& chart = inside().hashrate_chart();
  EXPECT_EQ(chart.rate_series()->count(), 0);
  EXPECT_EQ(chart.block_series()->count(), 0);

  // The lines a miner prints, read by the pump as it reads them for the texts.
  inside().miner_queue().put("Mining block 7 at difficulty 2x");
  inside().miner_queue().put("Mining stats: block 7 | attempts 120,000 | hash rate 45,210.55 H/s | elapsed 2.71s");
  inside().drain_miner_queue();
  inside().miner_queue().put("Block result: attempts=350000 elapsed=7.74 hashrate=50000");
  inside().miner_queue().put("Accepted block 7 00000cf1c4a0f921b2e3636a5d7a73b9");
  inside().miner_queue().put("Session blocks mined: 1");
  inside().drain_miner_queue();
  EXPECT_EQ(text("hashrate_var"), "Hash rate: 50.00 kH/s");

  const QList<QPointF> rates = chart.rate_series()->points();
  ASSERT_EQ(rates.size(), 2);
  EXPECT_DOUBLE_EQ(rates[0].y(), 45.21055);
  EXPECT_DOUBLE_EQ(rates[1].y(), 50.0);
  EXPECT_EQ(chart.rate_axis()->titleText(), "kH/s");
  for (const QPointF& p : rates) {
    EXPECT_GE(p.x(), 0.0);
    EXPECT_LT(p.x(), 1.0);  // minutes ago: read within the last minute
  }
  EXPECT_GE(rates[0].x(), rates[1].x());
  EXPECT_TRUE(chart.minutes_axis()->isReverse());
  const QList<QPointF> blocks = chart.block_series()->points();
  ASSERT_EQ(blocks.size(), 1);
  EXPECT_DOUBLE_EQ(blocks[0].y(), 50.0);
  EXPECT_DOUBLE_EQ(blocks[0].x(), rates[1].x());
  EXPECT_GE(chart.rate_axis()->max(), 50.0);
}

ActivityRow row(const char* status, const char* type, std::optional<std::int64_t> height, std::int64_t time,
                std::int64_t atoms) {
  ActivityRow r;
  r.status = status;
  r.type = type;
  r.height = height;
  r.timestamp = time;
  r.amount = atoms;
  return r;
}

TEST_F(Charts, TheBalanceChartStepsThroughAKnownHistoryAndDrawsThePendingPaymentApart) {
  install("plain_v2.wallet.json", "wallet_001.wallet.json");
  open("http://127.0.0.1:9");
  // Tip 105: rewards at 104 and 105 are immature; a payment out at 103 and
  // one still pending. The node's figures: 18.5 confirmed, 10 of it immature.
  const std::int64_t t = 1767225600;
  app::RefreshResult result;
  result.wallet_path = inside().current_wallet()->string();
  result.status = parse_json(R"({"height": 105, "sync_status": "SEED", "seed_mode": true, "average_block_seconds": 6})");
  result.balance = BigInt(37 * kCoin / 2);
  result.balances = services::BalanceTotals{BigInt(37 * kCoin / 2), BigInt(17 * kCoin / 2), BigInt(10 * kCoin)};
  result.wallet_stats = services::MiningTotals{};
  result.activity = std::vector<ActivityRow>{
      row("Pending", "Sent", std::nullopt, t + 700, -2 * kCoin),
      row("Confirmed", "Mining reward", 105, t + 600, 5 * kCoin),
      row("Confirmed", "Mining reward", 104, t + 500, 5 * kCoin),
      row("Confirmed", "Sent", 103, t + 400, -3 * kCoin / 2),
      row("Confirmed", "Mining reward", 4, t + 100, 5 * kCoin),
  };
  const auto before = static_cast<double>(std::time(nullptr));
  inside().apply_refresh(result);
  const auto after = static_cast<double>(std::time(nullptr));

  const app::BalanceChart& chart = inside().balance_chart();
  const QList<QPointF> confirmed = chart.confirmed_series()->points();
  // 18.5 less the rows' 13.5 before them: 5; then a step per block; flat to now.
  const std::vector<std::pair<double, double>> steps = {
      {t + 100, 5}, {t + 100, 10}, {t + 400, 10}, {t + 400, 8.5}, {t + 500, 8.5},
      {t + 500, 13.5}, {t + 600, 13.5}, {t + 600, 18.5}};
  ASSERT_EQ(confirmed.size(), static_cast<qsizetype>(steps.size() + 1));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_DOUBLE_EQ(confirmed[static_cast<qsizetype>(i)].x(), steps[i].first * 1000) << i;
    EXPECT_DOUBLE_EQ(confirmed[static_cast<qsizetype>(i)].y(), steps[i].second) << i;
  }
  EXPECT_GE(confirmed.back().x(), before * 1000);
  EXPECT_LE(confirmed.back().x(), after * 1000);
  EXPECT_DOUBLE_EQ(confirmed.back().y(), 18.5);
  // The pending payment: from the confirmed line at its time, down by 2.
  const QList<QPointF> pending = chart.pending_series()->points();
  ASSERT_EQ(pending.size(), 3);
  EXPECT_DOUBLE_EQ(pending[0].x(), (t + 700) * 1000.0);
  EXPECT_DOUBLE_EQ(pending[0].y(), 18.5);
  EXPECT_DOUBLE_EQ(pending[1].y(), 16.5);
  EXPECT_DOUBLE_EQ(pending[2].y(), 16.5);
  EXPECT_TRUE(chart.pending_series()->isVisible());

  // Beside the funds text, kept as it was: when the oldest immature reward matures.
  EXPECT_EQ(text("funds_status_var"), "Spendable: 8.50000000 LUMA | Immature mining rewards: 10.00000000 LUMA");
  EXPECT_EQ(text("next_reward_var"), "next reward spendable in 98 blocks, about 10 minutes");
  EXPECT_EQ(find<QLabel>("next_reward_var")->text(), "next reward spendable in 98 blocks, about 10 minutes");

  // Nothing pending and nothing immature: no dashed line, no note.
  result.activity->erase(result.activity->begin());
  result.balances->immature_balance = 0;
  inside().apply_refresh(result);
  EXPECT_EQ(chart.pending_series()->count(), 0);
  EXPECT_FALSE(chart.pending_series()->isVisible());
  EXPECT_EQ(text("next_reward_var"), "");
}

}  // namespace
}  // namespace lumora::testing
