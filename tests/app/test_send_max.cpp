// Max on the Send tab: the spendable balance of the last refresh less the fee.

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "../node/node_process.h"
#include "wallet_actions_support.h"

namespace lumora::testing {
namespace {

// Checks what the Max button writes into the amount entry and that a send of that amount leaves
// nothing behind. The first test hands the window refresh results built by hand, each tied to the
// selected wallet's path, and clicks the button without needing a node. The second mines real
// rewards, refreshes, clicks Max and sends, then refreshes until the balance reads zero. Its steps
// depend on order, because Max works from the last applied refresh.
class SendMax : public WalletWindow {
 protected:
  void apply_spendable(const BigInt& spendable) {
    app::RefreshResult result;
    // The result carries the path of the wallet it was read for; the end of the first test relies
    // on this to show that figures of another wallet are ignored.
    result.wallet_path = inside().current_wallet()->string();
    result.status = parse_json(R"({"height": 1})");
    result.balances = services::BalanceTotals{spendable, spendable, 0};
    result.balance = spendable;
    result.wallet_stats = services::MiningTotals{0, 0};
    result.activity = std::vector<services::ActivityRow>{};
    inside().apply_refresh(result);
  }
};

TEST_F(SendMax, FillsOnlyAPositiveAmountFromThisWalletsLastRefresh) {
  save_wallet(create_wallet("wallet_001"), in_wallets("wallet_001.wallet.json"));
  auto& w = open("http://127.0.0.1:9");
  w.var("amount_var")->set("typed");
  find<QPushButton>("max_button")->click();  // no refresh yet
  EXPECT_EQ(text("amount_var"), "typed");

  struct Case {
    BigInt spendable;
    const char* shown;
  };
  // The fee is 100000 units and one LUMA is 100000000 units. A spendable 100001 therefore leaves 1
  // unit, shown as 0.00000001, while 100000 leaves zero and changes nothing.
  const std::vector<Case> cases = {
      {100000, "typed"},  // only the fee: the entry is left alone
      {0, "typed"},
      {100001, "0.00000001"},
      {BigInt("2100000000000000"), "20999999.99900000"},
  };
  for (const auto& c : cases) {
    // Set again each round, so an untouched entry cannot be confused with an amount left by the
    // round before.
    w.var("amount_var")->set("typed");
    apply_spendable(c.spendable);
    find<QPushButton>("max_button")->click();
    EXPECT_EQ(text("amount_var"), c.shown) << c.spendable;
    EXPECT_EQ(w.findChild<QLineEdit*>("amount_entry")->text(), c.shown);
  }

  // Another wallet selected: the figures read for the first one do not count.
  save_wallet(create_wallet("wallet_002"), in_wallets("wallet_002.wallet.json"));
  // The last case left a large balance for wallet_001, so using it here would replace "typed" with
  // 20999999.99900000.
  w.reload_wallets(QStringLiteral("wallet_002.wallet.json"));
  w.var("amount_var")->set("typed");
  find<QPushButton>("max_button")->click();
  EXPECT_EQ(text("amount_var"), "typed");
  EXPECT_TRUE(prompter_.seen().empty());
}

TEST_F(SendMax, AMaxSendEmptiesTheSpendableBalanceOnTheRealNode) {
  fs::create_directories(root_ / "node");
  NodeProcess node(root_ / "node");
  const Json wallet = create_wallet("wallet_001");
  save_wallet(wallet, in_wallets("wallet_001.wallet.json"));
  const std::string outsider = current_receive_record(create_wallet("payee")).at("address").as_string();
  // Two rewards for the wallet, then enough blocks elsewhere for both to mature.
  node.mine(current_mining_record(wallet).at("address").as_string(), 2);
  // These rewards go to an outsider so that the wallet's balance stays at exactly its own two, 10
  // LUMA in total.
  node.mine(outsider, 101);

  auto& w = open(node.url());
  refresh_and_wait();
  ASSERT_EQ(text("funds_status_var"), "Spendable: 10.00000000 LUMA | Immature mining rewards: 0.00000000 LUMA");
  find<QPushButton>("max_button")->click();
  ASSERT_EQ(text("amount_var"), "9.99900000");

  w.var("to_var")->set(QString::fromStdString(outsider));
  prompter_.answer(true);
  find<QPushButton>("send_button")->click();
  // The first dialog is the confirmation; the second is the outcome, which the send worker reports
  // later.
  ASSERT_TRUE(wait_until([&] { return prompter_.seen().size() >= 2; }));
  EXPECT_EQ(transcript()[0], "yes_no: Confirm Send / Send 9.99900000 LUMA to:\n\n" + outsider +
                                 "\n\nNetwork fee: 0.00100000 LUMA\n\nThis is Lumora Zazadod.");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Transaction submitted:\n\n[0-9a-f]{64}\n"))
                  .match(prompter_.seen()[1].text)
                  .hasMatch())
      << transcript()[1];
  ASSERT_EQ(prompter_.seen()[1].title, "Transaction Submitted");

  // Once a block holds the payment, nothing is left: no change came back.
  node.mine(outsider, 1);
  // A refresh begun before the block was mined can still bring the old balance, so new ones are
  // started, one at a time, until zero shows.
  ASSERT_TRUE(wait_until([&] {
    if (!inside().refresh_in_progress()) w.refresh_async();
    return text("balance_var") == "0.00000000 LUMA";
  })) << text("balance_var").toStdString();
  EXPECT_EQ(text("funds_status_var"), "Spendable: 0.00000000 LUMA | Immature mining rewards: 0.00000000 LUMA");
  EXPECT_EQ(text("wallet_pending_var"), "Wallet pending: 0");
}

}  // namespace
}  // namespace lumora::testing
