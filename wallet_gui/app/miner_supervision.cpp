// Starting the miner, the pump that turns its output into display texts, and
// stopping its whole process tree.

#include <QPushButton>
#include <cmath>
#include <thread>

#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/miner_lines.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/pool_tag.h"

namespace lumora::app {

namespace {

constexpr std::string_view kDifficultyAlgorithm = "adaptive-window-v0.6";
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

// The spin box's value as a whole number: fractions truncated, anything that
// is not a number counts as 1.
long long requested_threads(const QVariant& value) {
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok || !std::isfinite(number)) return 1;
  if (std::abs(number) > 1e15) return number < 0 ? -1 : static_cast<long long>(1e15);
  return static_cast<long long>(std::trunc(number));
}

// GET /status must name the difficulty rule this miner mines against; the
// whole call is bounded.
void check_node_for_mining(const std::string& node_url) {
  const Json status = services::probe_node_status(services::NodeEndpoint{node_url});
  const Json* algorithm = status.is_object() ? status.find("difficulty_algorithm") : nullptr;
  if (algorithm == nullptr || !algorithm->is_string() || algorithm->as_string() != kDifficultyAlgorithm) {
    throw RuntimeError("The node is not running the compatible adaptive difficulty software.");
  }
}

// Puts every output line of the miner on the queue, then its exit marker.
void read_miner_output(const std::shared_ptr<SupervisionWorker>& /*counted*/,
                       const std::shared_ptr<services::ChildProcess>& process,
                       const std::shared_ptr<MinerQueue>& queue) {
  try {
    while (auto line = process->read_line()) queue->put(trimmed(*line));
  } catch (...) {
    // A failed read ends the output like its end does.
  }
  std::optional<int> code;
  try {
    code = process->wait(kExitWait);
  } catch (...) {
    code = std::nullopt;
  }
  queue->put_exit_marker(exit_marker(process->pid(), code));
}

}  // namespace

void WalletApp::start_mining() {
  if (miner_state != MinerState::stopped || _miner_process_running()) return;
  if (!current_wallet) {
    return context_.prompter->warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  }
  if (!node_synced) {
    return context_.prompter->warning(
        this, QStringLiteral("Blockchain Still Syncing"),
        QStringLiteral("Wait until the wallet shows Chain synchronized before starting the miner."));
  }
  const long long threads = requested_threads(var("threads_var")->value());
  const int max = logical_processor_count(context_);
  if (threads < 1 || threads > max) {
    return context_.prompter->warning(this, QStringLiteral("CPU Processes"),
                                      QStringLiteral("Choose between 1 and %1.").arg(max));
  }
  const auto tag = services::normalize_pool_tag(var("pool_tag_var")->text().toStdString());
  if (!tag) {
    return context_.prompter->warning(
        this, QStringLiteral("Pool Tag"),
        QStringLiteral("Use up to 32 letters, numbers, spaces, periods, underscores, or hyphens."));
  }
  var("pool_tag_var")->set(*tag);
  try {
    services::save_pool_tag(context_.paths.miner_settings_path, *tag);
  } catch (const std::exception&) {
    return;  // an unwritable setting ends the start without a message
  }
  // Checked away from the UI thread; both mining buttons wait meanwhile.
  miner_state = MinerState::starting;
  _update_mining_buttons();
  std::optional<QString> refusal;
  bool open = false;
  try {
    open = _wait_for(QStringLiteral("Checking the local node\u2026"),
                     [url = context_.node_url] { check_node_for_mining(url); });
  } catch (const std::exception& e) {
    refusal = QString::fromUtf8(e.what());
  }
  if (miner_state != MinerState::starting) return;  // stopped meanwhile
  miner_state = MinerState::stopped;
  if (!open && !refusal) return;  // the window is closing
  if (refusal) {
    _update_mining_buttons();
    return context_.prompter->error(
        this, QStringLiteral("Node Offline / Old Version"),
        QStringLiteral("Start the node using the Start Node button or start_node.bat.\n\n") + *refusal);
  }

  const services::AppPaths& paths = context_.paths;
  services::ProcessOptions options;
  options.arguments = {_program_path("LumoraZazadodMiner").string(),
                       "--wallet",
                       std::filesystem::absolute(*current_wallet).string(),
                       "--pool-tag",
                       *tag,
                       "--threads",
                       std::to_string(threads),
                       "--report-every",
                       "2000",
                       "--log-dir",
                       paths.logs_dir.string()};
  // The miner finds the node on NODE_URL by itself; any other address is named.
  if (context_.node_url != services::NODE_URL) {
    options.arguments.insert(options.arguments.end(), {"--node", context_.node_url});
  }
  options.working_dir = paths.app_dir;
  options.capture_output = true;
  try {
    miner_process = services::ChildProcess::start(options);
  } catch (const std::exception& e) {
    _update_mining_buttons();
    return context_.prompter->error(this, QStringLiteral("Miner Failed"), QString::fromUtf8(e.what()));
  }
  miner_state = MinerState::running;

  const QString dash = QStringLiteral("\u2014");
  var("hashrate_var")->set(QStringLiteral("Hash rate: ") + dash);
  var("attempts_var")->set("Attempts this block: 0");
  var("elapsed_var")->set("Elapsed this block: 0.0s");
  var("session_blocks_var")->set("Blocks this session: 0");
  var("last_block_var")->set(QStringLiteral("Last block: ") + dash);
  var("miner_status_var")->set(QStringLiteral("GUI miner: mining with %1 CPU process(es)").arg(threads));
  start_mining_button->setEnabled(false);
  stop_mining_button->setEnabled(true);

  start_window_worker([counted = std::make_shared<SupervisionWorker>(), process = miner_process, queue = miner_queue] {
    read_miner_output(counted, process, queue);
  });
}

void WalletApp::stop_mining() {
  if (miner_state == MinerState::stopping) return;  // one stop worker at a time
  if (!_miner_process_running()) {
    miner_process = nullptr;
    miner_state = MinerState::stopped;
    var("miner_status_var")->set("GUI miner: stopped");
    _update_mining_buttons();
    return;
  }
  miner_state = MinerState::stopping;
  var("miner_status_var")->set("GUI miner: stopping...");
  _update_mining_buttons();
  start_window_worker([counted = std::make_shared<SupervisionWorker>(), process = miner_process, queue = miner_queue] {
    services::terminate_process_tree(*process);
    std::optional<int> code;
    try {
      code = process->poll();
    } catch (...) {
      code = std::nullopt;
    }
    queue->put_exit_marker(exit_marker(process->pid(), code));
  });
}

void WalletApp::_drain_miner_queue() {
  if (_closing) return;
  // However many lines are waiting, one tick changes each display text once:
  // the lines are folded into what handling them one by one would leave.
  try {
    const std::optional<long long> running =
        miner_process ? std::optional<long long>(miner_process->pid()) : std::nullopt;
    _apply_miner_lines(services::fold_miner_lines(miner_queue->take_all(), running));
  } catch (...) {
    // Lines that cannot be handled never stop the pump.
  }
  schedule(context_.timings.pump_ms, [this] { _drain_miner_queue(); });
}

void WalletApp::_apply_miner_lines(const services::MinerLinesEffect& effect) {
  if (effect.miner_ended) {
    miner_process = nullptr;
    // A start still checking the node keeps its state; no miner of it ran yet.
    if (miner_state != MinerState::starting) miner_state = MinerState::stopped;
  }
  const std::pair<const char*, const std::optional<std::string>&> texts[] = {
      {"miner_status_var", effect.status_text},     {"attempts_var", effect.attempts_text},
      {"hashrate_var", effect.hashrate_text},       {"elapsed_var", effect.elapsed_text},
      {"session_blocks_var", effect.session_text},  {"last_block_var", effect.last_block_text},
  };
  for (const auto& [name, text] : texts) {
    if (text) var(QString::fromUtf8(name))->set(*text);
  }
  if (effect.miner_ended) _update_mining_buttons();
  if (effect.request_refresh) refresh_async();
}

void WalletApp::open_logs() {
  with_error_box(QStringLiteral("Open Logs Failed"), [&] {
    std::filesystem::create_directories(context_.paths.logs_dir);
    context_.shell->open_folder(QString::fromStdString(context_.paths.logs_dir.string()));
  });
}

}  // namespace lumora::app
