// The address book beside the Send tab's recipient, the labels of the
// wallet's own addresses, and the exchange of labels and contacts as JSON
// Lines.

#include "lumora/errors.h"
#include "lumora/utils.h"
#include "wallet_gui/app/password_prompts.h"
#include "wallet_gui/app/path_text.h"
#include "wallet_gui/app/send_tab.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/wallet_actions.h"
#include "wallet_gui/services/window_texts.h"

namespace lumora::app {

namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

const QString kContactsFilter = QStringLiteral("Label files (*.jsonl)");

// "wallet_001-labels.jsonl" for "wallet_001.wallet.json".
QString labels_name(const fs::path& wallet) {
  // A file named exactly like the suffix keeps its name, so the stem is never empty. A name with
  // another ending is kept whole too: "old.json" gives "old.json-labels.jsonl".
  std::string name = wallet.filename().string();
  const std::string_view suffix = services::WALLET_SUFFIX;
  if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return text_of(fs::path(name + "-labels.jsonl"));
}

}  // namespace

// On failure the book in memory is empty and the error text is kept. That text blocks later writes
// in _store_address_book and import_labels until a load succeeds, so an unreadable file is not
// overwritten with an empty book.
void WalletApp::_load_address_book() {
  try {
    address_book_ = services::load_address_book(services::address_book_path(context_.paths));
    address_book_error_.reset();
  } catch (const std::exception& e) {
    address_book_ = {};
    address_book_error_ = e.what();
  }
  _show_contacts();
}

void WalletApp::_show_contacts() { send_->show_contacts(address_book_, address_book_error_); }

// The one place here that writes the book. Callers pass a changed copy, and the result tells them
// whether it was stored.
bool WalletApp::_store_address_book(const services::AddressBook& book, const QString& failure_title) {
  bool stored = false;
  _with_error_box(failure_title, [&] {
    // A book that could not be read is not replaced by what little is known.
    if (address_book_error_) throw RuntimeError(*address_book_error_);
    // The file comes first: if saving throws, the book in memory still matches what was there
    // before.
    services::save_address_book(services::address_book_path(context_.paths), book);
    address_book_ = book;
    stored = true;
  });
  if (stored) {
    _show_contacts();
    _show_names();
  }
  return stored;
}

// With nothing chosen, the recipient field keeps its text.
void WalletApp::use_selected_contact() {
  if (const auto address = send_->chosen_contact()) values_["to_var"].set(*address);
}

// Cancelling any of the three questions ends the action with nothing stored. An empty answer is
// not a cancel and goes on to checked_contact.
void WalletApp::add_contact() {
  const QString title = QStringLiteral("Add Contact");
  const auto name = _prompter().edit_text(this, title, QStringLiteral("Contact name:"), QString());
  if (!name) return;
  // The recipient being typed is the likely address.
  const QString typed = values_["to_var"].text().trimmed();
  // Half-typed or invalid text is not proposed, and the address question then starts empty.
  const QString proposed = validate_address(typed.toStdString()) ? typed : QString();
  const auto address = _prompter().edit_text(this, title, QStringLiteral("Lumora address:"), proposed);
  if (!address) return;
  const auto note = _prompter().edit_text(this, title, QStringLiteral("Note (optional):"), QString());
  if (!note) return;
  // This box covers the checking of the answers and the making of the new book;
  // _store_address_book wraps its own write.
  _with_error_box(QStringLiteral("Add Contact Failed"), [&] {
    const services::Contact contact =
        services::checked_contact(name->toStdString(), address->toStdString(), note->toStdString());
    _store_address_book(services::with_contact(address_book_, contact), QStringLiteral("Add Contact Failed"));
  });
}

void WalletApp::edit_contact() {
  const QString title = QStringLiteral("Edit Contact");
  const auto chosen = send_->chosen_contact();
  const services::Contact* old = chosen ? services::find_contact(address_book_, chosen->toStdString()) : nullptr;
  if (old == nullptr) return _prompter().information(this, title, QStringLiteral("Select a contact first."));
  // Copied because old points into address_book_, which may be replaced while the questions below
  // are open.
  const services::Contact before = *old;
  const auto name = _prompter().edit_text(this, title, QStringLiteral("Contact name:"), q(before.name));
  if (!name) return;
  const auto address = _prompter().edit_text(this, title, QStringLiteral("Lumora address:"), q(before.address));
  if (!address) return;
  const auto note = _prompter().edit_text(this, title, QStringLiteral("Note (optional):"), q(before.note));
  if (!note) return;
  _with_error_box(QStringLiteral("Edit Contact Failed"), [&] {
    const services::Contact contact =
        services::checked_contact(name->toStdString(), address->toStdString(), note->toStdString());
    // The former address names the entry being edited. If the user changes A to B, the new contact
    // holds just B and could not lead back to A.
    _store_address_book(services::with_contact(address_book_, contact, before.address),
                        QStringLiteral("Edit Contact Failed"));
  });
}

void WalletApp::delete_contact() {
  const QString title = QStringLiteral("Delete Contact");
  const auto chosen = send_->chosen_contact();
  const services::Contact* old = chosen ? services::find_contact(address_book_, chosen->toStdString()) : nullptr;
  if (old == nullptr) return _prompter().information(this, title, QStringLiteral("Select a contact first."));
  // A copy again, since the question below is asked before the name and address are last used.
  const services::Contact before = *old;
  if (!_prompter().ask_yes_no(this, title,
                              QStringLiteral("Delete the contact %1?\n\n%2").arg(q(before.name), q(before.address)))) {
    return;
  }
  _store_address_book(services::without_contact(address_book_, before.address), QStringLiteral("Delete Contact Failed"));
}

void WalletApp::save_recipient() {
  const QString address = send_->offered_recipient();
  if (address.isEmpty()) return;
  const auto name = _prompter().edit_text(this, QStringLiteral("Save Recipient"),
                                          QStringLiteral("Name for %1:").arg(address), QString());
  if (!name) return;
  _with_error_box(QStringLiteral("Save Recipient Failed"), [&] {
    const services::Contact contact = services::checked_contact(name->toStdString(), address.toStdString(), "");
    // The offer is withdrawn once the contact is stored; after a failure it stays, so the user can
    // try again.
    if (_store_address_book(services::with_contact(address_book_, contact), QStringLiteral("Save Recipient Failed"))) {
      send_->offer_to_save(QString());
    }
  });
}

void WalletApp::rename_receive_label() {
  if (!current_wallet_ || current_address_.isEmpty()) {
    return _warn_no_wallet();
  }
  // Path and address are fixed before the questions, so the label goes to the address the user
  // picked even if the selection changes meanwhile.
  const fs::path path = *current_wallet_;
  const std::string address = current_address_.toStdString();
  // Stays empty when the address has no entry in own_labels_.
  QString old_label;
  for (const auto& own : own_labels_) {
    if (own.address == address) old_label = q(own.label);
  }
  const auto label = _prompter().edit_text(this, QStringLiteral("Rename Address"),
                                           QStringLiteral("Label for %1:").arg(current_address_), old_label);
  if (!label) return;
  _with_error_box(QStringLiteral("Rename Address Failed"), [&] {
    const std::string text = label->trimmed().toStdString();
    // Labels live in the wallet file, so an encrypted wallet must be unlocked to change one.
    // Cancelling the password leaves the file untouched.
    std::optional<services::Password> password;
    if (services::wallet_file_is_encrypted(path)) {
      password = prompt_wallet_password(_prompter(), this, QStringLiteral("Unlock Wallet to Rename Address"));
      if (!password) return;
    }
    // The view borrows from password, which therefore has to live until the wait is over. A wallet
    // without encryption passes no password at all.
    const auto view = password ? std::optional<std::string_view>(password->view()) : std::nullopt;
    if (!_wait_for(password ? kUnlockingWallet : QString(),
                   [&] { services::set_address_labels(path, {{address, text}}, view); })) {
      return;
    }
    // Read back from the file, so the list shows what was really stored.
    _reload_receive_choices(path);
    _show_names();
  });
}

void WalletApp::export_labels() {
  if (!current_wallet_) return _prompter().warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  const auto chosen = _prompter().save_file(this, SaveFileRequest{QStringLiteral("Export Labels"), QString(),
                                                                  labels_name(*current_wallet_), QStringLiteral("jsonl"),
                                                                  {kContactsFilter}});
  if (!chosen) return;
  _with_error_box(QStringLiteral("Export Labels Failed"), [&] {
    // Built from the labels and contacts already in memory, so exporting asks for no password.
    const auto records = services::label_export_records(own_labels_, address_book_);
    services::write_label_file(path_of(*chosen), records);
    _prompter().information(this, QStringLiteral("Labels Exported"),
                            q(services::labels_exported_text(records.size(), chosen->toStdString())));
  });
}

// Works in the order read, plan, wallet file, address book. The plan splits the records into
// labels for the wallet's own addresses and changes to the book, and each half is written only if
// it has something to change.
void WalletApp::import_labels() {
  if (!current_wallet_) return _prompter().warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  const auto chosen = _prompter().open_file(
      this, OpenFileRequest{QStringLiteral("Import Labels"), QString(), {kContactsFilter, QStringLiteral("All files (*)")}});
  if (!chosen) return;
  const fs::path wallet_path = *current_wallet_;
  _with_error_box(QStringLiteral("Import Labels Failed"), [&] {
    // Checked up front: otherwise the wallet's labels could be written before the book refused its
    // part.
    if (address_book_error_) throw RuntimeError(*address_book_error_);
    // Every line is read and checked before anything is written.
    std::size_t skipped = 0;
    const auto records = services::read_label_file(path_of(*chosen), &skipped);
    // The wallet's own addresses as its file holds them now (a send may
    // have added a change address since it was last read).
    _reload_receive_choices(wallet_path);
    // These addresses let the plan tell the wallet's own labels from contacts, so the set must
    // come from the reload above.
    std::set<std::string, std::less<>> own;
    for (const auto& o : own_labels_) own.insert(o.address);
    const services::LabelImport plan = services::plan_label_import(records, own, address_book_);
    // A file that brings nothing for this wallet's own addresses never asks for the password.
    if (!plan.own_labels.empty()) {
      std::optional<services::Password> password;
      if (services::wallet_file_is_encrypted(wallet_path)) {
        password = prompt_wallet_password(_prompter(), this, QStringLiteral("Unlock Wallet to Import Labels"));
        if (!password) return;
      }
      const auto view = password ? std::optional<std::string_view>(password->view()) : std::nullopt;
      if (!_wait_for(password ? kUnlockingWallet : QString(),
                     [&] { services::set_address_labels(wallet_path, plan.own_labels, view); })) {
        return;
      }
      // Brings own_labels_ up to date with the labels just written, before the names are shown
      // again.
      _reload_receive_choices(wallet_path);
    }
    // An unchanged book is not written again. If storing fails, the import ends without the
    // summary, and labels already written to the wallet file remain.
    if (plan.book != address_book_ && !_store_address_book(plan.book, QStringLiteral("Import Labels Failed"))) return;
    _show_names();
    _prompter().information(
        this, QStringLiteral("Labels Imported"),
        q(services::labels_imported_text(plan.own_labels.size(), plan.contacts, plan.tx_notes, skipped)));
  });
}

}  // namespace lumora::app
