// Window benchmarks beside their floors, on the offscreen platform: a refresh
// applied to the dashboard, the miner-output pump, the Transactions filter,
// opening the window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <cstdlib>
#include <fstream>

#include "lumora/wallet_core.h"
#include "wallet_gui/app/prompter.h"
#include "wallet_gui/app/test_interface.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/history.h"
#include "wallet_gui/services/miner_lines.h"

namespace {

using lumora::Json;
using lumora::app::RefreshResult;

class SilentPrompter final : public lumora::app::Prompter {
 public:
  void message(QWidget*, lumora::app::BoxKind, const QString&, const QString&) override {}
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
  lumora::app::YesNoCancel ask_yes_no_cancel(QWidget*, const QString&, const QString&) override {
    return lumora::app::YesNoCancel::Cancel;
  }
  std::optional<QString> text_input(QWidget*, const QString&, const QString&, bool) override { return {}; }
  std::optional<QString> open_file(QWidget*, const lumora::app::OpenFileRequest&) override { return {}; }
  std::optional<QString> save_file(QWidget*, const lumora::app::SaveFileRequest&) override { return {}; }
};

class NoShell final : public lumora::app::DesktopShell {
 public:
  void open_folder(const QString&) override {}
  void open_url(const QString&) override {}
};

std::filesystem::path window_root() {
  return std::filesystem::temp_directory_path() / ("lumora-bench-app-" + std::to_string(getpid()));
}

// A window over a temporary data folder that starts nothing by itself; a
// wallet already put in its wallets folder is opened.
struct Window {
  SilentPrompter prompter;
  NoShell shell;
  std::filesystem::path root = window_root();
  std::unique_ptr<lumora::app::WalletApp> app;
  Window() {
    lumora::services::AppPaths paths;
    paths.app_dir = root;
    paths.wallets_dir = root / "wallets";
    paths.data_dir = root / "data";
    paths.logs_dir = root / "logs";
    paths.miner_settings_path = paths.data_dir / "miner-settings.json";
    lumora::services::create_app_folders(paths);
    lumora::app::AppContext context;
    context.paths = paths;
    context.node_url = "http://127.0.0.1:9";
    context.prompter = &prompter;
    context.shell = &shell;
    auto& t = context.timings;
    t.pump_ms = t.auto_node_start_ms = t.first_run_ms = t.first_refresh_ms = t.update_check_ms = -1;
    app = std::make_unique<lumora::app::WalletApp>(context);
    app->show();
  }
  // A widget of the window by its object name.
  template <typename T>
  T* find(const char* name) const {
    return app->findChild<T*>(QString::fromUtf8(name));
  }
  ~Window() {
    lumora::app::inside(*app).mark_closing();
    app.reset();
    std::filesystem::remove_all(root);
  }
};

std::vector<lumora::services::ActivityRow> activity(int n) {
  std::vector<lumora::services::ActivityRow> rows;
  for (int i = 0; i < n; ++i) {
    lumora::services::ActivityRow r;
    r.status = i % 7 == 0 ? "Pending" : "Confirmed";
    r.date = "2026-03-14 09:30 AM";
    r.type = i % 3 == 0 ? "Mining reward" : (i % 3 == 1 ? "Sent" : "Received");
    r.amount = (i % 3 == 1 ? -1 : 1) * (500000000 + i);
    r.confirmations = i;
    r.height = 1000 - i;
    r.address = "MDTVoQQ1WytiCRorHhF78eGSCQJtwVM5w" + std::to_string(i % 10);
    r.txid = std::string(60, 'e') + std::to_string(1000 + i);
    rows.push_back(r);
  }
  return rows;
}

RefreshResult online_result(int rows) {
  RefreshResult result;
  result.status = lumora::parse_json(
      R"({"height": 12345, "network_height": 12345, "sync_status": "SEED", "seed_mode": true, "peer_count": 0,
          "difficulty_factor": 1234.5678, "target_block_seconds": 150, "average_block_seconds": 148.2,
          "active_average_block_seconds": 151.0, "last_block_seconds": 97, "estimated_hashrate": 45210.55,
          "expected_hashes": 123456789, "max_adjust_up": 1.25, "mempool_transactions": 3,
          "block_reward": 500000000, "circulating_supply": 6172500000000, "max_supply": 2100000000000000,
          "blocks_until_halving": 2089055, "difficulty_status": "steady"})");
  result.balances = lumora::services::BalanceTotals{1234500000000, 1200000000000, 34500000000};
  result.balance = result.balances->balance;
  result.wallet_stats = lumora::services::MiningTotals{2469, 1234500000000};
  result.activity = activity(rows);
  return result;
}

void BM_ApplyRefresh250(benchmark::State& state) {
  Window window;
  const RefreshResult result = online_result(250);
  for (auto _ : state) {
    lumora::app::inside(*window.app).apply_refresh(result);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_ApplyRefresh250)->Unit(benchmark::kMillisecond);

// The floor: the same 250 + 12 rows of already formatted cell texts put into
// the same two tables.
void BM_ApplyRefresh250Floor(benchmark::State& state) {
  Window window;
  const auto rows = activity(250);
  std::vector<QStringList> cells;
  for (const auto& r : rows) {
    cells.push_back({QString::fromStdString(r.status), QString::fromStdString(r.date), QString::fromStdString(r.type),
                     QStringLiteral("+5.00000000 LUMA"), QString::number(r.confirmations),
                     QString::fromStdString(r.address), QString::fromStdString(r.txid)});
  }
  auto* activity_tree = window.find<QTreeWidget>("activity_tree");
  auto* overview_tree = window.find<QTreeWidget>("overview_tree");
  for (auto _ : state) {
    activity_tree->clear();
    overview_tree->clear();
    QList<QTreeWidgetItem*> a;
    QList<QTreeWidgetItem*> o;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      a.append(new QTreeWidgetItem(cells[i]));
      if (i < 12) o.append(new QTreeWidgetItem(cells[i].mid(0, 5)));
    }
    activity_tree->addTopLevelItems(a);
    overview_tree->addTopLevelItems(o);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_ApplyRefresh250Floor)->Unit(benchmark::kMillisecond);

// 1,000 lines of every kind: the real sample's lines, progress lines, a stale
// exit marker, lines that match nothing.
std::vector<std::string> thousand_lines() {
  std::vector<std::string> sample;
  std::ifstream in(LUMORA_TEST_DATA_DIR "/miner_output_sample.txt");
  for (std::string line; std::getline(in, line);) sample.push_back(line);
  std::vector<std::string> lines;
  for (int i = 0; lines.size() < 1000; ++i) {
    lines.push_back(sample[static_cast<std::size_t>(i) % sample.size()]);
    if (i % 4 == 0)
      lines.push_back("Mining stats: block " + std::to_string(i) + " | attempts 1,234,567 | hash rate 4,521,055.5 H/s | elapsed 2.71s");
    if (i % 50 == 0) lines.push_back("__EXIT__:1:0");
    if (i % 10 == 0) lines.push_back("Node unavailable: connection refused; retrying");
  }
  lines.resize(1000);
  return lines;
}

void BM_PumpDrain1000(benchmark::State& state) {
  Window window;
  auto inside = lumora::app::inside(*window.app);
  inside.hold_refreshes();  // refresh requests are dropped, as while one runs
  const std::vector<std::string> lines = thousand_lines();
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& line : lines) inside.miner_queue().put(line);
    state.ResumeTiming();
    inside.drain_miner_queue();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PumpDrain1000)->Unit(benchmark::kMillisecond);

// Floor: the same lines matched, without display values or widgets.
void BM_PumpDrain1000Floor_ParseOnly(benchmark::State& state) {
  const std::vector<std::string> lines = thousand_lines();
  for (auto _ : state) {
    for (const auto& line : lines) benchmark::DoNotOptimize(lumora::services::parse_miner_line(line));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PumpDrain1000Floor_ParseOnly)->Unit(benchmark::kMillisecond);

// ---- The Transactions filter over 10,000 rows of one refresh.

// The refresh's rows, every tenth paying an address with accented letters.
std::vector<lumora::services::ActivityRow> filter_rows() {
  auto rows = activity(10000);
  for (std::size_t i = 0; i < rows.size(); i += 10) rows[i].address = "M\xC3\xA9lanie Caf\xC3\xA9 " + std::to_string(i);
  return rows;
}

// Filters of every kind: accented, plain ASCII, Chinese (matching nothing),
// and 4,000 characters long.
const std::vector<std::string>& filters() {
  static const std::vector<std::string> texts = {"M\xC3\x89LANIE", "sent", "\xE4\xBB\x98\xE6\xAC\xBE",
                                                 std::string(4000, 'e')};
  return texts;
}

// One keystroke: the rows that pass the filter, after the first search of
// this refresh has folded its texts.
void BM_FilterHistory10000(benchmark::State& state) {
  const lumora::services::ActivityHistory history(filter_rows());
  const std::string& filter = filters()[static_cast<std::size_t>(state.range(0))];
  benchmark::DoNotOptimize(history.matching("x", 1));
  for (auto _ : state) benchmark::DoNotOptimize(history.matching(filter, 250));
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FilterHistory10000)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The floor: a plain, case-sensitive substring scan of the same rows' cell
// texts, for the filter written in the case the rows use (so the same rows
// match), stopping at 250 matches likewise.
void BM_FilterHistory10000Floor(benchmark::State& state) {
  const lumora::services::ActivityHistory history(filter_rows());
  static const std::vector<std::string> same_case = {"M\xC3\xA9lanie", "Sent", "\xE4\xBB\x98\xE6\xAC\xBE",
                                                     std::string(4000, 'e')};
  const std::string& filter = same_case[static_cast<std::size_t>(state.range(0))];
  for (auto _ : state) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < history.size() && out.size() < 250; ++i) {
      for (const auto& cell : history.cells(i)) {
        if (cell.find(filter) != std::string::npos) {
          out.push_back(i);
          break;
        }
      }
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FilterHistory10000Floor)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The first keystroke after a refresh also folds every cell of the refresh.
void BM_FilterHistory10000FirstAfterRefresh(benchmark::State& state) {
  const auto rows = filter_rows();
  for (auto _ : state) {
    state.PauseTiming();
    const lumora::services::ActivityHistory history(rows);
    state.ResumeTiming();
    benchmark::DoNotOptimize(history.matching(filters()[0], 250));
  }
}
BENCHMARK(BM_FilterHistory10000FirstAfterRefresh)->Unit(benchmark::kMillisecond);

// What the user waits for: a keystroke in the filter entry until the table
// holds its rows again, beside BM_ApplyRefresh250Floor (250 rows put into
// the tables).
void BM_FilterHistory10000Window(benchmark::State& state) {
  Window window;
  RefreshResult result = online_result(0);
  result.activity = filter_rows();
  lumora::app::inside(*window.app).apply_refresh(result);
  auto* filter_entry = window.find<QLineEdit>("history_filter_entry");
  const QString texts[] = {QString::fromStdString(filters()[0]), QStringLiteral("sen")};
  int n = 0;
  for (auto _ : state) {
    filter_entry->setText(texts[n++ % 2]);
    QApplication::processEvents();
  }
}
BENCHMARK(BM_FilterHistory10000Window)->Unit(benchmark::kMillisecond);

// Building the whole window and painting it once, offscreen (for reference).
void BM_OpenWindow(benchmark::State& state) {
  for (auto _ : state) {
    Window window;
    benchmark::DoNotOptimize(window.app->grab());
  }
}
BENCHMARK(BM_OpenWindow)->Unit(benchmark::kMillisecond);

// A wallet used for a long time: 9,998 receive addresses, one change, one
// mining. Made once (each address is a key derivation).
const Json& wallet_10000() {
  static const Json wallet = [] {
    lumora::Bytes seed(32, 5);
    Json w = lumora::_base_wallet(seed);
    Json receive = Json::array();
    for (int i = 0; i < 9998; ++i) receive.push_back(lumora::_record(seed, "receive", i));
    w.set("receive_addresses", receive);
    w.set("current_receive_index", 9997);
    w.set("change_addresses", Json::array({lumora::_record(seed, "change", 0)}));
    return lumora::normalize_wallet(w);
  }();
  return wallet;
}

// Building the window over a folder holding that wallet: the wallet is read
// and its receive choices fill the selector, then the window is painted once.
// The derived keys are remembered within the process after the first load,
// as in the application after its first refresh.
void BM_OpenWindowWith10000Addresses(benchmark::State& state) {
  const Json& wallet = wallet_10000();
  int choices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::create_directories(window_root() / "wallets");
    lumora::save_wallet(wallet, window_root() / "wallets" / "main.wallet.json");
    state.ResumeTiming();
    Window window;
    choices = window.find<QComboBox>("receive_combo")->count();
    benchmark::DoNotOptimize(window.app->grab());
  }
  state.counters["choices"] = choices;
}
BENCHMARK(BM_OpenWindowWith10000Addresses)->Unit(benchmark::kMillisecond);

// The floor: the empty window built and painted, with the same 9,998 texts,
// formatted beforehand, put into its receive selector in one call.
void BM_OpenWindowWith10000AddressesFloor(benchmark::State& state) {
  QStringList texts;
  for (const Json& record : wallet_10000().at("receive_addresses").as_array()) {
    texts << QStringLiteral("#%1  Receive %1  \u2014  %2")
                 .arg(record.at("index").as_int64())
                 .arg(QString::fromStdString(record.at("address").as_string()));
  }
  for (auto _ : state) {
    Window window;
    auto* combo = window.find<QComboBox>("receive_combo");
    combo->addItems(texts);
    combo->setCurrentIndex(static_cast<int>(texts.size()) - 1);
    benchmark::DoNotOptimize(window.app->grab());
  }
}
BENCHMARK(BM_OpenWindowWith10000AddressesFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
