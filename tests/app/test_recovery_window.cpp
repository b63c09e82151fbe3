// The recovery phrase in the window: shown after the password and a warning,
// never copied; a wallet restored from one, with the search for the addresses
// it had used, a node that is not ready and the look again later; and the
// whole round trip against the real node.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <mutex>

#include "../lumora/fixtures.h"
#include "../node/node_process.h"
#include "../services/fake_node.h"
#include "wallet_actions_support.h"
#include "wallet_gui/app/recovery_dialogs.h"
#include "wallet_gui/services/payments.h"
#include "wallet_gui/services/window_settings.h"

namespace lumora::testing {
namespace {

// The fixture seed's phrase, from the standard's independent generator.
std::string fixture_phrase() {
  // The vector is found by its entropy, so the phrase belongs to the fixture seed wherever it
  // stands in the file.
  const Json vectors = parse_json(read_test_file("recovery_vectors.json"));
  for (const Json& v : vectors.at("vectors").as_array()) {
    if (v.at("entropy").as_string() == fixture_seed_hex()) return v.at("phrase").as_string();
  }
  // ADD_FAILURE records the failure and goes on; an ASSERT cannot be used in a function that
  // returns a value.
  ADD_FAILURE() << "no vector for the fixture seed";
  return {};
}

// Derives the expected address straight from the fixture seed, so what the window finds is
// compared with a value that did not pass through its search.
std::string address_at(std::string_view branch, std::int64_t index) {
  return _record(fixture_seed(), branch, index).at("address").as_string();
}

// The transcript is compared word for word, so a change to the window's warning has to be made
// here too.
const std::string kShowWarning =
    "Anyone who sees the recovery phrase of this wallet can take all of its funds, on any computer, without its "
    "file or its password.\n\nShow it only where nobody can watch your screen or record it, and write it on "
    "paper. Never type it into a website, send it to anyone, or keep it in a photo or a file.\n\nShow the "
    "recovery phrase now?";
// Ends both the message after a restore without a ready node and the warning when a later search
// still cannot run.
const std::string kLookAgainLater =
    "The strip under the tabs reminds you until it is done: press Look Again there once the local node is "
    "running and synchronized.";
const std::string kNotAnswering =
    "The local node is not answering, so the addresses this wallet has used cannot be looked for yet. Start the "
    "node, then look again.";
const QString kNewPassword = QStringLiteral("restored wallet password 42");

// A short chain as the search reads it (status, blocks by height, the pool),
// from a node that is ready until told otherwise.
class ChainNode {
 public:
  // The handlers take the same lock as pay, status and slow_blocks, since a request can be served
  // while the test changes the chain. They also capture this, so the object must stay where it was
  // built.
  ChainNode() {
    node_.on("GET", "/status", [this](const FakeNode::Request&) {
      std::lock_guard lock(mutex_);
      Json s = status_;
      // The height comes from the number of blocks and not from status_: three blocks give height
      // 2, the index of the last one.
      s.set("height", static_cast<std::int64_t>(blocks_.size()) - 1);
      return FakeNode::Reply{200, write_json(s, JsonLayout::Compact)};
    });
    node_.on(
        "GET", "/block/",
        [this](const FakeNode::Request& r) {
          std::lock_guard lock(mutex_);
          // Skips the seven characters of "/block/", so "/block/12" gives 12. The true at the end
          // of this registration makes the path match as a prefix, which lets one handler serve
          // every height.
          const std::size_t h = std::stoul(r.target.substr(7));
          // A height past the tip is an error and not an empty block; with three blocks, 3 is the
          // first one refused.
          if (h >= blocks_.size()) return FakeNode::Reply{404, R"({"error": "No block at that height."})"};
          return FakeNode::Reply{200, write_json(Json::object({{"block", blocks_[h]}}), JsonLayout::Compact),
                                 "application/json", delay_};
        },
        true);
    // The pool stays empty, so whatever the search finds comes from the blocks.
    node_.json("GET", "/mempool?limit=250", Json::object({{"transactions", Json::array()}}));
    pay({});  // genesis
  }
  // Adds one block holding one transaction with an output for each address; an empty list gives a
  // block that pays nobody. The height is taken before the block is appended and so equals its
  // index, which the block handler relies on. Hash, txid and timestamp are built from it and
  // differ from block to block: block 2 gets "hash2" and "t2".
  void pay(const std::vector<std::string>& addresses) {
    std::lock_guard lock(mutex_);
    Json outputs = Json::array();
    for (const std::string& a : addresses) outputs.push_back(Json::object({{"address", a}, {"amount", 500000000}}));
    const auto h = static_cast<std::int64_t>(blocks_.size());
    blocks_.push_back(Json::object(
        {{"height", h},
         {"hash", "hash" + std::to_string(h)},
         {"timestamp", 1767225600 + h},
         {"transactions", Json::array({Json::object({{"txid", "t" + std::to_string(h)},
                                                     {"inputs", Json::array()},
                                                     {"outputs", outputs}})})}}));
  }
  // Replaces one field of the status answer. Setting height here has no effect, because the
  // handler overwrites it for each request.
  void status(const std::string& name, Json value) {
    std::lock_guard lock(mutex_);
    status_.set(name, std::move(value));
  }
  // Each block answer waits this long.
  void slow_blocks(std::chrono::milliseconds delay) {
    // Slows only the block answers; status and the pool still reply at once, so the wait falls in
    // the search itself.
    std::lock_guard lock(mutex_);
    delay_ = delay;
  }
  [[nodiscard]] std::string url() const { return node_.url(); }

 private:
  FakeNode node_;
  std::mutex mutex_;
  // This status counts as ready. The tests move sync_status to NO PEERS for a node that is not,
  // and to SYNCED for one that has caught up.
  Json status_ = Json::object(
      {{"network", "lumora-mainnet"}, {"node_version", "1.1.0"}, {"sync_status", "SEED"}, {"sync_lag", 0}});
  std::vector<Json> blocks_;
  std::chrono::milliseconds delay_{0};
};

// Adds the fixture phrase and helpers that queue answers. The prompter hands answers out in the
// order they were queued, so the helpers must be called in the order the window asks.
class RecoveryWindow : public WalletWindow {
 protected:
  void SetUp() override {
    WalletWindow::SetUp();
    phrase_ = QString::fromStdString(fixture_phrase());
    secret(phrase_);
  }

  // Restore's answers up to the new password, typed twice.
  void answer_restore(const QString& phrase, const QString& name = QString()) {
    prompter_.answer(std::optional<app::RestoreEntry>(app::RestoreEntry{phrase, name}));
  }
  // Queued only where the phrase and the name pass their checks, as a refused restore ends before
  // it asks for a password.
  void answer_new_password() {
    prompter_.answer(typed(kNewPassword));
    prompter_.answer(typed(kNewPassword));
  }
  // Asks whether the strip would be visible if the window were. Several tests never show the
  // window, and there isVisible would be false whatever the strip's own state.
  bool look_again_shown() { return find<QFrame>("address_search_reminder")->isVisibleTo(window_); }
  // Reads the settings from disk, to tell what was saved from what the window merely holds in
  // memory.
  std::string settings_text() { return read_text(services::window_settings_path(paths_)); }

  QString phrase_;
};

// ---- Showing the phrase ----------------------------------------------------------------------

TEST_F(RecoveryWindow, ThePhraseComesAfterThePasswordAndTheWarningAndIsNeverCopied) {
  install("locked_v3.wallet.json", "wallet_001.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  // A known text is put there first, so that a copy of the phrase, or a clearing of the clipboard,
  // would show as a change.
  QApplication::clipboard()->setText(QStringLiteral("what the user copied before"));
  const std::string unlock = "text: Unlock Wallet to Show Its Recovery Phrase / Wallet password:";

  // A wrong password is said before any warning.
  prompter_.answer(typed("wrong password 123"));
  w.show_recovery_phrase();
  EXPECT_EQ(transcript(), (std::vector<std::string>{unlock, "error: Show Recovery Phrase Failed / Incorrect wallet "
                                                            "password or encrypted wallet data is corrupted"}));
  // Declined at the warning: nothing shown.
  prompter_.clear();
  prompter_.answer(typed(fixture_password()));
  // The second answer is a No to the warning; the transcript then ends there, with no entry for
  // the words.
  prompter_.answer(false);
  w.show_recovery_phrase();
  EXPECT_EQ(transcript(), (std::vector<std::string>{unlock, "yes_no: Recovery Phrase / " + kShowWarning}));

  // The password, the warning, then the 24 words of the wallet's seed, in order.
  prompter_.clear();
  prompter_.answer(typed(fixture_password()));
  prompter_.answer(true);
  w.show_recovery_phrase();
  ASSERT_EQ(prompter_.seen().size(), 3u);
  EXPECT_EQ(prompter_.seen()[0].masked, true);
  EXPECT_EQ(prompter_.seen()[1].kind, "yes_no");
  EXPECT_EQ(prompter_.seen()[2].kind, "words");
  EXPECT_EQ(prompter_.seen()[2].title, "Recovery Phrase");
  // Joined and compared as one text, so the order of the words is checked as well as the words.
  EXPECT_EQ(prompter_.seen()[2].words.join(QStringLiteral(" ")), phrase_);
  // Nothing reached the clipboard.
  EXPECT_EQ(QApplication::clipboard()->text(), "what the user copied before");

  // A plaintext wallet asks no password; with no wallet there is nothing to show.
  install("plain_v2.wallet.json", "wallet_002.wallet.json");
  // Naming the file makes it the selected wallet; the locked one is still in the folder.
  w.reload_wallets(QStringLiteral("wallet_002.wallet.json"));
  prompter_.clear();
  prompter_.answer(true);
  w.show_recovery_phrase();
  // Two prompts in place of three: without a password the warning comes first, and the words are
  // at index 1.
  ASSERT_EQ(prompter_.seen().size(), 2u);
  EXPECT_EQ(prompter_.seen()[1].words.join(QStringLiteral(" ")), phrase_);
  EXPECT_EQ(QApplication::clipboard()->text(), "what the user copied before");
}

TEST_F(RecoveryWindow, TheWordsDialogNumbersTheWordsHasNoCopyButtonAndWipesThemAsItCloses) {
  // The fixture is a plaintext wallet, so nullopt is given for the password.
  const services::PhraseWords words =
      services::wallet_phrase_words(wallet_fixture_path("plain_v2.wallet.json"), std::nullopt);
  app::RecoveryWordsDialog dialog(nullptr, QStringLiteral("Recovery Phrase"), words);
  EXPECT_EQ(dialog.shown_words().join(QStringLiteral(" ")), phrase_);
  auto* first = dialog.findChild<QLabel*>(QStringLiteral("recovery_word_1"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text(), phrase_.section(QLatin1Char(' '), 0, 0));
  // Without text interaction the word cannot be selected with the mouse or keyboard, which closes
  // the other way to copy it.
  EXPECT_EQ(first->textInteractionFlags(), Qt::NoTextInteraction);
  // One button, Done: nothing copies the words.
  const auto buttons = dialog.findChildren<QPushButton*>();
  // findChildren looks through all levels of the dialog, so a second button nested in some layout
  // or frame would be counted too.
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), "Done");

  // The label's text shares the buffer that is overwritten as the dialog closes.
  const QString held = first->text();
  buttons[0]->click();
  EXPECT_TRUE(dialog.shown_words().isEmpty());
  EXPECT_TRUE(first->text().isEmpty());
  // Only blanks are left in the shared buffer. Had the dialog just given the label a new text,
  // this copy would still hold the first word.
  EXPECT_EQ(held.trimmed(), QString());
}

// ---- Restoring -------------------------------------------------------------------------------

TEST_F(RecoveryWindow, TheRestoreDialogChecksThePhraseAsItIsTyped) {
  app::RestoreDialog dialog(nullptr, QStringLiteral("Restore from Recovery Phrase"));
  QPlainTextEdit* entry = dialog.phrase_entry();
  // An undo history would keep the typed phrase in memory and could bring it back after the field
  // has been cleared.
  EXPECT_FALSE(entry->isUndoRedoEnabled());
  const auto says = [&](const char* text) {
    EXPECT_EQ(dialog.feedback()->text().toStdString(), text);
  };
  // The feedback is there before anything is typed, and an empty field already keeps Restore
  // disabled.
  says("The recovery phrase is empty: enter its 24 words.");
  EXPECT_FALSE(dialog.restore_button()->isEnabled());
  QString typo = phrase_;
  // The spaces on both sides make sure a whole word is replaced. It is the seventh, and the
  // message counts from one.
  typo.replace(QStringLiteral(" cancel "), QStringLiteral(" cancl "));
  // The check runs inside setPlainText, so the feedback can be read on the next line without a
  // wait.
  entry->setPlainText(typo);
  says("The recovery phrase is not valid: word 7 is not in the list (did you mean \u201ccancel\u201d?)");
  EXPECT_FALSE(dialog.restore_button()->isEnabled());
  entry->setPlainText(QString::fromStdString(
      parse_json(read_test_file("recovery_vectors.json")).at("bad_checksums").as_array()[0].as_string()));
  says("The recovery phrase is not valid: its checksum does not match, so a word is wrong or two words are in the "
       "wrong order.");
  // Fields 0 to 22 are the first 23 words, one short of a full phrase.
  entry->setPlainText(phrase_.section(QLatin1Char(' '), 0, 22));
  says("The recovery phrase is not valid: it has 23 words, and a recovery phrase has 24.");
  entry->setPlainText(phrase_.toUpper());
  says("The recovery phrase is valid.");
  EXPECT_TRUE(dialog.restore_button()->isEnabled());
  dialog.name_entry()->setText(QStringLiteral("savings"));
  const app::RestoreEntry taken = dialog.take_entry();
  // The phrase is handed over as it was typed, still in capitals; putting it into standard form is
  // left to the restore.
  EXPECT_EQ(taken.phrase, phrase_.toUpper());
  EXPECT_EQ(taken.name, "savings");
  // Taking the entry also empties the field, so the phrase does not stay behind in the dialog.
  EXPECT_TRUE(entry->toPlainText().isEmpty());
}

TEST_F(RecoveryWindow, ABadWordOrChecksumIsSaidBeforeAnyPasswordAndNothingIsWritten) {
  auto& w = open("http://127.0.0.1:9");
  QString typo = phrase_;
  typo.replace(QStringLiteral(" cancel "), QStringLiteral(" cancl "));  // the seventh word
  const std::string bad_checksum = parse_json(read_test_file("recovery_vectors.json"))
                                       .at("bad_checksums")
                                       .as_array()[0]
                                       .as_string();
  // What is entered in the dialog, and the sentence that must follow the common title of the error
  // box.
  struct Case {
    QString phrase;
    QString name;
    std::string sentence;
  };
  // The last row pairs a valid phrase with a name that would lead out of the wallet folder, which
  // shows that the name too is checked before a password is asked for.
  const Case cases[] = {
      {typo, QString(), "The recovery phrase is not valid: word 7 is not in the list (did you mean \u201ccancel\u201d?)"},
      {QString::fromStdString(bad_checksum), QString(),
       "The recovery phrase is not valid: its checksum does not match, so a word is wrong or two words are in the "
       "wrong order."},
      {QString(), QString(), "The recovery phrase is empty: enter its 24 words."},
      {phrase_.toUpper(), QStringLiteral("../escape"),
       "A wallet name may hold only letters, digits, spaces and . _ - ( ), and may not begin with a dot."},
  };
  for (const Case& c : cases) {
    prompter_.clear();
    // No password is queued. The transcript of exactly two entries shows that none was asked for
    // between the dialog and the error.
    answer_restore(c.phrase, c.name);
    w.restore_from_recovery_phrase();
    EXPECT_EQ(transcript(), (std::vector<std::string>{"restore: Restore from Recovery Phrase / ",
                                                      "error: Restore Wallet Failed / " + c.sentence}));
  }
  EXPECT_TRUE(names_in(wallets()).empty());
  // Cancelled: silent.
  prompter_.clear();
  // An empty optional stands for Cancel, and the transcript then holds the dialog alone.
  prompter_.answer(std::optional<app::RestoreEntry>());
  w.restore_from_recovery_phrase();
  EXPECT_EQ(transcript(), std::vector<std::string>{"restore: Restore from Recovery Phrase / "});
}

TEST_F(RecoveryWindow, ANodeThatIsNotReadyLeavesTheRestoredWalletAndAReminderToLookAgain) {
  // Nothing listens on this port, so the search after the restore finds no node.
  auto& w = open("http://127.0.0.1:" + std::to_string(unused_loopback_port()));
  // Any letter case and spacing; the new password with its strength line.
  answer_restore(QStringLiteral("  ") + phrase_.toUpper().replace(QLatin1Char(' '), QStringLiteral(" \n\t")),
                 QStringLiteral("paper copy"));
  answer_new_password();
  w.restore_from_recovery_phrase();
  const fs::path path = in_wallets("paper copy.wallet.json");
  // The four are the restore dialog, the new password, its repetition and the closing message.
  ASSERT_EQ(prompter_.seen().size(), 4u) << ::testing::PrintToString(transcript());
  EXPECT_TRUE(prompter_.seen()[1].strength);
  EXPECT_EQ(prompter_.seen()[1].title, "Restored Wallet Password");
  EXPECT_EQ(transcript()[3], "information: Wallet Restored / Restored paper copy.wallet.json from its recovery "
                             "phrase.\n\nReceive address:\n" +
                                 address_at("receive", 0) + "\n\n" + kNotAnswering + "\n\n" + kLookAgainLater);
  // Listed and selected, its file the phrase's wallet, and the reminder shown.
  EXPECT_EQ(inside().current_wallet(), path);
  EXPECT_EQ(text("wallet_var"), "paper copy.wallet.json");
  // Opening the file with the new password and finding the fixture seed proves both the encryption
  // and the phrase.
  EXPECT_EQ(load_wallet(path, kNewPassword.toStdString()).at("master_seed").as_string(), fixture_seed_hex());
  EXPECT_TRUE(look_again_shown());
  // The wallet is loaded without its password here, so the key for the reminder can be worked out
  // while the file is locked.
  const std::string key = services::wallet_backup_key(load_wallet(path));
  EXPECT_EQ(inside().window_settings().addresses_not_looked_for, (std::set<std::string, std::less<>>{key}));
  // The key must be on disk as well as in memory, since the reminder has to survive the reopening
  // below.
  EXPECT_NE(settings_text().find(key), std::string::npos);

  // Still not ready later: said again, the reminder stays.
  ChainNode chain;
  // With the first block made by ChainNode this gives three blocks, and index 3 is paid while
  // receive 1 and 2 were never used.
  chain.pay({address_at("receive", 3)});
  chain.pay({address_at("mining", 0), address_at("change", 1)});
  chain.status("sync_status", "NO PEERS");
  // The node address is given when a window opens, so reaching the new chain takes a new window.
  // From here on the test uses again, as w belonged to the closed one.
  close_window();
  auto& again = open(chain.url());
  EXPECT_TRUE(look_again_shown());
  prompter_.clear();
  // The wallet is encrypted, so each look asks for the password anew and each try needs its own
  // answer.
  prompter_.answer(typed(kNewPassword));
  find<QPushButton>("look_again_button")->click();
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{"text: Unlock Wallet to Find Its Addresses / Wallet password:",
                                      "warning: Find Used Addresses / The local node is not synchronized yet (NO "
                                      "PEERS), so the addresses this wallet has used cannot all be found. Look again "
                                      "when it is synchronized.\n\n" +
                                          kLookAgainLater}));
  EXPECT_TRUE(look_again_shown());

  // Synchronized: found, kept, and the reminder goes for good.
  chain.status("sync_status", "SYNCED");
  prompter_.clear();
  prompter_.answer(typed(kNewPassword));
  again.find_used_addresses();
  // Used counts the addresses that were paid, added counts those written to the file. Receive 3 is
  // the one used receive address, but 1 and 2 are added with it so that the branch has no gap;
  // receive 0 was there from the restore.
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{"text: Unlock Wallet to Find Its Addresses / Wallet password:",
                                      "information: Find Used Addresses / Found the addresses this wallet has used: 1 "
                                      "receive, 1 change and 1 mining (3 blocks looked through). 5 addresses were "
                                      "added to the wallet."}));
  EXPECT_FALSE(look_again_shown());
  EXPECT_TRUE(inside().window_settings().addresses_not_looked_for.empty());
  // The address shown moves on to the highest receive index that was used.
  EXPECT_EQ(text("address_var").toStdString(), address_at("receive", 3));
  close_window();
  // Opened once more to see that the end of the reminder was saved and not only applied to the
  // last window.
  open(chain.url());
  EXPECT_FALSE(look_again_shown());
}

TEST_F(RecoveryWindow, AReadyNodeFindsTheUsedAddressesWithProgressAndTheWalletAlreadyHereIsAskedAbout) {
  ChainNode chain;
  // Six empty blocks, the first block and the paid one below make the eight that the messages
  // count.
  for (int i = 0; i < 6; ++i) chain.pay({});
  chain.pay({address_at("receive", 2)});
  // At 60 ms an answer the search lasts long enough for the 20 ms timer below to catch the
  // progress text.
  chain.slow_blocks(std::chrono::milliseconds(60));
  auto& w = open(chain.url());
  // The timer looks at isVisible, which needs the window to be really shown.
  w.show();
  // While the chain is read, the wait says how far it has come.
  QStringList progress;
  QTimer watch;
  // The restore call returns only when all is done, so the progress can be seen only from a timer
  // that fires in the event loop running inside it. The label is looked up on each tick because
  // the wait comes and goes within the call.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (auto* label : w.findChildren<QLabel*>(QStringLiteral("wait_progress_text"))) {
      if (label->isVisible() && !label->text().isEmpty() && !progress.contains(label->text())) progress << label->text();
    }
  });
  watch.start(20);
  answer_restore(phrase_);
  answer_new_password();
  w.restore_from_recovery_phrase();
  watch.stop();
  // No name was entered, so the wallet gets the first free numbered one.
  const fs::path path = in_wallets("wallet_001.wallet.json");
  ASSERT_EQ(prompter_.seen().size(), 4u) << ::testing::PrintToString(transcript());
  // Receive 2 is the one used address; 1 and 2 are the two added, as receive 0 was already in the
  // wallet.
  EXPECT_EQ(transcript()[3], "information: Wallet Restored / Restored wallet_001.wallet.json from its recovery "
                             "phrase.\n\nReceive address:\n" +
                                 address_at("receive", 2) +
                                 "\n\nFound the addresses this wallet has used: 1 receive, 0 change and 0 mining (8 "
                                 "blocks looked through). 2 addresses were added to the wallet.");
  // Checked first, because the loop below would pass on an empty list without testing anything.
  EXPECT_FALSE(progress.isEmpty());
  for (const QString& line : progress) {
    // Which blocks the timer catches depends on timing, so the block number itself is not checked,
    // only the text around it and the total.
    EXPECT_TRUE(line.startsWith(QStringLiteral("Looking for used addresses: block "))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" of 8"))) << line.toStdString();
  }
  EXPECT_EQ(inside().current_wallet(), path);
  EXPECT_EQ(text("address_var").toStdString(), address_at("receive", 2));
  EXPECT_FALSE(look_again_shown());
  EXPECT_TRUE(inside().window_settings().addresses_not_looked_for.empty());

  // The same phrase again: the wallet already here is named, and No writes nothing.
  prompter_.clear();
  answer_restore(phrase_);
  // The No answers the question about the existing file. It comes before any new password, so none
  // is queued.
  prompter_.answer(false);
  w.restore_from_recovery_phrase();
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{"restore: Restore from Recovery Phrase / ",
                                      "yes_no: Restore from Recovery Phrase / The wallet of this recovery phrase is "
                                      "already in the wallet folder as wallet_001.wallet.json.\n\nRestore it again as "
                                      "wallet_002.wallet.json anyway? Both files would hold the same wallet."}));
  EXPECT_EQ(names_in(wallets()), std::vector<std::string>{"wallet_001.wallet.json"});
}

// ---- The round trip on the real node ------------------------------------------------------------

TEST_F(RecoveryWindow, AWalletWrittenDownAndLostComesBackWithItsBalanceAndHistory) {
  std::filesystem::create_directories(root_ / "node");
  NodeProcess node(root_ / "node");
  // The original: mined to, and paid at a receive address it made later.
  Json original = _base_wallet(fixture_seed(), "original");
  // The wallet starts with receive 0, so three more make receive 3 its newest address. Each call
  // returns the changed wallet as the first of a pair.
  for (int i = 0; i < 3; ++i) original = generate_receive_address(original).first;
  const fs::path lost = in_wallets("original.wallet.json");
  save_wallet(original, lost);
  // Mined before the payment, which spends from these rewards.
  node.mine(current_mining_record(original).at("address").as_string(), 102);
  // The wallet pays itself at receive 3, and what is left over goes to a change address. Together
  // with the mining address this gives one used address of each kind for the search to find. The
  // file was saved without a password, hence nullopt.
  services::build_and_submit_transaction(lost, address_at("receive", 3), "7.5", std::nullopt, node.endpoint());
  // One more block confirms the payment. It is mined to a different wallet, so it adds nothing to
  // this one's mined total.
  node.mine(current_receive_record(create_wallet("someone else")).at("address").as_string(), 1);

  auto& w = open(node.url());
  refresh_and_wait();
  // These texts and the row count are what the restored wallet must show again.
  const QString balance = text("balance_var");
  const QString mined = text("wallet_mined_var");
  const QString funds = text("funds_status_var");
  const int rows = find<QTreeWidget>("activity_tree")->topLevelItemCount();
  // Without this the comparison at the end could pass with two empty wallets.
  ASSERT_NE(balance, "0.00000000 LUMA");

  // The file is lost; the phrase brings the wallet back.
  close_window();
  fs::remove(lost);
  auto& restored_window = open(node.url());
  (void)w;
  answer_restore(phrase_);
  answer_new_password();
  restored_window.restore_from_recovery_phrase();
  ASSERT_EQ(prompter_.seen().size(), 4u) << ::testing::PrintToString(transcript());
  // Only the counts are looked for, which leaves the test independent of the address and the
  // number of blocks in the rest of the message.
  EXPECT_NE(transcript()[3].find("Found the addresses this wallet has used: 1 receive, 1 change and 1 mining"),
            std::string::npos)
      << transcript()[3];
  // The figures come from the node, so they are compared only after a full refresh with the
  // addresses that were found.
  refresh_and_wait();
  EXPECT_EQ(text("balance_var"), balance);
  EXPECT_EQ(text("wallet_mined_var"), mined);
  EXPECT_EQ(text("funds_status_var"), funds);
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItemCount(), rows);
  EXPECT_FALSE(look_again_shown());
}

}  // namespace
}  // namespace lumora::testing
