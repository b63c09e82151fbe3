// Notifications of incoming payments and mined blocks, their setting, the
// backup reminder and the window settings file behind both, and the strength
// of new passwords, through the window's seams.

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "wallet_actions_support.h"
#include "wallet_gui/app/password_dialog.h"
#include "wallet_gui/app/password_prompts.h"
#include "wallet_gui/services/window_settings.h"

namespace lumora::testing {
namespace {

using services::ActivityRow;

// Amounts are whole numbers of the smallest unit, and the expected texts divide by this:
// 1250000000 shows as 12.50000000 LUMA.
const BigInt kCoin = 100000000;
const QString kStrong = QStringLiteral("amber kestrel 2026 lantern");
// Twelve characters, so it meets the minimum length named in the prompts and yet rates as very
// weak. That makes it the input for the flows that must ask before accepting it.
const QString kWeak = QStringLiteral("123456789012");
// The default status for apply(). Its height of 60 is the tip that row() counts confirmations
// from.
const char* kSeedStatus = R"({"height": 60, "sync_status": "SEED", "seed_mode": true})";

// Stands in for the desktop's notifier and keeps each notice as "summary / body", so a test can
// compare a whole notice, and the number of notices, in one expectation.
class RecordingNotifier final : public app::Notifier {
 public:
  void notify(const QString& summary, const QString& body) override {
    shown.push_back(summary.toStdString() + " / " + body.toStdString());
  }
  // Hands over the notices and leaves the list empty, so a check covers just what arrived since
  // the previous take().
  std::vector<std::string> take() { return std::exchange(shown, {}); }
  std::vector<std::string> shown;
};

// The height decides the rest of the row's state: without one it is "Pending" with 0
// confirmations, with one it is "Confirmed" with 61 - height. Against a tip of 60, height 58 gives
// 3 and height 60 gives 1.
ActivityRow row(std::string type, BigInt amount, std::optional<std::int64_t> height, std::string address,
                std::string txid) {
  ActivityRow r;
  r.status = height ? "Confirmed" : "Pending";
  r.type = std::move(type);
  r.amount = std::move(amount);
  r.height = height;
  r.confirmations = height ? 61 - *height : 0;
  r.address = std::move(address);
  r.txid = std::move(txid);
  return r;
}

// Drives the window without a node: a test opens it, then passes hand-made refresh results to
// apply() and looks at the notices, the reminder strip and the settings file. The recorder belongs
// to the fixture, so it carries on when a test closes the window and opens another.
class DesktopFeatures : public WalletWindow {
 protected:
  app::WalletApp& open_with_notifier() {
    app::AppContext c = context("http://127.0.0.1:9");
    c.notifier = &notifier_;
    return open(std::move(c));
  }
  // Applies a refresh of the current wallet, as the worker would hand it over.
  void apply(const std::vector<ActivityRow>& rows, const BigInt& balance = 0, const char* status = kSeedStatus) {
    app::RefreshResult result;
    result.wallet_path = inside().current_wallet()->string();
    result.status = parse_json(status);
    result.balances = services::BalanceTotals{balance, balance, 0};
    result.balance = balance;
    result.wallet_stats = services::MiningTotals{};
    result.activity = rows;
    inside().apply_refresh(result);
  }
  // Changes the selection without delivering any figures; the test follows it with apply() when
  // the wallet's refresh should arrive.
  void select(const char* name) {
    window_->var("wallet_var")->set(QString::fromUtf8(name));
    window_->select_wallet(false);
  }
  fs::path settings_path() const { return services::window_settings_path(paths_); }
  // isHidden() reads the strip's own flag. isVisible() would also depend on the parent windows
  // being on screen.
  bool reminder_shown() const { return !find<QFrame>("backup_reminder")->isHidden(); }

  RecordingNotifier notifier_;
};

// ---- Notifications ----------------------------------------------------------------------

TEST_F(DesktopFeatures, NewPaymentsAndBlocksAreAnnouncedOnceGroupedAndNeverForHistory) {
  install("plain_v2.wallet.json", "a.wallet.json");
  install("locked_v3.wallet.json", "b.wallet.json");
  open_with_notifier();
  ASSERT_EQ(text("wallet_var"), "a.wallet.json");

  // What is there at start is history.
  std::vector<ActivityRow> rows = {row("Received", 3 * kCoin, 40, "MShop", "t-old"),
                                   row("Mining reward", 5 * kCoin, 39, "MReward", "c-old")};
  // The first refresh sets the baseline, and the second repeats it unchanged; neither may announce
  // the two old rows.
  apply(rows);
  apply(rows);
  EXPECT_TRUE(notifier_.take().empty());

  // A pending payment, then the same payment confirmed.
  rows.insert(rows.begin(), row("Received", 1250000000, std::nullopt, "MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU", "t-new"));
  apply(rows);
  EXPECT_EQ(notifier_.take(), std::vector<std::string>{"Received 12.50000000 LUMA / To "
                                                       "MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU (pending)"});
  // The row is replaced, not added: the same txid now has a height. A change from pending to
  // confirmed must not count as a new payment.
  rows.front() = row("Received", 1250000000, 58, "MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU", "t-new");
  apply(rows);
  EXPECT_TRUE(notifier_.take().empty());

  // Three blocks found between two refreshes: one notice.
  for (int h = 57; h <= 59; ++h) rows.insert(rows.begin(), row("Mining reward", 5 * kCoin, h, "MReward", "c" + std::to_string(h)));
  apply(rows);
  EXPECT_EQ(notifier_.take(), std::vector<std::string>{"3 blocks mined: +15.00000000 LUMA / Blocks 57 to 59"});
  apply(rows);
  EXPECT_TRUE(notifier_.take().empty());

  // Switching wallets: the other wallet's history, then this one's again.
  select("b.wallet.json");
  apply({row("Received", kCoin, 30, "MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU", "t-b")});
  select("a.wallet.json");
  // This block turned up while the other wallet was selected. The first refresh after switching
  // back is a fresh baseline, so it stays silent although the row was never seen before.
  rows.insert(rows.begin(), row("Mining reward", 5 * kCoin, 60, "MReward", "c60"));
  apply(rows);
  EXPECT_TRUE(notifier_.take().empty());

  // A node catching up brings old blocks: noted, not announced, not later either.
  rows.insert(rows.begin(), row("Mining reward", 5 * kCoin, 61, "MReward", "c61"));
  // The node is at 61 of 900, far behind. The second refresh has the ordinary status again and
  // shows that the block was remembered during the catch-up, not merely postponed.
  apply(rows, 0, R"({"height": 61, "network_height": 900, "sync_status": "SYNCING"})");
  apply(rows);
  EXPECT_TRUE(notifier_.take().empty());

  // A payment reaching the pool while the node waits for a block it was told
  // of is announced at once.
  rows.insert(rows.begin(), row("Received", kCoin, std::nullopt, "MShop", "t-lag"));
  // The status word is SYNCING here as well, but the node is just one block behind (61 of 62), so
  // the word alone must not silence notices.
  apply(rows, 0, R"({"height": 61, "network_height": 62, "sync_lag": 1, "sync_status": "SYNCING"})");
  EXPECT_EQ(notifier_.take(), std::vector<std::string>{"Received 1.00000000 LUMA / To MShop (pending)"});

  // A refresh whose wallet figures failed announces nothing and forgets nothing.
  app::RefreshResult failed;
  failed.wallet_path = inside().current_wallet()->string();
  failed.status = parse_json(kSeedStatus);
  failed.error = "Node block list is not a list";
  inside().apply_refresh(failed);
  rows.insert(rows.begin(), row("Received", 2 * kCoin, std::nullopt, "MShop", "t-last"));
  apply(rows);
  EXPECT_EQ(notifier_.take(), std::vector<std::string>{"Received 2.00000000 LUMA / To MShop (pending)"});
}

TEST_F(DesktopFeatures, TheSettingTurnsThemOffAndIsKeptInTheWindowSettingsFile) {
  install("plain_v2.wallet.json", "a.wallet.json");
  open_with_notifier();
  ASSERT_NE(find<QCheckBox>("notifications_check"), nullptr);
  EXPECT_EQ(find<QCheckBox>("notifications_check")->text(), "Desktop notifications of incoming payments and mined blocks");
  EXPECT_TRUE(find<QCheckBox>("notifications_check")->isChecked());
  EXPECT_FALSE(fs::exists(settings_path()));  // nothing written until something changes

  std::vector<ActivityRow> rows = {row("Received", kCoin, 40, "MShop", "t1")};
  // Sets the baseline while notifications are still on. Without it, t2 would be silent as history
  // and the test would say nothing about the setting.
  apply(rows);
  find<QCheckBox>("notifications_check")->click();
  EXPECT_FALSE(find<QCheckBox>("notifications_check")->isChecked());
  EXPECT_FALSE(services::load_window_settings(settings_path()).notifications);
  // Readable and writable by the owner alone.
  EXPECT_EQ(mode_of(settings_path()), 0600u);
  rows.insert(rows.begin(), row("Received", kCoin, std::nullopt, "MShop", "t2"));
  apply(rows);
  EXPECT_TRUE(notifier_.take().empty());

  // Off after a restart too; on again, only what is new from then on.
  close_window();
  open_with_notifier();
  EXPECT_FALSE(find<QCheckBox>("notifications_check")->isChecked());
  // The first refresh of the reopened window, with the setting still off. Switching it on
  // afterwards must not bring up t2, which arrived earlier; t3 is the first row that is new from
  // then on.
  apply(rows);
  find<QCheckBox>("notifications_check")->click();
  EXPECT_TRUE(services::load_window_settings(settings_path()).notifications);
  apply(rows);
  EXPECT_TRUE(notifier_.take().empty());
  rows.insert(rows.begin(), row("Received", kCoin, std::nullopt, "MShop", "t3"));
  apply(rows);
  EXPECT_EQ(notifier_.take().size(), 1u);
  // Neither switching the setting nor saving it opened a dialog box.
  EXPECT_TRUE(transcript().empty());
}

// ---- The backup reminder -------------------------------------------------------------------

TEST_F(DesktopFeatures, AWalletWithFundsAndNoBackupShowsTheStripUntilABackupSucceeds) {
  const fs::path path = install("plain_v2.wallet.json", "a.wallet.json");
  open("http://127.0.0.1:9");
  const auto* label = find<QFrame>("backup_reminder")->findChild<QLabel*>("backup_reminder_text");
  auto* button = find<QFrame>("backup_reminder")->findChild<QPushButton*>("backup_now_button");
  ASSERT_NE(label, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(label->text(), "This wallet holds funds and has no backup yet.");
  EXPECT_EQ(button->text(), "Back up now");
  EXPECT_FALSE(reminder_shown());  // funds not known yet
  apply({});
  EXPECT_FALSE(reminder_shown());  // no funds
  apply({}, 5 * kCoin);
  EXPECT_TRUE(reminder_shown());

  // Cancelled, and failed: still shown.
  const TempDir outside;
  // The first answer dismisses the save dialog; the second names a folder that does not exist, so
  // the copy fails. Neither may record a backup, which is why the settings file must still be
  // absent below.
  prompter_.answer(kCancelled);
  button->click();
  prompter_.answer(QString::fromStdString((outside / "missing" / "a.wallet.json").string()));
  button->click();
  EXPECT_EQ(prompter_.seen().back().title, "Backup Wallet Failed");
  EXPECT_TRUE(reminder_shown());
  EXPECT_FALSE(fs::exists(settings_path()));

  // The button runs Backup; once it has succeeded, the strip goes, for good.
  prompter_.clear();
  const fs::path target = outside / "a backup.wallet.json";
  prompter_.answer(QString::fromStdString(target.string()));
  button->click();
  EXPECT_EQ(transcript(), (std::vector<std::string>{"save: Back Up Lumora Wallet / a.wallet.json",
                                                    "information: Wallet Backed Up / Backup saved to:\n\n" +
                                                        target.string()}));
  EXPECT_EQ(bytes_of(target), bytes_of(path));
  EXPECT_FALSE(reminder_shown());
  // The backup is recorded under the wallet's address, not its file name. The reopened window
  // below has to find this entry, since nothing else carries over to it.
  EXPECT_EQ(services::load_window_settings(settings_path()).backed_up_wallets,
            (std::set<std::string, std::less<>>{"address:MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU"}));
  close_window();
  open("http://127.0.0.1:9");
  apply({}, 5 * kCoin);
  EXPECT_FALSE(reminder_shown());
}

TEST_F(DesktopFeatures, ABackedUpWalletStaysBackedUpWhenEncryptedAndOtherWalletsStillAsk) {
  install("plain_v2.wallet.json", "a.wallet.json");
  install("locked_v3.wallet.json", "b.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  const TempDir outside;
  prompter_.answer(QString::fromStdString((outside / "a.wallet.json").string()));
  w.backup_wallet();
  apply({}, kCoin);
  EXPECT_FALSE(reminder_shown());
  // The strip must not carry over a's state or guess at b's: it stays hidden until b's own funds
  // are known.
  select("b.wallet.json");
  EXPECT_FALSE(reminder_shown());  // until a refresh of this wallet
  apply({}, kCoin);
  EXPECT_TRUE(reminder_shown());

  // Encrypting a gives it an id of its own; its backup still holds its seed.
  select("a.wallet.json");
  prompter_.clear();
  secret(kStrong);
  // The answers are used in order: yes to encrypting, the new password, then its repeat. A strong
  // password brings no further question in between.
  prompter_.answer(true);
  prompter_.answer(kStrong);
  prompter_.answer(kStrong);
  w.wallet_security();
  ASSERT_EQ(prompter_.seen().back().title, "Wallet Encrypted");
  apply({}, kCoin);
  EXPECT_FALSE(reminder_shown());
  // Both entries belong to a: its id from before the encryption and the one after it. Wallet b was
  // never backed up and adds none.
  EXPECT_EQ(services::load_window_settings(settings_path()).backed_up_wallets.size(), 2u);
}

TEST_F(DesktopFeatures, AnImportedWalletCountsAsBackedUp) {
  const TempDir outside;
  fs::copy_file(wallet_fixture_path("locked_v3.wallet.json"), outside / "saved.wallet.json");
  fs::copy_file(wallet_fixture_path("plain_v2.wallet.json"), outside / "old.json");
  auto& w = open("http://127.0.0.1:9");
  // An already encrypted file needs just its path. The plaintext one further down also needs a new
  // password and its repeat, because it is encrypted on import.
  prompter_.answer(QString::fromStdString((outside / "saved.wallet.json").string()));
  w.import_wallet();
  ASSERT_EQ(text("wallet_var"), "saved.wallet.json");
  apply({}, kCoin);
  EXPECT_FALSE(reminder_shown());

  secret(kStrong);
  prompter_.answer(QString::fromStdString((outside / "old.json").string()));
  prompter_.answer(kStrong);
  prompter_.answer(kStrong);
  w.import_wallet();
  // The imported copy gets the wallet ending: old.json becomes old.wallet.json.
  ASSERT_EQ(text("wallet_var"), "old.wallet.json");
  apply({}, kCoin);
  EXPECT_FALSE(reminder_shown());
  // One entry for each of the two imports.
  EXPECT_EQ(services::load_window_settings(settings_path()).backed_up_wallets.size(), 2u);
}

TEST_F(DesktopFeatures, ADamagedSettingsFileDoesNotStopTheWindowAndIsKeptAside) {
  install("plain_v2.wallet.json", "a.wallet.json");
  // Valid JSON up to a cut in the middle of a string. The readable part turns notifications off,
  // so the ticked box below shows that nothing is taken from a damaged file, not even the values
  // before the cut.
  const std::string damaged = "{\"notifications\": false, \"backed_up_wallets\": [\"address:MJ3";
  write_text(settings_path(), damaged);
  auto& w = open_with_notifier();
  EXPECT_TRUE(transcript().empty());
  EXPECT_TRUE(find<QCheckBox>("notifications_check")->isChecked());  // the defaults
  apply({}, kCoin);
  EXPECT_TRUE(reminder_shown());
  EXPECT_EQ(read_text(settings_path()), damaged);  // untouched until something is saved

  const TempDir outside;
  prompter_.answer(QString::fromStdString((outside / "a.wallet.json").string()));
  // Recording the backup is the first change to be saved, and it is this save that moves the
  // damaged file aside.
  w.backup_wallet();
  EXPECT_FALSE(reminder_shown());
  std::vector<std::string> kept;
  for (const auto& name : names_in(paths_.data_dir)) {
    // Matches at position 0 only, so the name must begin with this text; what follows it is left
    // open.
    if (name.rfind("window-settings.json.damaged-", 0) == 0) kept.push_back(name);
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_text(paths_.data_dir / kept[0]), damaged);
  // The save dialog, the notice about the settings file, then the backup's own message: the
  // settings are written before success is reported.
  ASSERT_EQ(transcript().size(), 3u);
  EXPECT_EQ(transcript()[1],
            "information: Window Settings / The window settings file could not be read (" +
                failure_of([&] { parse_json(damaged); }) +
                "), so the window started with its defaults. That file is kept as:\n\n" +
                (paths_.data_dir / kept[0]).string() + "\n\nand the current settings were saved.");
  EXPECT_EQ(prompter_.seen()[2].title, "Wallet Backed Up");
  EXPECT_FALSE(services::load_window_settings(settings_path()).damaged);
}

TEST_F(DesktopFeatures, ASettingsFileThatCannotBeWrittenLeavesTheChoiceForThisSession) {
  install("plain_v2.wallet.json", "a.wallet.json");
  open_with_notifier();
  // A folder where the file should be: it cannot be replaced by a file.
  fs::create_directories(settings_path() / "inside");
  find<QCheckBox>("notifications_check")->click();
  ASSERT_EQ(prompter_.seen().size(), 1u);
  EXPECT_EQ(prompter_.seen()[0].kind, "error");
  EXPECT_EQ(prompter_.seen()[0].title, "Window Settings Not Saved");
  // A failed save must not flip the box back. The refreshes below then show that the choice is in
  // effect: t2 is new after a baseline and still stays silent.
  EXPECT_FALSE(find<QCheckBox>("notifications_check")->isChecked());
  std::vector<ActivityRow> rows = {row("Received", kCoin, 40, "MShop", "t1")};
  apply(rows);
  rows.insert(rows.begin(), row("Received", kCoin, std::nullopt, "MShop", "t2"));
  apply(rows);
  EXPECT_TRUE(notifier_.take().empty());
  EXPECT_TRUE(fs::is_directory(settings_path() / "inside"));
}

// ---- Password strength -----------------------------------------------------------------------

TEST(PasswordStrengthDialog, TheEstimateFollowsTheTyping) {
  app::NewPasswordDialog dialog(nullptr, QStringLiteral("Set Wallet Password"),
                                QStringLiteral("Choose a wallet password (at least 12 characters):"));
  QLineEdit* entry = dialog.entry();
  const QLabel* strength = dialog.strength_label();
  // With nothing typed there is no estimate, just a dash.
  EXPECT_EQ(strength->text(), QStringLiteral("Strength: \u2014"));
  QTest::keyClicks(entry, QStringLiteral("1234"));
  EXPECT_EQ(strength->text(), QStringLiteral("Strength: very weak, about 10\u2070 guesses"));
  QTest::keyClicks(entry, QStringLiteral("56789012"));
  EXPECT_EQ(strength->text(), QStringLiteral("Strength: very weak, about 10\u00b2 guesses"));
  entry->clear();
  QTest::keyClicks(entry, kStrong);
  EXPECT_EQ(strength->text(), QStringLiteral("Strength: strong, about 10\u00b9\u2079 guesses"));
  // The entry shows one asterisk per character, so the typed text never appears on screen.
  EXPECT_EQ(entry->displayText(), QString(kStrong.size(), u'*'));
  QTest::keyClick(entry, Qt::Key_Backspace);
  EXPECT_TRUE(strength->text().startsWith(QStringLiteral("Strength: ")));
  EXPECT_FALSE(strength->text().contains(QStringLiteral("lantern")));
}

TEST(PasswordStrengthDialog, TheQtPrompterReturnsWhatWasTypedAndEmptiesTheEntry) {
  app::QtPrompter prompter;
  QString shown_strength;
  // A QPointer turns null when its object is destroyed, which lets the last check see that the
  // entry is gone without touching freed memory.
  QPointer<QLineEdit> entry;
  // Must be queued before the call below, which blocks in the dialog's own event loop. The timer
  // fires inside that loop, when the dialog is the active modal widget, and the captured locals
  // are still alive then.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<app::NewPasswordDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "New Wallet Password");
    entry = dialog->entry();
    QTest::keyClicks(dialog->entry(), kWeak);
    // Copied before accept(), because the label does not outlive the call.
    shown_strength = dialog->strength_label()->text();
    dialog->accept();
  });
  const auto typed_in = prompter.new_password_input(nullptr, QStringLiteral("New Wallet Password"),
                                                    QStringLiteral("Choose a wallet password (at least 12 characters):"));
  // The prompter hands back a weak password as typed; asking whether to use it is left to the
  // wallet flows.
  EXPECT_EQ(typed_in, kWeak);
  EXPECT_EQ(shown_strength, QStringLiteral("Strength: very weak, about 10\u00b2 guesses"));
  EXPECT_TRUE(entry.isNull());  // the dialog and its entry are gone
}

// One way of reaching a new-password prompt, with the answers that lead up to it and the titles
// expected there and at the end.
struct FlowCase {
  const char* name;
  const char* fixture;  // installed as wallet_001.wallet.json; nullptr: none
  std::function<void(app::WalletApp&)> action;
  std::vector<ScriptedPrompter::Answer> before;  // answers before the new password
  std::string title;                             // of the new-password prompts
  std::string done;                              // the title of the last box
};

TEST_F(DesktopFeatures, EveryNewPasswordPromptShowsTheStrengthAndAsksOnceAboutAWeakOne) {
  const TempDir outside;
  fs::copy_file(wallet_fixture_path("plain_v2.wallet.json"), outside / "legacy.json");
  const std::vector<FlowCase> cases = {
      {"create", nullptr, [](app::WalletApp& w) { w.create_new_wallet(); }, {}, "Set Wallet Password",
       "Encrypted Wallet Created"},
      {"import a plaintext wallet", nullptr, [](app::WalletApp& w) { w.import_wallet(); },
       {QString::fromStdString((outside / "legacy.json").string())}, "Encrypt Imported Legacy Wallet",
       "Wallet Imported"},
      {"encrypt", "plain_v2.wallet.json", [](app::WalletApp& w) { w.wallet_security(); }, {true},
       "Encrypt Legacy Wallet", "Wallet Encrypted"},
      {"change the password", "locked_v3.wallet.json", [](app::WalletApp& w) { w.wallet_security(); },
       {true, fixture_password()}, "New Wallet Password", "Wallet Security"},
  };
  secret(kWeak);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is closed before its wallets are deleted, and the fixture is installed before the
    // next one opens, so every case starts from a folder holding that fixture or nothing.
    close_window();
    for (const auto& name : names_in(wallets())) fs::remove(in_wallets(name));
    if (c.fixture != nullptr) install(c.fixture, "wallet_001.wallet.json");
    auto& w = open("http://127.0.0.1:9");
    prompter_.clear();
    for (const auto& a : c.before) prompter_.answer(a);
    // The order is the new password, yes to keeping it although it is weak, then the repeat. If
    // the question came again after the repeat, the count below would not be 1.
    prompter_.answer(kWeak);
    prompter_.answer(true);  // use it anyway
    prompter_.answer(kWeak);
    c.action(w);
    std::vector<std::string> strength_prompts;
    int questions = 0;
    for (const auto& p : prompter_.seen()) {
      if (p.strength) strength_prompts.push_back(p.title.toStdString());
      if (p.kind == "yes_no" && p.text == app::kUseWeakPassword) {
        ++questions;
        EXPECT_EQ(p.title.toStdString(), c.title);
      }
    }
    // Exactly one prompt shows the strength: the first entry does, the repeat does not.
    EXPECT_EQ(strength_prompts, std::vector<std::string>{c.title});
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(prompter_.seen().back().title.toStdString(), c.done);
  }
}

}  // namespace
}  // namespace lumora::testing
