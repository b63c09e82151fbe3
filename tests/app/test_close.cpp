// The orderly close: the question names what runs, "No" changes nothing, and
// after "Yes" no child process of the window is left and the window is gone.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "lumora/wallet_core.h"
#include "supervision_test_support.h"

namespace lumora::testing {
namespace {

class Close : public SupervisionFixture {
 protected:
  // A child that runs until it is stopped, in its own process group.
  static std::shared_ptr<services::ChildProcess> sleeper() {
    return services::ChildProcess::start({{"/bin/sleep", "600"}, {}, {}, false});
  }
};

struct CloseCase {
  bool miner;
  bool node;
  const char* question;
};

TEST_F(Close, TheQuestionNamesWhatRunsNoKeepsItAndYesEndsIt) {
  const CloseCase cases[] = {
      {true, true, "Stop the GUI miner and the node started by this wallet and close the wallet?"},
      {true, false, "Stop the GUI miner and close the wallet?"},
      {false, true, "Stop the node started by this wallet and close the wallet?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    // Nothing answers on this port, so the node's shutdown request fails and
    // the close terminates it.
    auto& w = open(url_of(unused_loopback_port()));
    std::shared_ptr<services::ChildProcess> miner = c.miner ? sleeper() : nullptr;
    std::shared_ptr<services::ChildProcess> node = c.node ? sleeper() : nullptr;
    if (miner) inside().put_miner_in(services::MinerState::running, miner);
    inside().put_node_in(node ? services::NodeState::running : services::NodeState::stopped, node);

    prompter_.answer(false);
    w.on_close();
    EXPECT_EQ(prompter_.transcript(), std::vector<std::string>{std::string("yes_no: Exit Lumora Wallet / ") + c.question});
    EXPECT_FALSE(w.closing());
    if (miner) {
      EXPECT_FALSE(miner->poll().has_value());
    }
    if (node) {
      EXPECT_FALSE(node->poll().has_value());
    }

    prompter_.clear();
    prompter_.answer(true);
    ASSERT_TRUE(close_and_wait());
    if (miner) {
      EXPECT_TRUE(group_gone(miner->pid()));
    }
    if (node) {
      EXPECT_TRUE(node->poll().has_value());
    }
    prompter_.clear();
  }
}

TEST_F(Close, NothingRunningClosesAtOnceWithoutAQuestion) {
  open(url_of(unused_loopback_port()));
  // A wallet-started node that has exited counts as not running.
  std::shared_ptr<services::ChildProcess> exited = services::ChildProcess::start({{"/bin/true"}, {}, {}, false});
  exited->wait();
  inside().put_node_in(services::NodeState::running, exited);
  ASSERT_TRUE(close_and_wait());
  EXPECT_TRUE(prompter_.seen().empty());
}

TEST_F(Close, AfterYesTheRealMinerAndNodeTheWindowStartedAreGone) {
  save_wallet(create_wallet("close"), paths_.wallets_dir / "wallet_001.wallet.json");
  const int port = write_node_config();
  app::AppContext c = programs_context(url_of(port), LUMORA_BIN_DIR);
  c.timings.pump_ms = 20;
  auto& w = open(std::move(c));
  w.start_node(false);
  ASSERT_TRUE(wait_until([&] { return text("node_var") == "Node: connected"; }));
  refresh_and_wait();
  w.start_mining();
  ASSERT_TRUE(wait_until([&] { return text("miner_status_var").startsWith("GUI miner: mining block"); }))
      << text("miner_status_var").toStdString();
  const long node_pid = inside().node().process()->pid();
  const long miner_pid = inside().miner().process()->pid();

  prompter_.answer(true);
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(close_and_wait());
  std::printf("[ timing   ] close confirmed to window gone, miner and node running: %lld ms\n",
              static_cast<long long>(timer.elapsed()));
  EXPECT_EQ(prompter_.transcript(), std::vector<std::string>{"yes_no: Exit Lumora Wallet / Stop the GUI miner and the "
                                                             "node started by this wallet and close the wallet?"});
  EXPECT_TRUE(group_gone(miner_pid));
  EXPECT_TRUE(group_gone(node_pid));
}

// A stop signal that arrives while a real dialog waits for an answer (the
// first-run question of a new user, say): the dialog is answered as cancelled
// and the window goes once the action that asked has returned, instead of
// deleting the dialog under it.
TEST_F(Close, AStopWhileADialogWaitsCancelsItAndThenClosesTheWindow) {
  app::QtPrompter real_dialogs;
  app::AppContext c = context(url_of(unused_loopback_port()));
  c.prompter = &real_dialogs;
  auto& w = open(std::move(c));
  w.show();
  QPointer<app::WalletApp> guard(&w);
  std::optional<app::YesNoCancel> answer;
  bool asked_after_return = false;
  QEventLoop outer;
  QTimer::singleShot(0, &w, [&] {
    QTimer::singleShot(100, [&] { w.close_now(); });  // runs inside the dialog's loop
    answer = real_dialogs.ask_yes_no_cancel(&w, "Question", "Answer me?");
    asked_after_return = !guard.isNull();  // the window outlives the action that asked
  });
  QObject::connect(&w, &QObject::destroyed, &outer, &QEventLoop::quit);
  QTimer::singleShot(10000, &outer, &QEventLoop::quit);
  outer.exec();
  ASSERT_TRUE(guard.isNull());
  window_ = nullptr;
  EXPECT_EQ(answer, app::YesNoCancel::Cancel);
  EXPECT_TRUE(asked_after_return);
}

}  // namespace
}  // namespace lumora::testing
