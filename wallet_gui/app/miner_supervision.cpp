// Starting the miner, the pump that turns its output into display texts, and
// stopping its whole process tree. The miner's state is the supervision
// service's: these actions feed it what happened and show what it says.

#include <cmath>

#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/miner_lines.h"
#include "wallet_gui/services/miner_supervision.h"
#include "wallet_gui/services/pool_tag.h"

namespace lumora::app {

namespace {

using services::MinerEvent;
using services::MinerState;

// The spin box's value as a whole number: fractions truncated, anything that
// is not a number counts as 1.
long long requested_threads(const QVariant& value) {
  bool ok = false;
  const double number = value.toDouble(&ok);
  if (!ok || !std::isfinite(number)) return 1;
  if (std::abs(number) > 1e15) return number < 0 ? -1 : static_cast<long long>(1e15);
  return static_cast<long long>(std::trunc(number));
}

}  // namespace

void WalletApp::start_mining() {
  if (miner_.state() != MinerState::stopped) return;
  if (!current_wallet_) {
    return _prompter().warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  }
  if (!node_synced_) {
    return _prompter().warning(this, QStringLiteral("Blockchain Still Syncing"),
                               QStringLiteral("Wait until the wallet shows Chain synchronized before starting the miner."));
  }
  const long long threads = requested_threads(values_["threads_var"].value());
  const int max = logical_processor_count(context_);
  if (threads < 1 || threads > max) {
    return _prompter().warning(this, QStringLiteral("CPU Processes"), QStringLiteral("Choose between 1 and %1.").arg(max));
  }
  const auto tag = services::normalize_pool_tag(values_["pool_tag_var"].text().toStdString());
  if (!tag) {
    return _prompter().warning(this, QStringLiteral("Pool Tag"),
                               QStringLiteral("Use up to 32 letters, numbers, spaces, periods, underscores, or hyphens."));
  }
  values_["pool_tag_var"].set(*tag);
  try {
    services::save_pool_tag(context_.paths.miner_settings_path, *tag);
  } catch (const std::exception&) {
    return;  // an unwritable setting ends the start without a message
  }
  // Checked away from the UI thread; both mining buttons wait meanwhile.
  miner_.handle(MinerEvent::start_asked);
  _update_mining_buttons();
  std::optional<QString> refusal;
  bool open = false;
  try {
    open = _wait_for(kCheckingNode,
                     [node = services::NodeEndpoint{context_.node_url}] { services::check_node_for_mining(node); });
  } catch (const std::exception& e) {
    refusal = QString::fromUtf8(e.what());
  }
  if (miner_.state() != MinerState::starting) return;  // stopped meanwhile
  if (!open || refusal) {
    miner_.handle(MinerEvent::start_refused);
    if (!refusal) return;  // the window is closing
    _update_mining_buttons();
    return _prompter().error(this, QStringLiteral("Node Offline / Old Version"),
                             QStringLiteral("Start the node using the Start Node button or start_node.bat.\n\n") + *refusal);
  }

  std::shared_ptr<services::ChildProcess> process;
  try {
    process = services::ChildProcess::start(
        services::miner_launch_options(context_.paths, *current_wallet_, *tag, threads, context_.node_url));
  } catch (const std::exception& e) {
    miner_.handle(MinerEvent::launch_failed);
    _update_mining_buttons();
    return _prompter().error(this, QStringLiteral("Miner Failed"), QString::fromUtf8(e.what()));
  }
  miner_.handle(MinerEvent::launched, process);
  // A new session: its own rates and blocks on the chart.
  hashrate_history_.clear();
  _show_hashrate();
  values_.set(services::miner_started_texts(threads));
  _update_mining_buttons();

  _start_worker(WorkerKind::miner_reader,
                [process, queue = miner_queue_] { services::read_miner_output(*process, *queue); });
}

void WalletApp::stop_mining() {
  const std::shared_ptr<services::ChildProcess> process = miner_.process();
  const services::MinerTransition t = miner_.handle(MinerEvent::stop_asked);
  if (!t.accepted) return;  // one stop worker at a time
  values_["miner_status_var"].set(t.to == MinerState::stopping ? "GUI miner: stopping..." : "GUI miner: stopped");
  _update_mining_buttons();
  if (t.to != MinerState::stopping) return;
  _start_worker(WorkerKind::miner_stopper, [process, queue = miner_queue_] { services::stop_miner(*process, *queue); });
}

void WalletApp::_drain_miner_queue() {
  if (closing_) return;
  // However many lines are waiting, one tick changes each display text once:
  // the lines are folded into what handling them one by one would leave.
  try {
    const std::optional<long long> running =
        miner_.process() ? std::optional<long long>(miner_.process()->pid()) : std::nullopt;
    _apply_miner_lines(services::fold_miner_lines(miner_queue_->take_all(), running));
  } catch (...) {
    // Lines that cannot be handled never stop the pump.
  }
  _schedule(context_.timings.pump_ms, [this] { _drain_miner_queue(); });
}

void WalletApp::_apply_miner_lines(const services::MinerLinesEffect& effect) {
  if (effect.miner_ended) miner_.handle(MinerEvent::exited);
  const std::pair<const char*, const std::optional<std::string>&> texts[] = {
      {"miner_status_var", effect.status_text},    {"attempts_var", effect.attempts_text},
      {"hashrate_var", effect.hashrate_text},      {"elapsed_var", effect.elapsed_text},
      {"session_blocks_var", effect.session_text}, {"last_block_var", effect.last_block_text},
  };
  for (const auto& [name, text] : texts) {
    if (text) values_[name].set(*text);
  }
  if (!effect.hashrates.empty() || !effect.accepted_heights.empty()) {
    const double now = _seconds();
    for (const double rate : effect.hashrates) hashrate_history_.add_rate(now, rate);
    for (const std::int64_t height : effect.accepted_heights) hashrate_history_.add_block(now, height);
    _show_hashrate();
  }
  if (effect.miner_ended) _update_mining_buttons();
  if (effect.request_refresh) refresh_async();
}

void WalletApp::open_logs() {
  _with_error_box(QStringLiteral("Open Logs Failed"), [&] {
    std::filesystem::create_directories(context_.paths.logs_dir);
    context_.shell->open_folder(QString::fromStdString(context_.paths.logs_dir.string()));
  });
}

}  // namespace lumora::app
