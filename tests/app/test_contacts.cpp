// The address book beside the recipient, "Save recipient" after a send, the
// names shown with addresses, address labels and the exchange of labels.

#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <fstream>

#include "wallet_actions_support.h"
#include "wallet_gui/services/address_book.h"
#include "wallet_gui/services/history.h"

namespace lumora::testing {
namespace {

// Valid addresses that no test wallet owns.
const std::string kAnn = "MA2kRvxBczeWf3h6rfesnakFfgqJks1rdo";
const std::string kBob = "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY";
// The pieces add up to 64 hex digits, the same length as the ids row() builds. It stands for the
// transaction of a finished send and, in the import test, for the transaction that a note refers
// to.
const std::string kTxid = std::string(62, 'e') + "01";

// The tests drive the window through queued prompter answers and then look at two places: the
// widgets, and the files on disk. A wallet has to be in place before own_address(), apply() or the
// label readers are used, which is why the tests begin with with_wallet() or install a file
// themselves.
class Contacts : public WalletWindow {
 protected:
  fs::path book_path() const { return paths_.data_dir / "address-book.json"; }
  // Reads the file afresh on each call, so an expectation on book() checks what was written to
  // disk and not what the window holds in memory.
  services::AddressBook book() const { return services::load_address_book(book_path()); }
  // The wallet is saved before the window opens, so the window finds it at start and selects it.
  // The path is kept in wallet_path_ for the label readers.
  app::WalletApp& with_wallet() {
    wallet_path_ = in_wallets("wallet_001.wallet.json");
    save_wallet(create_wallet("wallet_001"), wallet_path_);
    return open("http://127.0.0.1:9");
  }
  // findChild gives null for an unknown object name, and the callers use the result at once, so a
  // renamed button shows up here as a crash, not as a failed expectation.
  QPushButton* button(const char* name) { return window_->findChild<QPushButton*>(QString::fromUtf8(name)); }
  std::string own_address() const { return inside().current_address().toStdString(); }
  // Feeds rows to the tables without a node, by handing the window a finished refresh result. The
  // path must be that of the current wallet, because a result read for another wallet is dropped
  // as stale.
  void apply(const std::vector<services::ActivityRow>& rows) {
    app::RefreshResult result;
    result.wallet_path = inside().current_wallet()->string();
    result.status = parse_json(R"({"height": 1000, "sync_status": "SEED", "seed_mode": true})");
    result.balances = services::BalanceTotals{0, 0, 0};
    result.balance = 0;
    result.wallet_stats = services::MiningTotals{0, 0};
    result.activity = rows;
    inside().apply_refresh(result);
  }
  // The amount is in atoms and signed: negative for money sent. The rows built here share one
  // transaction id, so the tests tell them apart by position and address.
  static services::ActivityRow row(const std::string& type, const std::string& address, std::int64_t atoms) {
    return services::ActivityRow{"Confirmed", 1767268800, "2026-01-01 12:00 PM", type, BigInt(atoms), 3, 997,
                                 address, std::string(63, 'c') + "1"};
  }
  // Goes through the wallet's own record lookup on the file as it is on disk, so a label changed
  // only in the window would not pass.
  std::string label_in_file(const std::string& address) const {
    return _record_for_address(load_wallet(wallet_path_), address).at("label").as_string();
  }
  // The label in an encrypted file, read without its password.
  std::string label_in_file_locked(const std::string& address) const {
    const Json wallet = load_wallet(wallet_path_);
    // An encrypted wallet keeps its receive addresses and their labels readable, so a plain walk
    // over that list is enough and no key is needed.
    for (const Json& r : wallet.at("receive_addresses").as_array()) {
      if (r.at("address").as_string() == address) return r.at("label").as_string();
    }
    // A text no test uses as a label, so that a missing address fails an equality check with a
    // readable value.
    return "(missing)";
  }
  // Empty until with_wallet() or the test itself sets it; the label readers depend on it.
  fs::path wallet_path_;
};

TEST_F(Contacts, AreAddedEditedDeletedAndFillTheRecipient) {
  // Taken before the window opens, so the later comparison shows that choosing a contact started
  // no send, whatever the counter held before.
  const long sends_before = workers_.started(app::WorkerKind::send);
  auto& w = with_wallet();
  // Answers are used up in the order the questions come: name, address, note. The spaces around
  // the name are there to be trimmed; the book must hold plain "Ann".
  for (const char* answer : {"  Ann  ", kAnn.c_str(), "lunch"}) prompter_.answer(typed(answer));
  button("add_contact_button")->click();
  EXPECT_EQ(transcript(), (std::vector<std::string>{"text: Add Contact / Contact name:",
                                                    "text: Add Contact / Lumora address:",
                                                    "text: Add Contact / Note (optional):"}));
  EXPECT_EQ(book().contacts, (std::vector<services::Contact>{{"Ann", kAnn, "lunch"}}));
  EXPECT_EQ(mode_of(book_path()), 0600u);
  // The book is the sole entry in the data directory, so saving it left no temporary file behind.
  EXPECT_EQ(names_in(paths_.data_dir), std::vector<std::string>{"address-book.json"});
  ASSERT_EQ(find<QListWidget>("contacts_list")->count(), 1);

  // Choosing it fills the recipient; nothing else happens.
  find<QListWidget>("contacts_list")->setCurrentRow(0);
  w.use_selected_contact();
  EXPECT_EQ(text("to_var").toStdString(), kAnn);
  EXPECT_EQ(workers_.started(app::WorkerKind::send), sends_before);

  // Refusals are one sentence each and leave the file as it was.
  const std::string before = bytes_of(book_path());
  // Three answers and the error they must end in. One thing is wrong in each row: the address, the
  // empty name, or an address already held under another name.
  const std::vector<std::pair<std::vector<const char*>, std::string>> refusals = {
      {{"Bob", "Mnot-an-address", ""}, "error: Add Contact Failed / Enter a valid Lumora address."},
      {{"", kBob.c_str(), ""}, "error: Add Contact Failed / Enter a name for the contact."},
      {{"Ann again", kAnn.c_str(), ""}, "error: Add Contact Failed / This address is already in your contacts."},
  };
  for (const auto& [answers, box] : refusals) {
    prompter_.clear();
    for (const char* a : answers) prompter_.answer(typed(a));
    w.add_contact();
    // Looking at the last box alone is enough, since the refusal comes after the questions.
    EXPECT_EQ(transcript().back(), box);
  }
  EXPECT_EQ(bytes_of(book_path()), before);

  // Cancelling any step writes nothing.
  prompter_.answer(typed("Bob"));
  // The name is given and the address question is cancelled, so the add stops halfway.
  prompter_.answer(kCancelled);
  w.add_contact();
  EXPECT_EQ(bytes_of(book_path()), before);

  // The contact chosen earlier is still the selected one, and edit asks the same three questions.
  // Keeping its own address must not count as a duplicate, and the empty answer removes the note
  // "lunch".
  for (const char* answer : {"Ann B", kAnn.c_str(), ""}) prompter_.answer(typed(answer));
  w.edit_contact();
  EXPECT_EQ(book().contacts, (std::vector<services::Contact>{{"Ann B", kAnn, ""}}));

  prompter_.clear();
  // "No" comes first and must leave the one contact in place; the "yes" after it deletes it. The
  // question shows the edited name, so the list had taken over the edit.
  prompter_.answer(false);
  w.delete_contact();
  EXPECT_EQ(book().contacts.size(), 1u);
  prompter_.answer(true);
  w.delete_contact();
  EXPECT_EQ(transcript().back(), "yes_no: Delete Contact / Delete the contact Ann B?\n\n" + kAnn);
  EXPECT_TRUE(book().contacts.empty());
  EXPECT_EQ(find<QListWidget>("contacts_list")->count(), 0);
}

TEST_F(Contacts, ABookThatCannotBeReadIsNeverOverwritten) {
  fs::create_directories(paths_.data_dir);
  // Well-formed JSON of the wrong shape: a number where the list of contacts belongs. The stream
  // is a temporary, so the text is flushed and closed before the window opens.
  std::ofstream(book_path()) << "{\"contacts\": 5}";
  auto& w = with_wallet();
  for (const char* answer : {"Ann", kAnn.c_str(), ""}) prompter_.answer(typed(answer));
  w.add_contact();
  // The refusal must come even though the three answers are good, because saving would replace a
  // book whose contents are unknown.
  ASSERT_EQ(prompter_.seen().back().kind, "error");
  EXPECT_TRUE(prompter_.seen().back().text.startsWith("The address book "));
  EXPECT_EQ(bytes_of(book_path()), "{\"contacts\": 5}");
}

TEST_F(Contacts, SaveRecipientIsOfferedAfterASendToANewAddressOnly) {
  with_wallet();
  // The book is written directly to disk, so the window has to be told to load it before it knows
  // Ann.
  services::save_address_book(book_path(), services::with_contact({}, services::checked_contact("Ann", kAnn, "")));
  inside().load_address_book();
  struct Case {
    std::string recipient;
    bool offered;
  };
  // The order matters: the first send shows the button, so the second, to a known contact, proves
  // that it is hidden again and not merely left hidden.
  for (const Case& c : std::vector<Case>{{kBob, true}, {kAnn, false}, {own_address(), false}}) {
    SCOPED_TRACE(c.recipient);
    inside().send_ok(QString::fromStdString(kTxid), QString::fromStdString(c.recipient));
    // isHidden() reports an explicit hide. isVisible() would also be false while the window itself
    // has not been shown.
    EXPECT_EQ(!button("save_recipient_button")->isHidden(), c.offered);
  }
  // The last case left the button hidden, so a send to the new address brings it back before it is
  // clicked.
  inside().send_ok(QString::fromStdString(kTxid), QString::fromStdString(kBob));
  prompter_.clear();
  prompter_.answer(typed("Bob"));
  button("save_recipient_button")->click();
  EXPECT_EQ(transcript(), std::vector<std::string>{"text: Save Recipient / Name for " + kBob + ":"});
  EXPECT_EQ(services::find_contact(book(), kBob)->name, "Bob");
  EXPECT_TRUE(button("save_recipient_button")->isHidden());
}

TEST_F(Contacts, NamesShowInBothTablesAndTheExportAfterTheExistingColumns) {
  auto& w = with_wallet();
  services::save_address_book(book_path(), services::with_contact({}, services::checked_contact("Ann", kAnn, "")));
  inside().load_address_book();
  // One row for each source of a name: a contact, an address of the wallet with its own label, and
  // an address nobody has named.
  apply({row("Sent", kAnn, -100), row("Received", own_address(), 100), row("Sent", kBob, -5)});

  // Name comes last, at index 7, so the columns before it keep their positions.
  ASSERT_EQ(find<QTreeWidget>("activity_tree")->columnCount(), 8);
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->headerItem()->text(6), "Transaction ID");
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->headerItem()->text(7), "Name");
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItem(0)->text(5).toStdString(), kAnn);  // the address stays as it was
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItem(0)->text(7), "Ann");
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItem(1)->text(7), "Default");  // the wallet's own label
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItem(2)->text(7), "");
  EXPECT_EQ(find<QTreeWidget>("overview_tree")->columnCount(), 5);
  // The overview table keeps its five columns and carries the name in the tooltip of column 2; a
  // row without a name gets no tooltip.
  EXPECT_EQ(find<QTreeWidget>("overview_tree")->topLevelItem(0)->toolTip(2).toStdString(), "Ann  \u2014  " + kAnn);
  EXPECT_EQ(find<QTreeWidget>("overview_tree")->topLevelItem(2)->toolTip(2), "");

  // A new name shows at once, without a refresh.
  for (const char* answer : {"Bob", kBob.c_str(), ""}) prompter_.answer(typed(answer));
  w.add_contact();
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItem(2)->text(7), "Bob");

  const fs::path target = root_ / "history.csv";
  prompter_.answer(typed(QString::fromStdString(target.string())));
  w.export_history_csv();
  const std::string csv = bytes_of(target);
  // Lines end in CR LF, so the text before the first pair is the header.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "Status,Date / Time,Type,Amount (LUMA),Confirmations,Block height,Address,Transaction ID,Name");
  // Address, transaction id and name follow one another up to the line end, which shows that the
  // name is the last field of its row.
  EXPECT_NE(csv.find("," + kAnn + "," + std::string(63, 'c') + "1,Ann\r\n"), std::string::npos);
  EXPECT_NE(csv.find("," + kBob + "," + std::string(63, 'c') + "1,Bob\r\n"), std::string::npos);
}

TEST_F(Contacts, ARenameOfAReceiveAddressGoesIntoTheWalletFile) {
  auto& w = with_wallet();
  const std::string address = own_address();
  // The surrounding spaces must be gone from the file: "  Rent box " becomes "Rent box".
  prompter_.answer(typed("  Rent box "));
  w.findChild<QPushButton*>("rename_address_button")->click();
  EXPECT_EQ(transcript(), std::vector<std::string>{"text: Rename Address / Label for " + address + ":"});
  EXPECT_EQ(label_in_file(address), "Rent box");
  EXPECT_TRUE(text("receive_choice_var").contains(QStringLiteral("Rent box")));
  EXPECT_EQ(text("address_var").toStdString(), address);
}

TEST_F(Contacts, ARenameInAnEncryptedWalletAsksForItsPassword) {
  wallet_path_ = install("locked_v3.wallet.json", "wallet_001.wallet.json");
  auto& w = open("http://127.0.0.1:9");
  // The address is known while the wallet is still locked; only the rename needs the password.
  const std::string address = own_address();
  prompter_.answer(typed("Renamed"));
  prompter_.answer(typed("wrong password here"));
  w.rename_receive_label();
  // The label question, the password question and the error box. The count is asserted first
  // because the next lines index into the list.
  ASSERT_EQ(prompter_.seen().size(), 3u);
  EXPECT_EQ(transcript()[1], "text: Unlock Wallet to Rename Address / Wallet password:");
  EXPECT_EQ(prompter_.seen()[2].kind, "error");
  EXPECT_NE(label_in_file_locked(address), "Renamed");

  // The failed try kept nothing, so the second one asks for the label and the password again.
  prompter_.answer(typed("Renamed"));
  prompter_.answer(typed(fixture_password()));
  w.rename_receive_label();
  EXPECT_EQ(label_in_file_locked(address), "Renamed");
}

TEST_F(Contacts, LabelsExportAndImportThroughTheWindowAndABadLineChangesNothing) {
  auto& w = with_wallet();
  const std::string own = own_address();
  services::save_address_book(book_path(), services::with_contact({}, services::checked_contact("Ann", kAnn, "")));
  inside().load_address_book();

  const fs::path exported = root_ / "labels.jsonl";
  prompter_.answer(typed(QString::fromStdString(exported.string())));
  w.findChild<QPushButton*>("export_labels_button")->click();
  // The suggested name is the wallet's file name without its ending, followed by "-labels.jsonl".
  EXPECT_EQ(prompter_.seen()[0].save.proposed_name, "wallet_001-labels.jsonl");
  // This local hides the fixture's text() for the rest of the test, so display values cannot be
  // read by that name below.
  const std::string text = bytes_of(exported);
  EXPECT_NE(text.find("{\"type\":\"addr\",\"ref\":\"" + own + "\",\"label\":\"Default\"}\n"), std::string::npos);
  EXPECT_NE(text.find("{\"type\":\"addr\",\"ref\":\"" + kAnn + "\",\"label\":\"Ann\"}\n"), std::string::npos);
  EXPECT_EQ(mode_of(exported), 0600u);

  // A file whose second line is bad: reported by its number, nothing changed.
  const fs::path bad = root_ / "bad.jsonl";
  std::ofstream(bad) << "{\"type\":\"addr\",\"ref\":\"" << own << "\",\"label\":\"Changed\"}\n"
                     << "{\"type\":\"addr\",\"ref\":\"Mbroken\",\"label\":\"X\"}\n";
  const std::string wallet_before = bytes_of(wallet_path_);
  const std::string book_before = bytes_of(book_path());
  prompter_.clear();
  prompter_.answer(typed(QString::fromStdString(bad.string())));
  w.import_labels();
  EXPECT_EQ(transcript().back(),
            "error: Import Labels Failed / Line 2: the address is not a valid Lumora address.");
  EXPECT_EQ(bytes_of(wallet_path_), wallet_before);
  EXPECT_EQ(bytes_of(book_path()), book_before);

  const fs::path good = root_ / "good.jsonl";
  // One record for each outcome: an own address becomes a label, a foreign address a contact, a
  // "tx" a note, and "pubkey" is left aside. That gives the four ones in the message.
  std::ofstream(good) << "{\"type\":\"addr\",\"ref\":\"" << own << "\",\"label\":\"Rent\"}\n"
                      << "{\"type\":\"addr\",\"ref\":\"" << kBob << "\",\"label\":\"Bob\"}\n"
                      << "{\"type\":\"tx\",\"ref\":\"" << kTxid << "\",\"label\":\"March\"}\n"
                      << "{\"type\":\"pubkey\",\"ref\":\"02ab\",\"label\":\"k\"}\n";
  prompter_.clear();
  prompter_.answer(typed(QString::fromStdString(good.string())));
  w.import_labels();
  EXPECT_EQ(transcript().back(),
            "information: Labels Imported / Imported 1 address label, 1 contact and 1 transaction note. 1 record of "
            "another kind was left aside.");
  EXPECT_EQ(label_in_file(own), "Rent");
  EXPECT_EQ(services::find_contact(book(), kBob)->name, "Bob");
  EXPECT_EQ(book().tx_notes.at(kTxid), "March");
  // The note shows over its transaction's id.
  auto noted = row("Sent", kBob, -1);
  // row() gives its fixed id, so the noted transaction's id has to be put in for the note to be
  // found.
  noted.txid = kTxid;
  apply({noted});
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItem(0)->toolTip(6), "March");
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItem(0)->text(7), "Bob");
  // Ann was not in the imported file and is still in the book: an import adds to the contacts and
  // does not replace them.
  EXPECT_EQ(services::find_contact(book(), kAnn)->name, "Ann");
}

}  // namespace
}  // namespace lumora::testing
