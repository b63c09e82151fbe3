/*
 * Carries a miner process from launch to exit. check_node_for_mining and miner_launch_options
 * prepare the start, read_miner_output moves the child's lines into a MinerQueue until they end,
 * and stop_miner ends the process tree; the last two both finish by queueing an exit marker.
 * MinerSupervision is the state machine fed with these events, and mining_controls derives the
 * button flags from its state. The state changes only through handle, so it can lag behind the
 * process itself.
 */
#include "wallet_gui/services/miner_supervision.h"

#include "lumora/errors.h"
#include "wallet_gui/services/formatting.h"

namespace lumora::services {

namespace {

// Limits the wait for an exit code after the output has ended, since a child can close its output
// and keep running.
constexpr auto kExitWait = std::chrono::seconds(1);

std::string trimmed(std::string_view line) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!line.empty() && space(line.front())) line.remove_prefix(1);
  while (!line.empty() && space(line.back())) line.remove_suffix(1);
  return std::string(line);
}

// "__EXIT__:{pid}:{code}"; the code is a word while the process still runs.
std::string exit_marker(long long pid, std::optional<int> code) {
  return "__EXIT__:" + std::to_string(pid) + ":" + (code ? std::to_string(*code) : std::string("running"));
}

}  // namespace

std::string_view name_of(MinerState state) {
  switch (state) {
    case MinerState::stopped: return "stopped";
    case MinerState::starting: return "starting";
    case MinerState::running: return "running";
    case MinerState::stopping: return "stopping";
  }
  return "?";
}

std::string_view name_of(MinerEvent event) {
  switch (event) {
    case MinerEvent::start_asked: return "start_asked";
    case MinerEvent::start_refused: return "start_refused";
    case MinerEvent::launched: return "launched";
    case MinerEvent::launch_failed: return "launch_failed";
    case MinerEvent::stop_asked: return "stop_asked";
    case MinerEvent::exited: return "exited";
  }
  return "?";
}

// Asks the process itself, so a child that has died counts as not running even before its exited
// event is handled.
bool MinerSupervision::runs() const { return process_ && !process_->poll().has_value(); }

MinerTransition MinerSupervision::handle(MinerEvent event, const std::shared_ptr<ChildProcess>& process) {
  // Starts out as a refusal with both states equal to the current one; returning t without calling
  // move changes nothing.
  MinerTransition t{false, state_, state_};
  const auto move = [&](MinerState to) {
    t.accepted = true;
    t.to = state_ = to;
    return t;
  };
  switch (event) {
    case MinerEvent::start_asked:
      if (state_ != MinerState::stopped) return t;
      return move(MinerState::starting);
    case MinerEvent::start_refused:
    case MinerEvent::launch_failed:
      if (state_ != MinerState::starting) return t;
      return move(MinerState::stopped);
    case MinerEvent::launched:
      // A launch without a process is refused, so the running state is entered only with a process
      // to poll.
      if (state_ != MinerState::starting || !process) return t;
      process_ = process;
      return move(MinerState::running);
    case MinerEvent::stop_asked:
      if (state_ == MinerState::stopping) return t;  // one stop worker at a time
      if (state_ == MinerState::running && runs()) return move(MinerState::stopping);
      // Reached when the process has already ended, or when none was launched yet: there is
      // nothing to wait for, so the state goes straight to stopped. A launched event that comes
      // after this is refused.
      process_.reset();
      return move(MinerState::stopped);
    case MinerEvent::exited:
      process_.reset();
      // An exit reported while starting belongs to an earlier miner, because the new one has not
      // launched yet, so the pending start is kept.
      return move(state_ == MinerState::starting ? MinerState::starting : MinerState::stopped);
  }
  return t;
}

MiningControls mining_controls(MinerState miner, bool wallet_selected, bool node_synced, NodeState node) {
  switch (miner) {
    case MinerState::running:
      return {false, true};
    case MinerState::starting:
    case MinerState::stopping:
      // Both flags stay off until the pending start or stop settles, so no second request can
      // overlap it.
      return {false, false};
    case MinerState::stopped:
      break;
  }
  return {wallet_selected && node_synced && node != NodeState::stopping, false};
}

std::vector<DisplayText> miner_started_texts(long long threads) {
  // The dash stands for figures that no output line has given yet, while the counters begin at a
  // real zero.
  const std::string dash(EM_DASH);
  return {
      {"hashrate_var", "Hash rate: " + dash, {}},
      {"attempts_var", "Attempts this block: 0", {}},
      {"elapsed_var", "Elapsed this block: 0.0s", {}},
      {"session_blocks_var", "Blocks this session: 0", {}},
      {"last_block_var", "Last block: " + dash, {}},
      {"miner_status_var", "GUI miner: mining with " + std::to_string(threads) + " CPU process(es)", {}},
  };
}

void check_node_for_mining(const NodeEndpoint& node) {
  const Json status = probe_node_status(node);
  const Json* algorithm = status.is_object() ? status.find("difficulty_algorithm") : nullptr;
  // The order matters: as_string is reached only for a present string. A reply that is no object
  // or lacks the field fails in the same way as a different rule.
  if (algorithm == nullptr || !algorithm->is_string() || algorithm->as_string() != MINING_DIFFICULTY_RULE) {
    throw RuntimeError("The node is not running the compatible adaptive difficulty software.");
  }
}

ProcessOptions miner_launch_options(const AppPaths& paths, const std::filesystem::path& wallet, const std::string& pool_tag,
                                    long long threads, const std::string& node_url) {
  ProcessOptions options;
  // The wallet path is made absolute here because the child starts in app_dir, where a relative
  // path would point somewhere else.
  options.arguments = {program_path(paths, "LumoraZazadodMiner").string(),
                       "--wallet",
                       std::filesystem::absolute(wallet).string(),
                       "--pool-tag",
                       pool_tag,
                       "--threads",
                       std::to_string(threads),
                       "--report-every",
                       "2000",
                       "--log-dir",
                       paths.logs_dir.string()};
  // The miner finds the node on NODE_URL by itself; any other address is named.
  if (node_url != NODE_URL) options.arguments.insert(options.arguments.end(), {"--node", node_url});
  options.working_dir = paths.app_dir;
  // read_miner_output depends on this, as it reads the child's lines through read_line.
  options.capture_output = true;
  return options;
}

void read_miner_output(ChildProcess& process, MinerQueue& queue) {
  try {
    while (auto line = process.read_line()) queue.put(trimmed(*line));
  } catch (...) {
    // A failed read ends the output like its end does.
  }
  std::optional<int> code;
  try {
    code = process.wait(kExitWait);
  } catch (...) {
    code = std::nullopt;
  }
  // Reached after a failed read or wait as well, so the pump still gets its marker; without a code
  // it says "running".
  queue.put_exit_marker(exit_marker(process.pid(), code));
}

void stop_miner(ChildProcess& process, MinerQueue& queue) {
  // The tree is ended before poll asks for the code. The reader queues its own marker when the
  // output ends, so one stop can give two markers with the same pid.
  terminate_process_tree(process);
  std::optional<int> code;
  try {
    code = process.poll();
  } catch (...) {
    code = std::nullopt;
  }
  queue.put_exit_marker(exit_marker(process.pid(), code));
}

}  // namespace lumora::services
