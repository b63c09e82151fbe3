// The window's miner pump beside its floor: matching the same lines without
// a window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/miner_lines.h"

namespace {

// Answers nothing: the pump shows no dialog.
class SilentPrompter final : public lumora::app::Prompter {
 public:
  void message(QWidget*, lumora::app::BoxKind, const QString&, const QString&) override {}
  // Each question gets the refusing answer: no here, Cancel below, and an empty optional for text
  // and file requests. A call that did come through would return at once instead of waiting for a
  // user.
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
  lumora::app::YesNoCancel ask_yes_no_cancel(QWidget*, const QString&, const QString&) override {
    return lumora::app::YesNoCancel::Cancel;
  }
  std::optional<QString> text_input(QWidget*, const QString&, const QString&, bool) override { return std::nullopt; }
  std::optional<QString> open_file(QWidget*, const lumora::app::OpenFileRequest&) override { return std::nullopt; }
  std::optional<QString> save_file(QWidget*, const lumora::app::SaveFileRequest&) override { return std::nullopt; }
};

// 1,000 lines of every kind: the real sample's lines, progress lines, a stale
// exit marker, lines that match nothing.
std::vector<std::string> thousand_lines() {
  // The sample needs at least one line, because the loop below picks lines by an index taken
  // modulo its size.
  std::vector<std::string> sample;
  std::ifstream in(LUMORA_TEST_DATA_DIR "/miner_output_sample.txt");
  for (std::string line; std::getline(in, line);) sample.push_back(line);
  std::vector<std::string> lines;
  // i counts passes, not lines, and a pass adds one to four lines. Pass 0 adds all four kinds,
  // pass 1 just a sample line, pass 4 a sample line and a progress line.
  for (int i = 0; lines.size() < 1000; ++i) {
    lines.push_back(sample[static_cast<std::size_t>(i) % sample.size()]);
    if (i % 4 == 0)
      lines.push_back("Mining stats: block " + std::to_string(i) + " | attempts 1,234,567 | hash rate 4,521,055.5 H/s | elapsed 2.71s");
    if (i % 50 == 0) lines.push_back("__EXIT__:1:0");
    if (i % 10 == 0) lines.push_back("Node unavailable: connection refused; retrying");
  }
  // A pass can step over 1,000, so the list is cut to the exact count that both benchmarks report
  // as items per iteration. With the present steps, pass 728 ends on 1,000 and nothing is cut.
  lines.resize(1000);
  return lines;
}

// Times one direct call of the window's drain per iteration. Building the window, reading the
// sample and filling the queue stay outside the measured time.
void BM_PumpDrain1000(benchmark::State& state) {
  namespace fs = std::filesystem;
  // The process id in the name keeps two runs at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("lumora-bench-app-" + std::to_string(::getpid()));
  lumora::services::AppPaths paths;
  paths.app_dir = paths.resource_root = root;
  paths.app_data_dir = root / "home";
  paths.wallets_dir = root / "home" / "wallets";
  paths.data_dir = root / "home" / "data";
  paths.logs_dir = root / "home" / "logs";
  paths.miner_settings_path = paths.data_dir / "miner-settings.json";
  lumora::services::create_app_folders(paths);
  SilentPrompter prompter;
  lumora::app::AppContext context;
  context.paths = paths;
  context.node_url = "http://127.0.0.1:9";
  context.timings.pump_ms = context.timings.auto_node_start_ms = context.timings.first_run_ms = -1;
  context.timings.first_refresh_ms = context.timings.update_check_ms = -1;
  // The context holds a plain pointer, so the prompter must outlive the window. It is declared
  // outside the block that owns the window for that reason.
  context.prompter = &prompter;
  {
    // The end of this inner block destroys the window before its folder is deleted below.
    lumora::app::WalletApp window(context);
    window._refresh_in_progress = true;  // refresh requests are dropped, as while one runs
    const std::vector<std::string> lines = thousand_lines();
    for (auto _ : state) {
      // The drain empties what the last iteration queued, so the lines are put in again each time,
      // with the clock stopped.
      state.PauseTiming();
      for (const auto& line : lines) window.miner_queue->put(line);
      state.ResumeTiming();
      window._drain_miner_queue();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    window._closing = true;
  }
  fs::remove_all(root);
}
BENCHMARK(BM_PumpDrain1000)->Unit(benchmark::kMillisecond);

// Floor: the same lines matched, without display values or widgets.
void BM_PumpDrain1000Floor_ParseOnly(benchmark::State& state) {
  const std::vector<std::string> lines = thousand_lines();
  for (auto _ : state) {
    // The parsed result is not used, so DoNotOptimize keeps the compiler from dropping the call.
    for (const auto& line : lines) benchmark::DoNotOptimize(lumora::services::parse_miner_line(line));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PumpDrain1000Floor_ParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this variable while QApplication is constructed, so it must be set first. The
  // offscreen platform needs no display; a value already in the environment wins.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Widgets need a live QApplication, so it is created before a benchmark builds its window and
  // lasts until main returns.
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
