// Miner supervision: the checks before a start, the command line, the pump
// over real miner output, stopping the whole process group, stale exit
// markers, and lines the pump must survive.

#include <QPushButton>
#include <QSpinBox>

#include "../services/fake_node.h"
#include "lumora/wallet_core.h"
#include "supervision_test_support.h"

namespace lumora::testing {
namespace {

const QString kDash = QStringLiteral("\u2014");

class MinerSupervision : public SupervisionFixture {
 protected:
  void SetUp() override {
    SupervisionFixture::SetUp();
    save_wallet(create_wallet("miner"), paths_.wallets_dir / "wallet_001.wallet.json");
  }
  // A window whose pump runs every 20 ms.
  app::WalletApp& open_pumping(const std::string& node_url, const std::filesystem::path& programs) {
    app::AppContext c = programs_context(node_url, programs);
    c.timings.pump_ms = 20;
    return open(std::move(c));
  }
  // A node that answers the miner's status check.
  void serve_status(FakeNode& node, const char* algorithm = "adaptive-window-v0.6") {
    // The algorithm name is the part the start check judges. The default is accepted, while the
    // refusal test passes another one to get a node that answers but is turned down.
    node.json("GET", "/status", Json::object({{"network", "lumora-mainnet"},
                                              {"node_version", "1.1.0"},
                                              {"difficulty_algorithm", algorithm},
                                              {"height", 3}}));
  }
  // A programs folder whose miner writes its arguments to args.txt in its
  // working folder, then prints the real sample of miner output and ends.
  std::filesystem::path script_miner() {
    const auto dir = root_ / "script-bin";
    std::filesystem::create_directories(dir);
    // The file name has to be the miner's program name, since the window is given only the folder
    // and looks for the program in it.
    const auto script = dir / "LumoraZazadodMiner";
    // Each argument goes on a line of its own in brackets, so an empty one shows as [] and spaces
    // inside one stay visible. The temporary stream closes at the end of the statement, so the
    // script is complete before it is run.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > args.txt\ncat '"
                          << LUMORA_TEST_DATA_DIR << "/miner_output_sample.txt'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return dir;
  }
  // The script writes args.txt to its working folder, so reading it from app_dir also proves that
  // the miner was started there.
  std::string recorded_arguments() const {
    std::ifstream in(paths_.app_dir / "args.txt");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(MinerSupervision, RealMinerShowsItsStatisticsAndStopLeavesNoWorker) {
  std::filesystem::create_directories(root_ / "node");
  NodeProcess node(root_ / "node");
  auto& w = open_pumping(node.url(), LUMORA_BIN_DIR);
  // The start button depends on a synchronized node, so a real refresh has to finish before mining
  // can begin.
  refresh_and_wait();
  ASSERT_TRUE(inside().node_synced());
  ASSERT_TRUE(find<QPushButton>("start_mining_button")->isEnabled());

  w.start_mining();
  ASSERT_TRUE(inside().miner().process());
  EXPECT_EQ(text("miner_status_var"), "GUI miner: mining with 2 CPU process(es)");
  // These texts are read straight after the start, before the event loop has let the pump run, so
  // they are the values the start itself sets and not figures from the miner.
  EXPECT_EQ(text("attempts_var"), "Attempts this block: 0");
  EXPECT_EQ(text("elapsed_var"), "Elapsed this block: 0.0s");
  EXPECT_EQ(text("hashrate_var"), QStringLiteral("Hash rate: ") + kDash);
  EXPECT_FALSE(find<QPushButton>("start_mining_button")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("stop_mining_button")->isEnabled());
  // Kept now because the window lets go of the process once it has stopped, while the check for
  // remaining workers needs its id afterwards.
  const long pid = inside().miner().process()->pid();

  // Real blocks are being searched for here and the time varies, hence the long limit. On a
  // failure the status text is printed to show how far the miner got.
  ASSERT_TRUE(wait_until([&] { return text("session_blocks_var") != "Blocks this session: 0"; }, std::chrono::seconds(60)))
      << text("miner_status_var").toStdString();
  EXPECT_TRUE(text("last_block_var").startsWith("Last block: ")) << text("last_block_var").toStdString();
  EXPECT_NE(text("last_block_var"), QStringLiteral("Last block: ") + kDash);
  EXPECT_NE(text("hashrate_var"), QStringLiteral("Hash rate: ") + kDash);
  EXPECT_GE(node.status().at("height").as_int64(), 1);

  w.stop_mining();
  // stop_mining() returns before the miner has ended. Until the end is reported both buttons stay
  // disabled, so neither a second stop nor a new start can get in between.
  EXPECT_EQ(text("miner_status_var"), "GUI miner: stopping...");
  EXPECT_FALSE(find<QPushButton>("start_mining_button")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("stop_mining_button")->isEnabled());
  ASSERT_TRUE(wait_until([&] { return text("miner_status_var") == "GUI miner: stopped"; }));
  EXPECT_FALSE(inside().miner().process());
  EXPECT_TRUE(group_gone(pid));
  EXPECT_TRUE(find<QPushButton>("start_mining_button")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("stop_mining_button")->isEnabled());
  EXPECT_TRUE(prompter_.seen().empty());
}

// The tag as typed and as it must reach the miner. Outer blanks go and inner runs of blanks or
// tabs shrink to one space, so "  my   pool\t tag  " becomes "my pool tag". Letters and digits of
// other scripts pass unchanged.
struct StartCase {
  const char* typed;
  const char* passed;
  int threads;  // 1 up to the window's 4 processors
};

TEST_F(MinerSupervision, ThePoolTagAndProcessCountArePassedWithTheTenArguments) {
  const StartCase cases[] = {
      {"  my   pool\t tag  ", "my pool tag", 1},
      {"", "", 4},  // every core
      {"\xCE\xA9 \xD0\xBC\xD0\xB8\xD1\x80 \xE6\x9D\xB1\xE4\xBA\xAC \xD9\xA3-1.2_x",
       "\xCE\xA9 \xD0\xBC\xD0\xB8\xD1\x80 \xE6\x9D\xB1\xE4\xBA\xAC \xD9\xA3-1.2_x", 2},
  };
  FakeNode node;
  serve_status(node);
  const auto programs = script_miner();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("tag \"") + c.typed + "\", " + std::to_string(c.threads) + " process(es)");
    auto& w = open_pumping(node.url(), programs);
    // Set by hand, since no refresh runs in this test and an unsynchronized node would refuse the
    // start.
    inside().set_node_synced(true);
    w.var("pool_tag_var")->set(QString::fromUtf8(c.typed));
    w.var("threads_var")->set(QVariant(c.threads));
    w.start_mining();
    ASSERT_EQ(prompter_.transcript(), std::vector<std::string>{});
    ASSERT_TRUE(wait_until([&] { return text("miner_status_var") == "GUI miner: stopped"; }));
    // The cleaned tag has to appear in three places: the window's own field, the settings file and
    // the command line.
    EXPECT_EQ(text("pool_tag_var"), QString::fromUtf8(c.passed));
    EXPECT_EQ(services::load_pool_tag(paths_.miner_settings_path), c.passed);
    const std::string wallet = std::filesystem::absolute(*inside().current_wallet()).string();
    // The whole text is compared, so order counts as well as content. With an empty tag the option
    // is still passed, followed by [].
    EXPECT_EQ(recorded_arguments(), "[--wallet]\n[" + wallet + "]\n[--pool-tag]\n[" + c.passed +
                                        "]\n[--threads]\n[" + std::to_string(c.threads) +
                                        "]\n[--report-every]\n[2000]\n[--log-dir]\n[" +
                                        paths_.logs_dir.string() + "]\n[--node]\n[" + node.url() + "]\n");
    // The sample's last lines set these.
    EXPECT_EQ(text("session_blocks_var"), "Blocks this session: 33");
    EXPECT_TRUE(prompter_.seen().empty());
    close_window();
  }
}

// One way to be refused. arrange spoils a single condition in a window that is otherwise ready to
// mine, and a null arrange means that the node with the other difficulty rule is used instead.
struct Refusal {
  const char* name;
  std::function<void(app::WalletApp&)> arrange;
  const char* transcript;
};

TEST_F(MinerSupervision, EachCheckRefusesWithItsOwnBoxAndStartsNothing) {
  FakeNode node;
  serve_status(node);
  FakeNode other_rule;
  serve_status(other_rule, "fixed-v0.5");
  const std::string nobody = url_of(unused_loopback_port());
  // Builds an arrange step for a given count. v is captured by value because the returned function
  // runs long after this call has ended. 0 and 5 lie just outside the range of 1 to 4.
  const auto threads = [](QVariant v) {
    return [v](app::WalletApp& w) {
      w.findChild<QSpinBox*>("threads_spin")->blockSignals(true);  // the spin box would clamp it
      w.var("threads_var")->set(v);
    };
  };
  const Refusal cases[] = {
      {"no wallet", [](app::WalletApp& w) { app::inside(w).select_path(std::nullopt); },
       "warning: No Wallet / Select a wallet first."},
      {"not synced", [](app::WalletApp& w) { app::inside(w).set_node_synced(false); },
       "warning: Blockchain Still Syncing / Wait until the wallet shows Chain synchronized before starting the miner."},
      {"zero threads", threads(0), "warning: CPU Processes / Choose between 1 and 4."},
      {"too many threads", threads(5), "warning: CPU Processes / Choose between 1 and 4."},
      {"33 characters", [](app::WalletApp& w) { w.var("pool_tag_var")->set(QString(33, QLatin1Char('a'))); },
       "warning: Pool Tag / Use up to 32 letters, numbers, spaces, periods, underscores, or hyphens."},
      {"exclamation mark", [](app::WalletApp& w) { w.var("pool_tag_var")->set("pool!"); },
       "warning: Pool Tag / Use up to 32 letters, numbers, spaces, periods, underscores, or hyphens."},
      {"slash", [](app::WalletApp& w) { w.var("pool_tag_var")->set("a/b"); },
       "warning: Pool Tag / Use up to 32 letters, numbers, spaces, periods, underscores, or hyphens."},
      {"another difficulty rule", nullptr,
       "error: Node Offline / Old Version / Start the node using the Start Node button or start_node.bat.\n\nThe node "
       "is not running the compatible adaptive difficulty software."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The programs folder does not exist, so if a check let a start through, another box would
    // appear and no miner would run.
    auto& w = open_pumping(c.arrange ? node.url() : other_rule.url(), root_ / "no-programs");
    inside().set_node_synced(true);
    w.var("pool_tag_var")->set(" saved   tag ");
    // Runs after the good values are set, so that the case's own change is the one that counts.
    if (c.arrange) c.arrange(w);
    w.start_mining();
    EXPECT_EQ(prompter_.transcript(), std::vector<std::string>{c.transcript});
    EXPECT_FALSE(inside().miner().process());
    prompter_.clear();
    close_window();
  }
  // The tag is saved before the node check, even when that check stops the start.
  EXPECT_EQ(services::load_pool_tag(paths_.miner_settings_path), "saved tag");

  // A node that does not answer at all, and a miner program that is missing.
  auto& w = open_pumping(nobody, root_ / "no-programs");
  inside().set_node_synced(true);
  w.start_mining();
  ASSERT_EQ(prompter_.seen().size(), 1U);
  EXPECT_EQ(prompter_.seen()[0].title, "Node Offline / Old Version");
  // Only the beginning is compared, because the rest describes the connection error.
  EXPECT_TRUE(prompter_.seen()[0].text.startsWith("Start the node using the Start Node button or start_node.bat.\n\n"));
  prompter_.clear();
  close_window();
  auto& v = open_pumping(node.url(), root_ / "no-programs");
  inside().set_node_synced(true);
  find<QSpinBox>("threads_spin")->blockSignals(true);
  v.var("threads_var")->set(QStringLiteral("not a number"));  // counts as 1
  v.start_mining();
  ASSERT_EQ(prompter_.seen().size(), 1U);
  EXPECT_EQ(prompter_.seen()[0].title, "Miner Failed");
  // The text for ENOENT. Reaching it shows that the thread count, tag and node checks had all
  // passed and that only starting the program failed.
  EXPECT_TRUE(prompter_.seen()[0].text.contains("No such file or directory")) << prompter_.seen()[0].text.toStdString();
}

TEST_F(MinerSupervision, AStaleExitMarkerLeavesTheNewerMinerAlone) {
  auto& w = open(url_of(unused_loopback_port()));
  // A long sleep plays the miner: it has a real process id, prints nothing and does not end during
  // the test.
  std::shared_ptr<services::ChildProcess> miner = services::ChildProcess::start({{"/bin/sleep", "600"}, {}, {}, false});
  inside().put_miner_in(services::MinerState::running, miner);
  w.var("miner_status_var")->set("GUI miner: mining with 2 CPU process(es)");
  // A marker carries the id of the process it speaks of. One more than the current id stands for
  // an earlier miner, so this marker must not clear the running one.
  const std::string stale = "__EXIT__:" + std::to_string(miner->pid() + 1) + ":0";
  inside().miner_queue().put(stale);
  inside().drain_miner_queue();
  EXPECT_EQ(inside().miner().process(), miner);
  EXPECT_EQ(text("miner_status_var"), "GUI miner: mining with 2 CPU process(es)");

  // The same kind of marker with the right id is accepted, and the window lets go of the process.
  inside().miner_queue().put("__EXIT__:" + std::to_string(miner->pid()) + ":running");
  inside().drain_miner_queue();
  EXPECT_FALSE(inside().miner().process());
  EXPECT_EQ(text("miner_status_var"), "GUI miner: stopped");
  // The marker only made the window forget the process. The sleep itself is still running and has
  // to be ended here.
  services::terminate_process_tree(*miner);
}

TEST_F(MinerSupervision, OneTickAfterAFloodShowsTheNewestStateWithOneChangePerText) {
  auto& w = open(url_of(unused_loopback_port()));
  std::shared_ptr<services::ChildProcess> miner =
      services::ChildProcess::start({{"/bin/sleep", "600"}, {}, {}, false});
  inside().put_miner_in(services::MinerState::running, miner);
  services::MinerQueue& queue = inside().miner_queue();
  // The stop worker's marker, then a chatty miner's last 100,000 lines: far
  // more than the queue keeps, and among the newest an accepted block and the
  // session count.
  queue.put_exit_marker("__EXIT__:" + std::to_string(miner->pid()) + ":running");
  // The accepted block is followed by 1,002 more lines, the 1,001 statistics from 99000 to 100000
  // and the session count, so it is still kept although over 90,000 older lines are dropped.
  for (int i = 1; i <= 100000; ++i) {
    if (i == 99000) queue.put("Accepted block 00ab at height 7");
    if (i == 99500) queue.put("Session blocks mined: 7");
    queue.put("Mining stats: block 7 | attempts " + std::to_string(i) + " | hash rate 1000 H/s | elapsed 1.0s");
  }
  EXPECT_GT(queue.dropped(), 90000u);
  int changes = 0;
  for (const char* name : {"miner_status_var", "attempts_var", "session_blocks_var"}) {
    // Connected after the flood and before the drain, so the count covers the one tick alone.
    // Three texts and three changes mean that each was set once to its final value, not once per
    // line.
    QObject::connect(w.var(name), &app::DisplayValue::changed, [&] { ++changes; });
  }
  // Makes the later check meaningful: a refresh in progress after the drain must have been started
  // by it.
  ASSERT_FALSE(inside().refresh_in_progress());

  inside().drain_miner_queue();
  EXPECT_EQ(changes, 3);
  EXPECT_FALSE(inside().miner().process());  // the marker outlived the flood
  EXPECT_FALSE(find<QPushButton>("stop_mining_button")->isEnabled());
  // The marker alone would leave "stopped", but the accepted block came after it in the queue, so
  // its text is the one that stays.
  EXPECT_EQ(text("miner_status_var"), "GUI miner: block accepted; mining next block");
  EXPECT_EQ(text("attempts_var"), "Attempts this block: 100000");
  EXPECT_EQ(text("session_blocks_var"), "Blocks this session: 7");
  EXPECT_TRUE(inside().refresh_in_progress());  // asked for by the marker and the accepted block
  EXPECT_TRUE(queue.take_all().empty());
  services::terminate_process_tree(*miner);
}

TEST_F(MinerSupervision, ThePumpSurvivesGarbledHugeAndUnreadableLines) {
  open_pumping(url_of(unused_loopback_port()), root_);
  services::MinerQueue& queue = inside().miner_queue();
  // A line of 1 MiB that fits no pattern, followed by one that starts like statistics but has a
  // number of 1,048,576 digits, too large for any integer type.
  queue.put(std::string(1 << 20, 'x'));
  queue.put("Mining stats: block 1 | attempts " + std::string(1 << 20, '1'));
  // Bytes that are not valid UTF-8, then numbers with two decimal points in each kind of line that
  // carries a decimal.
  queue.put("\xff\xfe garbled \x01");
  queue.put("Mining block 5 at difficulty 1.2.3x");
  queue.put("Block result: attempts=10 elapsed=1.2.3 hashrate=5");
  queue.put("Mining stats: block 9 | attempts 10 | hash rate 1.2.3 H/s | elapsed 1.2.3s");
  // A good line at the end of the bad ones. Its count appears only if the pump got past everything
  // queued before it.
  queue.put("Session blocks mined: 2");
  ASSERT_TRUE(wait_until([&] { return text("session_blocks_var") == "Blocks this session: 2"; }));
  // Still pumping afterwards.
  queue.put("Mining stats: block 1234 | attempts 120,000 | hash rate 45,210.55 H/s | elapsed 2.71s");
  // The thousands separator is kept in the attempts text, while the rate is converted: 45,210.55
  // H/s is shown as 45.21 kH/s, and 2.71 s is rounded to 2.7 s.
  ASSERT_TRUE(wait_until([&] { return text("attempts_var") == "Attempts this block: 120,000"; }));
  EXPECT_EQ(text("hashrate_var"), "Hash rate: 45.21 kH/s");
  EXPECT_EQ(text("elapsed_var"), "Elapsed this block: 2.7s");
}

TEST_F(MinerSupervision, OpenLogsCreatesTheFolderAndHandsItToTheShell) {
  auto& w = open(url_of(unused_loopback_port()));
  // Removed first, so that the folder found afterwards can only have been created by open_logs().
  std::filesystem::remove_all(paths_.logs_dir);
  w.open_logs();
  EXPECT_TRUE(std::filesystem::is_directory(paths_.logs_dir));
  EXPECT_EQ(shell_.folders, std::vector<QString>{QString::fromStdString(paths_.logs_dir.string())});
}

}  // namespace
}  // namespace lumora::testing
