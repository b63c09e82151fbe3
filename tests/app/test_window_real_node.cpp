// The window against the real node program.

#include <QPushButton>
#include <QRegularExpression>
#include <QTreeWidget>

#include "../node/node_process.h"
#include "app_test_support.h"

namespace lumora::testing {
namespace {

class RealNode : public WindowFixture {};

TEST_F(RealNode, WindowShowsTheChainAndTheMinedWallet) {
  std::filesystem::create_directories(root_ / "node");
  NodeProcess node(root_ / "node");
  Json wallet = create_wallet("wallet_001");
  // The wallet file is written before the window opens, so it is already in the wallets directory
  // at startup.
  save_wallet(wallet, paths_.wallets_dir / "wallet_001.wallet.json");
  const std::string reward = current_mining_record(wallet).at("address").as_string();
  // Mining to the wallet's own address finishes before the window opens, so the refresh below
  // reads a settled height of 3.
  node.mine(reward, 3);

  open(node.url());
  refresh_and_wait();
  EXPECT_EQ(text("node_var"), "Node: connected");
  EXPECT_EQ(text("height_var"), "Height: 3");
  // Only the format is checked, not the value: "1.000x" matches, while "1.00x" fails for want of a
  // third decimal.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Current difficulty: [0-9,]+\\.[0-9]{3}x$"))
                  .match(text("difficulty_var"))
                  .hasMatch())
      << text("difficulty_var").toStdString();
  EXPECT_EQ(text("wallet_mined_var"), "Blocks mined by wallet: 3");
  EXPECT_EQ(text("balance_var"), "15.00000000 LUMA");
  // Three rewards of 5 LUMA make 15, all still immature, so the balance above counts coins that
  // cannot be spent yet.
  EXPECT_EQ(text("funds_status_var"), "Spendable: 0.00000000 LUMA | Immature mining rewards: 15.00000000 LUMA");
  // One row for each mined block.
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItemCount(), 3);
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItem(0)->text(2), "Mining reward");
  // A node this window did not start leaves both node buttons disabled.
  EXPECT_FALSE(find<QPushButton>("start_node_button")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("stop_node_button")->isEnabled());
  EXPECT_EQ(text("node_detail_var"), "Local node: connected (started outside this wallet)");
}

}  // namespace
}  // namespace lumora::testing
