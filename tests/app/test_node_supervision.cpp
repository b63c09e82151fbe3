// Node supervision against the real node program, a node started outside the
// window, and a fake node program that exits at once, answers for another
// network, or ignores every request to stop.

#include <QElapsedTimer>
#include <QPushButton>

#include "../services/fake_node.h"
#include "supervision_test_support.h"

namespace lumora::testing {
namespace {

// Starts and stops a node through the wallet window and reads the outcome from the window's text
// variables, its Start and Stop buttons and the supervision object behind inside().node(). Each
// test writes a node config or runs a server of its own, opens the window on that address and then
// waits with wait_until, because the fate of a launched node is known only after start_node or
// stop_node has returned. Message boxes land in prompter_, so an empty seen() list is the proof of
// a silent path. The behaviour key in the config picks what the fake program does.
class NodeSupervision : public SupervisionFixture {};

TEST_F(NodeSupervision, StartsTheNodeWaitsUntilConnectedAndStopsIt) {
  const int port = write_node_config();
  auto& w = open(programs_context(url_of(port), LUMORA_BIN_DIR));

  QElapsedTimer timer;
  timer.start();
  // The labels are read straight after the call, without a wait, so start_node itself must set the
  // starting state; only the connection comes later.
  w.start_node(false);
  EXPECT_EQ(text("node_var"), "Node: starting...");
  EXPECT_EQ(text("node_detail_var"), "Local node: starting...");
  EXPECT_FALSE(find<QPushButton>("start_node_button")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("stop_node_button")->isEnabled());
  ASSERT_TRUE(inside().node().process());
  EXPECT_TRUE(inside().node().started_by_this_wallet());
  // Kept now because process() is null once the stop is over, while group_gone still needs the
  // number.
  const long pid = inside().node().process()->pid();

  ASSERT_TRUE(wait_until([&] { return text("node_var") == "Node: connected"; })) << text("node_var").toStdString();
  // The time is only printed; no limit is placed on it beyond the one in wait_until.
  std::printf("[ timing   ] Start Node to \"Node: connected\": %lld ms\n", static_cast<long long>(timer.elapsed()));
  EXPECT_EQ(text("node_detail_var"), "Local node: running (started by this wallet)");
  EXPECT_FALSE(find<QPushButton>("start_node_button")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("stop_node_button")->isEnabled());
  // The node got the six arguments: its log is in the logs folder.
  EXPECT_TRUE(std::filesystem::exists(paths_.logs_dir / "node.log"));

  w.start_node(false);  // already running: nothing happens
  // The same pid shows that the running node was not replaced.
  EXPECT_EQ(inside().node().process()->pid(), pid);

  w.stop_node();
  // Again no wait: the stopping texts and the disabled Stop button must be in place before
  // stop_node returns.
  EXPECT_EQ(text("node_var"), "Node: stopping...");
  EXPECT_EQ(text("node_detail_var"), "Local node: stopping...");
  EXPECT_FALSE(find<QPushButton>("stop_node_button")->isEnabled());
  // A refresh already under way may show the node offline before the stopper
  // reports; the stop is over when the window has let go of the process.
  ASSERT_TRUE(wait_until(
      [&] { return !inside().node().process() && text("node_var") == "Node: offline" && !inside().refresh_in_progress(); }));
  EXPECT_FALSE(inside().node().started_by_this_wallet());
  EXPECT_TRUE(group_gone(pid));
  EXPECT_EQ(text("node_detail_var"), "Local node: stopped");
  EXPECT_EQ(text("sync_progress_text_var"), "Sync progress: local node offline");
  EXPECT_TRUE(find<QPushButton>("start_node_button")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("stop_node_button")->isEnabled());
  EXPECT_TRUE(prompter_.seen().empty());
}

TEST_F(NodeSupervision, AutomaticStartSaysSo) {
  const int port = write_node_config();
  auto& w = open(programs_context(url_of(port), LUMORA_BIN_DIR));
  // With true the header names the automatic start; the path to connected is the same as for a
  // press of the button.
  w.start_node(true);
  EXPECT_EQ(text("node_var"), "Node: starting automatically...");
  ASSERT_TRUE(wait_until([&] { return text("node_var") == "Node: connected"; }));
}

TEST_F(NodeSupervision, ANodeStartedOutsideIsUsedButNeverStopped) {
  std::filesystem::create_directories(root_ / "node");
  NodeProcess node(root_ / "node");
  // This programs folder is never created, so an attempt to launch would end in the Node Failed
  // box. The empty prompter_ at the end therefore also shows that no launch was tried.
  auto& w = open(programs_context(node.url(), root_ / "no-programs-here"));
  w.start_node(true);
  EXPECT_EQ(text("node_var"), "Node: connected");
  EXPECT_FALSE(inside().node().process());
  EXPECT_FALSE(inside().node().started_by_this_wallet());
  // Both buttons are off: there is nothing to start while a node answers, and nothing to stop
  // because this window did not launch it.
  EXPECT_FALSE(find<QPushButton>("start_node_button")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("stop_node_button")->isEnabled());
  EXPECT_EQ(text("node_detail_var"), "Local node: connected (started outside this wallet)");

  w.stop_node();
  // An answer to the status request is the evidence that the outside node survived stop_node; the
  // same check is repeated after the window has closed.
  EXPECT_NO_THROW(node.status());
  // Nor does the close ask about it or stop it.
  ASSERT_TRUE(close_and_wait());
  EXPECT_TRUE(prompter_.seen().empty());
  EXPECT_NO_THROW(node.status());
}

TEST_F(NodeSupervision, AnIncompatibleNodeOnThePortIsReportedAndNothingIsLaunched) {
  FakeNode other;
  other.json("GET", "/status", parse_json(R"({"network": "lumora-mainnet", "node_version": "1.0.9"})"));
  // The folder with the real programs is given on purpose: a launch would be possible here, so the
  // null process shows that the answer on the port is what held it back.
  auto& w = open(programs_context(other.url(), LUMORA_BIN_DIR));
  w.start_node(false);
  EXPECT_FALSE(inside().node().process());
  EXPECT_EQ(prompter_.transcript(),
            std::vector<std::string>{"error: Old Node Still Running / An older or incompatible Lumora node is still "
                                     "running on port 22444. Close it (or end LumoraZazadodNode.exe in Task Manager), "
                                     "then click Start Node again."});
}

// One way for a start to fail and the box it must lead to. The message is compared as a prefix,
// because the text for a program that cannot be started goes on with details and the system's
// reason.
struct FailedStart {
  const char* behaviour;  // of the fake node program; nullptr: no program at all
  const char* message;
};

TEST_F(NodeSupervision, AStartThatFailsEndsOfflineWithNodeFailed) {
  // The cases cover a process that ends by itself, one that runs but gives the wrong answer, and
  // no process at all.
  const FailedStart cases[] = {
      {"exit", "The node process exited before it became ready. Check logs\\node.log."},
      {"other_network", "A node answered on port 22444, but it is not the Lumora mainnet node."},
      {nullptr, "Could not start "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour ? c.behaviour : "missing program");
    // The conditional keeps a null pointer out of the Json value when there is no program to read
    // the setting.
    const int port = write_node_config(Json::object({{"behaviour", c.behaviour ? c.behaviour : ""}}));
    const auto programs = c.behaviour ? fake_programs() : root_ / "empty-bin";
    auto& w = open(programs_context(url_of(port), programs));
    w.start_node(false);
    ASSERT_TRUE(wait_until([&] { return !prompter_.seen().empty(); }));
    const SeenPrompt& box = prompter_.seen().front();
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(box.title, "Node Failed");
    EXPECT_TRUE(box.text.startsWith(QString::fromUtf8(c.message))) << box.text.toStdString();
    // No wait stands between the box and these checks, so the window must have let go of the
    // process by the time it shows the failure.
    EXPECT_FALSE(inside().node().process());
    EXPECT_FALSE(inside().node().started_by_this_wallet());
    EXPECT_TRUE(find<QPushButton>("start_node_button")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("stop_node_button")->isEnabled());
    if (c.behaviour) {
      EXPECT_EQ(text("node_var"), "Node: offline");
      EXPECT_EQ(text("node_detail_var"), "Local node: stopped");
    } else {
      EXPECT_TRUE(box.text.contains("No such file or directory")) << box.text.toStdString();
    }
    // All cases share one fixture. Without this the next wait would end at once on the old box,
    // and front() would return the message of the case before.
    prompter_.clear();
    close_window();
    std::filesystem::remove_all(root_ / "fake-bin");
  }
}

TEST_F(NodeSupervision, ANodeThatIgnoresShutdownIsTerminatedThenKilled) {
  const int port = write_node_config(Json::object({{"behaviour", "deaf"}}));
  auto& w = open(programs_context(url_of(port), fake_programs()));
  w.start_node(false);
  ASSERT_TRUE(wait_until([&] { return text("node_var") == "Node: connected"; }));
  const long pid = inside().node().process()->pid();
  w.stop_node();
  // The longer limit leaves room for every stage: the shutdown request and the terminate signal
  // are each given time before the kill.
  ASSERT_TRUE(wait_until([&] { return text("node_var") == "Node: offline"; }, std::chrono::seconds(20)));
  EXPECT_TRUE(group_gone(pid));
  // Having to kill the node is not reported to the user as an error.
  EXPECT_TRUE(prompter_.seen().empty());
}

TEST_F(NodeSupervision, StopWhileStartingEndsWithTheExitedBeforeReadyBox) {
  const int port = write_node_config(Json::object({{"behaviour", "never_answers"}}));
  auto& w = open(programs_context(url_of(port), fake_programs()));
  w.start_node(false);
  // The node never answers, so the start is still pending when the stop arrives. Ending the
  // process makes that pending start fail, which is where the box comes from.
  w.stop_node();
  // Both conditions are awaited because the box and the release of the process need not come in a
  // fixed order.
  ASSERT_TRUE(wait_until([&] { return !prompter_.seen().empty() && !inside().node().process(); }));
  EXPECT_EQ(prompter_.transcript(),
            std::vector<std::string>{
                "error: Node Failed / The node process exited before it became ready. Check logs\\node.log."});
  EXPECT_EQ(text("node_var"), "Node: offline");
}

TEST_F(NodeSupervision, ASlowStopHoldsItsStateThroughRefreshesAndASecondPress) {
  // The deaf node ignores the shutdown request and the signals: its stop takes
  // the whole escalation, and refreshes meanwhile still find it answering.
  const int port = write_node_config(Json::object({{"behaviour", "deaf"}}));
  auto& w = open(programs_context(url_of(port), fake_programs()));
  w.start_node(false);
  ASSERT_TRUE(wait_until([&] { return text("node_var") == "Node: connected"; }));
  // Held past the stop: the pid is read from it after the window has dropped the process, and the
  // late reports below are made in its name.
  const auto first = inside().node().process();
  ASSERT_TRUE(wait_until([&] { return workers_.running_supervision() == 0; }));  // the waiter has ended
  w.stop_node();
  // The waiter was seen to end above, so this one worker can only be the stopper.
  ASSERT_EQ(workers_.running_supervision(), 1);
  refresh_and_wait();
  EXPECT_EQ(text("node_var"), "Node: connected");  // the header says what the refresh saw
  // The detail line and the buttons follow the supervision state, not the last refresh; otherwise
  // the answer of the deaf node would offer Stop again in the middle of a stop.
  EXPECT_EQ(text("node_detail_var"), "Local node: stopping...");
  EXPECT_FALSE(find<QPushButton>("stop_node_button")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("start_node_button")->isEnabled());
  w.stop_node();  // a second press starts no second stopper
  EXPECT_EQ(workers_.running_supervision(), 1);
  EXPECT_EQ(inside().node().state(), services::NodeState::stopping);
  ASSERT_TRUE(
      wait_until([&] { return inside().node().state() == services::NodeState::stopped; }, std::chrono::seconds(20)));
  EXPECT_TRUE(group_gone(first->pid()));

  // A late report about the earlier node leaves the one started since alone.
  write_node_config(Json::object({{"behaviour", "never_answers"}}));
  // This node never answers, so the state stays at starting while the late reports are delivered.
  w.start_node(false);
  ASSERT_EQ(inside().node().state(), services::NodeState::starting);
  const auto second = inside().node().process();
  // Both reports name the process they are about. Acted on without comparing it with the current
  // one, they would drop the second node or show a failure box for it.
  inside().node_stopped_ok(first);
  inside().node_start_failed(first, QStringLiteral("late"));
  EXPECT_EQ(inside().node().process(), second);
  EXPECT_EQ(inside().node().state(), services::NodeState::starting);
  EXPECT_TRUE(prompter_.seen().empty());
}

TEST_F(NodeSupervision, ANodeWhoseStartFailedIsEndedAndReaped) {
  // It answers for another network: the start fails while it still runs.
  const int port = write_node_config(Json::object({{"behaviour", "other_network"}}));
  auto& w = open(programs_context(url_of(port), fake_programs()));
  w.start_node(false);
  ASSERT_TRUE(inside().node().process());
  // Read before the wait, since the window has no process to ask once the start has failed.
  const long pid = inside().node().process()->pid();
  ASSERT_TRUE(wait_until([&] { return !prompter_.seen().empty(); }));
  EXPECT_EQ(prompter_.seen().front().title, "Node Failed");
  // Reaped too: not even a zombie of its group is left.
  EXPECT_TRUE(wait_until([&] { return group_gone(pid); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace lumora::testing
