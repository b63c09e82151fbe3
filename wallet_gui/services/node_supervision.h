#pragma once
// The supervision of the local node, as a small state machine: one state, the
// events that move it, and one transition function. The window feeds it what
// happened and reads the state back; nothing else sets the state. Also what
// the supervision does away from the window: the probe, the readiness wait,
// the command line and the stop escalation.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/process.h"

namespace lumora::services {

enum class NodeState {
  stopped,   // no node of this wallet's runs (an exited one may still be held)
  starting,  // launched; the readiness waiter has not reported yet
  running,   // started by this wallet and ready
  stopping,  // the node stopper is at work
  outside,   // a compatible node that this wallet did not start answers
};

enum class NodeEvent {
  answered,       // a compatible node answered: the start's probe, or a refresh
  silent,         // none answered (or a program that is not a compatible node)
  launched,       // this wallet started the node program: the event's process
  launch_failed,  // the node program could not be started
  ready,          // the readiness waiter found the event's process answering
  start_failed,   // the waiter gave up on the event's process
  stop_asked,     // Stop Node
  stopped,        // the node stopper is done with the event's process
};

inline constexpr NodeState kNodeStates[] = {NodeState::stopped, NodeState::starting, NodeState::running,
                                            NodeState::stopping, NodeState::outside};
inline constexpr NodeEvent kNodeEvents[] = {NodeEvent::answered,     NodeEvent::silent,   NodeEvent::launched,
                                            NodeEvent::launch_failed, NodeEvent::ready,   NodeEvent::start_failed,
                                            NodeEvent::stop_asked,   NodeEvent::stopped};
std::string_view name_of(NodeState state);
std::string_view name_of(NodeEvent event);

// What an event did: refused (nothing changed at all), or accepted, moving
// the state from `from` to `to` (which may be the same state).
struct NodeTransition {
  bool accepted = false;
  NodeState from = NodeState::stopped;
  NodeState to = NodeState::stopped;
  [[nodiscard]] bool changed() const { return accepted && from != to; }
};

class NodeSupervision {
 public:
  [[nodiscard]] NodeState state() const { return state_; }
  // The node process this wallet started (an exited one stays until the next
  // start or stop replaces it); null when it holds none.
  [[nodiscard]] const std::shared_ptr<ChildProcess>& process() const { return process_; }
  // True while the process held was started by this wallet: always, when one is held.
  [[nodiscard]] bool started_by_this_wallet() const { return process_ != nullptr; }
  // The node this wallet started is held and has not exited.
  [[nodiscard]] bool ours_runs() const;
  // How many stops have completed: a refresh that began before the latest
  // read a node that is gone.
  [[nodiscard]] std::uint64_t stops() const { return stops_; }
  // Raised by Stop Node for the readiness waiter of the start under way.
  [[nodiscard]] std::shared_ptr<const std::atomic<bool>> stop_request() const { return stop_request_; }

  // The one transition function. `process` names the process a launch or a
  // report is about; a report about a process that is not the one awaited or
  // held is refused.
  //
  //   answered       stopped, outside, running (exited) -> outside
  //   silent         stopped, outside, running (exited) -> stopped
  //   launched       stopped, outside, running (exited) -> starting
  //   launch_failed  stopped, outside, running (exited) -> stopped, no process held
  //   ready          the awaited process: starting -> running; else unchanged
  //   start_failed   the awaited process: starting -> stopped, no process held; else unchanged
  //   stop_asked     starting, running (both still running) -> stopping;
  //                  stopped, outside, starting or running (exited) -> stopped, no process held
  //   stopped        the held process: stopping -> stopped, no process held
  //
  // Everything else is refused: in particular nothing moves a start or a stop
  // under way but its own waiter or stopper, and a node this wallet runs is
  // not replaced by what a refresh sees.
  NodeTransition handle(NodeEvent event, const std::shared_ptr<ChildProcess>& process = nullptr);

 private:
  // The state as it stands for an event: a running node that has exited
  // counts as none.
  [[nodiscard]] bool idle() const;
  void let_go();

  NodeState state_ = NodeState::stopped;
  std::shared_ptr<ChildProcess> process_;
  std::shared_ptr<ChildProcess> awaited_;  // launched, its waiter has not reported
  std::shared_ptr<std::atomic<bool>> stop_request_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t stops_ = 0;
};

// The control-state rule: the node buttons and the detail text for a state.
// While Start Node checks for a node, it stays disabled.
struct NodeControls {
  bool start_enabled = false;
  bool stop_enabled = false;
  std::string detail;
};
NodeControls node_controls(NodeState state, bool start_under_way);

// The header's text while a start is under way.
std::string node_starting_text(bool automatic);
// The detail text while an incompatible program answers on the node's port.
inline constexpr std::string_view INCOMPATIBLE_PROGRAM_DETAIL =
    "Local node: an incompatible program answers on the node's port";

// One GET /status, bounded as a whole: a compatible node, another JSON
// object, or no usable answer.
enum class NodeProbe { compatible, incompatible, no_answer };
NodeProbe probe_node(const NodeEndpoint& node);

// The node program with its six arguments, started in the application folder.
ProcessOptions node_launch_options(const AppPaths& paths);
// A program of this build in the programs' folder (".exe" on Windows).
std::filesystem::path program_path(const AppPaths& paths, std::string_view name);

// Polls a launched node until it answers: at most 40 status calls, 0.2 s
// apart after a failed one. Abandoned once `closing` is raised (the result
// would reach no one); failed with the reason otherwise.
struct NodeReadiness {
  enum class Outcome { ready, failed, abandoned };
  Outcome outcome = Outcome::failed;
  std::string failure;  // why a start failed
};
NodeReadiness wait_for_node_ready(const std::shared_ptr<ChildProcess>& process, const std::atomic<bool>& stop_requested,
                                  const std::atomic<bool>& closing, const NodeEndpoint& node);
inline constexpr std::string_view NODE_EXITED_EARLY =
    "The node process exited before it became ready. Check logs\\node.log.";
inline constexpr std::string_view NODE_NOT_MAINNET =
    "A node answered on port 22444, but it is not the Lumora mainnet node.";
inline constexpr std::string_view NODE_NOT_READY = "The node did not become ready in time. Check logs\\node.log.";

// How the one node-stop escalation begins: with the node's own shutdown
// request (then SIGINT to its group), or at once with terminate. Either way it
// goes on to terminate and kill, and waits for the process, so none is left
// unreaped. Never fails.
enum class NodeStopStart { shutdown_request, terminate };
void stop_node_process(const std::shared_ptr<ChildProcess>& process, const NodeEndpoint& node, NodeStopStart first);

}  // namespace lumora::services
