#pragma once
// The address book: named contacts and notes on transactions, kept in one
// file of the data folder, and the exchange of labels with other wallets as
// JSON Lines, one {"type", "ref", "label"} record a line.
//
// Where each imported record goes:
//   {"type":"addr"} whose address is one of the selected wallet's own: the
//       label of that address record in the wallet file (what the Receive
//       tab shows), changed through the wallet core and saved with the
//       wallet's own atomic write;
//   {"type":"addr"} for any other valid address: a contact of that name (an
//       existing contact of that address is renamed, its note kept);
//   {"type":"tx"}: the note on that transaction, kept in the address book
//       file, since notes belong to no wallet file and transaction ids are
//       the same whichever wallet looks at them.
// Records of the other types that wallets exchange in this shape ("pubkey",
// "input", "output", "xpub") name things this wallet does not have; they are
// counted and left aside. Anything else is a bad line.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/json.h"

namespace lumora::services {

namespace fs = std::filesystem;

struct AppPaths;

inline constexpr std::size_t MAX_CONTACT_NAME_CHARACTERS = 64;
inline constexpr std::size_t MAX_CONTACT_NOTE_CHARACTERS = 200;
inline constexpr std::size_t MAX_TX_NOTE_CHARACTERS = 255;
inline constexpr std::size_t MAX_CONTACTS = 10000;
inline constexpr std::size_t MAX_LABEL_LINES = 100000;

struct Contact {
  std::string name;
  std::string address;
  std::string note;
  bool operator==(const Contact&) const = default;
};

struct AddressBook {
  std::vector<Contact> contacts;                       // in the order they were added
  std::map<std::string, std::string, std::less<>> tx_notes;  // transaction id -> note
  bool operator==(const AddressBook&) const = default;
};

// data/address-book.json
fs::path address_book_path(const AppPaths& paths);

// The book in a file; an absent file is an empty book. A file that cannot be
// read or does not hold a valid book is a RuntimeError naming it (the window
// then leaves the file alone rather than replace what it cannot read).
AddressBook load_address_book(const fs::path& path);
// Writes the book atomically, owner-only: {"contacts": [{"address", "name",
// "note"}...], "tx_notes": {txid: note}, "version": 1}, in the wallet files'
// text form (sorted names, two-space indentation, ASCII only).
void save_address_book(const fs::path& path, const AddressBook& book);

// A contact as the user typed it: name and note trimmed, inner runs of white
// space made one space. InvalidValueError "Enter a name for the contact.",
// "The name is longer than 64 characters.", "Enter a valid Lumora address.",
// "The note is longer than 200 characters.", or "The name or note holds
// control characters.".
Contact checked_contact(std::string_view name, std::string_view address, std::string_view note);

// The contact of an address, or nullptr.
const Contact* find_contact(const AddressBook& book, std::string_view address);
// The book with `contact` added, or put in place of the contact of
// `replacing` (an edit, which may change the address). InvalidValueError
// "This address is already in your contacts." when another contact has the
// address, "The address book is full." past MAX_CONTACTS.
AddressBook with_contact(const AddressBook& book, const Contact& contact,
                         std::optional<std::string_view> replacing = std::nullopt);
AddressBook without_contact(const AddressBook& book, std::string_view address);

// ---- Label exchange ----------------------------------------------------------

struct LabelRecord {
  std::string type;  // "addr" or "tx"
  std::string ref;   // the address or the transaction id
  std::string label;
  bool operator==(const LabelRecord&) const = default;
};

// One compact JSON object a line, members type, ref, label in that order,
// non-ASCII escaped, each line ended by a line feed.
std::string label_lines_text(const std::vector<LabelRecord>& records);

// Every "addr" and "tx" record of the text, in order. Blank lines are
// skipped; a final line without a line break counts. InvalidValueError
// "Line N: <reason>." for the first bad line (N counted from 1): not a JSON
// object, a type or ref or label that is not text, an unknown type, an
// address that is not valid, a transaction id that is not 64 hexadecimal
// digits, a label that is too long (an address's label is a contact name, at
// most 64 characters; a note at most 255) or holds control characters. Labels
// are trimmed and inner runs of white space made one space. `skipped`
// counts the records of types this wallet has no use for.
std::vector<LabelRecord> parse_label_lines(std::string_view text, std::size_t* skipped = nullptr);

// An address of the wallet and the label its wallet file keeps for it.
struct OwnAddressLabel {
  std::string address;
  std::string label;
};

// Every address record of a wallet document (receive, change, mining) with
// its label.
std::vector<OwnAddressLabel> own_address_labels(const Json& wallet);
// The same for a document already normalized (as load_wallet gives it).
std::vector<OwnAddressLabel> own_address_labels_normalized(const Json& normalized);

// What an import changes, worked out before anything is written.
struct LabelImport {
  std::map<std::string, std::string, std::less<>> own_labels;  // own address -> label
  AddressBook book;                                             // the book after the import
  std::size_t contacts = 0;
  std::size_t tx_notes = 0;
};
// Records with an empty label are left out (they name nothing); a later
// record for the same reference wins. Never fails: parse_label_lines has
// checked every record.
LabelImport plan_label_import(const std::vector<LabelRecord>& records, const std::set<std::string, std::less<>>& own,
                              const AddressBook& book);

// The records an export writes: every own address with a label, then every
// contact, then every transaction note.
std::vector<LabelRecord> label_export_records(const std::vector<OwnAddressLabel>& own, const AddressBook& book);

// Writes an export's records to a label file (owner-only, atomically);
// RuntimeError names the file when it cannot be written.
void write_label_file(const std::filesystem::path& path, const std::vector<LabelRecord>& records);
// Reads a label file and checks every line (parse_label_lines) before
// anything is used.
std::vector<LabelRecord> read_label_file(const std::filesystem::path& path, std::size_t* skipped = nullptr);

// The names to show beside addresses in the activity tables and the export:
// contacts first, then the wallet's own labels.
class AddressNames {
 public:
  AddressNames() = default;
  AddressNames(const AddressBook& book, const std::vector<OwnAddressLabel>& own);
  // Empty when the address has no name.
  [[nodiscard]] std::string name_of(std::string_view address) const;
  [[nodiscard]] bool empty() const { return names_.empty(); }

 private:
  std::map<std::string, std::string, std::less<>> names_;
};

}  // namespace lumora::services
