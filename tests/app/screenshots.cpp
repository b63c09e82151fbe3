// Saves a picture of every tab while the window shows a real node's figures
// and a wallet with activity. Run by scripts/screenshots; not part of CTest.

#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdlib>

#include "../node/node_process.h"
#include "app_test_support.h"
#include "wallet_gui/services/payments.h"

namespace lumora::testing {
namespace {

class Screenshots : public WindowFixture {};

TEST_F(Screenshots, EveryTab) {
  const char* out_env = std::getenv("LUMORA_SCREENSHOT_DIR");
  const QString out = out_env != nullptr ? QString::fromUtf8(out_env) : QStringLiteral("screenshots");
  QDir().mkpath(out);

  std::filesystem::create_directories(root_ / "node");
  NodeProcess node(root_ / "node");
  Json wallet = create_wallet("wallet_001");
  const auto path = paths_.wallets_dir / "wallet_001.wallet.json";
  save_wallet(wallet, path);
  const std::string reward = current_mining_record(wallet).at("address").as_string();
  node.mine(reward, 104);
  // One confirmed payment and one still pending.
  const std::string friend_address = current_receive_record(create_wallet("friend")).at("address").as_string();
  services::build_and_submit_transaction(path, friend_address, "1.25", std::nullopt, node.endpoint());
  node.mine(reward, 1);
  services::build_and_submit_transaction(path, friend_address, "0.5", std::nullopt, node.endpoint());

  auto& w = open(node.url());
  w.show();
  refresh_and_wait();
  ASSERT_EQ(text("node_var"), "Node: connected");
  const char* names[] = {"overview", "send", "receive", "transactions", "mining", "network"};
  for (int i = 0; i < 6; ++i) {
    w.notebook->setCurrentIndex(i);
    wait_until([] { return false; }, std::chrono::milliseconds(50));  // let the tab lay itself out
    const QString file = out + QStringLiteral("/") + QString::fromUtf8(names[i]) + QStringLiteral(".png");
    ASSERT_TRUE(w.grab().save(file)) << file.toStdString();
  }
}

}  // namespace
}  // namespace lumora::testing
