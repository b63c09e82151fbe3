// Construction, timers, the control-state rules and the hand-over of
// background results to the UI thread.

#include "wallet_gui/app/wallet_app.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <openssl/crypto.h>

#include <condition_variable>
#include <thread>

#include "lumora/network.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/services/files.h"

namespace lumora::app {

void UiPoster::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (target_ == nullptr) return;
  // A queued call to an object that is deleted before it runs is discarded by
  // Qt, and detach() runs on the UI thread under this lock, so a post either
  // lands before the window goes or not at all.
  QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
}

void UiPoster::detach() {
  std::lock_guard lock(mutex_);
  target_ = nullptr;
}

namespace {

std::mutex g_workers_mutex;
std::condition_variable g_workers_ended;
int g_window_workers = 0;

// How long a wait goes before its dialog shows, so quick ones do not flash.
constexpr int kWaitDialogDelayMs = 150;

// The small window of a wait: its text and a busy bar; it cannot be closed
// or cancelled half-way, and goes when the work is done.
class WaitDialog : public QDialog {
 public:
  WaitDialog(QWidget* parent, const QString& text) : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("wait_dialog");
    setWindowTitle(QStringLiteral("Please wait"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    auto* label = new QLabel(text, this);
    label->setObjectName("wait_text");
    layout->addWidget(label);
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 0);  // busy, no figure
    bar->setTextVisible(false);
    bar->setMinimumWidth(260);
    layout->addWidget(bar);
    setFixedSize(sizeHint());
  }
  void reject() override {}  // Esc does not end a wait

 protected:
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

}  // namespace

void start_window_worker(std::function<void()> body) {
  const auto ended = [] {
    std::lock_guard lock(g_workers_mutex);
    if (--g_window_workers == 0) g_workers_ended.notify_all();
  };
  {
    std::lock_guard lock(g_workers_mutex);
    ++g_window_workers;
  }
  try {
    std::thread([body = std::move(body), ended]() mutable {
      try {
        body();
      } catch (...) {
        // A worker reports through the window or not at all.
      }
      body = nullptr;  // what it held goes now, before the count drops
      OPENSSL_thread_stop();
      ended();
    }).detach();
  } catch (...) {
    ended();
    throw;
  }
}

int running_window_workers() {
  std::lock_guard lock(g_workers_mutex);
  return g_window_workers;
}

bool wait_for_window_workers(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_workers_mutex);
  return g_workers_ended.wait_for(lock, limit, [] { return g_window_workers == 0; });
}

int logical_processor_count(const AppContext& context) {
  if (context.logical_processors > 0) return context.logical_processors;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

WalletApp::WalletApp(AppContext context)
    : context_(std::move(context)), poster_(std::make_shared<UiPoster>(this)) {
  // 1. Title, size, background; the close request reaches on_close.
  setObjectName("wallet_app");
  setWindowTitle(QStringLiteral("Lumora Zazadod Wallet v%1").arg(QString::fromUtf8(services::APP_VERSION.data(),
                                                                                     services::APP_VERSION.size())));
  resize(1280, 820);
  setMinimumSize(1050, 680);
  setStyleSheet(style::style_sheet());

  // 2. The window icon, on Windows only.
#if defined(Q_OS_WIN)
  try {
    const auto icon_path = services::bundled_resource(context_.paths, "assets/lumora_protocol_mark.ico");
    if (std::filesystem::exists(icon_path)) {
      const QIcon icon(QString::fromStdWString(icon_path.wstring()));
      setWindowIcon(icon);
      QApplication::setWindowIcon(icon);
    }
  } catch (...) {
    // A missing or unreadable icon leaves the toolkit's own.
  }
#endif

  // 3. Fields and display values.
  update_download_url = QString::fromUtf8(services::DOWNLOAD_PAGE_URL.data(), services::DOWNLOAD_PAGE_URL.size());
  _init_display_values();
  // A damaged settings file gives the defaults; it is kept until the next save.
  window_settings_ = services::load_window_settings(services::window_settings_path(context_.paths));

  // 4. The layout.
  _build_ui();

  // 5. The wallet list, without a refresh. Temporary files that a write killed
  // part-way left in the wallets folder go first; only this instance writes
  // there, and it has not started writing yet.
  services::remove_stale_wallet_temporaries(context_.paths.wallets_dir);
  services::remove_temporaries_of_noted_copies(services::copy_journal_path(context_.paths));
  reload_wallets();

  // 6. One-shot timers.
  const Timings& t = context_.timings;
  schedule(t.pump_ms, [this] { _drain_miner_queue(); });
  schedule(t.auto_node_start_ms, [this] { start_node(true); });
  if (wallet_map.empty()) schedule(t.first_run_ms, [this] { first_run_prompt(); });
  schedule(t.first_refresh_ms, [this] { refresh_async(); });
  schedule(t.update_check_ms, [this] { check_for_updates_async(); });
}

WalletApp::~WalletApp() { poster_->detach(); }

DisplayValue* WalletApp::add_var(const char* name, QVariant initial) {
  auto* value = new DisplayValue(QString::fromUtf8(name), std::move(initial), this);
  vars_.insert(value->objectName(), value);
  return value;
}

DisplayValue* WalletApp::var(const QString& name) const { return vars_.value(name, nullptr); }

void WalletApp::_init_display_values() {
  const QString dash = QStringLiteral("\u2014");
  const auto with_dash = [&](const char* prefix) { return QString::fromUtf8(prefix) + dash; };
  add_var("wallet_var", QString());
  add_var("receive_choice_var", QString());
  add_var("address_var", dash);
  add_var("mining_address_var", with_dash("Reward address: "));
  add_var("balance_var", QStringLiteral("0.00000000 LUMA"));
  add_var("wallet_mined_var", with_dash("Blocks mined by wallet: "));
  add_var("wallet_rewards_var", with_dash("Mining rewards earned: "));
  add_var("node_var", QStringLiteral("Node: checking..."));
  add_var("node_detail_var", QStringLiteral("Local node: checking..."));
  add_var("height_var", with_dash("Height: "));
  add_var("difficulty_var", with_dash("Current difficulty: "));
  add_var("next_difficulty_var", with_dash("Next difficulty: "));
  add_var("needed_difficulty_var", with_dash("Estimated needed: "));
  add_var("difficulty_status_var", with_dash("Difficulty status: "));
  add_var("target_time_var", with_dash("Target block time: "));
  add_var("avg_time_var", with_dash("Average last 20: "));
  add_var("active_avg_var", with_dash("Adjustment average: "));
  add_var("last_time_var", with_dash("Last block time: "));
  add_var("network_rate_var", with_dash("Estimated network rate: "));
  add_var("expected_attempts_var", with_dash("Expected next attempts: "));
  add_var("ramp_limit_var", with_dash("Max increase this block: "));
  add_var("mempool_var", QStringLiteral("Network mempool: -"));
  add_var("sync_status_var", with_dash("Sync: "));
  add_var("network_height_var", with_dash("Network height: "));
  add_var("peer_count_var", with_dash("Peers: "));
  add_var("primary_peer_var", with_dash("Seed: "));
  add_var("network_id_var", QStringLiteral("Network: ") + QString::fromUtf8(NETWORK_NAME.data(), NETWORK_NAME.size()));
  add_var("version_var",
          QStringLiteral("App version: ") + QString::fromUtf8(services::APP_VERSION.data(), services::APP_VERSION.size()));
  add_var("update_var", QStringLiteral("Update: checking..."));
  add_var("block_reward_var", with_dash("Block reward: "));
  add_var("circulating_supply_var", with_dash("Circulating supply: "));
  add_var("max_supply_var", with_dash("Maximum supply: "));
  add_var("halving_var", with_dash("Next halving: "));
  add_var("wallet_pending_var", QStringLiteral("Wallet pending: 0"));
  add_var("funds_status_var", QStringLiteral("Spendable: %1 | Immature mining rewards: %1").arg(dash));
  add_var("sync_progress_var", QVariant(0.0));
  add_var("sync_progress_text_var", QStringLiteral("Sync progress: waiting for local node..."));
  add_var("miner_status_var", QStringLiteral("GUI miner: stopped"));
  add_var("hashrate_var", with_dash("Hash rate: "));
  add_var("attempts_var", with_dash("Attempts this block: "));
  add_var("elapsed_var", with_dash("Elapsed this block: "));
  add_var("session_blocks_var", QStringLiteral("Blocks this session: 0"));
  add_var("last_block_var", with_dash("Last block: "));
  add_var("threads_var", QVariant(logical_processor_count(context_) <= 1 ? 1 : 2));
  add_var("pool_tag_var", QString::fromStdString(services::load_pool_tag(context_.paths.miner_settings_path)));
  add_var("to_var", QString());
  add_var("amount_var", QString());
}

void WalletApp::schedule(int delay_ms, std::function<void()> fn) {
  if (delay_ms < 0) return;
  QTimer::singleShot(delay_ms, this, std::move(fn));
}

bool WalletApp::_wait_for(const QString& text, std::function<void()> work) {
  struct Outcome {
    std::exception_ptr failure;
    std::atomic<bool> done{false};
  };
  auto outcome = std::make_shared<Outcome>();
  QEventLoop loop;
  // work may refer to the caller's stack: nothing here returns before the
  // worker has finished with it. The worker posts the loop's end first and
  // says it is done last, so the loop is alive for that post.
  start_window_worker([outcome, work = std::move(work), target = &loop] {
    try {
      work();
    } catch (...) {
      outcome->failure = std::current_exception();
    }
    QMetaObject::invokeMethod(target, &QEventLoop::quit, Qt::QueuedConnection);
    outcome->done = true;
  });

  ++_waits_active;
  QPointer<QDialog> dialog;
  QTimer show_later;
  show_later.setSingleShot(true);
  if (!text.isEmpty()) {
    connect(&show_later, &QTimer::timeout, this, [&] {
      if (_closing || !isVisible()) return;
      dialog = new WaitDialog(this, text);
      dialog->show();
    });
    show_later.start(kWaitDialogDelayMs);
  }
  // Painting, timers and results of other workers go on; input waits.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // A quit of the whole application ends every loop at once: the work is
  // still waited for, without a loop of its own.
  while (!outcome->done) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  show_later.stop();
  --_waits_active;
  if (dialog) {
    dialog->hide();
    dialog->deleteLater();
  }
  if (_closing) return false;
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  return true;
}

void WalletApp::with_error_box(const QString& title, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    context_.prompter->error(this, title, QString::fromUtf8(e.what()));
  }
}

bool WalletApp::_node_process_running() { return node_process && !node_process->poll().has_value(); }

bool WalletApp::_miner_process_running() { return miner_process && !miner_process->poll().has_value(); }

void WalletApp::_update_node_buttons(bool connected) {
  auto* detail = var("node_detail_var");
  switch (node_state) {
    case NodeState::starting:
      start_node_button->setEnabled(false);
      stop_node_button->setEnabled(true);
      detail->set("Local node: starting...");
      return;
    case NodeState::stopping:
      start_node_button->setEnabled(false);
      stop_node_button->setEnabled(false);
      detail->set("Local node: stopping...");
      return;
    case NodeState::running:
      if (_node_process_running()) {
        start_node_button->setEnabled(false);
        stop_node_button->setEnabled(true);
        detail->set("Local node: running (started by this wallet)");
        return;
      }
      break;  // it exited on its own; its handle stays until the next start or stop
    case NodeState::stopped:
    case NodeState::outside:
      break;
  }
  node_state = connected ? NodeState::outside : NodeState::stopped;
  if (connected) {
    start_node_button->setEnabled(false);
    stop_node_button->setEnabled(false);
    detail->set("Local node: connected (started outside this wallet)");
  } else {
    start_node_button->setEnabled(!node_probe_pending_);
    stop_node_button->setEnabled(false);
    detail->set("Local node: stopped");
  }
}

void WalletApp::_update_mining_buttons() {
  switch (miner_state) {
    case MinerState::running:
      start_mining_button->setEnabled(false);
      stop_mining_button->setEnabled(true);
      return;
    case MinerState::starting:
    case MinerState::stopping:
      start_mining_button->setEnabled(false);
      stop_mining_button->setEnabled(false);
      return;
    case MinerState::stopped:
      break;
  }
  stop_mining_button->setEnabled(false);
  // Not while the node this wallet started is on its way out.
  start_mining_button->setEnabled(current_wallet.has_value() && node_synced && node_state != NodeState::stopping);
}

void WalletApp::closeEvent(QCloseEvent* event) {
  // The window manager's close request is a question; on_close decides.
  event->ignore();
  on_close();
}

}  // namespace lumora::app
