// The window never stops answering: the node checks before starting the node
// and the miner, a wallet unlock, and the close all wait on workers while the
// UI thread goes on running its timers. And a close while a send and a refresh
// are still out leaves the program nothing to trip over.

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "../services/fake_node.h"
#include "wallet_actions_support.h"

namespace lumora::testing {
namespace {

const QString kPassword = QStringLiteral("a long enough passphrase");

class Waits : public WalletWindow {
 protected:
  // Whether a 10 ms UI-thread timer kept ticking while fn ran on the UI
  // thread: at least twice, and with no stretch without a tick longer than
  // half the wait. A UI thread that blocked through the wait, or through the
  // slow part of it, fails either way; a busy machine that runs the timer
  // late and seldom does not.
  static ::testing::AssertionResult kept_ticking(const std::function<void()>& fn) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> ticks;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    const auto started = Clock::now();
    timer.start();
    fn();
    const auto ended = Clock::now();
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    Clock::duration longest = ended - (ticks.empty() ? started : ticks.back());
    Clock::time_point last = started;
    for (const auto& tick : ticks) {
      longest = std::max(longest, tick - last);
      last = tick;
    }
    if (ticks.size() >= 2 && longest * 2 <= ended - started) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << ticks.size() << " tick(s) in " << ms(ended - started)
                                         << " ms, the longest stretch without one " << ms(longest) << " ms";
  }
  // A node whose status answer takes a while to come.
  static void slow_status(FakeNode& node) {
    node.on("GET", "/status", [](const FakeNode::Request&) {
      FakeNode::Reply reply;
      reply.body = R"({"network": "lumora-mainnet", "node_version": "1.1.0",
                       "difficulty_algorithm": "adaptive-window-v0.6", "height": 1})";
      reply.delay = std::chrono::milliseconds(500);
      return reply;
    });
  }
};

TEST_F(Waits, TheUiThreadRunsDuringEveryWait) {
  // An encrypted wallet at the shipped key-derivation cost.
  Json wallet = create_wallet("wallet_001");
  save_encrypted_wallet(wallet, in_wallets("wallet_001.wallet.json"), kPassword.toStdString());
  wipe_wallet_secrets(wallet);
  secret(kPassword);
  FakeNode node;
  slow_status(node);
  app::AppContext ctx = context(node.url());
  ctx.paths.bin_dir = root_ / "no-programs";  // the miner cannot start: its box ends that action
  auto& w = open(ctx);
  w.show();
  ASSERT_TRUE(inside().current_wallet());

  EXPECT_TRUE(kept_ticking([&] { w.start_node(false); })) << "checking the node before starting it";
  EXPECT_EQ(text("node_var"), "Node: connected");

  inside().set_node_synced(true);
  EXPECT_TRUE(kept_ticking([&] { w.start_mining(); })) << "checking the node before starting the miner";
  ASSERT_EQ(prompter_.seen().size(), 1U);
  EXPECT_EQ(prompter_.seen()[0].title, "Miner Failed");

  w.var("to_var")->set(QStringLiteral("MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD"));
  w.var("amount_var")->set(QStringLiteral("1"));
  prompter_.answer(kPassword);
  prompter_.answer(false);  // the confirmation comes only after the unlock
  EXPECT_TRUE(kept_ticking([&] { w.send_clicked(); })) << "unlocking the wallet to send";
  ASSERT_EQ(prompter_.seen().size(), 3U);
  EXPECT_EQ(prompter_.seen()[2].title, "Confirm Send");

  // The close waits for a node that does not take SIGINT: it is hidden first,
  // and the timer runs until the node has been terminated.
  auto stubborn = std::shared_ptr<services::ChildProcess>(services::ChildProcess::start(
      {{"/bin/sh", "-c", "trap '' INT; echo ignoring; while :; do sleep 0.05; done"}, {}, {}, true}));
  // Only once the shell ignores SIGINT (a signal before its trap would end it).
  ASSERT_EQ(stubborn->read_line(), std::optional<std::string>("ignoring"));
  inside().put_node_in(services::NodeState::running, stubborn);
  ASSERT_FALSE(w.closing());
  ASSERT_FALSE(stubborn->poll().has_value());
  bool hidden_while_waiting = false;
  EXPECT_TRUE(kept_ticking([&] {
    QTimer::singleShot(50, [&] { hidden_while_waiting = !w.isVisible(); });
    w.close_now();
  })) << "stopping the node at close";
  EXPECT_TRUE(hidden_while_waiting);
  EXPECT_TRUE(stubborn->poll().has_value());
  close_window();
}

// The re-entry rule: the actions timers start (the automatic node start, the
// first-run question) do not run inside another action's wait, but once it
// has ended, one after the other.
TEST_F(Waits, AnActionATimerStartsDuringAWaitRunsOnlyOnceTheWaitHasEnded) {
  FakeNode node;
  node.json("GET", "/status", parse_json(R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 1})"));
  app::AppContext ctx = context(node.url());
  ctx.timings.auto_node_start_ms = 20;
  ctx.timings.first_run_ms = 30;  // no wallet file: the first-run question
  auto& w = open(ctx);
  w.show();
  prompter_.answer(app::YesNoCancel::Cancel);
  std::size_t node_requests_in_wait = 99;
  bool timers_fired = false;
  QTimer::singleShot(200, [&] { timers_fired = true; });
  ASSERT_TRUE(inside().wait_for(QStringLiteral("Unlocking wallet\u2026"), [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    node_requests_in_wait = node.requests().size();
  }));
  EXPECT_TRUE(timers_fired);  // the UI thread ran its timers meanwhile
  EXPECT_EQ(node_requests_in_wait, 0u);
  EXPECT_TRUE(prompter_.seen().empty());
  EXPECT_EQ(text("node_var"), "Node: checking...");
  ASSERT_TRUE(wait_until([&] { return prompter_.seen().size() == 1 && text("node_var") == "Node: connected"; }));
  EXPECT_EQ(prompter_.seen()[0].title, "Welcome to Lumora Zazadod");
}

TEST_F(Waits, AClosedWindowOutlivesNoneOfItsWorkers) {
  install("plain_v2.wallet.json", "wallet_001.wallet.json");
  FakeNode node;
  // Every answer is late: the send and the refresh are both still out when
  // the window goes.
  node.on("GET", "/status", [](const FakeNode::Request&) {
    return FakeNode::Reply{200, R"({"height": 1})", "application/json", std::chrono::milliseconds(800)};
  });
  node.on(
      "GET", "/utxos/",
      [](const FakeNode::Request&) {
        return FakeNode::Reply{200, R"({"utxos": []})", "application/json", std::chrono::milliseconds(800)};
      },
      true);
  auto& w = open(node.url());
  w.var("to_var")->set(QStringLiteral("MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD"));
  w.var("amount_var")->set(QStringLiteral("1"));
  prompter_.answer(true);
  w.send_clicked();
  w.refresh_async();
  ASSERT_GE(app::running_window_workers(), 2);
  QPointer<app::WalletApp> guard(window_);
  w.on_close();
  ASSERT_TRUE(wait_until([&] {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return guard.isNull();
  }));
  window_ = nullptr;
  // What main waits for before the program's statics go.
  EXPECT_TRUE(app::wait_for_window_workers(std::chrono::seconds(30)));
  QApplication::sendPostedEvents();
  // Their late results reached nothing: only the confirmation was shown.
  EXPECT_EQ(prompter_.seen().size(), 1U);
}

}  // namespace
}  // namespace lumora::testing
