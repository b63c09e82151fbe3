#pragma once
// The dialogs of signed messages: choosing an address and typing a message to
// sign, showing the signature text as one copyable line, and taking an
// address, a message and a signature text to verify.

#include <QDialog>
#include <vector>

#include "wallet_gui/app/prompt_entries.h"
#include "wallet_gui/services/message_actions.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumora::app {

namespace pages {
class CopiedNote;
}

class SignMessageDialog final : public QDialog {
 public:
  SignMessageDialog(QWidget* parent, const QString& title, const std::vector<services::SigningChoice>& choices);
  [[nodiscard]] SignEntry entry() const;

 private:
  QComboBox* address_ = nullptr;      // sign_address_combo
  QPlainTextEdit* message_ = nullptr; // sign_message_entry
};

class SignatureDialog final : public QDialog {
 public:
  SignatureDialog(QWidget* parent, const QString& title, const QString& signature);
  [[nodiscard]] QPushButton* copy_button() const { return copy_; }
  [[nodiscard]] pages::CopiedNote* copied_note() const { return note_; }

 private:
  QPlainTextEdit* signature_ = nullptr;  // signature_entry
  QPushButton* copy_ = nullptr;          // copy_signature_button
  pages::CopiedNote* note_ = nullptr;
};

class VerifyMessageDialog final : public QDialog {
 public:
  VerifyMessageDialog(QWidget* parent, const QString& title);
  [[nodiscard]] VerifyEntry entry() const;

 private:
  QLineEdit* address_ = nullptr;       // verify_address_entry
  QPlainTextEdit* message_ = nullptr;  // verify_message_entry
  QLineEdit* signature_ = nullptr;     // verify_signature_entry
};

}  // namespace lumora::app
