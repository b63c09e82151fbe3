// What a node status turns into on the dashboard, without a window: null
// members read as absent, node words are cut so no answer can widen or stall
// the window, and the mining rule.

#include <gtest/gtest.h>

#include <map>

#include "lumora/json.h"
#include "wallet_gui/services/dashboard_texts.h"

namespace lumora::testing {
namespace {

const std::string kDash = "\xE2\x80\x94";
const std::string kEllipsis = "\xE2\x80\xA6";

std::map<std::string, services::DisplayText> by_name(const services::OnlineStatusTexts& out) {
  std::map<std::string, services::DisplayText> texts;
  for (const auto& t : out.texts) texts[t.name] = t;
  return texts;
}

TEST(DashboardTexts, NullCountsAsAbsentWhereTheRulesSaySo) {
  struct Case {
    const char* status;
    std::vector<std::pair<const char*, std::string>> expected;
    bool synced;
  };
  const Case cases[] = {
      {R"({"sync_status": null, "difficulty_status": null, "primary_peer": null, "seed_mode": null})",
       {{"sync_status_var", "Sync: " + kDash},
        {"difficulty_status_var", "Difficulty status: " + kDash},
        {"primary_peer_var", "Seed: " + kDash},
        {"sync_progress_text_var", "Discovering network height and starting synchronization..."}},
       false},
      {R"({"height": null, "network_height": null, "sync_lag": null, "peer_count": null, "mempool_transactions": null,
           "block_reward": null, "blocks_until_halving": null, "max_adjust_up": null, "target_block_seconds": null})",
       {{"height_var", "Height: " + kDash},
        {"network_height_var", "Network height: 0"},
        {"peer_count_var", "Peers: 0"},
        {"mempool_var", "Network mempool: 0"},
        {"block_reward_var", "Block reward: 0.00000000 LUMA"},
        {"halving_var", "Next halving: subsidy complete"},
        {"ramp_limit_var", "Max increase this block: " + kDash},
        {"target_time_var", "Target block time: " + kDash}},
       false},
      // A null factor shows the dash; it does not fall back.
      {R"({"difficulty_factor": 2, "current_difficulty_factor": null, "next_difficulty_factor": 3})",
       {{"difficulty_var", "Current difficulty: " + kDash},
        {"next_difficulty_var", "Next difficulty: 3.000x"},
        {"needed_difficulty_var", "Estimated needed: 3.000x"}},
       false},
      {R"({"height": 10, "sync_status": "SYNCED", "peer_count": 2, "sync_lag": 0})",
       {{"sync_progress_text_var", "Chain synchronized: 10 / 10 blocks (100%)"}, {"sync_status_var", "Sync: SYNCED"}},
       true},
      {R"({"height": 10, "sync_status": "SYNCED", "peer_count": null})", {}, false},
      {R"({"height": 10, "sync_status": "SYNCED", "peer_count": 3, "sync_lag": 2})",
       {{"sync_status_var", "Sync: SYNCED (2 behind)"}}, false},
      {R"({"seed_mode": true, "sync_status": "SEED", "primary_peer": ""})", {{"primary_peer_var", "Seed: this node"}}, true},
      {R"([1, 2])", {{"height_var", "Height: " + kDash}, {"sync_status_var", "Sync: " + kDash}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto out = services::online_status_texts(parse_json(c.status), 1700000000);
    const auto texts = by_name(out);
    for (const auto& [name, text] : c.expected) {
      ASSERT_TRUE(texts.count(name)) << name;
      EXPECT_EQ(texts.at(name).text, text) << name;
      EXPECT_EQ(texts.at(name).tooltip, "") << name;
    }
    EXPECT_EQ(out.node_synced, c.synced);
  }
}

TEST(DashboardTexts, NodeWordsAreCutWithTheWholeInTheTooltip) {
  const std::string long_word(5000, 'W');
  Json status = Json::object();
  status.set("sync_status", long_word);
  status.set("difficulty_status", std::string(100 * 1000 * 1000, 'x'));  // 100 MB
  status.set("primary_peer", "\xC3\xA9" + std::string(60, 'p'));  // starts with a two-byte letter
  status.set("height", parse_json("1" + std::string(300, '0')));
  const auto texts = by_name(services::online_status_texts(status, 1700000000));

  const auto& sync = texts.at("sync_status_var");
  EXPECT_EQ(sync.text, "Sync: " + std::string(services::DISPLAY_WORD_CHARS - 1, 'W') + kEllipsis);
  EXPECT_EQ(sync.tooltip, "Sync: " + std::string(services::DISPLAY_TOOLTIP_CHARS - 1, 'W') + kEllipsis);
  EXPECT_LT(texts.at("difficulty_status_var").text.size(), 100U);
  EXPECT_LT(texts.at("difficulty_status_var").tooltip.size(), 2000U);
  EXPECT_EQ(texts.at("primary_peer_var").text,
            "Seed: \xC3\xA9" + std::string(services::DISPLAY_WORD_CHARS - 2, 'p') + kEllipsis);
  EXPECT_EQ(texts.at("height_var").text, "Height: 1" + std::string(services::DISPLAY_WORD_CHARS - 2, '0') + kEllipsis);
  // A text at the limit is kept whole.
  EXPECT_EQ(services::cut_display_text(std::string(services::DISPLAY_WORD_CHARS, 'a'), services::DISPLAY_WORD_CHARS),
            std::string(services::DISPLAY_WORD_CHARS, 'a'));
  // A stray byte counts as one character and is not split.
  EXPECT_EQ(services::cut_display_text("ab\xFF" "cd", 3), "ab" + kEllipsis);
}

// When the oldest immature reward becomes spendable. The blocks come from the
// maturity rule worked by hand: below spend height 500 a reward needs 100
// blocks on top, from 500 on it needs 10 (a reward at 490 seen at tip 495 is
// spendable with block 499, whose next height 500 already counts 10).
TEST(DashboardTexts, NextRewardSpendableComesFromTheOldestImmatureReward) {
  struct Case {
    const char* status;
    std::vector<std::int64_t> reward_heights;  // confirmed mining rewards of the activity
    std::int64_t immature;                      // atoms
    std::string expected;
  };
  const Case cases[] = {
      // 6 is mature for the next block (106 - 6 = 100); 7 needs one more.
      {R"({"height": 105, "average_block_seconds": 5.2})", {105, 104, 7, 6}, 500, "next reward spendable in 1 block, about 1 minute"},
      {R"({"height": 10, "average_block_seconds": 150})", {10, 9}, 500, "next reward spendable in 98 blocks, about 4 hours"},
      {R"({"height": 495, "target_block_seconds": 5})", {490}, 500, "next reward spendable in 4 blocks, about 1 minute"},
      {R"({"height": 600, "average_block_seconds": 60, "target_block_seconds": 5})", {595}, 500,
       "next reward spendable in 4 blocks, about 4 minutes"},
      // Neither time: the network's 150 seconds; 7 blocks are 17.5 minutes.
      {R"({"height": 600})", {598}, 500, "next reward spendable in 7 blocks, about 18 minutes"},
      // An average of 0 is no average: the target counts.
      {R"({"height": 600, "average_block_seconds": 0, "target_block_seconds": 30})", {598}, 500,
       "next reward spendable in 7 blocks, about 4 minutes"},
      {R"({"height": 10, "average_block_seconds": 3600})", {10}, 500, "next reward spendable in 99 blocks, about 4 days"},
      // Nothing immature by the node's figures, or by the rows: no note.
      {R"({"height": 105, "average_block_seconds": 5})", {105}, 0, ""},
      {R"({"height": 700, "average_block_seconds": 5})", {600, 500}, 500, ""},
      {R"({"average_block_seconds": 5})", {5}, 500, ""},
  };
  for (const Case& c : cases) {
    services::RefreshResult result;
    result.status = parse_json(c.status);
    result.balances = services::BalanceTotals{BigInt(1000), BigInt(0), BigInt(c.immature)};
    std::vector<services::ActivityRow> rows;
    for (const std::int64_t h : c.reward_heights) {
      services::ActivityRow row;
      row.status = "Confirmed";
      row.type = "Mining reward";
      row.amount = 500000000;
      row.height = h;
      rows.push_back(row);
    }
    // A pending payment and a sent one never count.
    services::ActivityRow pending;
    pending.status = "Pending";
    pending.type = "Mining reward";
    rows.push_back(pending);
    services::ActivityRow sent;
    sent.status = "Confirmed";
    sent.type = "Sent";
    sent.height = 104;
    rows.push_back(sent);
    result.activity = rows;
    EXPECT_EQ(services::next_reward_text(result), c.expected) << c.status;
  }
  // Without the activity or the balances of the refresh there is nothing to say.
  services::RefreshResult bare;
  bare.status = parse_json(R"({"height": 105})");
  EXPECT_EQ(services::next_reward_text(bare), "");
}

}  // namespace
}  // namespace lumora::testing
