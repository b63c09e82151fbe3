// Two wallets, each in a window on its own node, the nodes peered: each pays
// the other, and each window sees the payment pending, then confirmed.

#include <QLineEdit>
#include <QPushButton>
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


TEST_F(TwoNodes, ThePeersTableShowsWhatTheNodeSeesAndAUserAddsAPeer) {
  const int a_p2p = unused_loopback_port();
  const int b_p2p = unused_loopback_port();
  const int c_p2p = unused_loopback_port();
  NodeProcess a(root_ / "node-a", config(true, a_p2p, b_p2p));
  Json lone = config(true, c_p2p, a_p2p);
  lone.set("peers", Json::array());
  NodeProcess c(root_ / "node-c", lone);
  NodeProcess b(root_ / "node-b", config(false, b_p2p, a_p2p));
  app::WalletApp& w = window_for("b", create_wallet("bob"), b.url());
  const std::string a_address = "http://127.0.0.1:" + std::to_string(a_p2p);
  const std::string c_address = "http://127.0.0.1:" + std::to_string(c_p2p);
  auto* table = w.findChild<QTreeWidget*>("peers_tree");
  ASSERT_NE(table, nullptr);
  // The row of `address` going `direction`, once the table shows it.
  const auto row_of = [&](const std::string& address, const QString& direction) -> QTreeWidgetItem* {
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = table->topLevelItem(i);
      if (item->text(0).toStdString() == address && item->text(1) == direction) return item;
    }
    return nullptr;
  };
  const auto shown = [&](const std::string& address, const QString& direction, const QString& state) {
    return wait_until([&] {
      const QTreeWidgetItem* item = row_of(address, direction);
      if (item != nullptr && item->text(8) == state) return true;
      if (!app::inside(w).refresh_in_progress()) w.refresh_async();
      return false;
    });
  };
  // B follows A, and A follows B back once it knows of it.
  ASSERT_TRUE(shown(a_address, "Outbound", "Following"));
  ASSERT_TRUE(shown(a_address, "Inbound", "Following"));
  const QTreeWidgetItem* followed = row_of(a_address, "Outbound");
  EXPECT_EQ(followed->text(2), "0");
  EXPECT_TRUE(followed->text(3).endsWith("..."));
  EXPECT_TRUE(followed->text(5).endsWith(" ms"));
  EXPECT_NE(followed->text(6), "0 B");
  EXPECT_EQ(w.var("peers_note_var")->text(), "Peers: 1 followed, 1 following this node");

  // The user adds C by its address; a bad one is refused with its sentence.
  auto* entry = w.findChild<QLineEdit*>("add_peer_entry");
  auto* add = w.findChild<QPushButton*>("add_peer_button");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(add, nullptr);
  prompter_.clear();
  add->click();
  entry->setText("ftp://127.0.0.1:5");
  add->click();
  entry->setText("0.0.0.0:5");
  add->click();
  entry->setText("127.0.0.1:" + QString::number(c_p2p));
  add->click();
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{
                "warning: No Address / Type the address of a peer first, such as 203.0.113.5:22445.",
                "error: Add Peer Failed / Peer must use http or https",
                "error: Add Peer Failed / Peer address 0.0.0.0 is not a reachable address.",
                "information: Peer Added / The node will try " + c_address + " among its peers.",
            }));
  EXPECT_TRUE(entry->text().isEmpty());
  ASSERT_TRUE(shown(c_address, "Outbound", "Following"));
}

}  // namespace
}  // namespace lumora::testing
