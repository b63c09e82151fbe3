// The node's and the miner's supervision as state machines: every state
// against every event (what is refused, what it moves to, which process is
// held after), reports about a process that is no longer the current one, and
// the control-state rules that show a state.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "node/chain.h"
#include "wallet_gui/services/miner_supervision.h"
#include "wallet_gui/services/node_supervision.h"

namespace lumora::testing {
namespace {

using services::ChildProcess;
using services::MinerEvent;
using services::MinerState;
using services::MinerSupervision;
using services::NodeEvent;
using services::NodeState;
using services::NodeSupervision;

// Sixty seconds is meant to outlast a test, so the process counts as running throughout; the
// fixture's TearDown ends it early.
std::shared_ptr<ChildProcess> sleeper() { return ChildProcess::start({{"/bin/sleep", "60"}, {}, {}, false}); }
std::shared_ptr<ChildProcess> exited() {
  std::shared_ptr<ChildProcess> p = ChildProcess::start({{"/bin/true"}, {}, {}, false});
  // Waiting makes the exit certain before the process is handed out. Without it, /bin/true could
  // still be running when a machine looks at it, and the rows for exited processes would depend on
  // timing.
  p->wait();
  return p;
}

// The processes of one table: the one a state holds (running or exited), a
// new one a launch brings, and another one no state holds.
class Processes : public ::testing::Test {
 protected:
  // Kills and then waits, so that no sleeping child is left behind. `dead_` is not in the list
  // because exited() has already waited for it.
  void TearDown() override {
    for (const auto& p : {alive_, fresh_, other_}) {
      p->kill();
      p->wait();
    }
  }
  // The four processes are told apart by pointer, so two sleepers that behave alike still count as
  // different processes.
  std::shared_ptr<ChildProcess> alive_ = sleeper();
  std::shared_ptr<ChildProcess> dead_ = exited();
  std::shared_ptr<ChildProcess> fresh_ = sleeper();
  std::shared_ptr<ChildProcess> other_ = sleeper();
};

// ---- The node ----------------------------------------------------------------------------

class NodeMachine : public Processes {
 protected:
  // A machine in a state, reached by the events that lead there. `own` is the
  // process it holds (when it holds one).
  struct Setup {
    const char* name;
    std::vector<NodeEvent> path;
    // Chooses `dead_` over `alive_` for the whole path. The same events then lead to the same
    // state, but the machine finds its process gone and answers some events differently.
    bool process_exited;
  };
  // Replays the path on a new machine and passes `own` with each event, even those that bring no
  // process. That does no harm: after `answered` the machine still holds none, as the "outside"
  // row shows.
  NodeSupervision reach(const Setup& setup) {
    const auto& own = setup.process_exited ? dead_ : alive_;
    NodeSupervision m;
    for (NodeEvent e : setup.path) m.handle(e, own);
    return m;
  }
  // What a report names: launched brings a new process, the reports are
  // about the one the state holds (or, with none held, another one).
  std::shared_ptr<ChildProcess> named(NodeEvent event, const NodeSupervision& m) {
    // A launch always brings `fresh_`, so a machine that took the new process can be told from one
    // that kept its old one.
    if (event == NodeEvent::launched) return fresh_;
    if (event == NodeEvent::ready || event == NodeEvent::start_failed || event == NodeEvent::stopped) {
      // Falling back to `other_` means a report in a state without a process still names a real
      // one. The refusals in the "stopped" and "outside" rows are therefore not owed to a null
      // pointer.
      return m.process() ? m.process() : other_;
    }
    return nullptr;
  }
  // Turns the held process into the second word of a table cell. "own" stands for `alive_` or
  // `dead_`, whichever the setup used.
  const char* held(const NodeSupervision& m) {
    if (!m.process()) return "none";
    if (m.process() == fresh_) return "fresh";
    return "own";
  }
};

// Whether the held process still runs decides several cells. A running node refuses a launch, but
// one whose process has exited accepts it, and a stop then goes straight to stopped because there
// is no exit to wait for. A start whose process has exited still refuses a launch until its
// outcome is reported or a stop is asked.
TEST_F(NodeMachine, EveryStateAgainstEveryEvent) {
  using E = NodeEvent;
  // The two stopping setups differ in whether the start had finished. When a start is being
  // stopped, its waiter may still report `ready` or `start_failed`; both are accepted but leave
  // the state at stopping, and `stopped` is what ends it.
  const std::vector<Setup> setups = {
      {"stopped", {}, false},
      {"outside", {E::answered}, false},
      {"starting", {E::launched}, false},
      {"starting, exited", {E::launched}, true},
      {"running", {E::launched, E::ready}, false},
      {"running, exited", {E::launched, E::ready}, true},
      {"stopping", {E::launched, E::ready, E::stop_asked}, false},
      {"stopping a start", {E::launched, E::stop_asked}, false},
  };
  // Per setup, per event in kNodeEvents order (answered, silent, launched,
  // launch_failed, ready, start_failed, stop_asked, stopped): "-" refused,
  // else the state after and the process held after.
  const std::map<std::string, std::vector<std::string>> table = {
      {"stopped",
       {"outside none", "stopped none", "starting fresh", "stopped none", "-", "-", "stopped none", "-"}},
      {"outside",
       {"outside none", "stopped none", "starting fresh", "stopped none", "-", "-", "stopped none", "-"}},
      {"starting", {"-", "-", "-", "-", "running own", "stopped none", "stopping own", "-"}},
      {"starting, exited", {"-", "-", "-", "-", "running own", "stopped none", "stopped none", "-"}},
      {"running", {"-", "-", "-", "-", "-", "-", "stopping own", "-"}},
      {"running, exited",
       {"outside own", "stopped own", "starting fresh", "stopped none", "-", "-", "stopped none", "-"}},
      {"stopping", {"-", "-", "-", "-", "-", "-", "-", "stopped none"}},
      {"stopping a start", {"-", "-", "-", "-", "stopping own", "stopping own", "-", "stopped none"}},
  };
  for (const Setup& setup : setups) {
    const auto& row = table.at(setup.name);
    // Protects the indexing of kNodeEvents below, and fails when an event is added without a new
    // column in the table.
    ASSERT_EQ(row.size(), std::size(services::kNodeEvents));
    for (std::size_t i = 0; i < row.size(); ++i) {
      const NodeEvent event = services::kNodeEvents[i];
      SCOPED_TRACE(std::string(setup.name) + " + " + std::string(services::name_of(event)));
      // A new machine for each cell, so no event carries over into the next. The processes are
      // shared by all cells, which works because handling a stop changes the machine's state and
      // does not end the process itself.
      NodeSupervision m = reach(setup);
      // State and process are noted before the event, since handle() changes the machine in place.
      const NodeState before = m.state();
      const auto process_before = m.process();
      const services::NodeTransition t = m.handle(event, named(event, m));
      // A refusal must leave no trace: neither the state nor the process may change.
      if (row[i] == "-") {
        EXPECT_FALSE(t.accepted);
        EXPECT_EQ(m.state(), before);
        EXPECT_EQ(m.process(), process_before);
      } else {
        // Accepted does not mean moved. `silent` in the stopped state is accepted and ends in
        // stopped again, so `from` and `to` can be equal.
        EXPECT_TRUE(t.accepted);
        EXPECT_EQ(t.from, before);
        EXPECT_EQ(t.to, m.state());
        // State name and holder are joined into one cell. For example, `ready` after a launch with
        // `alive_` gives "running own". An exited node that is then answered for gives "outside
        // own": the state changes but the old process stays held.
        EXPECT_EQ(std::string(services::name_of(m.state())) + " " + held(m), row[i]);
        // The process held is always one this wallet started.
        EXPECT_EQ(m.started_by_this_wallet(), m.process() != nullptr);
      }
    }
  }
}

TEST_F(NodeMachine, AReportAboutAnotherProcessChangesNothing) {
  using E = NodeEvent;
  // A waiter of an earlier start, and the stopper of a node held no longer.
  for (const std::vector<E>& path : std::vector<std::vector<E>>{{E::launched}, {E::launched, E::ready, E::stop_asked}}) {
    // The reports that matter are those the state would accept from its own process: `ready` and
    // `start_failed` while starting, `stopped` while stopping. The remaining ones are refused
    // there whichever process they name.
    for (const E report : {E::ready, E::start_failed, E::stopped}) {
      SCOPED_TRACE(std::string(services::name_of(report)));
      NodeSupervision m;
      for (E e : path) m.handle(e, alive_);
      const NodeState before = m.state();
      // `other_` is running just like `alive_`, so the refusal rests on which process is named and
      // not on whether it lives. A report that names no process is refused too.
      EXPECT_FALSE(m.handle(report, other_).accepted);
      EXPECT_FALSE(m.handle(report, nullptr).accepted);
      EXPECT_EQ(m.state(), before);
      EXPECT_EQ(m.process(), alive_);
    }
  }
}

TEST_F(NodeMachine, AStopTellsTheWaiterAndIsCountedWhenItEnds) {
  using E = NodeEvent;
  NodeSupervision m;
  m.handle(E::launched, alive_);
  // Taken before the stop and read again after it. The flag is shared with the machine, which lets
  // a waiter that took it at the start notice a later stop.
  const auto request = m.stop_request();
  EXPECT_FALSE(*request);
  m.handle(E::stop_asked);
  EXPECT_TRUE(*request);
  // Asking for a stop does not count yet; the counter goes up once the process is reported as
  // stopped.
  EXPECT_EQ(m.stops(), 0u);
  m.handle(E::stopped, alive_);
  EXPECT_EQ(m.stops(), 1u);
  // The next start has a request of its own.
  m.handle(E::launched, fresh_);
  // The earlier request stays true for its old waiter. Had the new start reused that flag, it
  // would look cancelled from its first moment.
  EXPECT_FALSE(*m.stop_request());
  // A stop of nothing of this wallet's is no stop.
  NodeSupervision outside;
  outside.handle(E::answered);
  // Accepted, and moves the machine to stopped, but no process was held, so the counter stays at
  // zero.
  outside.handle(E::stop_asked);
  EXPECT_EQ(outside.stops(), 0u);
}

// Stop is offered while starting as well as while running, in line with the machine, which accepts
// `stop_asked` in both. For a node started outside the wallet neither button is enabled, although
// the machine itself would accept a launch there.
TEST(NodeControls, WhatEachStateShows) {
  struct Case {
    NodeState state;
    // True while a start is being prepared and the machine has not yet moved to starting. It turns
    // the start button off in the stopped state but leaves the detail text unchanged.
    bool start_under_way;
    bool start_enabled;
    bool stop_enabled;
    const char* detail;
  };
  const Case cases[] = {
      {NodeState::stopped, false, true, false, "Local node: stopped"},
      {NodeState::stopped, true, false, false, "Local node: stopped"},
      {NodeState::starting, false, false, true, "Local node: starting..."},
      {NodeState::running, false, false, true, "Local node: running (started by this wallet)"},
      {NodeState::stopping, false, false, false, "Local node: stopping..."},
      {NodeState::outside, false, false, false, "Local node: connected (started outside this wallet)"},
      {NodeState::outside, true, false, false, "Local node: connected (started outside this wallet)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(services::name_of(c.state)));
    const auto controls = services::node_controls(c.state, c.start_under_way);
    EXPECT_EQ(controls.start_enabled, c.start_enabled);
    EXPECT_EQ(controls.stop_enabled, c.stop_enabled);
    EXPECT_EQ(controls.detail, c.detail);
  }
  EXPECT_EQ(services::node_starting_text(true), "Node: starting automatically...");
  EXPECT_EQ(services::node_starting_text(false), "Node: starting...");
}

// ---- The miner ---------------------------------------------------------------------------

class MinerMachine : public Processes {};

// Starting takes two steps here: `start_asked` enters starting without a process, and `launched`
// brings one. A stop between the two goes straight to stopped, where a late `launched` is refused.
// An exit reported while starting is accepted but does not cancel the start. A running miner whose
// process has exited still refuses `start_asked` until a stop or the exit report has moved it to
// stopped.
TEST_F(MinerMachine, EveryStateAgainstEveryEvent) {
  using E = MinerEvent;
  struct Setup {
    const char* name;
    std::vector<E> path;
    bool process_exited;
  };
  const std::vector<Setup> setups = {
      {"stopped", {}, false},
      {"starting", {E::start_asked}, false},
      {"running", {E::start_asked, E::launched}, false},
      {"running, exited", {E::start_asked, E::launched}, true},
      {"stopping", {E::start_asked, E::launched, E::stop_asked}, false},
  };
  // Per event in kMinerEvents order (start_asked, start_refused, launched,
  // launch_failed, stop_asked, exited).
  const std::map<std::string, std::vector<std::string>> table = {
      {"stopped", {"starting none", "-", "-", "-", "stopped none", "stopped none"}},
      {"starting", {"-", "stopped none", "running fresh", "stopped none", "stopped none", "starting none"}},
      {"running", {"-", "-", "-", "-", "stopping own", "stopped none"}},
      {"running, exited", {"-", "-", "-", "-", "stopped none", "stopped none"}},
      {"stopping", {"-", "-", "-", "-", "-", "stopped none"}},
  };
  for (const Setup& setup : setups) {
    const auto& row = table.at(setup.name);
    // Six events per row; a missing column fails here before kMinerEvents is read with a wrong
    // index.
    ASSERT_EQ(row.size(), std::size(services::kMinerEvents));
    for (std::size_t i = 0; i < row.size(); ++i) {
      const E event = services::kMinerEvents[i];
      SCOPED_TRACE(std::string(setup.name) + " + " + std::string(services::name_of(event)));
      MinerSupervision m;
      // The process is passed with each event of the path, but `start_asked` does not keep it: the
      // "starting" row still ends with none after `exited`.
      for (E e : setup.path) m.handle(e, setup.process_exited ? dead_ : alive_);
      const MinerState before = m.state();
      const auto process_before = m.process();
      // Unlike the node's reports, `exited` names no process here and is accepted all the same.
      // The machine takes the report at its word, even in the "running" row, where `alive_` has
      // not ended.
      const services::MinerTransition t = m.handle(event, event == E::launched ? fresh_ : nullptr);
      if (row[i] == "-") {
        EXPECT_FALSE(t.accepted);
        EXPECT_EQ(m.state(), before);
        EXPECT_EQ(m.process(), process_before);
      } else {
        EXPECT_TRUE(t.accepted);
        EXPECT_EQ(t.from, before);
        EXPECT_EQ(t.to, m.state());
        const char* held = !m.process() ? "none" : m.process() == fresh_ ? "fresh" : "own";
        EXPECT_EQ(std::string(services::name_of(m.state())) + " " + held, row[i]);
      }
    }
  }
}

// Start needs a stopped miner, an open wallet, a synced chain and a node that is not stopping.
// Stop depends on the miner's state alone: the "mining" row has no wallet, no sync and a stopped
// node, and can still be stopped. While the miner is starting, both buttons are off.
TEST(MiningControls, WhatEachStateShows) {
  struct Case {
    const char* name;
    MinerState miner;
    bool wallet;
    bool synced;
    NodeState node;
    bool start_enabled;
    bool stop_enabled;
  };
  const Case cases[] = {
      {"ready", MinerState::stopped, true, true, NodeState::running, true, false},
      {"no wallet", MinerState::stopped, false, true, NodeState::outside, false, false},
      {"not synced", MinerState::stopped, true, false, NodeState::running, false, false},
      {"the node is on its way out", MinerState::stopped, true, true, NodeState::stopping, false, false},
      {"checking the node", MinerState::starting, true, true, NodeState::running, false, false},
      {"mining", MinerState::running, false, false, NodeState::stopped, false, true},
      {"stopping", MinerState::stopping, true, true, NodeState::running, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto controls = services::mining_controls(c.miner, c.wallet, c.synced, c.node);
    EXPECT_EQ(controls.start_enabled, c.start_enabled);
    EXPECT_EQ(controls.stop_enabled, c.stop_enabled);
  }
}

TEST(MinerTexts, AStartedMinerShowsItsProcessesAndNoFiguresYet) {
  const std::string dash = "\xE2\x80\x94";
  std::vector<std::pair<std::string, std::string>> shown;
  // Copied into pairs so that the whole list is compared at once, order included. The 3 appears in
  // the status line alone; counters begin at zero, and values not yet known show a dash.
  for (const auto& t : services::miner_started_texts(3)) shown.emplace_back(t.name, t.text);
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                       {"hashrate_var", "Hash rate: " + dash},
                       {"attempts_var", "Attempts this block: 0"},
                       {"elapsed_var", "Elapsed this block: 0.0s"},
                       {"session_blocks_var", "Blocks this session: 0"},
                       {"last_block_var", "Last block: " + dash},
                       {"miner_status_var", "GUI miner: mining with 3 CPU process(es)"},
                   }));
}

// The miner mines against the rule the chain applies, by the same name.
TEST(MinerTexts, TheDifficultyRuleIsTheChains) {
  // The two names are defined separately, so changing one of them without the other fails here.
  EXPECT_EQ(services::MINING_DIFFICULTY_RULE, node::DIFFICULTY_ALGORITHM);
}

}  // namespace
}  // namespace lumora::testing
