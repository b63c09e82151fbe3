/*
 * Tracks the node process this wallet launches and carries out the slow work around it. A launch
 * hands the process to handle, wait_for_node_ready polls it, and the outcome returns as a ready or
 * start_failed event; a stop runs stop_node_process and ends with a stopped event. Reports carry
 * their process, so a late one about an earlier node cannot move the state of a newer one. The
 * stop flag is atomic because the waiter reads it while handle may raise it; the other members
 * have no lock, so calls to handle must not overlap.
 */
#include "wallet_gui/services/node_supervision.h"

#include <csignal>
#include <thread>

namespace lumora::services {

namespace {

// The pauses alone add up to 39 times 200 ms, or 7.8 seconds; the time each probe takes comes on
// top.
constexpr int kReadyAttempts = 40;
constexpr auto kReadyPause = std::chrono::milliseconds(200);
constexpr auto kShutdownGrace = std::chrono::seconds(5);
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr auto kKillWait = std::chrono::seconds(2);

}  // namespace

std::string_view name_of(NodeState state) {
  switch (state) {
    case NodeState::stopped: return "stopped";
    case NodeState::starting: return "starting";
    case NodeState::running: return "running";
    case NodeState::stopping: return "stopping";
    case NodeState::outside: return "outside";
  }
  return "?";
}

std::string_view name_of(NodeEvent event) {
  switch (event) {
    case NodeEvent::answered: return "answered";
    case NodeEvent::silent: return "silent";
    case NodeEvent::launched: return "launched";
    case NodeEvent::launch_failed: return "launch_failed";
    case NodeEvent::ready: return "ready";
    case NodeEvent::start_failed: return "start_failed";
    case NodeEvent::stop_asked: return "stop_asked";
    case NodeEvent::stopped: return "stopped";
  }
  return "?";
}

bool NodeSupervision::ours_runs() const { return process_ && !process_->poll().has_value(); }

// A starting node that has exited does not count as idle: its waiter still has to report, and
// until then neither a probe result nor another launch may replace it.
bool NodeSupervision::idle() const {
  return state_ == NodeState::stopped || state_ == NodeState::outside ||
         (state_ == NodeState::running && !ours_runs());
}

void NodeSupervision::let_go() {
  process_.reset();
}

NodeTransition NodeSupervision::handle(NodeEvent event, const std::shared_ptr<ChildProcess>& process) {
  // Starts as a refusal with both ends at the current state, so returning t unchanged means the
  // event had no effect.
  NodeTransition t{false, state_, state_};
  const auto move = [&](NodeState to) {
    t.accepted = true;
    t.to = state_ = to;
    return t;
  };
  switch (event) {
    case NodeEvent::answered:
      if (idle()) return move(NodeState::outside);
      return t;
    case NodeEvent::silent:
      if (idle()) return move(NodeState::stopped);
      return t;
    case NodeEvent::launched:
      if (!idle() || !process) return t;
      process_ = process;
      // Kept apart from process_ because a stop may release the held process before its waiter
      // reports; this pointer still recognises that report.
      awaited_ = process;
      // Each start gets a fresh flag. Lowering the old one instead could let the waiter of a
      // stopped start carry on polling.
      stop_request_ = std::make_shared<std::atomic<bool>>(false);
      return move(NodeState::starting);
    case NodeEvent::launch_failed:
      if (!idle()) return t;
      let_go();
      return move(NodeState::stopped);
    case NodeEvent::ready:
    case NodeEvent::start_failed: {
      if (!process || process != awaited_) return t;  // a waiter of an earlier start
      awaited_.reset();
      // Accepted without moving the state. If Stop Node came first, the state is stopping and
      // process_ must stay held, since the stopper's own report is matched against it.
      if (state_ != NodeState::starting || process != process_) return move(state_);  // a stop cut it short
      if (event == NodeEvent::ready) return move(NodeState::running);
      let_go();
      return move(NodeState::stopped);
    }
    case NodeEvent::stop_asked:
      if (state_ == NodeState::stopping) return t;  // one stopper at a time
      // The process stays held while it is being stopped. Raising the flag makes the readiness
      // waiter give up at its next check, even if the node still answers.
      if ((state_ == NodeState::starting || state_ == NodeState::running) && ours_runs()) {
        *stop_request_ = true;
        return move(NodeState::stopping);
      }
      // A node started outside this wallet is never stopped; an exited one is let go.
      let_go();
      return move(NodeState::stopped);
    case NodeEvent::stopped:
      if (state_ != NodeState::stopping || !process || process != process_) return t;  // a newer node is held now
      // Counted only for a completed stop, so a refresh can compare the number from its beginning
      // with the current one and discard what it read from the old node.
      ++stops_;
      let_go();
      return move(NodeState::stopped);
  }
  return t;
}

NodeControls node_controls(NodeState state, bool start_under_way) {
  switch (state) {
    case NodeState::starting:
      return {false, true, "Local node: starting..."};
    case NodeState::stopping:
      return {false, false, "Local node: stopping..."};
    case NodeState::running:
      return {false, true, "Local node: running (started by this wallet)"};
    case NodeState::outside:
      return {false, false, "Local node: connected (started outside this wallet)"};
    case NodeState::stopped:
      break;
  }
  // Only this state looks at start_under_way, which covers the time before the launch, when the
  // state has not yet left stopped.
  return {!start_under_way, false, "Local node: stopped"};
}

std::string node_starting_text(bool automatic) {
  return automatic ? "Node: starting automatically..." : "Node: starting...";
}

NodeProbe probe_node(const NodeEndpoint& node) {
  try {
    const Json status = probe_node_status(node);
    // Must come before the compatibility check, which would also return false here and turn an
    // unusable answer into incompatible, ending the readiness wait at once.
    if (!status.is_object()) return NodeProbe::no_answer;
    return node_is_compatible(status) ? NodeProbe::compatible : NodeProbe::incompatible;
  } catch (...) {
    return NodeProbe::no_answer;
  }
}

std::filesystem::path program_path(const AppPaths& paths, std::string_view name) {
  std::string file(name);
#if defined(_WIN32)
  file += ".exe";
#endif
  return paths.bin_dir / file;
}

ProcessOptions node_launch_options(const AppPaths& paths) {
  ProcessOptions options;
  options.arguments = {program_path(paths, "LumoraZazadodNode").string(),
                       "--config",
                       (paths.app_dir / "config.json").string(),
                       "--data-dir",
                       paths.data_dir.string(),
                       "--log-dir",
                       paths.logs_dir.string()};
  options.working_dir = paths.app_dir;
  return options;
}

NodeReadiness wait_for_node_ready(const std::shared_ptr<ChildProcess>& process, const std::atomic<bool>& stop_requested,
                                  const std::atomic<bool>& closing, const NodeEndpoint& node) {
  NodeReadiness result{NodeReadiness::Outcome::failed, std::string(NODE_NOT_READY)};
  for (int attempt = 1; attempt <= kReadyAttempts; ++attempt) {
    // Tested before the stop flag and the exit, so a closing window gets abandoned and no failure
    // text.
    if (closing) return {NodeReadiness::Outcome::abandoned, {}};
    // A stop asked for while it starts ends the start, even before the node
    // has gone: it will not be ready for this wallet.
    if (stop_requested || process->poll().has_value()) {
      result.failure = NODE_EXITED_EARLY;
      return result;
    }
    // Probed only after the process is seen alive, as another program on the same port could
    // otherwise answer for a node that has exited. No answer means try again; an incompatible
    // answer is final.
    const NodeProbe answer = probe_node(node);
    if (answer == NodeProbe::compatible) return {NodeReadiness::Outcome::ready, {}};
    if (answer == NodeProbe::incompatible) {
      result.failure = NODE_NOT_MAINNET;
      return result;
    }
    // No pause after the last attempt, since nothing would follow it but the failure.
    if (attempt < kReadyAttempts) std::this_thread::sleep_for(kReadyPause);
  }
  return result;
}

// Blocks while it waits: up to 5, 2 and 2 seconds for the three steps, plus the time of the
// shutdown request. Starting with terminate skips the request and the first wait.
void stop_node_process(const std::shared_ptr<ChildProcess>& process, const NodeEndpoint& node, NodeStopStart first) {
  try {
    if (first == NodeStopStart::shutdown_request) {
      try {
        request_node_shutdown(node);
      } catch (const std::exception&) {
        // SIGINT to its group (CTRL_BREAK_EVENT on Windows), else terminate.
        if (!process->signal_group(SIGINT)) process->terminate();
      }
      // A request that succeeds only means the node answered, so the exit itself is awaited before
      // any force is used.
      if (process->wait(kShutdownGrace)) return;
    }
    process->terminate();
    if (process->wait(kTerminateGrace)) return;
    process->kill();
    // Waits even after the kill, so that the ended process is collected; the result is ignored
    // because no stronger step remains.
    process->wait(kKillWait);
  } catch (...) {
    // Stopping is best effort; the state becomes stopped in every case.
  }
}

}  // namespace lumora::services
