// The Send button up to the start of its worker, beside the one cost it
// cannot avoid for an encrypted wallet: one Argon2id derivation.

#include <argon2.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "lumora/wallet_core.h"
#include "wallet_gui/app/test_interface.h"
#include "wallet_gui/app/wallet_app.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

const char* const kPassword = "benchmark password";

// Confirms every send and types the password; boxes are dropped.
class ConfirmingPrompter final : public app::Prompter {
 public:
  void message(QWidget*, app::BoxKind, const QString&, const QString&) override {}
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return true; }
  app::YesNoCancel ask_yes_no_cancel(QWidget*, const QString&, const QString&) override {
    return app::YesNoCancel::Cancel;
  }
  std::optional<QString> text_input(QWidget*, const QString&, const QString&, bool) override {
    return QString::fromUtf8(kPassword);
  }
  std::optional<QString> open_file(QWidget*, const app::OpenFileRequest&) override { return std::nullopt; }
  std::optional<QString> save_file(QWidget*, const app::SaveFileRequest&) override { return std::nullopt; }
};

class NoShell final : public app::DesktopShell {
 public:
  void open_folder(const QString&) override {}
  void open_url(const QString&) override {}
};

// Counts the send workers through the window's instrumentation seam.
class SendWorkers final : public app::WorkerObserver {
 public:
  void worker_started(app::WorkerKind kind) override {
    if (kind == app::WorkerKind::send) started_.fetch_add(1);
  }
  void worker_ended(app::WorkerKind) override {}
  [[nodiscard]] long started() const { return started_.load(); }

 private:
  std::atomic<long> started_{0};
};

// A window over one wallet in a temporary folder, with a node address where
// nothing listens: the worker starts, fails at once and reports.
class BenchWindow {
 public:
  explicit BenchWindow(bool encrypted) {
    root_ = fs::temp_directory_path() / ("lumora-bench-app-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    app::AppContext c;
    c.paths.app_dir = root_ / "app";
    c.paths.app_data_dir = root_ / "home";
    c.paths.wallets_dir = c.paths.app_data_dir / "wallets";
    c.paths.data_dir = c.paths.app_data_dir / "data";
    c.paths.logs_dir = c.paths.app_data_dir / "logs";
    c.paths.miner_settings_path = c.paths.data_dir / "miner-settings.json";
    c.paths.resource_root = c.paths.app_dir;
    services::create_app_folders(c.paths);
    const fs::path wallet = c.paths.wallets_dir / "wallet_001.wallet.json";
    if (encrypted) {
      save_encrypted_wallet(create_wallet("wallet_001"), wallet, kPassword);
    } else {
      save_wallet(create_wallet("wallet_001"), wallet);
    }
    c.node_url = "http://127.0.0.1:9";
    c.update_manifest_url = "http://127.0.0.1:9/none.json";
    c.timings.pump_ms = c.timings.auto_node_start_ms = c.timings.first_run_ms = c.timings.first_refresh_ms =
        c.timings.update_check_ms = -1;
    c.timings.refresh_ms = 3600 * 1000;
    c.prompter = &prompter_;
    c.shell = &shell_;
    c.workers = &workers_;
    window_ = std::make_unique<app::WalletApp>(std::move(c));
    window_->var("to_var")->set(QStringLiteral("MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD"));
    window_->var("amount_var")->set(QStringLiteral("1"));
  }
  ~BenchWindow() {
    settle();
    app::inside(*window_).mark_closing();
    window_.reset();
    fs::remove_all(root_);
  }
  // Lets every worker finish and its report arrive.
  static void settle() {
    while (app::running_window_workers() != 0) std::this_thread::yield();
    QApplication::processEvents();
  }
  app::WalletApp& window() { return *window_; }
  [[nodiscard]] long send_workers_started() const { return workers_.started(); }

 private:
  fs::path root_;
  ConfirmingPrompter prompter_;
  NoShell shell_;
  SendWorkers workers_;
  std::unique_ptr<app::WalletApp> window_;
};

void send_until_worker_starts(benchmark::State& state, bool encrypted) {
  BenchWindow bench(encrypted);
  for (auto _ : state) {
    const long before = bench.send_workers_started();
    bench.window().send_clicked();
    while (bench.send_workers_started() == before) std::this_thread::yield();
    state.PauseTiming();
    BenchWindow::settle();
    state.ResumeTiming();
  }
}

void BM_SendClickedToWorker(benchmark::State& state) {
  send_until_worker_starts(state, false);
}
BENCHMARK(BM_SendClickedToWorker)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SendClickedToWorkerEncrypted(benchmark::State& state) {
  send_until_worker_starts(state, true);
}
BENCHMARK(BM_SendClickedToWorkerEncrypted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The longest gap between two ticks of a 10 ms UI-thread timer while Send
// unlocks an encrypted wallet (the figure is that gap): the derivation runs on
// a worker, so the window keeps painting. Beside BM_UnlockFloor, the length
// of the derivation a UI thread that waited would stall for.
void BM_UiStallDuringUnlock(benchmark::State& state) {
  BenchWindow bench(true);
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    QTimer timer;
    timer.setInterval(10);
    auto last = Clock::now();
    Clock::duration longest{};
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      longest = std::max(longest, now - last);
      last = now;
    });
    timer.start();
    bench.window().send_clicked();
    longest = std::max(longest, Clock::now() - last);
    timer.stop();
    state.SetIterationTime(std::chrono::duration<double>(longest).count());
    BenchWindow::settle();
  }
}
BENCHMARK(BM_UiStallDuringUnlock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// One Argon2id derivation at the wallet's default cost.
void BM_UnlockFloor(benchmark::State& state) {
  const std::string password = kPassword;
  const std::uint8_t salt[16] = {1, 2, 3};
  std::uint8_t key[32];
  for (auto _ : state) {
    argon2id_hash_raw(KDF_ITERATIONS, KDF_MEMORY_KIB, KDF_LANES, password.data(), password.size(), salt,
                      sizeof salt, key, sizeof key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_UnlockFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
