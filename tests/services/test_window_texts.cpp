// The texts a rule decides, as the window shows them: the offline state, the
// wallet's figures and the funds strip, the pending count, the transaction
// details box, the close question, the update outcome, the counts of an
// export or import, the note a payment request leaves, a named address's
// tooltip and a receive choice.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/services/dashboard_texts.h"
#include "wallet_gui/services/history.h"
#include "wallet_gui/services/wallet_actions.h"
#include "wallet_gui/services/window_texts.h"

namespace lumora::testing {
namespace {

// The em dash as its three UTF-8 bytes, so the expected texts do not depend on how the compiler
// reads this source file.
const std::string kDash = "\xE2\x80\x94";

// Reduces the display texts to name and text, in their order, so that a whole list can be compared
// at once. It also checks on the way that no entry has a tooltip. That check does not stop the
// test, so the remaining entries are still compared.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<services::DisplayText>& texts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& t : texts) {
    EXPECT_EQ(t.tooltip, "") << t.name;
    out.emplace_back(t.name, t.text);
  }
  return out;
}

// The lists are compared whole, so a missing, added or moved entry fails. The balance and the
// funds strip are not among the names, and so keep what they showed. The mempool line ends in a
// plain hyphen instead of the dash, and the sync progress gets words of its own.
TEST(WindowTexts, TheOfflineStateResetsEveryNodeFigureAndNothingElse) {
  EXPECT_EQ(pairs(services::offline_status_texts()),
            (std::vector<std::pair<std::string, std::string>>{
                {"height_var", "Height: " + kDash},
                {"difficulty_var", "Current difficulty: " + kDash},
                {"next_difficulty_var", "Next difficulty: " + kDash},
                {"needed_difficulty_var", "Estimated needed: " + kDash},
                {"difficulty_status_var", "Difficulty status: " + kDash},
                {"avg_time_var", "Average last 20: " + kDash},
                {"active_avg_var", "Adjustment average: " + kDash},
                {"last_time_var", "Last block time: " + kDash},
                {"network_rate_var", "Estimated network rate: " + kDash},
                {"expected_attempts_var", "Expected next attempts: " + kDash},
                {"ramp_limit_var", "Max increase this block: " + kDash},
                {"wallet_mined_var", "Blocks mined by wallet: " + kDash},
                {"wallet_rewards_var", "Mining rewards earned: " + kDash},
                {"sync_status_var", "Sync: " + kDash},
                {"network_height_var", "Network height: " + kDash},
                {"peer_count_var", "Peers: " + kDash},
                {"primary_peer_var", "Seed: " + kDash},
                {"block_reward_var", "Block reward: " + kDash},
                {"circulating_supply_var", "Circulating supply: " + kDash},
                {"max_supply_var", "Maximum supply: " + kDash},
                {"halving_var", "Next halving: " + kDash},
                {"mempool_var", "Network mempool: -"},
                {"sync_progress_text_var", "Sync progress: local node offline"},
            }));
}

TEST(WindowTexts, TheWalletsFiguresAndTheFundsStrip) {
  struct Case {
    const char* name;
    services::RefreshResult result;
    std::vector<std::string> texts;  // balance, funds, mined, rewards
  };
  // Amounts are in units of 0.00000001 LUMA, so 750000000 shows as 7.50000000. The spendable
  // 550000000 and the immature 200000000 add up to that balance.
  services::RefreshResult full;
  full.balance = BigInt(750000000);
  full.balances = services::BalanceTotals{750000000, 550000000, 200000000};
  full.wallet_stats = services::MiningTotals{1234, 700000000};
  services::RefreshResult huge;
  // Given as text because no integer literal can hold it. The last eight digits become the
  // fraction, which leaves 1234567890123456789012 before the point. Amounts get no thousands
  // separators, while the block count does.
  huge.balance = BigInt("123456789012345678901234567890");
  // A negative total is shown with its sign and is not raised to zero: -1 reads -0.00000001.
  huge.balances = services::BalanceTotals{BigInt(0), BigInt(-1), BigInt(0)};
  huge.wallet_stats = services::MiningTotals{BigInt("1234567890123"), 0};
  const std::vector<Case> cases = {
      {"a wallet with funds", full,
       {"7.50000000 LUMA", "Spendable: 5.50000000 LUMA | Immature mining rewards: 2.00000000 LUMA",
        "Blocks mined by wallet: 1,234", "Mining rewards earned: 7.00000000 LUMA"}},
      {"no wallet selected", services::RefreshResult{},
       {"0.00000000 LUMA", "Spendable: 0.00000000 LUMA | Immature mining rewards: 0.00000000 LUMA",
        "Blocks mined by wallet: 0", "Mining rewards earned: 0.00000000 LUMA"}},
      {"figures beyond 64 bits, and a negative one as the node sent it", huge,
       {"1234567890123456789012.34567890 LUMA",
        "Spendable: -0.00000001 LUMA | Immature mining rewards: 0.00000000 LUMA",
        "Blocks mined by wallet: 1,234,567,890,123", "Mining rewards earned: 0.00000000 LUMA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto texts = pairs(services::wallet_figure_texts(c.result));
    // Stops here on a wrong count, because the loop below indexes four entries.
    ASSERT_EQ(texts.size(), 4u);
    // The order matters as well as the names: entry i of the result must belong to entry i of the
    // expected texts.
    const char* names[] = {"balance_var", "funds_status_var", "wallet_mined_var", "wallet_rewards_var"};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(texts[i].first, names[i]);
      EXPECT_EQ(texts[i].second, c.texts[i]);
    }
  }
  // The reason is appended to the fixed opening unchanged.
  EXPECT_EQ(services::wallet_figures_failed_text("Not a Lumora mainnet wallet file"),
            "Wallet figures could not be read: Not a Lumora mainnet wallet file");
}

// Builds a row from the values that matter to a test. The date, address and transaction ID are
// fixed, so the expected texts can spell them out. A height of nullopt stands for a transaction
// that is in no block yet.
services::ActivityRow row(const char* status, const char* type, std::int64_t amount, std::optional<std::int64_t> height,
                          std::int64_t confirmations) {
  services::ActivityRow r;
  r.status = status;
  r.type = type;
  r.amount = amount;
  r.height = height;
  r.confirmations = confirmations;
  r.date = "2026-01-01 12:00 PM";
  r.address = "Maddress";
  r.txid = std::string(64, 'c');
  return r;
}

TEST(WindowTexts, PendingCountsEveryPendingRow) {
  std::vector<services::ActivityRow> rows;
  EXPECT_EQ(services::wallet_pending_text(rows), "Wallet pending: 0");
  // More than a thousand rows, so that the count also shows its thousands separator.
  for (int i = 0; i < 1234; ++i) rows.push_back(row("Pending", "Received", 1, std::nullopt, 0));
  // A confirmed row among the pending ones must leave the count at 1,234.
  rows.push_back(row("Confirmed", "Sent", -1, 5, 2));
  EXPECT_EQ(services::wallet_pending_text(rows), "Wallet pending: 1,234");
}

TEST(WindowTexts, TransactionDetails) {
  struct Case {
    const char* name;
    services::ActivityRow row;
    std::string text;
  };
  const std::string id = std::string(64, 'c');
  // A gain is written with a plus, a loss with a minus and zero with no sign: 100 gives
  // +0.00000100. The block line goes by the missing height and not by the status, so the empty row
  // reads "Pending / mempool" too. That row shows "-" for a missing status, date or type, but
  // leaves the address and the transaction ID blank.
  const std::vector<Case> cases = {
      {"confirmed", row("Confirmed", "Sent", -50000000, 997, 3),
       "Status: Confirmed\nDate / time: 2026-01-01 12:00 PM\nType: Sent\nAmount: -0.50000000 LUMA\nBlock: 997\n"
       "Confirmations: 3\nAddress: Maddress\n\nTransaction ID:\n" + id},
      {"pending", row("Pending", "Received", 100, std::nullopt, 0),
       "Status: Pending\nDate / time: 2026-01-01 12:00 PM\nType: Received\nAmount: +0.00000100 LUMA\n"
       "Block: Pending / mempool\nConfirmations: 0\nAddress: Maddress\n\nTransaction ID:\n" + id},
      {"every member missing", services::ActivityRow{},
       "Status: -\nDate / time: -\nType: -\nAmount: 0.00000000 LUMA\nBlock: Pending / mempool\nConfirmations: 0\n"
       "Address: \n\nTransaction ID:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(services::transaction_details_text(c.row), c.text);
  }
}

// The first argument is the miner and the second the node, as the two single cases show. With
// neither running there is nothing to ask, and the result is nullopt instead of an empty question.
TEST(WindowTexts, TheCloseQuestionNamesWhatRuns) {
  EXPECT_EQ(services::close_question(false, false), std::nullopt);
  EXPECT_EQ(services::close_question(true, true),
            "Stop the GUI miner and the node started by this wallet and close the wallet?");
  EXPECT_EQ(services::close_question(true, false), "Stop the GUI miner and close the wallet?");
  EXPECT_EQ(services::close_question(false, true), "Stop the node started by this wallet and close the wallet?");
}

TEST(WindowTexts, TheUpdateOutcome) {
  // A version equal to 1.1.0 or older counts as current, and a missing part counts as zero, so 1.1
  // equals 1.1.0. The text puts its own "v" before the version as it was received, which turns
  // v1.2 into vv1.2. An empty version has an outcome of its own and is not taken for an old one.
  const std::pair<const char*, const char*> cases[] = {
      {"1.1.1", "Update available: v1.1.1"}, {"1.2", "Update available: v1.2"},
      {"v1.2", "Update available: vv1.2"},   {"1.1.0", "Update: current"},
      {"1.1", "Update: current"},            {"0.9.9", "Update: current"},
      {"", "Update: no version returned"},
  };
  for (const auto& [latest, text] : cases) EXPECT_EQ(services::update_check_text(latest), text) << latest;
}

// The singular is used for exactly one, so zero takes the plural. The path is shown as given,
// spaces included.
TEST(WindowTexts, CountsOfAnExportOrAnImport) {
  EXPECT_EQ(services::labels_exported_text(1, "/tmp/a b.jsonl"), "1 label written to:\n\n/tmp/a b.jsonl");
  EXPECT_EQ(services::labels_exported_text(0, "x"), "0 labels written to:\n\nx");
  EXPECT_EQ(services::transactions_exported_text(1, "t.csv"), "1 transaction written to:\n\nt.csv");
  EXPECT_EQ(services::transactions_exported_text(300, "t.csv"), "300 transactions written to:\n\nt.csv");
  // The arguments are address labels, contacts, transaction notes and records left aside. Each
  // count chooses its own singular or plural.
  EXPECT_EQ(services::labels_imported_text(1, 1, 1, 1),
            "Imported 1 address label, 1 contact and 1 transaction note. 1 record of another kind was left aside.");
  // With nothing left aside the second sentence is dropped, not written with a zero.
  EXPECT_EQ(services::labels_imported_text(0, 2, 3, 0), "Imported 0 address labels, 2 contacts and 3 transaction notes.");
  EXPECT_EQ(services::labels_imported_text(2, 0, 0, 4),
            "Imported 2 address labels, 0 contacts and 0 transaction notes. 4 records of other kinds were left aside.");
}

TEST(WindowTexts, ThePaymentRequestNoteAndANamedAddress) {
  // The name and the message are optional and independent: a name adds "of Shop", a message adds a
  // colon and its text. The full stop closes the note just when there is no message, so a message
  // ends as its sender wrote it.
  EXPECT_EQ(services::request_fill_note("", ""), "Filled from a payment request.");
  EXPECT_EQ(services::request_fill_note("Shop", ""), "Filled from a payment request of Shop.");
  EXPECT_EQ(services::request_fill_note("", "Invoice 42"), "Filled from a payment request: Invoice 42");
  EXPECT_EQ(services::request_fill_note("Shop", "Invoice 42"), "Filled from a payment request of Shop: Invoice 42");
  EXPECT_EQ(services::address_name_tooltip("Ann", "MAbc"), "Ann  " + kDash + "  MAbc");
  // Without a name the tooltip is empty: the address is not repeated by itself.
  EXPECT_EQ(services::address_name_tooltip("", "MAbc"), "");
}

// A label counts if it is a JSON text that is not empty. An empty text, a null pointer and a
// number all fall back to "Receive" with the index, so a wallet file with an odd label still gives
// a usable line.
TEST(WindowTexts, AReceiveChoice) {
  const Json labelled("Savings");
  const Json empty("");
  const Json number(7);
  EXPECT_EQ(services::receive_choice_text(3, &labelled, "MAddr"), "#3  Savings  " + kDash + "  MAddr");
  EXPECT_EQ(services::receive_choice_text(4, &empty, "MAddr"), "#4  Receive 4  " + kDash + "  MAddr");
  EXPECT_EQ(services::receive_choice_text(5, nullptr, "MAddr"), "#5  Receive 5  " + kDash + "  MAddr");
  EXPECT_EQ(services::receive_choice_text(6, &number, "MAddr"), "#6  Receive 6  " + kDash + "  MAddr");
  // The index may exceed 64 bits and must then be shown digit for digit, without separators.
  EXPECT_EQ(services::receive_choice_text(BigInt("123456789012345678901234567890"), &labelled, "M"),
            "#123456789012345678901234567890  Savings  " + kDash + "  M");
}

}  // namespace
}  // namespace lumora::testing
