// The control-state rules of the node and mining buttons, and the CPU-process
// spin box range.

#include <QPushButton>
#include <QSpinBox>

#include "../services/fake_node.h"
#include "app_test_support.h"
#include "lumora/wallet_core.h"

namespace lumora::testing {
namespace {

// The tests put a state and a child process into the window directly and then ask for the buttons
// to be updated, so states that last a moment in real use can be held still and checked.
class ControlState : public WindowFixture {
 protected:
  // Stands in for a live node or miner, since the rules look at whether the process runs and not
  // at what it is. A test that starts one must kill it and wait for it.
  std::shared_ptr<services::ChildProcess> sleeper() {
    return services::ChildProcess::start({{"/bin/sleep", "30"}, {}, {}, false});
  }
  // The wait makes sure the child has ended before it is handed out, so a case built on it does
  // not depend on timing.
  std::shared_ptr<services::ChildProcess> exited() {
    auto p = services::ChildProcess::start({{"/bin/true"}, {}, {}, false});
    p->wait();
    return p;
  }
};

TEST_F(ControlState, NodeButtons) {
  using services::NodeState;
  open("http://127.0.0.1:9");
  // State, process and connected go in; the two button states and the text are what must come out.
  struct Case {
    const char* name;
    NodeState state;
    std::shared_ptr<services::ChildProcess> process;
    bool connected;
    bool start_enabled;
    bool stop_enabled;
    const char* detail;
  };
  // One child serves the cases that need a live process, as the update looks at it and does not
  // stop it.
  const auto running = sleeper();
  // The process outweighs the recorded state: with state running but the child gone and no answer,
  // start is enabled and the text says stopped. If something still answers, both buttons are off,
  // because that node is not this wallet's to stop and a second one must not be started.
  const std::vector<Case> cases = {
      {"ours, running", NodeState::running, running, false, false, true, "Local node: running (started by this wallet)"},
      {"ours, running, connected", NodeState::running, running, true, false, true,
       "Local node: running (started by this wallet)"},
      {"outside node answers", NodeState::stopped, nullptr, true, false, false,
       "Local node: connected (started outside this wallet)"},
      {"ours exited, no answer", NodeState::running, exited(), false, true, false, "Local node: stopped"},
      {"ours exited, something answers", NodeState::running, exited(), true, false, false,
       "Local node: connected (started outside this wallet)"},
      {"nothing", NodeState::stopped, nullptr, false, true, false, "Local node: stopped"},
      // A refresh during a start or a stop leaves the state's buttons and text.
      {"starting, not answering yet", NodeState::starting, running, false, false, true, "Local node: starting..."},
      {"starting, answering", NodeState::starting, running, true, false, true, "Local node: starting..."},
      {"stopping, still answering", NodeState::stopping, running, true, false, false, "Local node: stopping..."},
      {"stopping, gone quiet", NodeState::stopping, running, false, false, false, "Local node: stopping..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The state has to be in place first, because update_node_buttons() gets just the connected
    // flag and takes the rest from the window.
    inside().put_node_in(c.state, c.process);
    inside().update_node_buttons(c.connected);
    EXPECT_EQ(find<QPushButton>("start_node_button")->isEnabled(), c.start_enabled);
    EXPECT_EQ(find<QPushButton>("stop_node_button")->isEnabled(), c.stop_enabled);
    EXPECT_EQ(text("node_detail_var"), c.detail);
  }
  // kill() sends the signal and wait() collects the child, so no sleeper outlives the test. The
  // window then lets go of it.
  running->kill();
  running->wait();
  inside().put_node_in(NodeState::stopped, nullptr);
}

TEST_F(ControlState, MiningButtons) {
  using services::MinerState;
  open("http://127.0.0.1:9");
  struct Case {
    const char* name;
    bool wallet;
    bool synced;
    MinerState state;
    bool start_enabled;
    bool stop_enabled;
  };
  // Start needs a wallet, a synced node and a stopped miner together. Stop depends on the miner
  // alone, so it stays enabled with no wallet selected and the node not synced.
  const Case cases[] = {
      {"no wallet, synced", false, true, MinerState::stopped, false, false},
      {"wallet, synced", true, true, MinerState::stopped, true, false},
      {"wallet, not synced", true, false, MinerState::stopped, false, false},
      {"miner runs", true, true, MinerState::running, false, true},
      {"miner runs, not synced", false, false, MinerState::running, false, true},
      {"start checking the node", true, true, MinerState::starting, false, false},
      {"stopping", true, true, MinerState::stopping, false, false},
  };
  const auto running = sleeper();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Selecting a path does not need the file, and this test writes none; the rule asks just
    // whether a wallet is chosen.
    inside().select_path(c.wallet ? std::optional(paths_.wallets_dir / "w.wallet.json") : std::nullopt);
    inside().set_node_synced(c.synced);
    // While starting, the node is still being checked and there is no miner process yet, so that
    // state gets null as the stopped one does.
    inside().put_miner_in(c.state, c.state == MinerState::stopped || c.state == MinerState::starting ? nullptr : running);
    inside().update_mining_buttons();
    EXPECT_EQ(find<QPushButton>("start_mining_button")->isEnabled(), c.start_enabled);
    EXPECT_EQ(find<QPushButton>("stop_mining_button")->isEnabled(), c.stop_enabled);
  }
  inside().put_miner_in(MinerState::stopped, nullptr);

  // Not while the node this wallet started is being stopped, whatever a
  // refresh meanwhile says of the chain.
  inside().select_path(paths_.wallets_dir / "w.wallet.json");
  // Wallet chosen, node synced and miner stopped: the same inputs as the case that enables start.
  // The node's stopping state is therefore the one thing left that can disable it.
  inside().set_node_synced(true);
  inside().put_node_in(services::NodeState::stopping, running);
  inside().update_mining_buttons();
  EXPECT_FALSE(find<QPushButton>("start_mining_button")->isEnabled());
  inside().put_node_in(services::NodeState::stopped, nullptr);
  running->kill();
  running->wait();
}

TEST_F(ControlState, CpuProcessRangeFollowsTheProcessorCount) {
  // Processors, expected maximum and expected first value. With one processor the range shrinks to
  // 1..1 and the value is 1; with eight the maximum is 8 but the value starts at 2.
  for (const auto& [processors, maximum, initial] : {std::tuple{1, 1, 1}, std::tuple{8, 8, 2}}) {
    auto c = context("http://127.0.0.1:9");
    // Set in the context before the window is built from it, so each round needs a window of its
    // own.
    c.logical_processors = processors;
    auto& w = open(c);
    EXPECT_EQ(find<QSpinBox>("threads_spin")->minimum(), 1);
    EXPECT_EQ(find<QSpinBox>("threads_spin")->maximum(), maximum);
    EXPECT_EQ(w.var("threads_var")->value().toInt(), initial);
    EXPECT_EQ(find<QSpinBox>("threads_spin")->value(), initial);
    close_window();
  }
}

// With no wallet file, the first-run question comes before the first refresh;
// with one, it never comes.
TEST_F(ControlState, FirstRunQuestionOnlyWithoutWalletsAndBeforeTheFirstRefresh) {
  FakeNode node;
  node.json("GET", "/status", parse_json(R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 1})"));
  auto c = context(node.url());
  // The question is due at 20 ms and the refresh at 80 ms, which leaves room to see which comes
  // first.
  c.timings.first_run_ms = 20;
  c.timings.first_refresh_ms = 80;
  // A value that cannot pass for the expected 0, so the test fails if the question is never asked.
  std::size_t requests_at_question = 99;
  prompter_.on_question = [&] { requests_at_question = node.requests().size(); };
  // Cancelling creates no wallet, which the count of listed wallets confirms below.
  prompter_.answer(app::YesNoCancel::Cancel);
  open(c);
  ASSERT_TRUE(wait_until([&] { return text("height_var") == "Height: 1"; }));
  EXPECT_EQ(requests_at_question, 0u);
  ASSERT_EQ(prompter_.seen().size(), 1u);
  EXPECT_EQ(prompter_.seen()[0].title, "Welcome to Lumora Zazadod");
  EXPECT_EQ(inside().listed_wallets(), 0u);
  close_window();

  prompter_.clear();
  save_wallet(create_wallet("wallet_001"), paths_.wallets_dir / "wallet_001.wallet.json");
  node.clear_requests();
  open(c);
  // The refresh is due after the question would have been, so once the height shows, an empty
  // prompter means that the question was skipped and is not still to come.
  ASSERT_TRUE(wait_until([&] { return text("height_var") == "Height: 1"; }));
  EXPECT_TRUE(prompter_.seen().empty());
}

}  // namespace
}  // namespace lumora::testing
