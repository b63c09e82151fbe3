// The address book beside the Send tab's recipient, the labels of the
// wallet's own addresses, the names shown with addresses, and the exchange of
// labels and contacts as JSON Lines.

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "lumora/errors.h"
#include "lumora/platform.h"
#include "lumora/utils.h"
#include "lumora/wallet_core.h"
#include "wallet_gui/app/password_prompts.h"
#include "wallet_gui/app/path_text.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::app {

namespace fs = std::filesystem;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

const QString kContactsFilter = QStringLiteral("Label files (*.jsonl)");

QPushButton* small_button(const QString& text, const char* name, QWidget* owner) {
  auto* b = new QPushButton(text, owner);
  b->setObjectName(QString::fromUtf8(name));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// "wallet_001-labels.jsonl" for "wallet_001.wallet.json".
QString labels_name(const fs::path& wallet) {
  std::string name = wallet.filename().string();
  const std::string_view suffix = services::WALLET_SUFFIX;
  if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return text_of(fs::path(name + "-labels.jsonl"));
}

}  // namespace

QWidget* WalletApp::_build_contacts_panel(QWidget* owner) {
  auto* box = new QWidget(owner);
  box->setObjectName("contacts_panel");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* heading = new QLabel(QStringLiteral("Contacts"), box);
  style::set_font(heading, style::kUiFamily, 10, true);
  style::set_colour(heading, style::kInk);
  column->addWidget(heading);
  contacts_list = new QListWidget(box);
  contacts_list->setObjectName("contacts_list");
  style::set_font(contacts_list, style::kUiFamily, 10, false);
  contacts_list->setMinimumWidth(320);
  contacts_list->setMinimumHeight(150);
  // Each contact is two lines, name over address; the shading tells them apart.
  contacts_list->setAlternatingRowColors(true);
  contacts_list->setStyleSheet(QStringLiteral("QListWidget { alternate-background-color: %1; }"
                                              "QListWidget::item { padding: 3px 2px; }")
                                   .arg(QString::fromUtf8(style::kSoftPink)));
  contacts_list->setToolTip(QStringLiteral("Click a contact to pay it"));
  connect(contacts_list, &QListWidget::itemClicked, this, [this] { use_selected_contact(); });
  connect(contacts_list, &QListWidget::itemActivated, this, [this] { use_selected_contact(); });
  column->addWidget(contacts_list, 1);

  auto* edits = new QHBoxLayout;
  const struct {
    const char* text;
    const char* name;
    void (WalletApp::*action)();
  } buttons[] = {
      {"Add", "add_contact_button", &WalletApp::add_contact},
      {"Edit", "edit_contact_button", &WalletApp::edit_contact},
      {"Delete", "delete_contact_button", &WalletApp::delete_contact},
      {"Import Labels", "import_labels_button", &WalletApp::import_labels},
      {"Export Labels", "export_labels_button", &WalletApp::export_labels},
  };
  for (const auto& b : buttons) {
    auto* w = small_button(QString::fromUtf8(b.text), b.name, box);
    connect(w, &QPushButton::clicked, this, [this, action = b.action] { (this->*action)(); });
    edits->addWidget(w);
    if (std::string_view(b.name) == "delete_contact_button") edits->addStretch(1);
  }
  column->addLayout(edits);

  save_recipient_button = small_button(QStringLiteral("Save recipient"), "save_recipient_button", box);
  style::set_look(save_recipient_button, "pink");
  save_recipient_button->setVisible(false);
  connect(save_recipient_button, &QPushButton::clicked, this, [this] { save_recipient(); });
  column->addWidget(save_recipient_button, 0, Qt::AlignLeft);

  _load_address_book();
  return box;
}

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

void WalletApp::_show_contacts() {
  if (contacts_list == nullptr) return;
  // The chosen contact stays chosen when the list is filled again.
  const QListWidgetItem* chosen = contacts_list->currentItem();
  const QString chosen_address = chosen != nullptr ? chosen->data(Qt::UserRole).toString() : QString();
  contacts_list->clear();
  for (const services::Contact& c : address_book_.contacts) {
    auto* item = new QListWidgetItem(q(c.name) + QStringLiteral("\n") + q(c.address), contacts_list);
    item->setData(Qt::UserRole, q(c.address));
    item->setToolTip(c.note.empty() ? q(c.address) : q(c.address) + QStringLiteral("\n") + q(c.note));
    if (!chosen_address.isEmpty() && q(c.address) == chosen_address) contacts_list->setCurrentItem(item);
  }
  if (address_book_error_) {
    auto* item = new QListWidgetItem(QStringLiteral("The address book could not be read."), contacts_list);
    item->setToolTip(q(*address_book_error_));
    item->setFlags(Qt::NoItemFlags);
  }
}

bool WalletApp::_store_address_book(const services::AddressBook& book, const QString& failure_title) {
  bool stored = false;
  with_error_box(failure_title, [&] {
    // A book that could not be read is not replaced by what little is known.
    if (address_book_error_) throw RuntimeError(*address_book_error_);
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

void WalletApp::use_selected_contact() {
  QListWidgetItem* item = contacts_list->currentItem();
  if (item == nullptr || !(item->flags() & Qt::ItemIsEnabled)) return;
  var("to_var")->set(item->data(Qt::UserRole).toString());
}

void WalletApp::add_contact() {
  Prompter& prompter = *context_.prompter;
  const QString title = QStringLiteral("Add Contact");
  const auto name = prompter.edit_text(this, title, QStringLiteral("Contact name:"), QString());
  if (!name) return;
  // The recipient being typed is the likely address.
  const QString typed = var("to_var")->text().trimmed();
  const QString proposed = validate_address(typed.toStdString()) ? typed : QString();
  const auto address = prompter.edit_text(this, title, QStringLiteral("Lumora address:"), proposed);
  if (!address) return;
  const auto note = prompter.edit_text(this, title, QStringLiteral("Note (optional):"), QString());
  if (!note) return;
  with_error_box(QStringLiteral("Add Contact Failed"), [&] {
    const services::Contact contact =
        services::checked_contact(name->toStdString(), address->toStdString(), note->toStdString());
    _store_address_book(services::with_contact(address_book_, contact), QStringLiteral("Add Contact Failed"));
  });
}

void WalletApp::edit_contact() {
  Prompter& prompter = *context_.prompter;
  QListWidgetItem* item = contacts_list->currentItem();
  const services::Contact* old =
      item == nullptr ? nullptr : services::find_contact(address_book_, item->data(Qt::UserRole).toString().toStdString());
  if (old == nullptr) return prompter.information(this, QStringLiteral("Edit Contact"), QStringLiteral("Select a contact first."));
  const services::Contact before = *old;
  const QString title = QStringLiteral("Edit Contact");
  const auto name = prompter.edit_text(this, title, QStringLiteral("Contact name:"), q(before.name));
  if (!name) return;
  const auto address = prompter.edit_text(this, title, QStringLiteral("Lumora address:"), q(before.address));
  if (!address) return;
  const auto note = prompter.edit_text(this, title, QStringLiteral("Note (optional):"), q(before.note));
  if (!note) return;
  with_error_box(QStringLiteral("Edit Contact Failed"), [&] {
    const services::Contact contact =
        services::checked_contact(name->toStdString(), address->toStdString(), note->toStdString());
    _store_address_book(services::with_contact(address_book_, contact, before.address),
                        QStringLiteral("Edit Contact Failed"));
  });
}

void WalletApp::delete_contact() {
  Prompter& prompter = *context_.prompter;
  QListWidgetItem* item = contacts_list->currentItem();
  const services::Contact* old =
      item == nullptr ? nullptr : services::find_contact(address_book_, item->data(Qt::UserRole).toString().toStdString());
  if (old == nullptr) return prompter.information(this, QStringLiteral("Delete Contact"), QStringLiteral("Select a contact first."));
  const services::Contact before = *old;
  if (!prompter.ask_yes_no(this, QStringLiteral("Delete Contact"),
                           QStringLiteral("Delete the contact %1?\n\n%2").arg(q(before.name), q(before.address)))) {
    return;
  }
  _store_address_book(services::without_contact(address_book_, before.address), QStringLiteral("Delete Contact Failed"));
}

void WalletApp::save_recipient() {
  const QString address = unsaved_recipient_;
  if (address.isEmpty()) return;
  const auto name = context_.prompter->edit_text(this, QStringLiteral("Save Recipient"),
                                                 QStringLiteral("Name for %1:").arg(address), QString());
  if (!name) return;
  with_error_box(QStringLiteral("Save Recipient Failed"), [&] {
    const services::Contact contact = services::checked_contact(name->toStdString(), address.toStdString(), "");
    if (_store_address_book(services::with_contact(address_book_, contact), QStringLiteral("Save Recipient Failed"))) {
      unsaved_recipient_.clear();
      save_recipient_button->setVisible(false);
    }
  });
}

void WalletApp::_show_names() {
  _show_history();
  _name_overview_rows();
}

void WalletApp::_name_overview_rows() {
  // The Overview keeps its five columns: a known address's name is its rows' tooltip.
  const services::AddressNames names = _address_names();
  for (int i = 0; i < overview_tree->topLevelItemCount() && static_cast<std::size_t>(i) < history_.size(); ++i) {
    const auto& row = history_.rows()[static_cast<std::size_t>(i)];
    const std::string name = names.name_of(row.address);
    const QString tip = name.empty() ? QString() : q(name) + QStringLiteral("  \u2014  ") + q(row.address);
    QTreeWidgetItem* item = overview_tree->topLevelItem(i);
    for (int c = 0; c < overview_tree->columnCount(); ++c) item->setToolTip(c, tip);
  }
}

services::AddressNames WalletApp::_address_names() const { return services::AddressNames(address_book_, own_labels_); }

void WalletApp::rename_receive_label() {
  Prompter& prompter = *context_.prompter;
  if (!current_wallet || current_address.isEmpty()) {
    return prompter.warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select or create a wallet first."));
  }
  const fs::path path = *current_wallet;
  const std::string address = current_address.toStdString();
  QString old_label;
  for (const auto& own : own_labels_) {
    if (own.address == address) old_label = q(own.label);
  }
  const auto label = prompter.edit_text(this, QStringLiteral("Rename Address"),
                                        QStringLiteral("Label for %1:").arg(current_address), old_label);
  if (!label) return;
  with_error_box(QStringLiteral("Rename Address Failed"), [&] {
    const std::string text = label->trimmed().toStdString();
    std::optional<SecretString> password;
    if (services::wallet_file_is_encrypted(path)) {
      password = prompt_wallet_password(prompter, this, QStringLiteral("Unlock Wallet to Rename Address"));
      if (!password) return;
    }
    const auto view = password ? std::optional<std::string_view>(password->view()) : std::nullopt;
    if (!_wait_for(password ? kUnlockingWallet : QString(),
                   [&] { services::set_address_labels(path, {{address, text}}, view); })) {
      return;
    }
    _reload_receive_choices(path);
    _show_names();
  });
}

void WalletApp::export_labels() {
  Prompter& prompter = *context_.prompter;
  if (!current_wallet) return prompter.warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  const auto chosen =
      prompter.save_file(this, SaveFileRequest{QStringLiteral("Export Labels"), QString(), labels_name(*current_wallet),
                                               QStringLiteral("jsonl"), {kContactsFilter}});
  if (!chosen) return;
  with_error_box(QStringLiteral("Export Labels Failed"), [&] {
    const auto records = services::label_export_records(own_labels_, address_book_);
    platform::write_file_atomic(path_of(*chosen), services::label_lines_text(records), true, "label file");
    prompter.information(this, QStringLiteral("Labels Exported"),
                         QStringLiteral("%1 label%2 written to:\n\n%3")
                             .arg(QString::number(records.size()), records.size() == 1 ? QString() : QStringLiteral("s"),
                                  *chosen));
  });
}

void WalletApp::import_labels() {
  Prompter& prompter = *context_.prompter;
  if (!current_wallet) return prompter.warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  const auto chosen = prompter.open_file(
      this, OpenFileRequest{QStringLiteral("Import Labels"), QString(), {kContactsFilter, QStringLiteral("All files (*)")}});
  if (!chosen) return;
  const fs::path wallet_path = *current_wallet;
  with_error_box(QStringLiteral("Import Labels Failed"), [&] {
    if (address_book_error_) throw RuntimeError(*address_book_error_);
    // Every line is read and checked before anything is written.
    std::size_t skipped = 0;
    const auto records =
        services::parse_label_lines(platform::read_file(path_of(*chosen), "label file").view(), &skipped);
    // The wallet's own addresses as its file holds them now (a send may
    // have added a change address since it was last read).
    _reload_receive_choices(wallet_path);
    std::set<std::string, std::less<>> own;
    for (const auto& o : own_labels_) own.insert(o.address);
    const services::LabelImport plan = services::plan_label_import(records, own, address_book_);
    if (!plan.own_labels.empty()) {
      std::optional<SecretString> password;
      if (services::wallet_file_is_encrypted(wallet_path)) {
        password = prompt_wallet_password(prompter, this, QStringLiteral("Unlock Wallet to Import Labels"));
        if (!password) return;
      }
      const auto view = password ? std::optional<std::string_view>(password->view()) : std::nullopt;
      if (!_wait_for(password ? kUnlockingWallet : QString(),
                     [&] { services::set_address_labels(wallet_path, plan.own_labels, view); })) {
        return;
      }
      _reload_receive_choices(wallet_path);
    }
    if (plan.book != address_book_ && !_store_address_book(plan.book, QStringLiteral("Import Labels Failed"))) return;
    _show_names();
    QString text = QStringLiteral("Imported %1 address label%2, %3 contact%4 and %5 transaction note%6.")
                       .arg(QString::number(plan.own_labels.size()), plan.own_labels.size() == 1 ? "" : "s")
                       .arg(QString::number(plan.contacts), plan.contacts == 1 ? "" : "s")
                       .arg(QString::number(plan.tx_notes), plan.tx_notes == 1 ? "" : "s");
    if (skipped == 1) text += QStringLiteral(" 1 record of another kind was left aside.");
    if (skipped > 1) text += QStringLiteral(" %1 records of other kinds were left aside.").arg(skipped);
    prompter.information(this, QStringLiteral("Labels Imported"), text);
  });
}

}  // namespace lumora::app
