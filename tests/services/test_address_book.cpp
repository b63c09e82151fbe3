// The address book file, contacts as typed, and the exchange of labels as
// JSON Lines against a golden file written by tests/data/labels/make_golden_labels.py.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "lumora/errors.h"
#include "lumora/wallet_core.h"
#include "wallet_gui/services/address_book.h"
#include "wallet_gui/services/history.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::services {
namespace {

// Both addresses pass the address check. kOwn plays the wallet's own address and kOther somebody
// else's; the tests for bad addresses spoil kOther by adding or changing one character.
const std::string kOwn = "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY";
const std::string kOther = "MA2kRvxBczeWf3h6rfesnakFfgqJks1rdo";
// 62 zeros and "ab" make up the 64 lowercase hexadecimal digits that a transaction id must have.
const std::string kTxid = std::string(62, '0') + "ab";

// Binary mode keeps line ends as they are, which the byte-exact comparisons need. A file that
// cannot be opened reads as an empty string, so a missing file shows up as a mismatch.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a folder of its own. The name holds the process id and the test's name, so that
// tests running side by side do not share files.
class AddressBookFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lumora-book-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left behind by an earlier process with the same id would otherwise add files to the
    // count of the folder's entries.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(AddressBookFiles, SavedBookReadsBackOwnerOnlyAndAbsentFileIsEmpty) {
  const fs::path path = root_ / "address-book.json";
  EXPECT_EQ(load_address_book(path), AddressBook{});
  AddressBook book;
  // The typed name loses its outer blanks and each inner run of blanks becomes one space; the
  // address is trimmed as well.
  book = with_contact(book, checked_contact("  Mélanie \t Café ", " " + kOther + " ", "lunch"));
  book.tx_notes[kTxid] = "Rent";
  save_address_book(path, book);
  EXPECT_EQ(load_address_book(path), book);
  EXPECT_EQ(book.contacts.front().name, "Mélanie Café");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for the group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // Only the book itself in the folder: the temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

// An unusable book must raise an error and stay on disk byte for byte. If it were taken as empty,
// the next save would overwrite contacts that might still be rescued by hand.
TEST_F(AddressBookFiles, ABookThatCannotBeUsedIsRefusedNotEmptied) {
  const fs::path path = root_ / "address-book.json";
  const std::vector<std::string> bad = {
      "not json",
      "[]",
      R"({"contacts": {}})",
      R"({"contacts": [{"name": "A", "address": "Mxyz"}]})",
      R"({"contacts": [{"name": "", "address": ")" + kOther + R"("}]})",
      R"({"contacts": [{"name": "A", "address": ")" + kOther + R"("}, {"name": "B", "address": ")" + kOther + R"("}]})",
      R"({"tx_notes": {"abc": "x"}})",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before the book is loaded.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    try {
      load_address_book(path);
      ADD_FAILURE() << "accepted";
    } catch (const RuntimeError& e) {
      // Finding the prefix at position 0 means that the message starts with it. What follows
      // depends on the fault and is left open.
      EXPECT_EQ(std::string(e.what()).rfind("The address book " + path.string() + " cannot be used: ", 0), 0u)
          << e.what();
    }
    EXPECT_EQ(read_bytes(path), text);
  }
}

// Each entry holds name, address, note and the sentence expected. The lengths 65 and 201 are the
// first ones past the limits of 64 and 200. A lone \xC3 opens a UTF-8 sequence that never ends,
// and gets the same sentence as a control character.
TEST(AddressBook, ContactsAsTypedAreCheckedWithOneSentence) {
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"", kOther, "", "Enter a name for the contact."},
      {" \t ", kOther, "", "Enter a name for the contact."},
      {std::string(65, 'n'), kOther, "", "The name is longer than 64 characters."},
      {"Ann", "", "", "Enter a valid Lumora address."},
      {"Ann", kOther + "1", "", "Enter a valid Lumora address."},
      {"Ann", "m" + kOther.substr(1), "", "Enter a valid Lumora address."},
      {"Ann", kOther, std::string(201, 'x'), "The note is longer than 200 characters."},
      {"A\x01nn", kOther, "", "The name or note holds control characters."},
      {"Ann", kOther, "\xC3", "The name or note holds control characters."},
  };
  for (const auto& [name, address, note, sentence] : cases) {
    SCOPED_TRACE(name + "|" + address);
    try {
      checked_contact(name, address, note);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidValueError& e) {
      EXPECT_EQ(std::string(e.what()), sentence);
    }
  }
  // The limits themselves are still accepted: 64 characters of name and 200 of note.
  EXPECT_EQ(checked_contact(std::string(64, 'n'), kOther, std::string(200, 'x')).name.size(), 64u);
}

// with_contact() returns the changed book, so each result is assigned back. Its optional last
// argument names the address of the contact being edited; without it the call adds a contact.
TEST(AddressBook, AddEditDeleteKeepOneContactPerAddress) {
  AddressBook book = with_contact({}, checked_contact("Ann", kOther, ""));
  book = with_contact(book, checked_contact("Me", kOwn, ""));
  try {
    with_contact(book, checked_contact("Bob", kOther, ""));
    ADD_FAILURE() << "a second contact of one address";
  } catch (const InvalidValueError& e) {
    EXPECT_STREQ(e.what(), "This address is already in your contacts.");
  }
  // An edit may keep its address, but not take another contact's.
  book = with_contact(book, checked_contact("Ann B", kOther, "n"), kOther);
  EXPECT_EQ(find_contact(book, kOther)->name, "Ann B");
  // The edit of kOther's contact asks for kOwn, which the contact "Me" already has.
  EXPECT_THROW(with_contact(book, checked_contact("Ann", kOwn, ""), kOther), InvalidValueError);
  book = without_contact(book, kOther);
  EXPECT_EQ(find_contact(book, kOther), nullptr);
  // Two contacts were added and one deleted. Had the edit added a contact instead of replacing
  // one, two would be left here.
  EXPECT_EQ(book.contacts.size(), 1u);
}

// ---- Label exchange

std::string golden() { return read_bytes(fs::path(LUMORA_TEST_DATA_DIR) / "labels" / "golden_labels.jsonl"); }

TEST(LabelLines, ExportIsByteExactAndImportRestoresEverything) {
  AddressBook book;
  // The comma, the accents and the four-byte emoji must pass through the export and back
  // unchanged, as must the slash, backslash and quotes in the labels below.
  book = with_contact(book, checked_contact("M\xC3\xA9lanie, Caf\xC3\xA9 \xF0\x9F\x98\x80", kOther, ""));
  book.tx_notes[kTxid] = "Rent / March \\ split";
  const std::vector<OwnAddressLabel> own = {{kOwn, "Savings \"jar\""}, {"Mnolabel", ""}};
  const std::string text = label_lines_text(label_export_records(own, book));
  EXPECT_EQ(text, golden());

  // Back into an empty book and a wallet whose own address is kOwn.
  const LabelImport plan = plan_label_import(parse_label_lines(text), {kOwn}, AddressBook{});
  EXPECT_EQ(plan.book, book);
  EXPECT_EQ(plan.own_labels.at(kOwn), "Savings \"jar\"");
  EXPECT_EQ(plan.own_labels.size(), 1u);
  EXPECT_EQ(plan.contacts, 1u);
  EXPECT_EQ(plan.tx_notes, 1u);
}

// The text starts with a blank line, mixes both kinds of line end and has no line end after its
// last record. The xpub and output records are skipped and counted, which leaves the two addr
// records.
TEST(LabelLines, OtherWalletsRecordsBlankLinesAndRenames) {
  const std::string text = "\r\n{\"type\":\"xpub\",\"ref\":\"xpub661\",\"label\":\"k\"}\r\n"
                           "{\"type\":\"addr\",\"ref\":\"" + kOther + "\",\"label\":\"  New  name \",\"origin\":\"x\"}\n"
                           "{\"type\":\"addr\",\"ref\":\"" + kOwn + "\",\"label\":\"\"}\n"
                           "{\"type\":\"output\",\"ref\":\"ab:0\",\"label\":\"o\",\"spendable\":true}";
  std::size_t skipped = 0;
  const auto records = parse_label_lines(text, &skipped);
  EXPECT_EQ(skipped, 2u);
  ASSERT_EQ(records.size(), 2u);
  // The address is already a contact, so the import renames it. A label says nothing about the
  // contact's note, and the note must survive.
  const AddressBook before = with_contact({}, checked_contact("Old", kOther, "kept note"));
  const LabelImport plan = plan_label_import(records, {kOwn}, before);
  ASSERT_EQ(plan.book.contacts.size(), 1u);
  EXPECT_EQ(plan.book.contacts[0], (Contact{"New name", kOther, "kept note"}));
  EXPECT_TRUE(plan.own_labels.empty());  // an empty label names nothing
}

TEST(LabelLines, TheFirstBadLineIsNamedByItsNumber) {
  const std::string good = "{\"type\":\"addr\",\"ref\":\"" + kOther + "\",\"label\":\"A\"}\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nonsense", "Line 3: this is not a JSON object."},
      {"[1]", "Line 3: this is not a JSON object."},
      {"{\"ref\":\"" + kOther + "\",\"label\":\"A\"}", "Line 3: the type is missing or not text."},
      {"{\"type\":\"addr\",\"ref\":5,\"label\":\"A\"}", "Line 3: the reference is missing or not text."},
      {"{\"type\":\"addr\",\"ref\":\"" + kOther + "\",\"label\":[]}", "Line 3: the label is not text."},
      {"{\"type\":\"wallet\",\"ref\":\"x\",\"label\":\"A\"}", "Line 3: the type is neither addr nor tx."},
      {"{\"type\":\"addr\",\"ref\":\"" + kOther + "x\",\"label\":\"A\"}",
       "Line 3: the address is not a valid Lumora address."},
      {"{\"type\":\"tx\",\"ref\":\"" + std::string(64, 'A') + "\",\"label\":\"A\"}",
       "Line 3: the transaction id is not 64 lowercase hexadecimal digits."},
      {"{\"type\":\"addr\",\"ref\":\"" + kOther + "\",\"label\":\"" + std::string(65, 'a') + "\"}",
       "Line 3: the label is longer than 64 characters."},
      {"{\"type\":\"tx\",\"ref\":\"" + kTxid + "\",\"label\":\"" + std::string(256, 'a') + "\"}",
       "Line 3: the label is longer than 255 characters."},
      {"{\"type\":\"tx\",\"ref\":\"" + kTxid + "\",\"label\":\"a\\u0007\"}", "Line 3: the label holds control characters."},
  };
  for (const auto& [line, sentence] : cases) {
    SCOPED_TRACE(line.substr(0, 100));
    try {
      parse_label_lines(good + "\n" + line + "\n" + good);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidValueError& e) {
      EXPECT_EQ(std::string(e.what()), sentence);
    }
  }
}

TEST(ActivityNames, TheExportAddsANameColumnAfterTheOthers) {
  ActivityRow sent{"Confirmed", 0, "2026-01-01 12:00 PM", "Sent", BigInt(-5), 2, 7, kOther, kTxid};
  ActivityRow mined = sent;
  mined.address = kOwn;
  mined.type = "Mining reward";
  // Names come from two places: contacts for other people's addresses and labels for the wallet's
  // own. The two rows use one of each.
  const AddressNames names(with_contact({}, checked_contact("Ann, \"A\"", kOther, "")), {{kOwn, "=Mine"}});
  const std::string plain = activity_csv({sent, mined});
  const std::string named = activity_csv({sent, mined}, &names);
  // Every line is the plain one with one more field.
  std::istringstream a(plain), b(named);
  std::string la, lb;
  std::vector<std::string> extra;
  while (std::getline(a, la) && std::getline(b, lb)) {
    // getline() takes away the \n but leaves the \r of each line end. It has to go, or the plain
    // line would not be a prefix of the longer one.
    la.pop_back();  // the \r
    lb.pop_back();
    // Stops the test when the prefix differs, because the substr() below would then cut out
    // something other than the added field.
    ASSERT_EQ(lb.rfind(la + ",", 0), 0u) << lb;
    extra.push_back(lb.substr(la.size() + 1));
  }
  // The header comes first. The contact's name is quoted with its quotes doubled, as its comma and
  // quotes require in CSV, and "=Mine" gets an apostrophe in front so that a spreadsheet does not
  // take it for a formula.
  EXPECT_EQ(extra, (std::vector<std::string>{"Name", "\"Ann, \"\"A\"\"\"", "'=Mine"}));
}

TEST(WalletLabels, ARenameIsWrittenToTheWalletFileAndNeedsThePasswordWhenEncrypted) {
  const fs::path dir = fs::temp_directory_path() / ("lumora-labels-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path plain = dir / "plain.wallet.json";
  const Json wallet = create_wallet("w");
  save_wallet(wallet, plain);
  const std::string address = current_receive_record(wallet).at("address").as_string();
  set_address_labels(plain, {{address, "Rent box"}}, std::nullopt);
  // The label is read from the file again, since the wallet in memory is still the one from before
  // the change.
  EXPECT_EQ(_record_for_address(load_wallet(plain), address).at("label").as_string(), "Rent box");
  // kOther is no address of this wallet, and a label for it is refused.
  EXPECT_THROW(set_address_labels(plain, {{kOther, "x"}}, std::nullopt), InvalidValueError);

  const fs::path locked = dir / "locked.wallet.json";
  save_encrypted_wallet(wallet, locked, "correct horse battery");
  EXPECT_THROW(set_address_labels(locked, {{address, "x"}}, std::nullopt), WalletPasswordError);
  set_address_labels(locked, {{address, "Locked label"}}, "correct horse battery");
  // Opening the file with the same password also shows that the rename kept it encrypted under
  // that password.
  const Json reread = load_wallet(locked, "correct horse battery");
  EXPECT_EQ(_record_for_address(reread, address).at("label").as_string(), "Locked label");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumora::services
