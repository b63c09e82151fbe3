// The refresh as a use case: what it reads from a node and a wallet file and
// what it hands back, failures included; and what the window shows of a
// wallet file.

#include <gtest/gtest.h>

#include "services_test_support.h"
#include "wallet_gui/services/refresh.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::testing {
namespace {

// A /status body that read_refresh accepts as coming from a compatible node. The stranger's body
// further down has none of these four fields and is reported as incompatible.
const Json kCompatible =
    parse_json(R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 10, "seed_mode": true})");

// Gives a test its own scratch directory for wallet files. The directory name is the same for all
// tests of one process, so TearDown has to empty and remove it before the next test starts.
class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("lumora-refresh-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(Refresh, WhatItReadsAndWhereItStops) {
  const Json wallet = three_address_wallet();
  const auto good = dir_ / "good.wallet.json";
  save_wallet(wallet, good);
  const auto broken = dir_ / "broken.wallet.json";
  // Well-formed JSON that lacks a wallet's fields, so the failure comes from the content and not
  // from a missing file or a syntax error.
  write_text(broken, R"({"not": "a wallet"})");
  // The one address that the node below credits; the wallet's other addresses get a balance of
  // zero.
  const std::string mine = address_of(wallet, "receive_addresses");

  FakeNode compatible;
  compatible.json("GET", "/status", kCompatible);
  // Balances are asked for by address and added up: 25000000 + 0 + 0 gives the 25000000 expected
  // below. Answering the same amount for all three addresses would give 75000000. The handler
  // holds `mine` by reference, so `mine` has to outlive the node.
  compatible.json_prefix("GET", "/balance/", [&](const std::string& who) {
    const BigInt atoms = who == mine ? 25000000 : 0;
    return Json::object({{"balance", atoms}, {"spendable_balance", atoms}, {"immature_balance", 0}});
  });
  compatible.json_prefix("GET", "/walletstats/",
                         [](const std::string&) { return Json::object({{"mined_blocks", 2}, {"mining_rewards", 7}}); });
  // One unconfirmed transaction paying `mine`, with no inputs. Together with the empty block list
  // below, it makes the activity exactly one entry, and a pending one.
  compatible.json_prefix("GET", "/mempool", [&](const std::string&) {
    Json tx = Json::object({{"txid", std::string(64, 'b')},
                            {"timestamp", 1767225600},
                            {"inputs", Json::array()},
                            {"outputs", Json::array({output(mine, 25000000)})}});
    return Json::object({{"transactions", Json::array({tx})}});
  });
  compatible.json_prefix("GET", "/blocks", [](const std::string&) { return Json::object({{"blocks", Json::array()}}); });
  FakeNode stranger;
  stranger.json("GET", "/status", parse_json(R"({"status": "ok"})"));

  struct Case {
    const char* name;
    std::string node_url;
    std::filesystem::path wallet;
    bool status;
    // Covers balances, wallet stats and activity together: a refresh has all three or none of
    // them.
    bool wallet_figures;
    bool incompatible;
    bool error;
  };
  // An empty path means that no wallet is open, which is not an error. A broken wallet sets the
  // error but keeps the node's status, while an incompatible node leaves out the status and the
  // wallet figures, even though the wallet itself is good.
  const std::vector<Case> cases = {
      {"no wallet", compatible.url(), {}, true, false, false, false},
      {"a wallet", compatible.url(), good, true, true, false, false},
      {"an unreadable wallet: the node's figures stay", compatible.url(), broken, true, false, false, true},
      {"not a compatible node", stranger.url(), good, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = services::read_refresh(c.wallet.string(), {c.node_url, 2.0});
    EXPECT_EQ(result.wallet_path, c.wallet.string());
    EXPECT_EQ(result.status.has_value(), c.status);
    EXPECT_EQ(result.balances.has_value(), c.wallet_figures);
    EXPECT_EQ(result.wallet_stats.has_value(), c.wallet_figures);
    EXPECT_EQ(result.activity.has_value(), c.wallet_figures);
    EXPECT_EQ(result.incompatible_node, c.incompatible);
    EXPECT_EQ(result.error.has_value(), c.error);
    // The optionals are dereferenced just for the case that expects them to hold a value.
    if (c.wallet_figures) {
      EXPECT_EQ(*result.balance, 25000000);
      EXPECT_EQ(result.balances->spendable_balance, 25000000);
      EXPECT_EQ(result.wallet_stats->mined_blocks, 6);  // two for each of the three addresses
      // An ASSERT, because front() on an empty vector is undefined; a failure here also ends the
      // remaining cases.
      ASSERT_EQ(result.activity->size(), 1u);
      EXPECT_EQ(result.activity->front().status, "Pending");
    }
  }
}

TEST_F(Refresh, ANodeThatDoesNotAnswerWithinTheDeadlineIsAnError) {
  FakeNode slow;
  // The body is a valid, compatible status, so lateness is the one reason for the refresh to fail.
  slow.on("GET", "/status", [](const FakeNode::Request&) {
    FakeNode::Reply reply;
    reply.body = write_json(kCompatible, JsonLayout::Compact);
    reply.delay = std::chrono::milliseconds(1000);
    return reply;
  });
  services::NodeEndpoint node{slow.url(), 2.0};
  // The reply is held back for 1000 ms, so a deadline of 0.3 s passes well before it arrives.
  node.deadline_seconds = 0.3;
  const auto result = services::read_refresh("", node);
  EXPECT_FALSE(result.status.has_value());
  EXPECT_TRUE(result.error.has_value());
}

TEST(WalletView, TheChoicesTheSelectionAndTheRewardAddress) {
  const Json locked = load_wallet(wallet_fixture_path("locked_v3.wallet.json"));
  const std::string dash = "\xE2\x80\x94";
  // Takes the path alone and no password. The same file is also loaded as JSON above, to count its
  // records and to derive the changed wallets below.
  const services::WalletView view = services::read_wallet_view(wallet_fixture_path("locked_v3.wallet.json"));
  std::vector<std::string> texts;
  for (const auto& c : view.choices) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"#0  Default  " + dash + "  MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU",
                                             "#1  Receive 1  " + dash + "  MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD",
                                             "#3  shop \"front\"  " + dash + "  M7eUQu8DRWTRsMEcRMfe4ykFRz3maD1fhu"}));
  // `selected` is a position in `choices`, not a wallet index. The indexes are 0, 1 and 3, so the
  // stored index 3 is found at position 2; using 3 as a position would run past the end.
  ASSERT_EQ(view.selected, 2u);  // the stored current index, 3
  EXPECT_EQ(view.choices[2].index, 3);
  EXPECT_EQ(view.reward_address, "MH1hGx2ZGYHcTk92U3sB3AgNuxVb5qKQ4h");
  EXPECT_FALSE(view.backup_key.empty());
  // One label is expected per address record, summed over the three lists, so change and mining
  // addresses need labels as well.
  std::size_t records = 0;
  for (const char* list : {"receive_addresses", "change_addresses", "mining_addresses"}) {
    records += locked.at(list).as_array().size();
  }
  EXPECT_EQ(view.own_labels.size(), records);

  // A current index that names no record selects the last choice.
  Json stray = locked;
  stray.set("current_receive_index", 99);
  const services::WalletView last = services::wallet_view(stray);
  EXPECT_EQ(last.selected, 2u);
  EXPECT_EQ(last.choices[2].address, "M7eUQu8DRWTRsMEcRMfe4ykFRz3maD1fhu");
  // No receive address at all: nothing selected.
  Json none = locked;
  // With no choices there is no last one to fall back on, so the selection is an empty optional
  // and not position 0.
  none.set("receive_addresses", Json::array());
  EXPECT_FALSE(services::wallet_view(none).selected.has_value());
}

}  // namespace
}  // namespace lumora::testing
