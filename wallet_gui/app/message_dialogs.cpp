/*
 * Builds three modal-style forms in code, each a single column of captions, fields and buttons,
 * for signing a message, showing the resulting signature and checking one. The sign and verify
 * forms only collect input: their buttons end the dialog as accepted or rejected, and the caller
 * then reads the fields through entry(), so the dialog object must still exist at that point. No
 * signing, checking or validation happens here. Small helpers give the forms the same notes,
 * message boxes and button rows, and every widget has a Qt parent that deletes it.
 */
#include "wallet_gui/app/message_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "wallet_gui/app/pages.h"
#include "wallet_gui/app/style.h"

namespace lumora::app {

namespace {

QLabel* note(const QString& text, QWidget* owner) {
  auto* label = new QLabel(text, owner);
  style::set_font(label, style::kUiFamily, 9, false);
  style::set_colour(label, style::kMuted);
  label->setWordWrap(true);
  return label;
}

// Shared by the sign and verify forms, so a message is typed under the same conditions in both.
QPlainTextEdit* message_entry(const char* name, QWidget* owner) {
  auto* entry = new QPlainTextEdit(owner);
  entry->setObjectName(QString::fromUtf8(name));
  // Tab moves to the next field instead of entering a tab character; a pasted tab is still kept in
  // the message.
  entry->setTabChangesFocus(true);
  style::set_font(entry, style::kUiFamily, 10, false);
  entry->setMinimumWidth(560);
  // Room for five lines plus 16 pixels for frame and margins: a line spacing of 18 gives 18 * 5 +
  // 16 = 106. The font has to be set before this, since the metrics are read once and the height
  // stays fixed.
  entry->setFixedHeight(entry->fontMetrics().lineSpacing() * 5 + 16);
  return entry;
}

// Both outcomes go through the dialog's own accept and reject, so the caller learns the choice
// from the dialog's result. The fields are not looked at, and an empty form is accepted too.
QDialogButtonBox* ok_cancel(QDialog* dialog, const QString& ok_text, const char* ok_name) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
  auto* ok = buttons->addButton(ok_text, QDialogButtonBox::AcceptRole);
  ok->setObjectName(QString::fromUtf8(ok_name));
  // Enter in a single-line field presses this button; in the message box Enter still adds a line
  // break.
  ok->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

SignMessageDialog::SignMessageDialog(QWidget* parent, const QString& title,
                                     const std::vector<services::SigningChoice>& choices)
    : QDialog(parent) {
  setObjectName("sign_message_dialog");
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 14);
  column->setSpacing(8);
  column->addWidget(pages::caption(QStringLiteral("Address"), this));
  address_ = new QComboBox(this);
  address_->setObjectName("sign_address_combo");
  for (const services::SigningChoice& c : choices) {
    // The visible text and the address are stored apart, so the wording of an item can change
    // without affecting what entry() returns.
    address_->addItem(QString::fromStdString(c.text), QString::fromStdString(c.address));
  }
  column->addWidget(address_);
  column->addWidget(pages::caption(QStringLiteral("Message"), this));
  message_ = message_entry("sign_message_entry", this);
  column->addWidget(message_);
  column->addWidget(note(QStringLiteral("The signature proves that whoever holds this address's key wrote exactly "
                                        "this message, to the last space and line break. Sign only what you mean: "
                                        "anyone can check it."),
                         this));
  column->addWidget(ok_cancel(this, QStringLiteral("Sign"), "sign_button"));
}

// The address comes from the item's data, not its label, and is empty when there were no choices.
// The message is not trimmed, because a single space more or less makes a different message to
// sign.
SignEntry SignMessageDialog::entry() const { return {address_->currentData().toString(), message_->toPlainText()}; }

SignatureDialog::SignatureDialog(QWidget* parent, const QString& title, const QString& signature) : QDialog(parent) {
  setObjectName("signature_dialog");
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 14);
  column->setSpacing(8);
  column->addWidget(pages::caption(QStringLiteral("Signature"), this));
  auto* row = new QHBoxLayout;
  // One line of text, shown whole: it wraps anywhere on screen and is copied
  // as the one line it is.
  signature_ = new QPlainTextEdit(signature, this);
  signature_->setObjectName("signature_entry");
  signature_->setReadOnly(true);
  signature_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Breaking at any character keeps a long run without spaces inside the box. These breaks exist
  // only on screen, so toPlainText() does not return them.
  signature_->setWordWrapMode(QTextOption::WrapAnywhere);
  style::set_font(signature_, style::kMonoFamily, 10, false);
  signature_->setMinimumWidth(560);
  signature_->setFixedHeight(signature_->fontMetrics().lineSpacing() * 4 + 14);
  row->addWidget(signature_, 1, Qt::AlignTop);
  note_ = new pages::CopiedNote("copy_signature_note", this);
  row->addWidget(note_, 0, Qt::AlignTop);
  copy_ = pages::button(QStringLiteral("Copy"), "sky", "copy_signature_button", this);
  // The text is read from the box at the moment of the click, and the note flashes only after the
  // clipboard has been set.
  connect(copy_, &QPushButton::clicked, this, [this] {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(signature_->toPlainText());
    note_->flash();
  });
  row->addWidget(copy_, 0, Qt::AlignTop);
  column->addLayout(row);
  column->addWidget(note(QStringLiteral("Give the address, the message exactly as signed and this line to whoever "
                                        "should check it; Verify message tells them whether it holds."),
                         this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close carries the reject role, so this is the one signal the button row needs; the dialog has
  // nothing to accept.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
}

VerifyMessageDialog::VerifyMessageDialog(QWidget* parent, const QString& title) : QDialog(parent) {
  setObjectName("verify_message_dialog");
  setWindowTitle(title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 14);
  column->setSpacing(8);
  column->addWidget(pages::caption(QStringLiteral("Address"), this));
  address_ = new QLineEdit(this);
  address_->setObjectName("verify_address_entry");
  style::set_font(address_, style::kMonoFamily, 10, false);
  column->addWidget(address_);
  column->addWidget(pages::caption(QStringLiteral("Message"), this));
  message_ = message_entry("verify_message_entry", this);
  column->addWidget(message_);
  column->addWidget(pages::caption(QStringLiteral("Signature"), this));
  signature_ = new QLineEdit(this);
  signature_->setObjectName("verify_signature_entry");
  // The hint shows only while the field is empty and is never part of text(), so an untouched
  // field yields an empty signature.
  signature_->setPlaceholderText(QStringLiteral("lumora-sig-v1:\u2026"));
  style::set_font(signature_, style::kMonoFamily, 10, false);
  column->addWidget(signature_);
  column->addWidget(ok_cancel(this, QStringLiteral("Verify"), "verify_button"));
}

// All three values are returned as entered, with stray spaces included; judging them is left to
// the caller.
VerifyEntry VerifyMessageDialog::entry() const {
  return {address_->text(), message_->toPlainText(), signature_->text()};
}

}  // namespace lumora::app
