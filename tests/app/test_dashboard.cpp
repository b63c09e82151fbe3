// The dashboard: what the window shows for a node status, the offline state,
// the wallet half when only the wallet's figures fail, the stale check, both
// activity tables and the transaction details box.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <ctime>

#include "../services/fake_node.h"
#include "../services/services_test_support.h"
#include "../support/peak_memory.h"
#include "app_test_support.h"
#include "lumora/wallet_core.h"

namespace lumora::testing {
namespace {

using app::RefreshResult;

// The em dash the window shows for a value it does not have. Some offline texts use a plain hyphen
// instead, so the two must not be mixed up in expectations.
const QString kDash = QStringLiteral("\u2014");

// The local calendar date that many seconds from now, for the estimated halving dates. Fractions
// of a second are cut off, and the ten characters of the date fit the buffer with its end mark.
std::string today_plus(double seconds) {
  const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

class Dashboard : public WindowFixture {
 protected:
  // Brings the window to a known online state, so that a later "offline" is a visible change and
  // not just the state it opened in. The assertion ends this helper alone; the calling test goes
  // on after a failure.
  void apply_online_status_first(app::WalletApp& w) {
    RefreshResult online;
    // The result must name the wallet in use, or an empty path when there is none; otherwise it is
    // dropped as stale and the height never appears.
    online.wallet_path = app::inside(w).current_wallet() ? app::inside(w).current_wallet()->string() : std::string();
    online.status = parse_json(R"({"height": 7, "sync_status": "SEED", "seed_mode": true, "block_reward": 5})");
    app::inside(w).apply_refresh(online);
    ASSERT_EQ(text("height_var"), "Height: 7");
  }
  // Applies a result carrying this status, as a refresh with no wallet would.
  void apply_status(const Json& status) {
    // The wallet path stays empty, which matches a window with no wallet selected. The wallet's
    // figures are left unset too, so the status is the one part with something to show.
    RefreshResult result;
    result.status = status;
    inside().apply_refresh(result);
  }
};

// One status as the node would send it, with the texts and flags it must lead to. A case lists
// just the display values it is about.
struct StatusCase {
  const char* name;
  const char* status_json;
  std::vector<std::pair<const char*, std::string>> expected;  // display value -> text
  // Percent from 0 to 100. Without a value the case makes no claim about the bar.
  std::optional<double> progress;
  // Whether mining may start as far as the node is concerned, which is stricter than the sync
  // text. Without a value it is not checked.
  std::optional<bool> synced;
};

TEST_F(Dashboard, StatusTextsFollowTheNodeStatus) {
  // The same character as kDash, as UTF-8 bytes, because the expected texts here are std::string.
  const std::string dash = "\xE2\x80\x94";
  // A missing current factor falls back to difficulty_factor, but one that is present and null
  // does not. Progress is height over network height, capped: 6,000 of 12,000 gives 50 and 120 of
  // 100 gives 100. The synced flag needs the word SYNCED, no lag and at least one peer, or else
  // seed mode. A halving date is blocks times target seconds, with 150 used for 0: 2,101,234 x 150
  // s is just under 3,648 days. Amounts have 8 decimals, so 500000000 atoms are 5 LUMA, and very
  // large integers keep all their digits.
  const std::vector<StatusCase> cases = {
      {"only difficulty_factor",
       R"({"difficulty_factor": 1.5})",
       {{"difficulty_var", "Current difficulty: 1.500x"},
        {"next_difficulty_var", "Next difficulty: 1.500x"},
        {"needed_difficulty_var", "Estimated needed: 1.500x"},
        {"height_var", "Height: " + dash},
        {"ramp_limit_var", "Max increase this block: " + dash},
        {"halving_var", "Next halving: subsidy complete"},
        {"sync_status_var", "Sync: " + dash},
        {"sync_progress_text_var", "Discovering network height and starting synchronization..."}},
       0.0,
       false},
      {"null current factor does not fall back",
       R"({"current_difficulty_factor": null, "difficulty_factor": 2, "next_difficulty_factor": 1234.5678})",
       {{"difficulty_var", "Current difficulty: " + dash},
        {"next_difficulty_var", "Next difficulty: 1,234.568x"},
        {"needed_difficulty_var", "Estimated needed: 1,234.568x"}},
       {},
       {}},
      {"synced without network height",
       R"({"height": 12345, "sync_status": "SYNCED", "peer_count": 3, "max_adjust_up": 1.25,
           "mempool_transactions": 1234567, "block_reward": 500000000, "circulating_supply": 1234500000000,
           "max_supply": 2100000000000000, "difficulty_status": "steady", "target_block_seconds": 150})",
       {{"height_var", "Height: 12345"},
        {"network_height_var", "Network height: 12345"},
        {"peer_count_var", "Peers: 3"},
        {"sync_status_var", "Sync: SYNCED"},
        {"sync_progress_text_var", "Chain synchronized: 12,345 / 12,345 blocks (100%)"},
        {"ramp_limit_var", "Max increase this block: 1.25x"},
        {"mempool_var", "Network mempool: 1,234,567"},
        {"block_reward_var", "Block reward: 5.00000000 LUMA"},
        {"circulating_supply_var", "Circulating: 12345.00000000 LUMA"},
        {"max_supply_var", "Max: 21000000.00000000 LUMA"},
        {"difficulty_status_var", "Difficulty status: steady"},
        {"target_time_var", "Target block time: 2m 30s"},
        {"node_var", "Node: connected"},
        {"primary_peer_var", "Seed: " + dash}},
       100.0,
       true},
      {"local height above the network's",
       R"({"height": 120, "network_height": 100, "sync_status": "SYNCING", "peer_count": 1})",
       {{"sync_progress_text_var", "Downloading and validating chain: 120 / 100 blocks (100.0%)"}},
       100.0,
       false},
      {"synced but behind",
       R"({"height": 6000, "network_height": 12000, "sync_status": "SYNCED", "sync_lag": 3, "peer_count": 2})",
       {{"sync_status_var", "Sync: SYNCED (3 behind)"},
        {"sync_progress_text_var", "Downloading and validating chain: 6,000 / 12,000 blocks (50.0%)"}},
       50.0,
       false},
      {"synced with no peers does not mine",
       R"({"height": 10, "sync_status": "SYNCED", "sync_lag": 0, "peer_count": 0})",
       {{"peer_count_var", "Peers: 0"},
        {"sync_progress_text_var", "Chain synchronized: 10 / 10 blocks (100%)"}},
       100.0,
       false},
      {"synced without a peer count does not mine",
       R"({"height": 10, "sync_status": "SYNCED"})",
       {{"peer_count_var", "Peers: 0"},
        {"sync_progress_text_var", "Chain synchronized: 10 / 10 blocks (100%)"}},
       100.0,
       false},
      {"seed mode mines whatever the sync word",
       R"({"height": 5, "sync_status": "NO PEERS", "seed_mode": true, "network_height": null})",
       {{"primary_peer_var", "Seed: this node"},
        {"network_height_var", "Network height: 0"},
        {"sync_progress_text_var", "Waiting for seed network connection..."}},
       0.0,
       true},
      {"seed at height zero",
       R"({"height": 0, "network_height": 0, "sync_status": "SEED", "seed_mode": true, "primary_peer": "seed.example:22445"})",
       {{"sync_progress_text_var", "Chain synchronized: 0 / 0 blocks (100%)"},
        {"primary_peer_var", "Seed: seed.example:22445"}},
       100.0,
       true},
      {"negative blocks until halving is today",
       R"({"blocks_until_halving": -5})",
       {{"halving_var", "Halving: 0 blocks (~" + today_plus(0) + ")"}},
       {},
       {}},
      {"zero target time still estimates with 150 s",
       R"({"target_block_seconds": 0, "blocks_until_halving": 2101234})",
       {{"target_time_var", "Target block time: 0.0s"},
        {"halving_var", "Halving: 2,101,234 blocks (~" + today_plus(2101234.0 * 150) + ")"}},
       {},
       {}},
      {"members of unexpected kinds",
       R"({"height": "abc", "difficulty_factor": "fast", "max_adjust_up": [1], "sync_lag": "x", "peer_count": "1e400",
           "blocks_until_halving": 100000000000000000000000000000, "mempool_transactions": -3,
           "block_reward": 123456789012345678901234567890, "sync_status": 7})",
       {{"height_var", "Height: " + dash},
        {"difficulty_var", "Current difficulty: " + dash},
        {"ramp_limit_var", "Max increase this block: " + dash},
        {"sync_status_var", "Sync: 7"},
        {"halving_var", "Halving: 100,000,000,000,000,000,000,000,000,000 blocks (~" + dash + ")"},
        {"mempool_var", "Network mempool: -3"},
        {"block_reward_var", "Block reward: 1234567890123456789012.34567890 LUMA"}},
       0.0,
       false},
  };
  // One window takes the statuses in turn, so a case also runs over whatever the one before it
  // left on display.
  open("http://127.0.0.1:9");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apply_status(parse_json(c.status_json));
    // The name is added to the message because a case checks several values and the trace gives
    // just the case.
    for (const auto& [name, expected] : c.expected) EXPECT_EQ(text(name).toStdString(), expected) << name;
    if (c.progress) {
      EXPECT_DOUBLE_EQ(window_->var("sync_progress_var")->number(), *c.progress);
    }
    if (c.synced) {
      EXPECT_EQ(inside().node_synced(), *c.synced);
    }
  }
}

// Going offline clears what came from the node but keeps what is still true of the wallet. Mining
// must be blocked as well, since the synced flag from the last good answer no longer holds.
TEST_F(Dashboard, OfflineOnRefusedConnectionKeepsTheWalletFigures) {
  auto& offline = open("http://127.0.0.1:9");  // nothing listens on the discard port
  // With a wallet selected, only the synced flag decides whether mining may start.
  inside().select_path(paths_.wallets_dir / "wallet_001.wallet.json");
  apply_online_status_first(offline);
  // The starting point has to be enabled, or the disabled button at the end would prove nothing.
  ASSERT_TRUE(find<QPushButton>("start_mining_button")->isEnabled());
  // Values set by hand that no refresh in this test could produce, so finding them again shows
  // that they were left alone.
  offline.var("balance_var")->set("9.00000000 LUMA");
  // A status with 150 seconds would be shown as "2m 30s", so this spelling also reveals a text
  // that was formatted anew.
  offline.var("target_time_var")->set("Target block time: 150.0s");
  refresh_and_wait();
  EXPECT_EQ(text("node_var"), "Node: offline");
  EXPECT_EQ(text("height_var"), "Height: " + kDash);
  EXPECT_EQ(text("mempool_var"), "Network mempool: -");
  EXPECT_EQ(text("circulating_supply_var"), "Circulating supply: " + kDash);
  EXPECT_EQ(text("sync_progress_text_var"), "Sync progress: local node offline");
  EXPECT_EQ(text("node_detail_var"), "Local node: stopped");
  // What the offline state leaves alone.
  EXPECT_EQ(text("balance_var"), "9.00000000 LUMA");
  EXPECT_EQ(text("target_time_var"), "Target block time: 150.0s");
  // Nothing answers and the window has no node of its own, so starting one is allowed.
  EXPECT_TRUE(find<QPushButton>("start_node_button")->isEnabled());
  EXPECT_FALSE(inside().node_synced());
  EXPECT_FALSE(find<QPushButton>("start_mining_button")->isEnabled());
}

TEST_F(Dashboard, ANodeThatStallsOrFloodsItsAnswerShowsOffline) {
  // A node that holds its answer (or drips it) past the bound on one call, or
  // sends a status far larger than a status can be, is offline, however long
  // it would go on. The flood is refused after its first bytes: the window's
  // memory stays far below its size.
  FakeNode::Reply stalled;
  // A good answer apart from the delay: if it were accepted, the height would read 9. With 4
  // seconds of delay against a bound of 0.3 the call has to give up long before it arrives.
  stalled.body = R"({"height": 9, "sync_status": "SEED", "seed_mode": true})";
  stalled.delay = std::chrono::milliseconds(4000);
  FakeNode::Reply flood;
  flood.huge_bytes = 100 * 1024 * 1024;
  // Head, repeated unit and tail form one well-formed status with a huge array of zeros. The
  // members that identify a compatible node come first, so it is the size that gets it refused and
  // not its contents.
  flood.huge_head =
      R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 9, "sync_status": "SEED", )"
      R"("seed_mode": true, "peers": [0)";
  flood.huge_unit = ",0";
  flood.huge_tail = "]}";
  struct Case {
    const char* name;
    FakeNode::Reply reply;
    double call_deadline_s;  // the flood meets the window's own bound
  };
  // The stalled case shortens the bound to keep the test quick. The flood keeps the usual bound,
  // so that it is not turned away by an unusually short one.
  const std::vector<Case> cases = {{"stalled", stalled, 0.3},
                                   {"100 MB", flood, services::NODE_CALL_DEADLINE_SECONDS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.on("GET", "/status", [&](const FakeNode::Request&) { return c.reply; });
    app::AppContext ctx = context(node.url());
    ctx.timings.node_call_deadline_s = c.call_deadline_s;
    auto& w = open(ctx);
    // Puts "Height: 7" on display first, so the dash below is a real change.
    apply_online_status_first(w);
    // Says whether the peak could be reset. If not, the peak may come from an earlier test and
    // would hide the growth measured here, so the comparison is skipped.
    const bool measured = reset_peak_resident_memory();
    const std::optional<long> before = peak_resident_kib();
    refresh_and_wait();
    const std::optional<long> after = peak_resident_kib();
    EXPECT_EQ(text("node_var"), "Node: offline");
    EXPECT_EQ(text("height_var"), "Height: " + kDash);
    if (measured && before && after) {
      // 32 x 1024 KiB is 32 MiB, less than a third of the 100 MiB offered, so an answer held whole
      // in memory would exceed it.
      EXPECT_LT(*after - *before, 32 * 1024) << "KiB";
    }
    close_window();
  }
}

TEST_F(Dashboard, NoNodeTextCanWidenTheWindow) {
  auto& w = open("http://127.0.0.1:9");
  w.show();
  apply_status(parse_json(R"({"height": 7, "sync_status": "SEED", "seed_mode": true, "primary_peer": "p"})"));
  // The width the layout asks for with ordinary short texts, taken as the measure for the long
  // ones.
  const int before = w.minimumSizeHint().width();
  Json status = parse_json(R"({"height": 7, "seed_mode": true})");
  // A wide letter, 5,000 times over, in the texts that come straight from the node. Shown in full,
  // they would force the layout far beyond the screen.
  for (const char* name : {"sync_status", "difficulty_status", "primary_peer"}) status.set(name, std::string(5000, 'W'));
  // Parsed as JSON so that it is a number of 300 digits and not a string; numbers have to be cut
  // short too.
  status.set("network_height", parse_json(std::string(300, '9')));
  apply_status(status);
  // The window's fixed minimum may already be larger than what the layout needed before, so the
  // larger of the two is the limit.
  EXPECT_LE(w.minimumSizeHint().width(), std::max(before, w.minimumWidth()));
  EXPECT_LT(text("sync_status_var").size(), 60);
  // The whole word (up to a sane length) is in the tooltip.
  const auto* label = w.findChild<QLabel*>(QStringLiteral("sync_status_var"));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->toolTip().startsWith(QStringLiteral("Sync: WWWW")));
  // The next ordinary status takes the tooltip away again.
  apply_status(parse_json(R"({"height": 8, "sync_status": "SEED", "seed_mode": true})"));
  // A tooltip left over from the long text would go on describing a status that is no longer
  // shown.
  EXPECT_EQ(label->toolTip(), QString());
}

TEST_F(Dashboard, AProgramThatIsNotACompatibleNodeShowsAsSuchEverywhere) {
  FakeNode stranger;
  // Valid JSON from a working server, but without the network and version a compatible node
  // reports.
  stranger.json("GET", "/status", parse_json(R"({"status": "ok"})"));
  auto& w = open(stranger.url());
  // The port is taken by a program the wallet cannot use, so start_node() stops at a message box
  // and launches nothing. The last line of the test checks that no process was kept.
  w.start_node(false);
  ASSERT_EQ(prompter_.seen().size(), 1U);
  EXPECT_EQ(prompter_.seen()[0].title, "Old Node Still Running");
  refresh_and_wait();
  // For the figures an incompatible program is as good as no node; the detail text is where the
  // difference is told.
  EXPECT_EQ(text("node_var"), "Node: offline");
  EXPECT_EQ(text("node_detail_var"), "Local node: an incompatible program answers on the node's port");
  EXPECT_EQ(text("height_var"), "Height: " + kDash);
  EXPECT_FALSE(inside().node().process());
}

TEST_F(Dashboard, UnreadableWalletKeepsTheNodeOnlineAndSaysWhy) {
  FakeNode node;
  node.json("GET", "/status", parse_json(R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 42, "sync_status": "SEED", "seed_mode": true})"));
  // A wallet file that is not a wallet: listed, but it cannot be read.
  write_text(paths_.wallets_dir / "broken.wallet.json", "{\"not\": \"a wallet\"}");
  auto& w = open(node.url());
  // The unreadable first wallet was reported by its selection, and none is in use.
  ASSERT_FALSE(prompter_.seen().empty());
  EXPECT_EQ(prompter_.seen().front().title, "Wallet Error");
  prompter_.clear();
  // Sets the path without reading the file, which puts the window in the state under test: a
  // wallet in use that the next refresh cannot read.
  inside().select_path(paths_.wallets_dir / "broken.wallet.json");
  // A figure from before the failure. It must stay, since a failed read says nothing about the
  // balance.
  w.var("balance_var")->set("3.00000000 LUMA");
  refresh_and_wait();
  EXPECT_EQ(text("node_var"), "Node: connected");
  EXPECT_EQ(text("height_var"), "Height: 42");
  EXPECT_TRUE(inside().node_synced());
  EXPECT_EQ(text("balance_var"), "3.00000000 LUMA");
  // The reason follows the colon. Its wording is left out of the comparison and is printed if the
  // check fails.
  EXPECT_TRUE(text("funds_status_var").startsWith("Wallet figures could not be read: ")) << text("funds_status_var").toStdString();
}

// Checks that the figures are sums over the wallet's addresses, and that a pending payment shows
// up in the count and in the table.
TEST_F(Dashboard, WalletFiguresAndActivityFromTheNode) {
  const Json wallet = three_address_wallet();
  save_wallet(wallet, paths_.wallets_dir / "wallet_001.wallet.json");
  const std::string mine = address_of(wallet, "receive_addresses");
  const std::string reward = address_of(wallet, "mining_addresses");
  FakeNode node;
  node.json("GET", "/status", parse_json(R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 10, "sync_status": "SEED", "seed_mode": true})"));
  // The handler gets what follows the prefix, here the address. The mining address has 7 LUMA and
  // the other two 0.25 each, so the balance is 7.5. Of that, 5 + 0.25 + 0.25 = 5.5 is spendable
  // and 2 is immature.
  node.json_prefix("GET", "/balance/", [&](const std::string& rest) {
    const bool is_reward = rest == reward;
    return Json::object({{"balance", is_reward ? 700000000 : 25000000},
                         {"spendable_balance", is_reward ? 500000000 : 25000000},
                         {"immature_balance", is_reward ? 200000000 : 0}});
  });
  // Just the mining address has mined, so the totals equal its figures; the other two add zero.
  node.json_prefix("GET", "/walletstats/", [&](const std::string& rest) {
    return Json::object({{"mined_blocks", rest == reward ? 1234 : 0}, {"mining_rewards", rest == reward ? 700000000 : 0}});
  });
  // One waiting transaction pays 0.25 LUMA to a receive address and has no inputs from the wallet,
  // so it counts as received, with a plus sign.
  node.json_prefix("GET", "/mempool", [&](const std::string&) {
    Json tx = Json::object({{"txid", std::string(64, 'b')},
                            {"timestamp", 1767225600},
                            {"inputs", Json::array()},
                            {"outputs", Json::array({output(mine, 25000000)})}});
    return Json::object({{"transactions", Json::array({tx})}});
  });
  // No blocks, so the one activity row can come from the mempool alone.
  node.json_prefix("GET", "/blocks", [&](const std::string&) { return Json::object({{"blocks", Json::array()}}); });
  open(node.url());
  ASSERT_TRUE(inside().current_wallet().has_value());
  refresh_and_wait();
  EXPECT_EQ(text("balance_var"), "7.50000000 LUMA");
  EXPECT_EQ(text("funds_status_var"), "Spendable: 5.50000000 LUMA | Immature mining rewards: 2.00000000 LUMA");
  EXPECT_EQ(text("wallet_mined_var"), "Blocks mined by wallet: 1,234");
  EXPECT_EQ(text("wallet_rewards_var"), "Mining rewards earned: 7.00000000 LUMA");
  EXPECT_EQ(text("wallet_pending_var"), "Wallet pending: 1");
  auto* activity = find<QTreeWidget>("activity_tree");
  ASSERT_EQ(activity->topLevelItemCount(), 1);
  const auto* item = activity->topLevelItem(0);
  EXPECT_EQ(item->text(0), "Pending");
  EXPECT_EQ(item->text(3), "+0.25000000 LUMA");
  EXPECT_EQ(item->text(4), "-");
  EXPECT_EQ(item->text(6).toStdString(), std::string(64, 'b'));
  // A wallet is in use and seed mode makes the node count as synced, which together allow mining.
  EXPECT_TRUE(find<QPushButton>("start_mining_button")->isEnabled());
}

// Derives the fields from i so that rows can be told apart: i = 3 gives 3 confirmations, height
// 997 and an id ending in 3. A pending row has 0 confirmations and no height. The last digit is i
// % 10, which keeps ids at 64 characters but repeats them after ten rows.
services::ActivityRow row(int i, const char* status, const char* type, std::int64_t amount) {
  services::ActivityRow r;
  r.status = status;
  r.type = type;
  r.amount = amount;
  r.date = "2026-01-01 12:00 PM";
  r.confirmations = std::string(status) == "Pending" ? 0 : i;
  if (std::string(status) != "Pending") r.height = 1000 - i;
  r.address = "Maddress" + std::to_string(i);
  r.txid = std::string(63, 'c') + std::to_string(i % 10);
  return r;
}

TEST_F(Dashboard, ANodeWithoutAPeersCallStaysOnlineAndThePeersTableSaysSo) {
  FakeNode node;
  // Only the status call is set up. The failed peers call must cost the peers table alone and not
  // turn the whole node offline.
  node.json("GET", "/status", parse_json(R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 10, "sync_status": "SEED", "seed_mode": true})"));
  open(node.url());
  refresh_and_wait();
  EXPECT_EQ(text("node_var"), "Node: connected");
  EXPECT_EQ(text("height_var"), "Height: 10");
  EXPECT_EQ(text("peers_note_var"), "Peers: this node does not list its peers");
  EXPECT_EQ(find<QTreeWidget>("peers_tree")->topLevelItemCount(), 0);
  // With the call, the rows follow; an ignored peer's row says why.
  node.json("GET", "/peers", parse_json(R"j({"peers": [{"address": "http://127.0.0.1:9", "direction": "outbound",
      "state": "ignored", "ignored_until": 1797417000, "reason": "it withholds blocks it showed (timed out)"}]})j"));
  refresh_and_wait();
  // The peer is outbound but ignored, and it counts as ignored alone: 0 followed and 1 ignored.
  EXPECT_EQ(text("peers_note_var"), "Peers: 0 followed, 0 following this node, 1 ignored");
  auto* table = find<QTreeWidget>("peers_tree");
  ASSERT_EQ(table->topLevelItemCount(), 1);
  // The reason stands at the end of the cell after a colon; what comes before it is not compared.
  EXPECT_TRUE(table->topLevelItem(0)->text(8).endsWith(": it withholds blocks it showed (timed out)"));
  // The row's tag is kept as hidden data on its first column.
  EXPECT_EQ(table->topLevelItem(0)->data(0, Qt::UserRole).toString(), "ignored");
}

TEST_F(Dashboard, TablesShowAtMost250And12RowsWithTagsAndCountEveryPendingRow) {
  open("http://127.0.0.1:9");
  auto* activity = find<QTreeWidget>("activity_tree");
  auto* overview = find<QTreeWidget>("overview_tree");
  std::vector<services::ActivityRow> rows;
  rows.push_back(row(1, "Confirmed", "Mining reward", 500000000));
  rows.push_back(row(2, "Confirmed", "Sent", -50000000));
  rows.push_back(row(3, "Confirmed", "Self transfer", 0));
  rows.push_back(row(4, "Confirmed", "Received", 1));
  // Four confirmed rows, 296 pending ones and the bare row below make 301, more than either table
  // shows.
  for (int i = 0; i < 296; ++i) rows.push_back(row(5 + i, "Pending", "Received", 7));
  services::ActivityRow bare;  // every member missing
  // Placed at index 4, between the confirmed and the pending rows, so that it falls within both
  // tables and the tags checked below have fixed positions.
  rows.insert(rows.begin() + 4, bare);
  inside().fill_activity(rows);
  // Counted over the whole list: after five other rows just 245 of the 296 pending ones fit into
  // the 250 shown.
  EXPECT_EQ(text("wallet_pending_var"), "Wallet pending: 296");
  ASSERT_EQ(activity->topLevelItemCount(), 250);
  ASSERT_EQ(overview->topLevelItemCount(), 12);
  EXPECT_EQ(inside().shown_transactions(), 250);
  // The tag follows the type, but pending comes before it: the last row is of type Received and is
  // still tagged "pending". A self transfer and a row with no type both end up as "received".
  const char* tags[] = {"mining", "sent", "received", "received", "received", "pending"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(activity->topLevelItem(i)->data(0, Qt::UserRole).toString(), tags[i]) << i;
  EXPECT_EQ(activity->topLevelItem(0)->text(3), "+5.00000000 LUMA");
  EXPECT_EQ(activity->topLevelItem(1)->text(3), "-0.50000000 LUMA");
  // Zero carries no sign, unlike the amounts above it.
  EXPECT_EQ(activity->topLevelItem(2)->text(3), "0.00000000 LUMA");
  // The row with nothing set: missing values show as a hyphen, except the address, which stays
  // empty.
  const auto* empty = activity->topLevelItem(4);
  EXPECT_EQ(empty->text(0), "-");
  EXPECT_EQ(empty->text(1), "-");
  EXPECT_EQ(empty->text(2), "-");
  EXPECT_EQ(empty->text(4), "-");
  EXPECT_EQ(empty->text(5), "");
  EXPECT_EQ(overview->topLevelItem(0)->text(3), "+5.00000000 LUMA");
  EXPECT_EQ(overview->columnCount(), 5);
}

TEST_F(Dashboard, TransactionDetails) {
  auto& w = open("http://127.0.0.1:9");
  auto* activity = find<QTreeWidget>("activity_tree");
  inside().fill_activity({row(3, "Confirmed", "Sent", -50000000), row(4, "Pending", "Received", 100)});
  // Nothing is selected yet, so this call must ask for a selection and show no details.
  w.show_transaction_details();
  // Row 1 is selected before row 0, and the box must describe row 0.
  activity->topLevelItem(1)->setSelected(true);
  activity->topLevelItem(0)->setSelected(true);
  w.show_transaction_details();
  // Without clearing, row 0 could still be the one described, so row 1 is selected alone.
  activity->clearSelection();
  activity->topLevelItem(1)->setSelected(true);
  w.show_transaction_details();
  const std::string txid3 = std::string(63, 'c') + "3";
  const std::string txid4 = std::string(63, 'c') + "4";
  // The three calls in order. The amounts show the 8 decimals, with 100 atoms as +0.00000100, and
  // a pending row names the mempool where a confirmed one has its block.
  EXPECT_EQ(prompter_.transcript(),
            (std::vector<std::string>{
                "information: Transaction Details / Select a transaction first.",
                "information: Transaction Details / Status: Confirmed\nDate / time: 2026-01-01 12:00 PM\nType: Sent\n"
                "Amount: -0.50000000 LUMA\nBlock: 997\nConfirmations: 3\nAddress: Maddress3\n\nTransaction ID:\n" +
                    txid3,
                "information: Transaction Details / Status: Pending\nDate / time: 2026-01-01 12:00 PM\nType: Received\n"
                "Amount: +0.00000100 LUMA\nBlock: Pending / mempool\nConfirmations: 0\nAddress: Maddress4\n\n"
                "Transaction ID:\n" +
                    txid4}));
}

TEST_F(Dashboard, AStaleResultIsDroppedAndRetried) {
  struct Case {
    const char* what;
    bool other_wallet;
    bool node_stopped_since;  // the window stopped its node while the refresh ran
  };
  // Each case has one reason to be dropped: in the second the wallet matches, as both paths are
  // empty, so the node stop alone decides.
  for (const Case& c : {Case{"read for another wallet", true, false}, Case{"read before a node stop", false, true}}) {
    SCOPED_TRACE(c.what);
    FakeNode node;
    node.json("GET", "/status", parse_json(R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 99})"));
    open(node.url());
    RefreshResult stale;
    stale.wallet_path = c.other_wallet ? (paths_.wallets_dir / "other.wallet.json").string() : std::string();
    // Height 1 against the node's 99 tells the stale result from a fresh one.
    stale.status = parse_json(R"({"height": 1})");
    inside().apply_refresh(stale, c.node_stopped_since);
    // Checked before the event loop runs again, so the retry has had no chance to change the
    // display.
    EXPECT_EQ(text("height_var"), "Height: " + kDash);  // nothing shown
    // Dropping the result must also end the refresh, or the retry would find one still in progress
    // and not start.
    EXPECT_FALSE(inside().refresh_in_progress());
    // The retry 10 ms later reads the node afresh.
    EXPECT_TRUE(wait_until([&] { return text("height_var") == "Height: 99"; }));
    close_window();
  }
}

TEST_F(Dashboard, NoResultIsAppliedOnceClosing) {
  FakeNode node;
  node.json("GET", "/status", parse_json(R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 5})"));
  auto& w = open(node.url());
  // The refresh is under way when closing is marked. Its result can be delivered only when the
  // event loop runs, in the wait below, so it arrives at a closing window.
  w.refresh_async();
  inside().mark_closing();
  // The result still has to be taken in and the refresh ended, even though nothing of it is shown.
  EXPECT_TRUE(wait_until([&] { return !inside().refresh_in_progress(); }));
  EXPECT_EQ(text("height_var"), "Height: " + kDash);
  // Once closing, a new request must not start a refresh at all.
  w.refresh_async();
  EXPECT_FALSE(inside().refresh_in_progress());
}

}  // namespace
}  // namespace lumora::testing
