// Starting, watching and stopping the local node.

#include <QPushButton>
#include <csignal>
#include <thread>

#include "lumora/rpc.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/node_rpc.h"

namespace lumora::app {

namespace {

const char* const kNodeFailed = "Node Failed";
const char* const kOldNodeTitle = "Old Node Still Running";
const char* const kOldNodeText =
    "An older or incompatible Lumora node is still running on port 22444. Close it (or end LumoraZazadodNode.exe in "
    "Task Manager), then click Start Node again.";
const char* const kExitedEarly = "The node process exited before it became ready. Check logs\\node.log.";
const char* const kNotMainnet = "A node answered on port 22444, but it is not the Lumora mainnet node.";
const char* const kNotReady = "The node did not become ready in time. Check logs\\node.log.";

constexpr int kReadyAttempts = 40;
constexpr auto kReadyPause = std::chrono::milliseconds(200);
constexpr auto kShutdownGrace = std::chrono::seconds(5);
constexpr auto kTerminateGrace = std::chrono::seconds(2);
constexpr auto kKillWait = std::chrono::seconds(2);

std::atomic<int> g_supervision_workers{0};

enum class NodeAnswer { compatible, incompatible, no_answer };

// One GET /status, bounded as a whole (it also runs on the UI thread): a
// compatible node, another JSON object, or no usable answer.
NodeAnswer ask_node(const std::string& node_url) {
  try {
    const Json status = services::probe_node_status(services::NodeEndpoint{node_url});
    if (!status.is_object()) return NodeAnswer::no_answer;
    return services::node_is_compatible(status) ? NodeAnswer::compatible : NodeAnswer::incompatible;
  } catch (...) {
    return NodeAnswer::no_answer;
  }
}

// Polls the node the window just launched until it answers; reports to the UI
// thread about that very process, or nothing once the window is closing.
void wait_for_node(const std::shared_ptr<SupervisionWorker>& /*counted*/, const std::shared_ptr<SupervisionState>& state,
                   const std::shared_ptr<services::ChildProcess>& process,
                   const std::shared_ptr<std::atomic<bool>>& stop_requested, const std::string& node_url,
                   const std::shared_ptr<UiPoster>& post, WalletApp* self) {
  QString error = QString::fromUtf8(kNotReady);
  for (int attempt = 1; attempt <= kReadyAttempts; ++attempt) {
    if (state->closing) return;
    // A stop asked for while it starts ends the start, even before the node
    // has gone: it will not be ready for this wallet.
    if (*stop_requested || process->poll().has_value()) {
      error = QString::fromUtf8(kExitedEarly);
      break;
    }
    const NodeAnswer answer = ask_node(node_url);
    if (answer == NodeAnswer::compatible) {
      post->post([self, process] { self->_node_started_ok(process); });
      return;
    }
    if (answer == NodeAnswer::incompatible) {
      error = QString::fromUtf8(kNotMainnet);
      break;
    }
    if (attempt < kReadyAttempts) std::this_thread::sleep_for(kReadyPause);
  }
  post->post([self, process, error] { self->_node_start_failed(process, error); });
}

}  // namespace

void stop_node_process(const std::shared_ptr<services::ChildProcess>& process, const std::string& node_url,
                       NodeStopStart first) {
  try {
    if (first == NodeStopStart::shutdown_request) {
      try {
        services::request_node_shutdown(services::NodeEndpoint{node_url});
      } catch (const std::exception&) {
        // SIGINT to its group (CTRL_BREAK_EVENT on Windows), else terminate.
        if (!process->signal_group(SIGINT)) process->terminate();
      }
      if (process->wait(kShutdownGrace)) return;
    }
    process->terminate();
    if (process->wait(kTerminateGrace)) return;
    process->kill();
    process->wait(kKillWait);
  } catch (...) {
    // Stopping is best effort; the state becomes offline in every case.
  }
}

SupervisionWorker::SupervisionWorker() { ++g_supervision_workers; }
SupervisionWorker::~SupervisionWorker() { --g_supervision_workers; }
int running_supervision_workers() { return g_supervision_workers.load(); }

std::filesystem::path WalletApp::_program_path(std::string_view name) const {
  std::string file(name);
#if defined(_WIN32)
  file += ".exe";
#endif
  return context_.paths.bin_dir / file;
}

void WalletApp::_set_node_process(std::shared_ptr<services::ChildProcess> process, NodeState state) {
  node_process = std::move(process);
  node_state = state;
}

void WalletApp::start_node(bool automatic) {
  if (node_state == NodeState::starting || node_state == NodeState::stopping || node_probe_pending_) return;
  if (_node_process_running()) return;
  if (automatic && _waits_active > 0) {
    // Not in the middle of another action's wait: a little later instead.
    schedule(100, [this] { start_node(true); });
    return;
  }

  // Probe: a compatible node answering already is used as it is.
  NodeAnswer answer = NodeAnswer::no_answer;
  node_probe_pending_ = true;
  bool open = false;
  try {
    open = _wait_for(QStringLiteral("Checking the local node\u2026"),
                     [&answer, url = context_.node_url] { answer = ask_node(url); });
  } catch (const std::exception&) {
    answer = NodeAnswer::no_answer;  // no worker could be started: as if no node answered
    open = !_closing;
  }
  node_probe_pending_ = false;
  if (!open || node_state == NodeState::starting || node_state == NodeState::stopping) return;
  switch (answer) {
    case NodeAnswer::compatible:
      node_state = NodeState::outside;
      var("node_var")->set("Node: connected");
      _update_node_buttons(true);
      refresh_async();
      return;
    case NodeAnswer::incompatible:
      _update_node_buttons(false);
      context_.prompter->error(this, QString::fromUtf8(kOldNodeTitle), QString::fromUtf8(kOldNodeText));
      return;
    case NodeAnswer::no_answer:
      break;
  }

  const services::AppPaths& paths = context_.paths;
  services::ProcessOptions options;
  options.arguments = {_program_path("LumoraZazadodNode").string(),
                       "--config",
                       (paths.app_dir / "config.json").string(),
                       "--data-dir",
                       paths.data_dir.string(),
                       "--log-dir",
                       paths.logs_dir.string()};
  options.working_dir = paths.app_dir;
  std::shared_ptr<services::ChildProcess> process;
  try {
    process = services::ChildProcess::start(options);
  } catch (const std::exception& e) {
    _set_node_process(nullptr, NodeState::stopped);
    node_started_by_gui = false;
    _update_node_buttons(false);
    context_.prompter->error(this, QString::fromUtf8(kNodeFailed), QString::fromUtf8(e.what()));
    return;
  }
  _set_node_process(process, NodeState::starting);
  node_started_by_gui = true;
  node_awaited_ = process;
  node_stop_requested_ = std::make_shared<std::atomic<bool>>(false);
  var("node_var")->set(automatic ? "Node: starting automatically..." : "Node: starting...");
  _update_node_buttons(false);

  start_window_worker([counted = std::make_shared<SupervisionWorker>(), state = supervision_, process,
                       stop = node_stop_requested_, node_url = context_.node_url, post = poster_, self = this] {
    wait_for_node(counted, state, process, stop, node_url, post, self);
  });
}

void WalletApp::_node_started_ok(const std::shared_ptr<services::ChildProcess>& process) {
  if (process != node_awaited_) return;  // a waiter of an earlier start
  node_awaited_.reset();
  if (_closing || process != node_process || node_state != NodeState::starting) return;
  node_state = NodeState::running;
  var("node_var")->set("Node: connected");
  _update_node_buttons(true);
  refresh_async();
}

void WalletApp::_node_start_failed(const std::shared_ptr<services::ChildProcess>& process, const QString& error) {
  if (process != node_awaited_) return;  // a waiter of an earlier start
  node_awaited_.reset();
  if (_closing) return;
  if (process == node_process && node_state == NodeState::starting) {
    // Ended, and reaped, away from the UI thread.
    start_window_worker([counted = std::make_shared<SupervisionWorker>(), process, node_url = context_.node_url] {
      if (!process->poll().has_value()) stop_node_process(process, node_url, NodeStopStart::terminate);
    });
    _set_node_process(nullptr, NodeState::stopped);
    node_started_by_gui = false;
    var("node_var")->set("Node: offline");
    _update_node_buttons(false);
  }
  // A start that a stop cut short is reported too; the stop finishes it.
  context_.prompter->error(this, QString::fromUtf8(kNodeFailed), error);
}

void WalletApp::stop_node() {
  if (node_state == NodeState::stopping) return;  // one stopper at a time
  const bool ours = node_state == NodeState::starting || node_state == NodeState::running;
  if (!ours || !_node_process_running() || !node_started_by_gui) {
    // A node started outside this wallet is never stopped.
    _set_node_process(nullptr, NodeState::stopped);
    node_started_by_gui = false;
    _update_node_buttons(false);
    return;
  }
  if (_miner_process_running()) stop_mining();
  *node_stop_requested_ = true;
  node_state = NodeState::stopping;
  var("node_var")->set("Node: stopping...");
  _update_node_buttons(false);

  start_window_worker([counted = std::make_shared<SupervisionWorker>(), process = node_process, node_url = context_.node_url,
               post = poster_, self = this] {
    stop_node_process(process, node_url, NodeStopStart::shutdown_request);
    post->post([self, process] { self->_node_stopped_ok(process); });
  });
}

void WalletApp::_node_stopped_ok(const std::shared_ptr<services::ChildProcess>& process) {
  if (process != node_process) return;  // a newer node is the window's now
  ++_node_generation;  // a refresh under way may have read the node before it stopped
  _set_node_process(nullptr, NodeState::stopped);
  node_started_by_gui = false;
  if (_closing) return;
  var("node_var")->set("Node: offline");
  node_synced = false;
  var("sync_progress_var")->set(QVariant(0.0));
  var("sync_progress_text_var")->set("Sync progress: local node offline");
  _update_node_buttons(false);
  _update_mining_buttons();
  refresh_async();
}

}  // namespace lumora::app
