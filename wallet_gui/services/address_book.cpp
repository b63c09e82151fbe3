/*
 * Keeps the contacts and transaction notes in one JSON file, and turns them to and from label
 * lines that other wallets can read. The book is a plain value: with_contact and without_contact
 * return a changed copy, and nothing reaches the disk until save_address_book is called with it.
 * An import runs in two steps: parse_label_lines checks the whole text, then plan_label_import
 * sorts the records into own labels, contacts and notes. Typed names, stored contacts and imported
 * labels pass through the same tidy step, so one set of text rules holds for them.
 */
#include "wallet_gui/services/address_book.h"

#include <algorithm>

#include "lumora/errors.h"
#include "lumora/json.h"
#include "lumora/platform.h"
#include "lumora/utils.h"
#include "lumora/wallet_core/documents.h"
#include "lumora/wallet_core/format.h"
#include "lumora/wallet_core/storage.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/unicode.h"

namespace lumora::services {

namespace {

[[noreturn]] void refuse(const std::string& sentence) {
  throw InvalidValueError(sentence);
}

// Trimmed, inner white space made single spaces; nullopt for text that is not
// UTF-8 or holds control characters; `count` gets its code points.
std::optional<std::string> tidy(std::string_view text, std::size_t& count) {
  std::u32string code_points;
  if (!decode_utf8(text, code_points)) return std::nullopt;
  std::u32string joined;
  // Splitting and joining with one space does the trimming too: "  Ann   Lee " becomes "Ann Lee"
  // with a count of 7. Text of nothing but white space ends up empty, which is not an error here;
  // the callers decide whether empty is allowed.
  for (const std::u32string& piece : split_on_space(code_points)) {
    if (!joined.empty()) joined.push_back(U' ');
    joined += piece;
  }
  // Checked after the join, so white space that the split has already taken out is not refused.
  // The ranges are the C0 controls, DEL with the C1 controls, and the Unicode line and paragraph
  // separators, which would break a name over two lines.
  for (const char32_t c : joined) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) return std::nullopt;
  }
  count = joined.size();
  return encode_utf8(joined);
}

// Capital hexadecimal digits are refused, not folded, so one transaction cannot have two keys in
// tx_notes that differ only in letter case.
bool is_txid(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The result refers to text inside `object`, so the object must outlive it. `what` is the whole
// message thrown when the member is missing or is not a string.
const std::string& member_text(const Json& object, std::string_view name, const std::string& what) {
  const Json* value = object.find(name);
  if (value == nullptr || !value->is_string()) refuse(what);
  return value->as_string();
}

}  // namespace

fs::path address_book_path(const AppPaths& paths) {
  return paths.data_dir / "address-book.json";
}

// The checks run in a fixed order, so input with several mistakes reports the name first, then the
// address, then the length of the note. Lengths are those of the tidied text in code points, not
// bytes: 64 accented letters still fit a name. load_address_book sends stored contacts through
// here as well, so a tighter rule would also make older files fail to load.
Contact checked_contact(std::string_view name, std::string_view address, std::string_view note) {
  std::size_t name_count = 0;
  std::size_t note_count = 0;
  const auto tidy_name = tidy(name, name_count);
  const auto tidy_note = tidy(note, note_count);
  if (!tidy_name || !tidy_note) refuse("The name or note holds control characters.");
  if (tidy_name->empty()) refuse("Enter a name for the contact.");
  if (name_count > MAX_CONTACT_NAME_CHARACTERS) refuse("The name is longer than 64 characters.");
  std::size_t address_count = 0;
  const auto tidy_address = tidy(address, address_count);
  if (!tidy_address || !validate_address(*tidy_address)) refuse("Enter a valid Lumora address.");
  if (note_count > MAX_CONTACT_NOTE_CHARACTERS) refuse("The note is longer than 200 characters.");
  return Contact{*tidy_name, *tidy_address, *tidy_note};
}

// Compares the address exactly. The pointer leads into `book.contacts` and is dead once that book
// is changed, assigned or destroyed.
const Contact* find_contact(const AddressBook& book, std::string_view address) {
  for (const Contact& c : book.contacts) {
    if (c.address == address) return &c;
  }
  return nullptr;
}

AddressBook with_contact(const AddressBook& book, const Contact& contact,
                         std::optional<std::string_view> replacing) {
  AddressBook out = book;
  auto& list = out.contacts;
  // The end iterator means "nothing to replace", both without `replacing` and when no contact has
  // that address; the contact is then added as a new one.
  const auto old = replacing ? std::find_if(list.begin(), list.end(),
                                            [&](const Contact& c) { return c.address == *replacing; })
                             : list.end();
  for (auto it = list.begin(); it != list.end(); ++it) {
    // The entry being replaced is left out of the comparison, so an edit may keep its own address
    // but may not take the address of another contact.
    if (it != old && it->address == contact.address) refuse("This address is already in your contacts.");
  }
  // An edit overwrites in place, which keeps the contact's position and works in a full book too;
  // the size limit concerns additions alone.
  if (old != list.end()) {
    *old = contact;
  } else {
    if (list.size() >= MAX_CONTACTS) refuse("The address book is full.");
    list.push_back(contact);
  }
  return out;
}

AddressBook without_contact(const AddressBook& book, std::string_view address) {
  AddressBook out = book;
  std::erase_if(out.contacts, [&](const Contact& c) { return c.address == address; });
  return out;
}

AddressBook load_address_book(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone counts as present and
  // goes on to the read, instead of passing for an empty book.
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  const std::string where = "The address book " + path.string() + " cannot be used: ";
  try {
    // The refusals in this block are sentence endings in lower case, because the handler below
    // puts `where` with the path in front of them.
    const Json data = parse_json(platform::read_file(path, "address book").view());
    if (!data.is_object()) refuse("it does not hold an object.");
    AddressBook book;
    if (const Json* contacts = data.find("contacts"); contacts != nullptr) {
      if (!contacts->is_array()) refuse("its contacts are not a list.");
      for (const Json& entry : contacts->as_array()) {
        if (!entry.is_object()) refuse("a contact is not an object.");
        // A note that is missing or not text is taken as empty, while a bad name or address fails
        // the whole load.
        const Json* note = entry.find("note");
        const std::string note_text =
            note != nullptr && note->is_string() ? note->as_string() : std::string();
        const Contact contact =
            checked_contact(member_text(entry, "name", "a contact has no name."),
                            member_text(entry, "address", "a contact has no address."), note_text);
        // Adding through with_contact applies its rules to the file too: a repeated address or
        // more than MAX_CONTACTS entries makes the load fail.
        book = with_contact(book, contact);
      }
    }
    if (const Json* notes = data.find("tx_notes"); notes != nullptr) {
      if (!notes->is_object()) refuse("its transaction notes are not an object.");
      for (const auto& [txid, note] : notes->as_object()) {
        if (!is_txid(txid) || !note.is_string()) refuse("a transaction note is not valid.");
        book.tx_notes[txid] = note.as_string();
      }
    }
    return book;
  } catch (const Error& e) {
    throw RuntimeError(where + e.what());
  }
}

void save_address_book(const fs::path& path, const AddressBook& book) {
  JsonArray contacts;
  for (const Contact& c : book.contacts) {
    Json entry = Json(JsonObject{});
    entry.set("address", Json(c.address));
    entry.set("name", Json(c.name));
    entry.set("note", Json(c.note));
    contacts.push_back(std::move(entry));
  }
  Json notes = Json(JsonObject{});
  for (const auto& [txid, note] : book.tx_notes) notes.set(txid, Json(note));
  Json data = Json(JsonObject{});
  data.set("contacts", Json(std::move(contacts)));
  data.set("tx_notes", std::move(notes));
  data.set("version", Json(1));
  platform::write_file_atomic(path, _wallet_file_text(data), true, "address book");
}

// ---- Label exchange ----------------------------------------------------------

std::string label_lines_text(const std::vector<LabelRecord>& records) {
  std::string out;
  for (const LabelRecord& r : records) {
    Json line = Json(JsonObject{});
    line.set("type", Json(r.type));
    line.set("ref", Json(r.ref));
    line.set("label", Json(r.label));
    write_json(line, JsonLayout::Compact, out);
    out.push_back('\n');
  }
  return out;
}

std::vector<LabelRecord> parse_label_lines(std::string_view text, std::size_t* skipped) {
  std::vector<LabelRecord> records;
  std::size_t unused = 0;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further line feed, find gives npos and min turns it into the end of the text, so
    // an unfinished last line is read. For "a\n" the next start is 2, the size of the text, and
    // the loop ends without counting an empty line.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Blank lines are counted before they are skipped, so the N in "Line N" matches what a text
    // editor shows. They use up the line limit as well.
    ++number;
    if (number > MAX_LABEL_LINES) refuse("The file has more than 100,000 lines.");
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    const std::string at = "Line " + std::to_string(number) + ": ";
    Json object;
    try {
      object = parse_json(line);
    } catch (const Error&) {
      refuse(at + "this is not a JSON object.");
    }
    if (!object.is_object()) refuse(at + "this is not a JSON object.");
    const std::string& type = member_text(object, "type", at + "the type is missing or not text.");
    const std::string& ref = member_text(object, "ref", at + "the reference is missing or not text.");
    const Json* label_value = object.find("label");
    if (label_value != nullptr && !label_value->is_null() && !label_value->is_string()) {
      refuse(at + "the label is not text.");
    }
    // A label that is absent or null becomes empty text and stays a valid record;
    // plan_label_import passes over it later.
    const std::string raw_label =
        label_value != nullptr && label_value->is_string() ? label_value->as_string() : "";
    // Tested after the member types but before the label rules: such a record still needs a text
    // type and ref, yet its label may be of any length.
    if (type == "pubkey" || type == "input" || type == "output" || type == "xpub") {
      ++unused;
      continue;
    }
    std::size_t count = 0;
    const auto label = tidy(raw_label, count);
    if (!label) refuse(at + "the label holds control characters.");
    if (type == "addr") {
      if (!validate_address(ref)) refuse(at + "the address is not a valid Lumora address.");
      if (count > MAX_CONTACT_NAME_CHARACTERS) refuse(at + "the label is longer than 64 characters.");
    } else if (type == "tx") {
      if (!is_txid(ref)) refuse(at + "the transaction id is not 64 lowercase hexadecimal digits.");
      if (count > MAX_TX_NOTE_CHARACTERS) refuse(at + "the label is longer than 255 characters.");
    } else {
      refuse(at + "the type is neither addr nor tx.");
    }
    records.push_back(LabelRecord{type, ref, *label});
  }
  // Written only when every line was good; after a throw the caller's variable keeps its old
  // value.
  if (skipped != nullptr) *skipped = unused;
  return records;
}

// Works on a copy of the book, so the caller can show the plan and drop it. The counts are of
// records applied, not of distinct references: two labels for one contact address add 2 to
// `contacts`, and the second name stays.
LabelImport plan_label_import(const std::vector<LabelRecord>& records,
                              const std::set<std::string, std::less<>>& own, const AddressBook& book) {
  LabelImport plan;
  plan.book = book;
  for (const LabelRecord& r : records) {
    if (r.label.empty()) continue;
    if (r.type == "tx") {
      plan.book.tx_notes[r.ref] = r.label;
      ++plan.tx_notes;
    } else if (own.contains(r.ref)) {
      plan.own_labels[r.ref] = r.label;
    } else {
      // Looked up in the plan's book, not in `book`, so a contact added by an earlier record is
      // found and renamed instead of being refused as a duplicate. Its note is copied before the
      // assignment below replaces the book that `existing` points into.
      const Contact* existing = find_contact(plan.book, r.ref);
      const Contact contact{r.label, r.ref, existing != nullptr ? existing->note : std::string()};
      plan.book = with_contact(plan.book, contact,
                               existing != nullptr ? std::optional<std::string_view>(r.ref) : std::nullopt);
      ++plan.contacts;
    }
  }
  return plan;
}

std::vector<OwnAddressLabel> own_address_labels(const Json& wallet) {
  Json normalized = normalize_wallet(wallet);
  // Declared after `normalized`, so it is destroyed first, while the document still exists. The
  // returned labels are copies and do not depend on either.
  const WalletSecretsGuard guard(normalized);  // a plaintext wallet carries its seed
  return own_address_labels_normalized(normalized);
}

std::vector<OwnAddressLabel> own_address_labels_normalized(const Json& normalized) {
  std::vector<OwnAddressLabel> out;
  for_each_key_record_normalized(normalized, [&](const Json& record) {
    const Json* label = record.find("label");
    // An address without a text label is still listed, with an empty one; label_export_records and
    // AddressNames skip those themselves.
    out.push_back({record.at("address").as_string(),
                   label != nullptr && label->is_string() ? label->as_string() : std::string()});
  });
  return out;
}

std::vector<LabelRecord> label_export_records(const std::vector<OwnAddressLabel>& own,
                                              const AddressBook& book) {
  std::vector<LabelRecord> out;
  for (const OwnAddressLabel& o : own) {
    if (!o.label.empty()) out.push_back({"addr", o.address, o.label});
  }
  for (const Contact& c : book.contacts) out.push_back({"addr", c.address, c.name});
  for (const auto& [txid, note] : book.tx_notes) out.push_back({"tx", txid, note});
  return out;
}

AddressNames::AddressNames(const AddressBook& book, const std::vector<OwnAddressLabel>& own) {
  for (const OwnAddressLabel& o : own) {
    if (!o.label.empty()) names_[o.address] = o.label;
  }
  // Runs second and overwrites, so when an address has both an own label and a contact, the
  // contact's name is shown.
  for (const Contact& c : book.contacts) names_[c.address] = c.name;
}

std::string AddressNames::name_of(std::string_view address) const {
  const auto it = names_.find(address);
  return it == names_.end() ? std::string() : it->second;
}

void write_label_file(const std::filesystem::path& path, const std::vector<LabelRecord>& records) {
  platform::write_file_atomic(path, label_lines_text(records), true, "label file");
}

std::vector<LabelRecord> read_label_file(const std::filesystem::path& path, std::size_t* skipped) {
  // The view stays valid for the whole parse because the file's contents live until the end of
  // this expression; the records hold their own copies.
  return parse_label_lines(platform::read_file(path, "label file").view(), skipped);
}

}  // namespace lumora::services
