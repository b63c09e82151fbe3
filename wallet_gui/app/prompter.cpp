/*
 * Answers each question of the Prompter interface with a modal Qt dialog and blocks until the user
 * closes it. The larger dialogs live on the stack: exec runs them, and the result is read before
 * they go out of scope. Where an answer is optional, nothing means cancelled, while an accepted
 * empty text comes back as an empty string. Callers rely on that difference, so a new method
 * should keep it.
 */
#include "wallet_gui/app/prompter.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>

#include "wallet_gui/app/message_dialogs.h"
#include "wallet_gui/app/password_dialog.h"
#include "wallet_gui/app/recovery_dialogs.h"

namespace lumora::app {

void QtPrompter::message(QWidget* parent, BoxKind kind, const QString& title, const QString& text) {
  switch (kind) {
    case BoxKind::Information: QMessageBox::information(parent, title, text); break;
    case BoxKind::Warning: QMessageBox::warning(parent, title, text); break;
    case BoxKind::Error: QMessageBox::critical(parent, title, text); break;
  }
}

// No is the default button, so pressing Enter at once never confirms; closing the box also counts
// as No.
bool QtPrompter::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

// Cancel is both the default and the fallback: any answer other than Yes or No, such as closing
// the box, ends up there.
YesNoCancel QtPrompter::ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) {
  const auto answer = QMessageBox::question(parent, title, text,
                                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                            QMessageBox::Cancel);
  if (answer == QMessageBox::Yes) return YesNoCancel::Yes;
  if (answer == QMessageBox::No) return YesNoCancel::No;
  return YesNoCancel::Cancel;
}


std::optional<QString> QtPrompter::edit_text(QWidget* parent, const QString& title, const QString& prompt,
                                             const QString& initial) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLabelText(prompt);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextValue(initial);
  // Accepting without a change returns `initial` itself, so the caller has to compare if it
  // matters whether the text was edited.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

std::optional<QString> QtPrompter::text_input(QWidget* parent, const QString& title, const QString& prompt,
                                              bool masked) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLabelText(prompt);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
  // The input dialog creates its line edit on demand, so the search comes after the mode and echo
  // calls above; if none is found, the entry is still masked, only with the style's own character.
  if (masked) {
    // The password echo character of the platform style varies; show "*".
    if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setStyleSheet("lineedit-password-character: 42;");
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

std::optional<QString> QtPrompter::open_file(QWidget* parent, const OpenFileRequest& request) {
  // Qt expects the filters in one string separated by two semicolons: "A (*.a)" and "B (*.b)"
  // become "A (*.a);;B (*.b)".
  const QString chosen =
      QFileDialog::getOpenFileName(parent, request.title, request.folder, request.filters.join(";;"));
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

std::optional<QString> QtPrompter::save_file(QWidget* parent, const SaveFileRequest& request) {
  // A dialog object is used because the static save function has no parameter for a default
  // suffix.
  QFileDialog dialog(parent, request.title, request.folder, request.filters.join(";;"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile lets the user name a file that does not exist yet.
  dialog.setFileMode(QFileDialog::AnyFile);
  // Added only when the typed name has no suffix: with "json", "backup" becomes "backup.json"
  // while "backup.txt" stays.
  dialog.setDefaultSuffix(request.default_suffix);
  dialog.selectFile(request.proposed_name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front();
}

std::optional<QString> QtPrompter::new_password_input(QWidget* parent, const QString& title, const QString& prompt) {
  NewPasswordDialog dialog(parent, title, prompt);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The text must be taken while the dialog exists, as its destructor clears the entry; on the
  // cancelled path above that is what empties it.
  return dialog.take_text();
}

void QtPrompter::show_recovery_words(QWidget* parent, const QString& title, const services::PhraseWords& words) {
  RecoveryWordsDialog dialog(parent, title, words);
  // The result is ignored because there is nothing to answer: closing the dialog in any way just
  // returns to the caller.
  dialog.exec();
}

std::optional<RestoreEntry> QtPrompter::restore_input(QWidget* parent, const QString& title) {
  RestoreDialog dialog(parent, title);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.take_entry();
}

std::optional<SignEntry> QtPrompter::sign_message_input(QWidget* parent, const QString& title,
                                                        const std::vector<services::SigningChoice>& choices) {
  SignMessageDialog dialog(parent, title, choices);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // Returned by value, so the entry outlives the dialog, which is destroyed on return.
  return dialog.entry();
}

void QtPrompter::show_signature(QWidget* parent, const QString& title, const QString& signature) {
  SignatureDialog dialog(parent, title, signature);
  dialog.exec();
}

std::optional<VerifyEntry> QtPrompter::verify_message_input(QWidget* parent, const QString& title) {
  VerifyMessageDialog dialog(parent, title);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.entry();
}

}  // namespace lumora::app
