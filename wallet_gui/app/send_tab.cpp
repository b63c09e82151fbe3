/*
 * Lays out the payment form and the contact list beside it, without sending or storing anything
 * itself. What is typed lives in the shared DisplayValues under two keys, so a handler reads it
 * from there, while button presses leave as signals. State comes back through show_contacts,
 * offer_to_save and show_link_note, which change widgets the constructor has already made.
 */
#include "wallet_gui/app/send_tab.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "lumora/policy.h"
#include "wallet_gui/app/pages.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/services/formatting.h"

namespace lumora::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QPushButton* small_button(const QString& text, const char* name, QWidget* owner) {
  auto* b = new QPushButton(text, owner);
  b->setObjectName(QString::fromUtf8(name));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

SendTab::SendTab(DisplayValues& values) {
  pages::make_page(this, "send_tab");
  const pages::CardPage page = pages::card_page(this, "pink", QStringLiteral("Send LUMA"), style::kPinkDark, 2, 14, 10);
  QGridLayout* grid = page.grid;
  grid->setColumnStretch(1, 1);

  grid->addWidget(pages::text_label(QStringLiteral("Recipient address"), 10, true, style::kInk), 1, 0);
  auto* to_entry = new QLineEdit;
  to_entry->setObjectName("to_entry");
  style::set_font(to_entry, style::kUiFamily, 11, false);
  // WalletApp::send_clicked reads the recipient by this same key and _send_ok clears it there, so
  // renaming it here alone would cut the entry off.
  values["to_var"].bind(to_entry);
  to_entry->setPlaceholderText(QStringLiteral("An address, or a lumora: payment request"));
  grid->addWidget(to_entry, 1, 1);
  // Five rows from row 0 are rows 0 to 4, which reaches down to the fee note; a row added below
  // that needs a larger span.
  grid->addWidget(build_contacts(), 0, 2, 5, 1);

  grid->addWidget(pages::text_label(QStringLiteral("Amount"), 10, true, style::kInk), 2, 0);
  auto* amount_row = new QHBoxLayout;
  auto* amount_entry = new QLineEdit;
  amount_entry->setObjectName("amount_entry");
  style::set_font(amount_entry, style::kUiFamily, 11, false);
  amount_entry->setMaximumWidth(260);
  values["amount_var"].bind(amount_entry);
  amount_row->addWidget(amount_entry);
  amount_row->addSpacing(6);
  amount_row->addWidget(pages::text_label(QStringLiteral("LUMA"), 10, true, style::kPurpleDark));
  amount_row->addSpacing(10);
  // Max: the spendable balance of the last refresh less the network fee.
  auto* max = pages::button(QStringLiteral("Max"), "sky", "max_button", page.card);
  max->setToolTip(QStringLiteral("The spendable balance of the last refresh, less the network fee"));
  connect(max, &QPushButton::clicked, this, &SendTab::max_pressed);
  amount_row->addWidget(max);
  amount_row->addStretch(1);
  grid->addLayout(amount_row, 2, 1);

  auto* send = pages::button(QStringLiteral("Send LUMA"), "pink", "send_button", page.card);
  connect(send, &QPushButton::clicked, this, &SendTab::send_pressed);
  link_note_ = pages::text_label(QString(), 9, false, style::kPurpleDark);
  link_note_->setObjectName("recipient_link_label");
  link_note_->setWordWrap(true);
  // Two lines of room from the start, the text at their top: a note that
  // comes, goes or wraps moves neither the button nor the text below.
  link_note_->setFixedHeight(link_note_->fontMetrics().lineSpacing() * 2 + 2);
  link_note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Ignored keeps a long note's width out of the layout's sums, so it cannot widen the tab; the
  // stretch of 1 below gives it what the button leaves.
  link_note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* send_row = new QHBoxLayout;
  send_row->addWidget(link_note_, 1, Qt::AlignTop);
  send_row->addWidget(send, 0, Qt::AlignRight | Qt::AlignTop);
  grid->addLayout(send_row, 3, 1);

  auto* note = pages::text_label(QStringLiteral("Default network fee: %1 LUMA. Fees are paid to the miner that "
                                                "confirms the transaction. A send is Pending until a miner includes "
                                                "it in a block.")
                                     .arg(q(services::format_amount(BigInt(DEFAULT_TRANSACTION_FEE)))),
                                 10, false, style::kMuted);
  note->setWordWrap(true);
  // The minimum height below is measured for this same 850, so the two change together; wrapping
  // must be on by then, or a single line would be measured.
  note->setMaximumWidth(850);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A wrapped label in a grid is laid out one line high unless it asks for the
  // height its wrapped text needs at the wrap width.
  note->setMinimumHeight(note->heightForWidth(850));
  grid->addWidget(note, 4, 0, 1, 2);
  page.column->addStretch(1);
}

// Returns a box with no parent; adding it to the grid gives it one. It sets contacts_ and
// save_recipient_, so it has to run before show_contacts, chosen_contact or offer_to_save.
QWidget* SendTab::build_contacts() {
  auto* box = new QWidget;
  box->setObjectName("contacts_panel");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* heading = new QLabel(QStringLiteral("Contacts"), box);
  style::set_font(heading, style::kUiFamily, 10, true);
  style::set_colour(heading, style::kInk);
  column->addWidget(heading);
  contacts_ = new QListWidget(box);
  contacts_->setObjectName("contacts_list");
  style::set_font(contacts_, style::kUiFamily, 10, false);
  contacts_->setMinimumWidth(320);
  contacts_->setMinimumHeight(150);
  // Each contact is two lines, name over address; the shading tells them apart.
  contacts_->setAlternatingRowColors(true);
  contacts_->setStyleSheet(QStringLiteral("QListWidget { alternate-background-color: %1; }"
                                          "QListWidget::item { padding: 3px 2px; }")
                               .arg(QString::fromUtf8(style::kSoftPink)));
  contacts_->setToolTip(QStringLiteral("Click a contact to pay it"));
  // A click and an activation (Enter or a double click) both count as choosing, so one gesture can
  // emit contact_chosen more than once and a listener must bear the repeat.
  connect(contacts_, &QListWidget::itemClicked, this, &SendTab::contact_chosen);
  connect(contacts_, &QListWidget::itemActivated, this, &SendTab::contact_chosen);
  column->addWidget(contacts_, 1);

  auto* edits = new QHBoxLayout;
  const struct {
    const char* text;
    const char* name;
    void (SendTab::*pressed)();
  } buttons[] = {
      {"Add", "add_contact_button", &SendTab::add_contact_pressed},
      {"Edit", "edit_contact_button", &SendTab::edit_contact_pressed},
      {"Delete", "delete_contact_button", &SendTab::delete_contact_pressed},
      {"Import Labels", "import_labels_button", &SendTab::import_labels_pressed},
      {"Export Labels", "export_labels_button", &SendTab::export_labels_pressed},
  };
  for (const auto& b : buttons) {
    auto* w = small_button(QString::fromUtf8(b.text), b.name, box);
    connect(w, &QPushButton::clicked, this, b.pressed);
    edits->addWidget(w);
    // The gap after Delete parts the contact buttons from the label buttons. string_view compares
    // characters, where == on two char pointers would compare addresses.
    if (std::string_view(b.name) == "delete_contact_button") edits->addStretch(1);
  }
  column->addLayout(edits);

  save_recipient_ = small_button(QStringLiteral("Save recipient"), "save_recipient_button", box);
  style::set_look(save_recipient_, "pink");
  // Its room is kept while it is hidden: offering it moves nothing.
  QSizePolicy keep = save_recipient_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  save_recipient_->setSizePolicy(keep);
  save_recipient_->setVisible(false);
  connect(save_recipient_, &QPushButton::clicked, this, &SendTab::save_recipient_pressed);
  column->addWidget(save_recipient_, 0, Qt::AlignLeft);
  return box;
}

void SendTab::show_contacts(const services::AddressBook& book, const std::optional<std::string>& error) {
  // The chosen contact stays chosen when the list is filled again.
  const QListWidgetItem* chosen = contacts_->currentItem();
  // Copied out now because clear() deletes the items and leaves chosen dangling. The error row
  // carries no address, so it yields an empty text and is not restored.
  const QString chosen_address = chosen != nullptr ? chosen->data(Qt::UserRole).toString() : QString();
  contacts_->clear();
  for (const services::Contact& c : book.contacts) {
    auto* item = new QListWidgetItem(q(c.name) + QStringLiteral("\n") + q(c.address), contacts_);
    item->setData(Qt::UserRole, q(c.address));
    item->setToolTip(c.note.empty() ? q(c.address) : q(c.address) + QStringLiteral("\n") + q(c.note));
    // Setting the current row is neither a click nor an activation, so refilling does not emit
    // contact_chosen. If two contacts share the address, the later one ends up chosen; if none has
    // it, no row is set.
    if (!chosen_address.isEmpty() && q(c.address) == chosen_address) contacts_->setCurrentItem(item);
  }
  if (error) {
    auto* item = new QListWidgetItem(QStringLiteral("The address book could not be read."), contacts_);
    item->setToolTip(q(*error));
    // With no flags the row is not enabled, which is what chosen_contact tests so that the error
    // is not handed out as a contact.
    item->setFlags(Qt::NoItemFlags);
  }
}

std::optional<QString> SendTab::chosen_contact() const {
  const QListWidgetItem* item = contacts_->currentItem();
  if (item == nullptr || !(item->flags() & Qt::ItemIsEnabled)) return std::nullopt;
  return item->data(Qt::UserRole).toString();
}

// _offer_to_save_recipient passes an empty address for one that is known or invalid. Text and
// visibility change together here, so offered_recipient() does not name an address whose button is
// hidden.
void SendTab::offer_to_save(const QString& address) {
  offered_ = address;
  save_recipient_->setVisible(!address.isEmpty());
  save_recipient_->setToolTip(address);
}

void SendTab::show_link_note(const QString& text, bool problem) {
  // The label has room for two lines, so the tooltip holds the whole text; it is set before the
  // early return so that an empty note clears it too.
  link_note_->setToolTip(text);
  if (text.isEmpty()) return link_note_->clear();
  style::set_colour(link_note_, problem ? style::kPinkDark : style::kPurpleDark);
  link_note_->setText(text);
}

}  // namespace lumora::app
