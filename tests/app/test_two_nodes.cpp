// Two wallets, each in a window on its own node, the nodes peered: each pays
// the other, and each window sees the payment pending, then confirmed.

#include <QRegularExpression>
#include <QTreeWidget>

#include "../node/node_process.h"
#include "wallet_actions_support.h"

namespace lumora::testing {
namespace {

class TwoNodes : public WalletWindow {
 protected:
  static Json config(bool seed, int p2p_port, int peer_port) {
    Json c = NodeProcess::trivial_config();
    c.set("seed_mode", seed);
    c.set("p2p_port", p2p_port);
    c.set("peers", Json::array({Json("http://127.0.0.1:" + std::to_string(peer_port))}));
    c.set("peer_poll_seconds", 0.2);
    return c;
  }
  // A window on `node_url` whose wallets folder holds only `wallet`.
  app::WalletApp& window_for(const std::string& name, const Json& wallet, const std::string& node_url) {
    close_window();
    paths_.wallets_dir = root_ / name / "wallets";
    std::filesystem::create_directories(paths_.wallets_dir);
    if (!std::filesystem::exists(paths_.wallets_dir / "wallet_001.wallet.json")) {
      save_wallet(wallet, paths_.wallets_dir / "wallet_001.wallet.json");
    }
    return open(node_url);
  }
  // Sends through the Send tab and returns the submitted transaction's id.
  QString pay(app::WalletApp& w, const std::string& to, const QString& amount) {
    prompter_.clear();
    w.var("to_var")->set(QString::fromStdString(to));
    w.var("amount_var")->set(amount);
    prompter_.answer(true);
    w.send_clicked();
    EXPECT_TRUE(wait_until([&] { return prompter_.seen().size() >= 2; }));
    const QRegularExpression submitted(
        QStringLiteral("^information: Transaction Submitted / Transaction submitted:\n\n([0-9a-f]{64})\n"));
    const auto match = submitted.match(QString::fromStdString(transcript().back()));
    EXPECT_TRUE(match.hasMatch()) << transcript().back();
    return match.captured(1);
  }
  // The status shown for a transaction, refreshing until `done` holds.
  bool wait_for_row(app::WalletApp& w, const QString& txid, const std::function<bool(const QString&)>& done) {
    const auto status = [&]() -> QString {
      const auto* activity = w.findChild<QTreeWidget*>("activity_tree");
      for (int i = 0; i < activity->topLevelItemCount(); ++i) {
        if (activity->topLevelItem(i)->text(6) == txid) return activity->topLevelItem(i)->text(0);
      }
      return {};
    };
    return wait_until([&] {
      if (done(status())) return true;
      if (!app::inside(w).refresh_in_progress()) w.refresh_async();
      return false;
    });
  }
};

const auto is_pending = [](const QString& s) { return s == "Pending"; };
const auto is_confirmed = [](const QString& s) { return !s.isEmpty() && s != "Pending"; };

TEST_F(TwoNodes, EachWalletPaysTheOtherAcrossThePeeredNodes) {
  const int a_p2p = unused_loopback_port();
  const int b_p2p = unused_loopback_port();
  NodeProcess a(root_ / "node-a", config(true, a_p2p, b_p2p));
  NodeProcess b(root_ / "node-b", config(false, b_p2p, a_p2p));
  const Json alice = create_wallet("alice");
  const Json bob = create_wallet("bob");
  const std::string alice_address = current_receive_record(alice).at("address").as_string();
  const std::string bob_address = current_receive_record(bob).at("address").as_string();
  a.mine(current_mining_record(alice).at("address").as_string(), 105);
  ASSERT_TRUE(wait_until([&] { return b.status().at("height") == Json(105); }));

  // Alice, on node A, pays Bob.
  QString to_bob;
  {
    auto& w = window_for("alice", alice, a.url());
    to_bob = pay(w, bob_address, QStringLiteral("2.5"));
    ASSERT_FALSE(to_bob.isEmpty());
  }
  // Bob, on node B, sees it pending, then confirmed once A mines it.
  {
    auto& w = window_for("bob", bob, b.url());
    ASSERT_TRUE(wait_for_row(w, to_bob, is_pending));
    a.mine(current_mining_record(alice).at("address").as_string());
    ASSERT_TRUE(wait_for_row(w, to_bob, is_confirmed));
    // (A refresh asks the balances before the activity: one more shows both
    // after the same block.)
    ASSERT_TRUE(wait_until([&] { return !app::inside(w).refresh_in_progress(); }));
    refresh_and_wait();
    EXPECT_EQ(text("balance_var"), "2.50000000 LUMA");
    // And pays Alice back through his own node.
    const QString to_alice = pay(w, alice_address, QStringLiteral("1"));
    ASSERT_FALSE(to_alice.isEmpty());
    ASSERT_TRUE(wait_until([&] { return request_json(a.url(), "/mempool").at("transactions").size() == 1; }));
    a.mine(current_mining_record(alice).at("address").as_string());
    ASSERT_TRUE(wait_for_row(w, to_alice, is_confirmed));
    ASSERT_TRUE(wait_until([&] { return !app::inside(w).refresh_in_progress(); }));
    refresh_and_wait();
    EXPECT_EQ(text("balance_var"), "1.49900000 LUMA");
  }
  // Alice's window on A shows Bob's payment confirmed.
  {
    auto& w = window_for("alice", alice, a.url());
    ASSERT_TRUE(wait_until([&] {
      if (!app::inside(w).refresh_in_progress()) w.refresh_async();
      const auto* activity = w.findChild<QTreeWidget*>("activity_tree");
      for (int i = 0; i < activity->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = activity->topLevelItem(i);
        if (row->text(2) == "Received" && row->text(0) != "Pending") return true;
      }
      return false;
    }));
    EXPECT_EQ(text("sync_status_var"), "Sync: SEED");
  }
  // Bob's node follows Alice's: it says so.
  const Json status = b.status();
  EXPECT_EQ(status.at("sync_status"), Json("SYNCED"));
  EXPECT_EQ(status.at("primary_peer"), Json("http://127.0.0.1:" + std::to_string(a_p2p)));
}

}  // namespace
}  // namespace lumora::testing
