// The wallet actions of the window: listing and selecting wallets, receive
// addresses, Create New, Import, Backup, Security and the wallet folder, with
// every prompt and box in order, on wallet files in a temporary folder.

#include <sys/stat.h>
#include <unistd.h>

#include <QInputDialog>
#include <QLineEdit>
#include <QTimer>
#include <regex>

#include "wallet_actions_support.h"
#include "wallet_gui/app/password_prompts.h"

namespace lumora::testing {
namespace {

using app::YesNoCancel;

// The UTF-8 bytes of an em dash. The window shows it in place of a missing reward address and
// between the label and the address of a receive choice.
const std::string kDash = "\xE2\x80\x94";
// Because it is not weak, the question about weak passwords is skipped, and a script needs just
// two answers for it: the choice and the confirmation.
const QString kNewPassword = QStringLiteral("amber kestrel 2026 lantern");  // not weak

// This and the next two helpers build a transcript line in the form "kind: title / text". The
// title tells which action asked, so each test passes the one it expects.
std::string choose(const std::string& title) {
  return "text: " + title + " / Choose a wallet password (at least 12 characters):";
}
std::string confirm(const std::string& title) {
  return "text: " + title + " / Confirm wallet password:";
}
std::string unlock(const std::string& title) {
  return "text: " + title + " / Wallet password:";
}

// ---- The password prompts, without a window ---------------------------------------

struct NewPasswordCase {
  const char* name;
  // Given out in the order of the prompts, whatever their kind: text, a yes or no, or a cancel.
  std::vector<ScriptedPrompter::Answer> answers;
  // Empty together with an empty error means the user cancelled.
  std::optional<std::string> result;  // the password returned
  std::string error;                  // or the message raised
  std::vector<std::string> prompts;   // every prompt shown
};

// The order is length, then the question about a weak password, then the confirmation. A password
// of a wrong length raises its message after a single prompt, and declining a weak one goes back
// to the first prompt instead of ending.
TEST(PasswordPrompts, NewPasswordIsCheckedBeforeItIsConfirmed) {
  const std::string title = "Encrypt Legacy Wallet";
  const std::string weak = "yes_no: " + title + " / Use this weak password anyway?";
  // Eleven characters are refused and twelve digits pass the length check but are called weak. The
  // password with spaces has 15 characters and would still have 13 if trimmed, so only the
  // returned value shows that nothing was cut. The twelve emoji take 24 UTF-16 units and 48 bytes,
  // and must come back as the same UTF-8.
  const std::vector<NewPasswordCase> cases = {
      {"cancel at once", {kCancelled}, std::nullopt, "", {choose(title)}},
      {"eleven characters",
       {typed("12345678901")},
       std::nullopt,
       "Wallet password must be at least 12 characters",
       {choose(title)}},
      {"too long", {typed(QString(1025, u'a'))}, std::nullopt, "Wallet password is too long", {choose(title)}},
      {"cancel the confirmation", {kNewPassword, kCancelled}, std::nullopt, "", {choose(title), confirm(title)}},
      {"entries differ",
       {kNewPassword, typed("amber kestrel 2027 lantern")},
       std::nullopt,
       "Wallet passwords do not match.",
       {choose(title), confirm(title)}},
      {"twelve characters, weak and kept",
       {typed("123456789012"), true, typed("123456789012")},
       "123456789012",
       "",
       {choose(title), weak, confirm(title)}},
      {"weak, declined, then a strong one",
       {typed("123456789012"), false, kNewPassword, kNewPassword},
       kNewPassword.toStdString(),
       "",
       {choose(title), weak, choose(title), confirm(title)}},
      {"weak, declined, then cancelled", {typed("123456789012"), false, kCancelled}, std::nullopt, "",
       {choose(title), weak, choose(title)}},
      {"spaces count and are kept",
       {typed(" pass word  12 "), typed(" pass word  12 ")},
       " pass word  12 ",
       "",
       {choose(title), confirm(title)}},
      {"twelve four-byte characters",
       {typed(QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀")), true, typed(QString::fromUtf8("😀😀😀😀😀😀😀😀😀😀😀😀"))},
       "😀😀😀😀😀😀😀😀😀😀😀😀",
       "",
       {choose(title), weak, confirm(title)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A prompter for each case, so answers left over from one case cannot feed the next.
    ScriptedPrompter prompter;
    for (const auto& a : c.answers) prompter.answer(a);
    std::optional<std::string> got;
    std::string error;
    // A cancel comes back as an empty optional and a refused password as InvalidValueError.
    // Keeping the two in separate variables lets a case tell them apart.
    try {
      const auto password = app::prompt_new_wallet_password(prompter, nullptr, QString::fromStdString(title));
      if (password) got = std::string(password->view());
    } catch (const InvalidValueError& e) {
      error = e.what();
    }
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(prompter.transcript(), c.prompts);
    for (const auto& p : prompter.seen()) {
      // Masking and strength are checked only for text prompts; the yes or no question has no
      // entry to mask.
      if (p.kind != "text") continue;
      EXPECT_TRUE(p.masked);
      // The strength shows under the choice, not under the confirmation.
      EXPECT_EQ(p.strength, p.text.startsWith("Choose"));
    }
  }
}

// An empty entry is an answer and comes back as an empty password, while a cancel gives no value
// at all. Judging the password is left to the attempt to unlock. The calls without a title show
// the default one, "Unlock Wallet".
TEST(PasswordPrompts, UnlockPromptReturnsWhatWasTypedUnchecked) {
  ScriptedPrompter prompter;
  prompter.answer(typed(""));
  prompter.answer(typed("short"));
  prompter.answer(kCancelled);
  EXPECT_EQ(app::prompt_wallet_password(prompter, nullptr)->view(), "");
  EXPECT_EQ(app::prompt_wallet_password(prompter, nullptr, QStringLiteral("Unlock Wallet to Send"))->view(),
            "short");
  EXPECT_FALSE(app::prompt_wallet_password(prompter, nullptr).has_value());
  EXPECT_EQ(prompter.transcript(),
            (std::vector<std::string>{unlock("Unlock Wallet"), unlock("Unlock Wallet to Send"),
                                      unlock("Unlock Wallet")}));
  for (const auto& p : prompter.seen()) EXPECT_TRUE(p.masked);
}

TEST(PasswordPrompts, TheQtPromptShowsAStarForEachCharacter) {
  app::QtPrompter prompter;
  QString shown;
  // The prompt blocks in its own event loop, so the code that types into it has to be queued
  // beforehand. The timer fires once that loop runs, and accept() then lets text_input return.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* edit = dialog->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    // Six characters but seven UTF-8 bytes, because of the accented letter: six stars show that
    // characters are counted, not bytes.
    edit->setText(QStringLiteral("s3cr\u00e9t"));
    shown = edit->displayText();
    dialog->accept();
  });
  const auto typed_in =
      prompter.text_input(nullptr, QStringLiteral("Unlock Wallet"), QStringLiteral("Wallet password:"), true);
  EXPECT_EQ(shown, QStringLiteral("******"));
  EXPECT_EQ(typed_in, QStringLiteral("s3cr\u00e9t"));
}

// ---- The wallet list ------------------------------------------------------------------

class WalletActions : public WalletWindow {};

TEST_F(WalletActions, EmptyFolderShowsNoWalletAndEveryActionWarns) {
  // The tests in this part start no node at this address. What they check comes from the wallets
  // folder, the window's fields and the scripted prompts.
  auto& w = open("http://127.0.0.1:9");
  EXPECT_EQ(text("address_var"), "No wallet files found");
  EXPECT_EQ(text("mining_address_var").toStdString(), "Reward address: " + kDash);
  EXPECT_EQ(text("balance_var"), "0.00000000 LUMA");
  EXPECT_EQ(text("wallet_var"), "");
  EXPECT_FALSE(inside().current_wallet().has_value());

  // A known text on the clipboard shows that the "No wallet files found" placeholder is not copied
  // as if it were an address.
  QApplication::clipboard()->setText("untouched");
  w.copy_address();
  EXPECT_EQ(QApplication::clipboard()->text(), "untouched");
  w.backup_wallet();
  w.wallet_security();
  w.new_receive_address();
  const std::string warn = "warning: No Wallet / Select or create a wallet first.";
  // Four actions were called but only three warn: copying without an address does nothing and
  // shows nothing.
  EXPECT_EQ(transcript(), (std::vector<std::string>{warn, warn, warn}));

  // The first-run question: Cancel does nothing; No opens the import dialog.
  prompter_.clear();
  // Answers are queued before the action that asks for them, because the action runs through its
  // prompts before it returns.
  prompter_.answer(YesNoCancel::Cancel);
  w.first_run_prompt();
  prompter_.answer(YesNoCancel::No);
  // This one answers the file dialog that "No" leads to, so the import ends there without a file.
  prompter_.answer(kCancelled);
  w.first_run_prompt();
  const std::string welcome =
      "yes_no_cancel: Welcome to Lumora Zazadod / No wallet is installed yet.\n\nYes = create a new "
      "wallet\nNo = "
      "import an existing .wallet.json file\nCancel = do this later";
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{welcome, welcome,
                                      "open: Import Lumora Wallet / Lumora wallet (*.wallet.json);;JSON "
                                      "files (*.json);;All files (*.*)"}));
  EXPECT_TRUE(names_in(wallets()).empty());
}

TEST_F(WalletActions, UnreadableFirstWalletAtStartUpIsReportedAndNotSelected) {
  // The closing brace is missing, so the file cannot be parsed. Its name sorts before
  // "wallet_001", which makes it the wallet the window tries first.
  write_text(in_wallets("a broken.wallet.json"), "{\"version\": 2, \"format\": \"lumora-mainnet-wallet\"");
  install("plain_v2.wallet.json", "wallet_001.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  ASSERT_EQ(prompter_.seen().size(), 1u);
  EXPECT_EQ(prompter_.seen()[0].kind, "error");
  EXPECT_EQ(prompter_.seen()[0].title, "Wallet Error");
  // The expected text is taken from loading the same file directly, so the test asks for the
  // loader's own message and does not fix its wording.
  EXPECT_EQ(prompter_.seen()[0].text.toStdString(),
            failure_of([&] { load_wallet(in_wallets("a broken.wallet.json")); }));
  EXPECT_EQ(text("wallet_var"), "a broken.wallet.json");
  EXPECT_FALSE(inside().current_wallet().has_value());
  // The list is not empty, so the first-run question is not asked.
  w.first_run_prompt();
  EXPECT_EQ(prompter_.seen().size(), 1u);
  // The other wallet can still be chosen.
  w.var("wallet_var")->set(QStringLiteral("wallet_001.wallet.json"));
  // Setting the variable only changes the shown name; this call loads that wallet and makes it the
  // current one.
  w.select_wallet(false);
  EXPECT_EQ(inside().current_wallet(), in_wallets("wallet_001.wallet.json"));
}

// Opening a pipe for reading normally blocks until someone opens it for writing, and here nobody
// does. The file's kind therefore has to be found out without such an open, or the window would
// never appear.
TEST_F(WalletActions, APipeNamedLikeAWalletDoesNotHoldUpTheStart) {
  const WriterlessPipe pipe(in_wallets("x.wallet.json"));
  open("http://127.0.0.1:9");
  EXPECT_EQ(transcript(), std::vector<std::string>{"error: Wallet Error / Could not read wallet file " +
                                                   pipe.path().string() + ": it is not a regular file"});
  EXPECT_FALSE(pipe.rescued()) << "the start waited for a writer";
  // The name stays in the list although the file could not be loaded, just as with a broken wallet
  // file.
  EXPECT_EQ(text("wallet_var"), "x.wallet.json");
  EXPECT_FALSE(inside().current_wallet().has_value());
}

TEST_F(WalletActions, StartRemovesTheTemporaryFilesOfAKilledWrite) {
  install("locked_v3.wallet.json", "wallet_001.wallet.json");
  // The first three are named after a wallet file and end in .tmp, with or without the leading dot
  // and the six extra characters, and are removed. That holds even for wallet_002, which has no
  // wallet file here. "notes.tmp" is not named after a wallet and stays.
  for (const char* name : {".wallet_001.wallet.json.Xy12Zw.tmp", ".wallet_002.wallet.json.000aaa.tmp",
                           "wallet_001.wallet.json.tmp", "notes.tmp"}) {
    write_text(in_wallets(name), "half");
  }
  open("http://127.0.0.1:9");
  EXPECT_EQ(names_in(wallets()), (std::vector<std::string>{"notes.tmp", "wallet_001.wallet.json"}));
  EXPECT_EQ(inside().current_wallet(), in_wallets("wallet_001.wallet.json"));
  EXPECT_TRUE(transcript().empty());
}

TEST_F(WalletActions, ReceiveChoicesFollowTheStoredIndexAndSurviveARestart) {
  // The accent, the quotes and the space in the name check that the path survives the trip through
  // the window's text fields.
  const fs::path path = install("locked_v3.wallet.json", "savings \xC3\xA9 'q'.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  const QString em = QStringLiteral("  \u2014  ");
  // The stored indexes are 0, 1 and 3, so a place in the list is not an index: the third entry is
  // #3. A choice has to be resolved through the stored index, or every address after a gap would
  // be mistaken for another.
  const QStringList expected = {
      "#0  Default" + em + "MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU",
      "#1  Receive 1" + em + "MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD",
      "#3  shop \"front\"" + em + "M7eUQu8DRWTRsMEcRMfe4ykFRz3maD1fhu",
  };
  QStringList shown;
  auto* history = find<QComboBox>("receive_combo");
  for (int i = 0; i < history->count(); ++i) shown << history->itemText(i);
  EXPECT_EQ(shown, expected);
  // The third entry is shown at the start because it is the wallet's current receive address, not
  // because it is the last.
  EXPECT_EQ(text("receive_choice_var"), expected[2]);
  EXPECT_EQ(text("address_var"), "M7eUQu8DRWTRsMEcRMfe4ykFRz3maD1fhu");
  EXPECT_EQ(text("mining_address_var"), "Reward address: MH1hGx2ZGYHcTk92U3sB3AgNuxVb5qKQ4h");

  // An older address of an encrypted wallet: no password, and the file keeps it.
  w.var("receive_choice_var")->set(expected[1]);
  // Choosing an older address only changes which one is current. That lies outside the encrypted
  // part, so the file is rewritten without asking for the password.
  w.select_receive_address();
  EXPECT_TRUE(prompter_.seen().empty());
  EXPECT_EQ(text("address_var"), "MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD");
  w.copy_address();
  EXPECT_EQ(QApplication::clipboard()->text(), "MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD");
  // Still encrypted under the same password.
  EXPECT_NO_THROW(load_wallet(path, fixture_password().toStdString()));

  // A new window has nothing but the file to go by, so the choice shown next must have been stored
  // in it.
  close_window();
  open("http://127.0.0.1:9");
  EXPECT_EQ(text("receive_choice_var"), expected[1]);
  EXPECT_EQ(text("address_var"), "MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD");
  EXPECT_EQ(find<QComboBox>("receive_combo")->currentText(), expected[1]);
}

// ---- New Address ------------------------------------------------------------------------

TEST_F(WalletActions, NewAddressOfAnEncryptedWalletIsStoredSelectedAndCopied) {
  const fs::path path = install("locked_v3.wallet.json", "wallet_001.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  // Comparing all the bytes catches any change to the file, not just an added address.
  const std::string before = bytes_of(path);

  // Cancelled label, cancelled password, wrong password: nothing written.
  prompter_.answer(kCancelled);
  w.new_receive_address();
  prompter_.answer(typed("Shop"));
  prompter_.answer(kCancelled);
  w.new_receive_address();
  prompter_.answer(typed("Shop"));
  prompter_.answer(typed("wrong password here"));
  w.new_receive_address();
  secret(QStringLiteral("wrong password here"));
  const std::string label_prompt = "text: New Receive Address / Optional label for this receive address:";
  // The lines belong to three attempts: one, then two, then three of them. The label is asked
  // before the password each time, and a wrong password ends in a box instead of a second try.
  EXPECT_EQ(
      transcript(),
      (std::vector<std::string>{
          label_prompt, label_prompt, unlock("Unlock Wallet to Create Address"), label_prompt,
          unlock("Unlock Wallet to Create Address"),
          "error: New Address Failed / Incorrect wallet password or encrypted wallet data is corrupted"}));
  EXPECT_FALSE(prompter_.seen()[0].masked);
  EXPECT_EQ(bytes_of(path), before);

  // A blank label becomes "Receive 4" (the next index of the fixture).
  prompter_.clear();
  // The spaces are trimmed away, and the empty label that remains is replaced by one made from the
  // index.
  prompter_.answer(typed("   "));
  prompter_.answer(fixture_password());
  w.new_receive_address();
  // Loaded without a password: the receive addresses of an encrypted wallet can be read while its
  // seed stays locked.
  const Json stored = load_wallet(path);
  const Json record = current_receive_record(stored);
  const std::string address = record.at("address").as_string();
  // The new index follows the highest one, 3, and not the number of addresses. Counting would give
  // 3 here and collide with an address that exists.
  EXPECT_EQ(record.at("index").as_int64(), 4);
  EXPECT_EQ(record.at("label").as_string(), "Receive 4");
  ASSERT_EQ(transcript().size(), 3u);
  EXPECT_EQ(transcript()[2],
            "information: Receive Address Created / New receive address:\n\n" + address +
                "\n\nThe address has been copied to the clipboard. Back up your wallet file after "
                "creating new addresses.");
  // The file, the box, the clipboard and the window's fields all have to name the same address, or
  // a user could hand out one the wallet does not show.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), address);
  EXPECT_EQ(text("address_var").toStdString(), address);
  EXPECT_EQ(text("receive_choice_var").toStdString(), "#4  Receive 4  " + kDash + "  " + address);
  // Re-encrypted under the same password.
  EXPECT_EQ(load_wallet(path, fixture_password().toStdString()).at("receive_addresses").as_array().size(),
            4u);
}

TEST_F(WalletActions, NewAddressOfAPlaintextWalletAsksNoPassword) {
  const fs::path path = install("plain_v2.wallet.json", "wallet_001.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  prompter_.answer(typed("  Rent  "));
  w.new_receive_address();
  // Only the label prompt and the closing box: a plaintext wallet has no password to ask for.
  ASSERT_EQ(transcript().size(), 2u);
  EXPECT_EQ(prompter_.seen()[1].title, "Receive Address Created");
  const Json stored = load_wallet(path);
  // Adding an address must not change how the wallet is stored; encrypting it is a separate action
  // the user has to agree to.
  EXPECT_FALSE(is_encrypted_wallet(stored));
  // The label is kept without the spaces typed around it.
  EXPECT_EQ(current_receive_record(stored).at("label").as_string(), "Rent");
}

// ---- Create New ------------------------------------------------------------------------------

TEST_F(WalletActions, CreateNewTwiceGivesWallet001And002) {
  auto& w = open("http://127.0.0.1:9");
  secret(kNewPassword);
  // Each round uses up two answers, the choice and its confirmation. The second round finds
  // wallet_001 taken and goes on to the next number.
  for (int i = 0; i < 2; ++i) {
    prompter_.answer(kNewPassword);
    prompter_.answer(kNewPassword);
    w.create_new_wallet();
  }
  EXPECT_EQ(names_in(wallets()),
            (std::vector<std::string>{"wallet_001.wallet.json", "wallet_002.wallet.json"}));
  const auto seen = transcript();
  // Three lines for each wallet: choice, confirmation and box. The lines of round i therefore
  // start at 3 * i, which is 3, 4 and 5 for the second wallet.
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "wallet_001" : "wallet_002";
    // Unlocking with the typed password proves that the file was encrypted under it, which the box
    // alone would not.
    const Json wallet = load_wallet(in_wallets(name + ".wallet.json"), kNewPassword.toStdString());
    EXPECT_EQ(wallet.at("label").as_string(), name);
    EXPECT_EQ(seen[3 * i], choose("Set Wallet Password"));
    EXPECT_EQ(seen[3 * i + 1], confirm("Set Wallet Password"));
    EXPECT_EQ(seen[3 * i + 2],
              "information: Encrypted Wallet Created / Created " + name +
                  ".wallet.json\n\nReceive address:\n" +
                  current_receive_record(wallet).at("address").as_string() +
                  "\n\nThe private seed is encrypted with your password. Back up the .wallet.json "
                  "file and keep the password separately.");
    // Read and write for the owner and nothing for anybody else, from the moment the action
    // returns.
    EXPECT_EQ(mode_of(in_wallets(name + ".wallet.json")), 0600u);
  }
  EXPECT_EQ(text("wallet_var"), "wallet_002.wallet.json");
  // Each new wallet becomes the current one, so after two rounds it is the second.
  EXPECT_EQ(inside().current_wallet(), in_wallets("wallet_002.wallet.json"));
  EXPECT_EQ(find<QComboBox>("wallet_combo")->count(), 2);
}

TEST_F(WalletActions, CreateNewRefusedOrCancelledWritesNothing) {
  auto& w = open("http://127.0.0.1:9");
  struct Case {
    // An empty optional is a cancel. No case needs a yes or no answer: the short password fails
    // before the question about weak ones, and the other is not weak.
    std::vector<std::optional<QString>> answers;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{kCancelled}, {choose("Set Wallet Password")}},
      {{typed("eleven char")},
       {choose("Set Wallet Password"),
        "error: Create Wallet Failed / Wallet password must be at least 12 characters"}},
      {{kNewPassword, kCancelled}, {choose("Set Wallet Password"), confirm("Set Wallet Password")}},
      {{kNewPassword, typed("amber kestrel 2027 lantern")},
       {choose("Set Wallet Password"), confirm("Set Wallet Password"),
        "error: Create Wallet Failed / Wallet passwords do not match."}},
  };
  secret(kNewPassword);
  secret(QStringLiteral("eleven char"));
  for (const auto& c : cases) {
    prompter_.clear();
    for (const auto& a : c.answers) prompter_.answer(a);
    w.create_new_wallet();
    EXPECT_EQ(transcript(), c.expected);
    // Checked after each case and not once at the end, so a file left behind is reported with the
    // case that wrote it.
    EXPECT_TRUE(names_in(wallets()).empty());
  }
}

// ---- Import -----------------------------------------------------------------------------------

TEST_F(WalletActions, ImportOfAPlaintextWalletStoresOnlyItsEncryptedFormUnderTheNextImportedName) {
  const TempDir outside;
  const fs::path source = outside / "savings.json";
  fs::copy_file(wallet_fixture_path("plain_v2.wallet.json"), source);
  // Kept to show afterwards that the import only reads its source.
  const std::string source_bytes = bytes_of(source);
  // Two names are taken on purpose. The stored name comes from the imported_ series and not from
  // the source's "savings", and imported_001 is in use, so the import has to choose imported_002
  // and leave both files alone.
  install("plain_v2.wallet.json", "savings.wallet.json");
  install("plain_v2.wallet.json", "imported_001.wallet.json");
  auto& w = open("http://127.0.0.1:9");

  // Cancelled at the password: nothing written.
  prompter_.answer(QString::fromStdString(source.string()));
  // The cancel comes after the source was read and before anything is stored, so a plaintext copy
  // written early would show up in the folder listing.
  prompter_.answer(kCancelled);
  w.import_wallet();
  EXPECT_EQ(names_in(wallets()),
            (std::vector<std::string>{"imported_001.wallet.json", "savings.wallet.json"}));

  prompter_.clear();
  secret(kNewPassword);
  prompter_.answer(QString::fromStdString(source.string()));
  prompter_.answer(kNewPassword);
  prompter_.answer(kNewPassword);
  w.import_wallet();
  const fs::path stored = in_wallets("imported_002.wallet.json");
  ASSERT_TRUE(fs::exists(stored));
  EXPECT_EQ(bytes_of(source), source_bytes);
  // Neither the field's name nor its value may appear in the stored file. The unlock that follows
  // shows that the same seed is there, inside the encrypted part.
  EXPECT_EQ(bytes_of(stored).find("master_seed"), std::string::npos);
  EXPECT_EQ(bytes_of(stored).find(fixture_seed_hex()), std::string::npos);
  const Json unlocked = load_wallet(stored, kNewPassword.toStdString());
  EXPECT_EQ(unlocked.at("master_seed").as_string(), fixture_seed_hex());
  EXPECT_EQ(
      transcript(),
      (std::vector<std::string>{
          "open: Import Lumora Wallet / Lumora wallet (*.wallet.json);;JSON files (*.json);;All files (*.*)",
          choose("Encrypt Imported Legacy Wallet"), confirm("Encrypt Imported Legacy Wallet"),
          "information: Wallet Imported / Imported imported_002.wallet.json\n\nReceive address:\n"
          "M7eUQu8DRWTRsMEcRMfe4ykFRz3maD1fhu\n\nLegacy plaintext mainnet wallet was imported as an "
          "encrypted "
          "v1.0.0 wallet. The source file was not changed."}));
  EXPECT_EQ(text("wallet_var"), "imported_002.wallet.json");
  EXPECT_EQ(inside().current_wallet(), stored);
}

TEST_F(WalletActions, ImportOfAnEncryptedWalletIsAnOwnerOnlyByteCopyWithItsTime) {
  const TempDir outside;
  // The name has an accent, both kinds of quotes and spaces, and the import has to keep it exactly
  // as it is.
  const std::string name = "caf\xC3\xA9 \"quoted\" 'x'.wallet.json";
  const fs::path source = outside / name;
  fs::copy_file(wallet_fixture_path("locked_v3.wallet.json"), source);
  ::chmod(source.c_str(), 0644);
  // Ten days back, so a copy stamped with the present time could not match by chance.
  const fs::file_time_type stamp = fs::last_write_time(source) - std::chrono::hours(240);
  fs::last_write_time(source, stamp);
  auto& w = open("http://127.0.0.1:9");
  prompter_.answer(QString::fromStdString(source.string()));
  w.import_wallet();
  const fs::path stored = in_wallets(name);
  ASSERT_TRUE(fs::exists(stored));
  // An encrypted wallet is copied byte for byte, so the import needs no password and the old one
  // goes on working.
  EXPECT_EQ(bytes_of(stored), bytes_of(source));
  EXPECT_EQ(fs::last_write_time(stored), stamp);
  EXPECT_EQ(mode_of(stored), 0600u);  // the wallets folder holds owner-only files
  // Narrowing the permissions applies to the copy alone; the source keeps the 0644 it was given
  // above.
  EXPECT_EQ(mode_of(source), 0644u);
  EXPECT_EQ(names_in(wallets()), (std::vector<std::string>{name}));
  // Just the file dialog and the box: no password prompt came between them.
  ASSERT_EQ(transcript().size(), 2u);
  EXPECT_EQ(transcript()[1],
            "information: Wallet Imported / Imported " + name +
                "\n\nReceive address:\nM7eUQu8DRWTRsMEcRMfe4ykFRz3maD1fhu\n\nEncrypted backup "
                "imported. Its existing password is still required for spending.");
  EXPECT_EQ(inside().current_wallet(), stored);
}

TEST_F(WalletActions, ImportOfAFileThatIsNotAWalletWritesNothing) {
  const TempDir outside;
  // A complete wallet that differs from a good one only in its network, so the refusal has to come
  // from the check of that field.
  Json other_network = parse_json(read_text(wallet_fixture_path("plain_v2.wallet.json")));
  other_network.set("network", "lumora-testnet");
  const std::string full = read_text(wallet_fixture_path("plain_v2.wallet.json"));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"array.json", "[1, 2]"},
      {"text.wallet.json", "hello"},
      {"truncated.wallet.json", full.substr(0, full.size() / 2)},
      {"other network.wallet.json", write_json(other_network, JsonLayout::Indented)},
      {"unreadable.wallet.json", full},
  };
  // Written before the permissions are taken away below, since a file with mode 0 could not be
  // filled by an ordinary user.
  for (const auto& [file, content] : files) write_text(outside / file, content);
  ::chmod((outside / "unreadable.wallet.json").c_str(), 0);
  const bool root = ::geteuid() == 0;  // permissions do not stop the superuser
  auto& w = open("http://127.0.0.1:9");
  for (const auto& [file, content] : files) {
    if (root && file == "unreadable.wallet.json") continue;
    SCOPED_TRACE(file);
    prompter_.clear();
    prompter_.answer(QString::fromStdString((outside / file).string()));
    w.import_wallet();
    // The box has to carry the loader's own message for this very file, so the test needs no list
    // of wordings.
    const std::string message = failure_of([&] { load_wallet(outside / file); });
    // failure_of gives "no error" when nothing was thrown. Without this check, a file that loads
    // after all would yield a meaningless expected message.
    ASSERT_NE(message, "no error");
    EXPECT_EQ(transcript().back(), "error: Import Wallet Failed / " + message);
    EXPECT_TRUE(names_in(wallets()).empty());
  }
}

// Reading either source without looking at its kind would not end: the pipe has no writer to
// deliver anything, and /dev/zero delivers bytes for ever. Both have to be refused as not being
// regular files.
TEST_F(WalletActions, ImportOfAPipeOrADeviceShowsItsBoxAndReturns) {
  const TempDir outside;
  const WriterlessPipe pipe(outside / "pipe.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  for (const fs::path& source : {pipe.path(), fs::path("/dev/zero")}) {
    SCOPED_TRACE(source.string());
    prompter_.clear();
    prompter_.answer(QString::fromStdString(source.string()));
    w.import_wallet();
    // The comparison is with the whole transcript, so no password prompt can have come between the
    // dialog and the error.
    EXPECT_EQ(transcript(),
              (std::vector<std::string>{"open: Import Lumora Wallet / Lumora wallet (*.wallet.json);;JSON "
                                        "files (*.json);;All files (*.*)",
                                        "error: Import Wallet Failed / Could not read wallet file " +
                                            source.string() + ": it is not a regular file"}));
  }
  EXPECT_FALSE(pipe.rescued()) << "the import waited for a writer";
  EXPECT_TRUE(names_in(wallets()).empty());
}

// ---- Backup -----------------------------------------------------------------------------------

TEST_F(WalletActions, BackupCopiesTheFileAsStoredButNeverOntoItself) {
  const fs::path path = install("locked_v3.wallet.json", "wallet_001.wallet.json");
  const std::string bytes = bytes_of(path);
  auto& w = open("http://127.0.0.1:9");
  const TempDir outside;
  // A path through this link looks as if it lay outside the wallets folder but leads to the same
  // file.
  fs::create_directory_symlink(wallets(), outside / "link to wallets");

  // Cancelled at once: this round is only there to examine what the save dialog was asked to
  // offer.
  prompter_.answer(kCancelled);
  w.backup_wallet();
  ASSERT_EQ(prompter_.seen().size(), 1u);
  // A reference into the prompter's record, so it may be used only until the record is cleared in
  // the loop below.
  const auto& request = prompter_.seen()[0].save;
  EXPECT_EQ(request.title, "Back Up Lumora Wallet");
  EXPECT_EQ(request.proposed_name, "wallet_001.wallet.json");
  EXPECT_EQ(request.default_suffix, "wallet.json");
  EXPECT_EQ(request.filters, (QStringList{"Lumora wallet (*.wallet.json)", "JSON files (*.json)"}));

  // The wallet's own path, reached through a link and a "..": a notice, no copy.
  for (const fs::path& same : {path, outside / "link to wallets" / "wallet_001.wallet.json",
                               wallets() / ".." / "wallets" / "wallet_001.wallet.json"}) {
    // Comparing the paths as text would take the link and the ".." for other places, and a copy of
    // a file onto itself can destroy it. They have to be recognised as the same file before
    // anything is written.
    prompter_.clear();
    prompter_.answer(QString::fromStdString(same.string()));
    w.backup_wallet();
    EXPECT_EQ(transcript().back(),
              "information: Wallet Backup / That is the wallet's current location. Choose another folder or "
              "drive for "
              "a real backup.");
    EXPECT_EQ(bytes_of(path), bytes);
    EXPECT_EQ(names_in(wallets()), (std::vector<std::string>{"wallet_001.wallet.json"}));
  }

  // Elsewhere, over an older backup: the encrypted file exactly as stored.
  const fs::path target = outside / "backup \xC3\xBC.wallet.json";
  // An existing file with other content shows that the backup replaces it whole.
  write_text(target, "old backup");
  prompter_.clear();
  prompter_.answer(QString::fromStdString(target.string()));
  w.backup_wallet();
  EXPECT_EQ(transcript().back(), "information: Wallet Backed Up / Backup saved to:\n\n" + target.string());
  // The stored bytes are copied as they are: no password was asked for, and the backup opens with
  // the password the wallet has now.
  EXPECT_EQ(bytes_of(target), bytes);
  EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(path));
  // Nothing else is left in the target folder, such as a temporary file from the copy.
  EXPECT_EQ(names_in(outside.path()),
            (std::vector<std::string>{"backup \xC3\xBC.wallet.json", "link to wallets"}));

  // A folder that does not exist: the system's reason, nothing written.
  prompter_.clear();
  prompter_.answer(QString::fromStdString((outside / "missing" / "b.wallet.json").string()));
  w.backup_wallet();
  // Only the title is compared, because the reason in the text comes from the system.
  EXPECT_EQ(prompter_.seen().back().title, "Backup Wallet Failed");
  // The missing parent folder must not be created on the way to the failure.
  EXPECT_FALSE(fs::exists(outside / "missing"));
}

// ---- Security ---------------------------------------------------------------------------------

TEST_F(WalletActions, PasswordChangeProvesTheOldPasswordFirst) {
  const fs::path path = install("locked_v3.wallet.json", "wallet_001.wallet.json");
  const std::string bytes = bytes_of(path);
  auto& w = open("http://127.0.0.1:9");
  const std::string question =
      "yes_no: Wallet Security / This wallet is encrypted with Argon2id + AES-256-GCM.\n\nChange its "
      "password now?";

  // Four attempts that must leave the file alone: declined, cancelled at the old password, an
  // empty old password, and cancelled at the new one after the old one was right.
  prompter_.answer(false);
  w.wallet_security();
  prompter_.answer(true);
  prompter_.answer(kCancelled);
  w.wallet_security();
  prompter_.answer(true);
  // An empty entry is tried like any other password and gets the message for a wrong one; it does
  // not count as a cancel.
  prompter_.answer(typed(""));
  w.wallet_security();
  prompter_.answer(true);
  prompter_.answer(fixture_password());
  prompter_.answer(kCancelled);
  w.wallet_security();
  const std::string wrong =
      "error: Wallet Security Failed / Incorrect wallet password or encrypted wallet data is corrupted";
  // The prompt for a new password appears only in the last attempt, the one where the old password
  // was right. So nobody can choose a new one without proving the old one first.
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{question, question, unlock("Current Wallet Password"), question,
                                      unlock("Current Wallet Password"), wrong, question,
                                      unlock("Current Wallet Password"), choose("New Wallet Password")}));
  EXPECT_EQ(bytes_of(path), bytes);

  prompter_.clear();
  secret(kNewPassword);
  prompter_.answer(true);
  prompter_.answer(fixture_password());
  prompter_.answer(kNewPassword);
  prompter_.answer(kNewPassword);
  w.wallet_security();
  EXPECT_EQ(transcript().back(),
            "information: Wallet Security / Wallet password changed. Addresses and funds are "
            "unchanged.");
  // The old password has to stop working; if it still opened the file, the change would have added
  // a password and not replaced one.
  EXPECT_EQ(error_of<WalletPasswordError>([&] { load_wallet(path, fixture_password().toStdString()); }),
            "Incorrect wallet password or encrypted wallet data is corrupted");
  const Json unlocked = load_wallet(path, kNewPassword.toStdString());
  EXPECT_EQ(unlocked.at("master_seed").as_string(), fixture_seed_hex());
  // Compared with the untouched fixture: apart from the password, the addresses and the other
  // public fields have to be what they were.
  EXPECT_EQ(_public_metadata(unlocked),
            _public_metadata(load_wallet(wallet_fixture_path("locked_v3.wallet.json"))));
}

TEST_F(WalletActions, EncryptingAPlaintextWalletKeepsAnOwnerOnlySafetyBackupThatIsNotListed) {
  const fs::path path = install("plain_v2.wallet.json", "my wallet.wallet.json");
  ::chmod(path.c_str(), 0644);
  // Kept for two comparisons: the wallet after each cancelled attempt, and the safety backup at
  // the end.
  const std::string plain = bytes_of(path);
  auto& w = open("http://127.0.0.1:9");
  const std::string question =
      "yes_no: Encrypt Legacy Wallet / This wallet stores its master seed in plaintext.\n\nEncrypt it now? A "
      "plaintext safety backup will be retained so migration is never destructive.";

  // Declined, or cancelled at either password prompt: no backup, no change.
  prompter_.answer(false);
  w.wallet_security();
  prompter_.answer(true);
  prompter_.answer(kCancelled);
  w.wallet_security();
  prompter_.answer(true);
  prompter_.answer(kNewPassword);
  prompter_.answer(kCancelled);
  w.wallet_security();
  // The backup is made only after both password prompts have been answered, so none of these three
  // attempts may leave a plaintext copy behind.
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{question, question, choose("Encrypt Legacy Wallet"), question,
                                      choose("Encrypt Legacy Wallet"), confirm("Encrypt Legacy Wallet")}));
  EXPECT_EQ(names_in(wallets()), (std::vector<std::string>{"my wallet.wallet.json"}));
  EXPECT_EQ(bytes_of(path), plain);

  prompter_.clear();
  secret(kNewPassword);
  prompter_.answer(true);
  prompter_.answer(kNewPassword);
  prompter_.answer(kNewPassword);
  w.wallet_security();
  const auto names = names_in(wallets());
  // The wallet and its backup. The backup's name starts with the wallet's whole file name, so it
  // comes second in name order.
  ASSERT_EQ(names.size(), 2u);
  // Eight digits, a dash and six digits, then .json and not .wallet.json. That ending keeps the
  // backup out of the wallet list, whose count is checked below.
  EXPECT_TRUE(std::regex_match(
      names[1], std::regex(R"(my wallet\.wallet\.json\.unencrypted-backup-\d{8}-\d{6}\.json)")))
      << names[1];
  const fs::path backup = in_wallets(names[1]);
  EXPECT_EQ(bytes_of(backup), plain);
  // The wallet was made readable to others at the start, so a backup that simply took over its
  // permissions would be 0644 and fail here.
  EXPECT_EQ(mode_of(backup), 0600u);
  EXPECT_EQ(transcript().back(),
            "information: Wallet Encrypted / Wallet encrypted successfully.\n\nPlaintext safety "
            "backup retained at:\n" +
                backup.string() +
                "\n\nAfter verifying the encrypted wallet, protect or securely delete that "
                "plaintext backup.");
  EXPECT_TRUE(is_encrypted_wallet(load_wallet(path)));
  // The same seed comes out under the new password, so the funds remain reachable through the
  // encrypted file.
  EXPECT_EQ(load_wallet(path, kNewPassword.toStdString()).at("master_seed").as_string(), fixture_seed_hex());
  // There are two files in the folder but one entry in the list: the backup cannot be selected as
  // a wallet by mistake.
  EXPECT_EQ(find<QComboBox>("wallet_combo")->count(), 1);
  EXPECT_EQ(text("wallet_var"), "my wallet.wallet.json");
}

// The file was good when it was selected and goes bad afterwards, so each action has to read it
// again and not rely on what was loaded at the start.
TEST_F(WalletActions, AWalletFileSpoiledAfterSelectionGivesEachActionsBoxAndStaysAsItIs) {
  const fs::path path = install("plain_v2.wallet.json", "wallet_001.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  ASSERT_EQ(inside().current_wallet(), path);
  const std::string full = read_text(path);
  Json other_network = parse_json(full);
  other_network.set("network", "lumora-testnet");
  // Three different kinds of damage: JSON cut off after 40 characters, valid JSON that is not an
  // object, and a whole wallet of another network.
  for (const std::string& spoiled :
       {full.substr(0, 40), std::string("[]"), write_json(other_network, JsonLayout::Indented)}) {
    write_text(path, spoiled);
    const std::string message = failure_of([&] { load_wallet(path); });
    ASSERT_NE(message, "no error");
    prompter_.clear();
    // One answer is enough for all four actions. Only the new address asks something before it
    // reads the file; the others fail before their first prompt.
    prompter_.answer(typed("label"));
    w.new_receive_address();
    w.wallet_security();
    w.var("to_var")->set(QStringLiteral("MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD"));
    w.var("amount_var")->set(QStringLiteral("1"));
    w.send_clicked();
    // The list still holds the entries from when the wallet was good, so an address can be chosen
    // although the file no longer loads.
    w.var("receive_choice_var")->set(find<QComboBox>("receive_combo")->itemText(0));
    w.select_receive_address();
    EXPECT_EQ(transcript(),
              (std::vector<std::string>{
                  "text: New Receive Address / Optional label for this receive address:",
                  "error: New Address Failed / " + message, "error: Wallet Security Failed / " + message,
                  "error: Unlock Wallet Failed / " + message, "error: Receive Address Error / " + message}));
    // An action that fails must not write either: saving what it remembers over the damaged file
    // would destroy what might still be recovered from it.
    EXPECT_EQ(read_text(path), spoiled);
    EXPECT_EQ(names_in(wallets()), (std::vector<std::string>{"wallet_001.wallet.json"}));
  }
}

// ---- Wallet folder ------------------------------------------------------------------------

class FailingShell final : public app::DesktopShell {
 public:
  // Throwing here plays a desktop that cannot open folders; the message has to arrive unchanged in
  // the box.
  void open_folder(const QString&) override { throw RuntimeError("Could not start xdg-open"); }
  void open_url(const QString&) override {}
};

TEST_F(WalletActions, WalletFolderIsCreatedAndHandedToTheShell) {
  auto& w = open("http://127.0.0.1:9");
  // The folder goes away while the window is open, so the action has to create it again before
  // handing it to the shell.
  fs::remove_all(wallets());
  w.open_wallet_folder();
  EXPECT_TRUE(fs::is_directory(wallets()));
  EXPECT_EQ(shell_.folders, (std::vector<QString>{QString::fromStdString(wallets().string())}));
  EXPECT_TRUE(prompter_.seen().empty());

  // The shell is part of the context a window is opened with, so trying another one takes a new
  // window.
  close_window();
  FailingShell failing;
  auto c = context("http://127.0.0.1:9");
  c.shell = &failing;
  open(std::move(c)).open_wallet_folder();
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{"error: Open Wallet Folder Failed / Could not start xdg-open"}));
}

}  // namespace
}  // namespace lumora::testing
