#pragma once
// The supervision of the CPU miner, as a small state machine: one state, the
// events that move it, and one transition function. The window feeds it what
// happened and reads the state back; nothing else sets the state. Also what
// the supervision does away from the window: the node check, the command
// line, the output reader and the stop.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/dashboard_texts.h"
#include "wallet_gui/services/miner_queue.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/node_supervision.h"
#include "wallet_gui/services/process.h"

namespace lumora::services {

enum class MinerState {
  stopped,   // no miner
  starting,  // Start Mining passed its checks; the node is being checked
  running,   // the miner program runs
  stopping,  // the miner-stop worker is at work
};

enum class MinerEvent {
  start_asked,    // Start Mining passed its checks
  start_refused,  // the node check refused the start, or the window began closing
  launched,       // the miner program started: the event's process
  launch_failed,  // the miner program could not be started
  stop_asked,     // Stop Mining, or a node stop
  exited,         // an exit marker of the miner held (or of none) was read
};

inline constexpr MinerState kMinerStates[] = {MinerState::stopped, MinerState::starting, MinerState::running,
                                              MinerState::stopping};
inline constexpr MinerEvent kMinerEvents[] = {MinerEvent::start_asked,   MinerEvent::start_refused,
                                              MinerEvent::launched,      MinerEvent::launch_failed,
                                              MinerEvent::stop_asked,    MinerEvent::exited};
std::string_view name_of(MinerState state);
std::string_view name_of(MinerEvent event);

// What an event did: refused (nothing changed at all), or accepted, moving
// the state from `from` to `to` (which may be the same state).
struct MinerTransition {
  bool accepted = false;
  MinerState from = MinerState::stopped;
  MinerState to = MinerState::stopped;
  [[nodiscard]] bool changed() const { return accepted && from != to; }
};

class MinerSupervision {
 public:
  [[nodiscard]] MinerState state() const { return state_; }
  // The miner process this window started; null when none.
  [[nodiscard]] const std::shared_ptr<ChildProcess>& process() const { return process_; }
  // The miner is held and has not exited.
  [[nodiscard]] bool runs() const;

  // The one transition function.
  //
  //   start_asked    stopped -> starting
  //   start_refused  starting -> stopped
  //   launched       starting -> running, holding the event's process
  //   launch_failed  starting -> stopped
  //   stop_asked     running (still running) -> stopping;
  //                  stopped, starting or running (exited) -> stopped, no process held
  //   exited         running, stopping, stopped -> stopped, no process held;
  //                  starting stays starting (no miner of that start ran yet)
  //
  // Everything else is refused: one start and one stop at a time.
  MinerTransition handle(MinerEvent event, const std::shared_ptr<ChildProcess>& process = nullptr);

 private:
  MinerState state_ = MinerState::stopped;
  std::shared_ptr<ChildProcess> process_;
};

// The control-state rule of the mining buttons. A stopped miner may start
// with a wallet selected, the chain synchronised and the node this wallet
// started not on its way out.
struct MiningControls {
  bool start_enabled = false;
  bool stop_enabled = false;
};
MiningControls mining_controls(MinerState miner, bool wallet_selected, bool node_synced, NodeState node);

// The texts a started miner shows before its first line.
std::vector<DisplayText> miner_started_texts(long long threads);

// The difficulty rule the miner mines against, as the node's status names it.
inline constexpr std::string_view MINING_DIFFICULTY_RULE = "adaptive-window-v0.6";
// GET /status, bounded as a whole, must name that rule; RuntimeError "The
// node is not running the compatible adaptive difficulty software." (or the
// call's own failure) otherwise.
void check_node_for_mining(const NodeEndpoint& node);

// The miner program with its ten arguments (and "--node" when the node is
// not at NODE_URL), its output merged into one pipe.
ProcessOptions miner_launch_options(const AppPaths& paths, const std::filesystem::path& wallet, const std::string& pool_tag,
                                    long long threads, const std::string& node_url);

// Puts every output line of the miner on the queue, trimmed, then its exit
// marker. Runs on the reader thread until the output ends.
void read_miner_output(ChildProcess& process, MinerQueue& queue);
// Stops the miner's whole process tree, then puts its exit marker.
void stop_miner(ChildProcess& process, MinerQueue& queue);

}  // namespace lumora::services
