// Signed messages: signing a message with one of the selected wallet's
// addresses (its one-line signature text, copyable), and verifying an
// address, a message and a signature text. Signing an encrypted wallet's
// message unlocks it behind the one wait.

#include "wallet_gui/app/password_prompts.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/message_actions.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::app {

namespace {

const QString kSignTitle = QStringLiteral("Sign Message");
const QString kVerifyTitle = QStringLiteral("Verify Message");

// Signing and verifying both turn their text into UTF-8 here, so the same message gives the same
// bytes on either side.
std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

void WalletApp::sign_message() {
  if (!current_wallet_) {
    return _warn_no_wallet();
  }
  // One copy serves the address choices, the encryption test and the signature, so all three
  // concern the same wallet even if the selection changes while a prompt is open.
  const std::filesystem::path path = *current_wallet_;
  _with_error_box(QStringLiteral("Sign Message Failed"), [&] {
    std::vector<services::SigningChoice> choices;
    if (!_wait_for(QString(), [&] { choices = services::signing_choices(path); })) return;
    const std::optional<SignEntry> entry = _prompter().sign_message_input(this, kSignTitle, choices);
    if (!entry) return;
    std::optional<services::Password> password;
    // Asked only after the message entry, so cancelling that costs no password prompt. A return in
    // here leaves just the lambda, which ends the signing.
    if (services::wallet_file_is_encrypted(path)) {
      password = prompt_wallet_password(_prompter(), this, QStringLiteral("Unlock Wallet to Sign"));
      if (!password) return;
    }
    const std::string address = utf8(entry->address);
    const std::string message = utf8(entry->message);
    std::string signature;
    // The work fills signature and reads the other locals by reference, and the password goes in
    // as a view, so these must outlive the work.
    if (!_wait_for(password ? kUnlockingWallet : QString(), [&] {
          signature = services::sign_wallet_message(
              path, address, message, password ? std::optional<std::string_view>(password->view()) : std::nullopt);
        })) {
      return;
    }
    _prompter().show_signature(this, kSignTitle, QString::fromStdString(signature));
  });
}

// Needs neither a selected wallet nor a password: the three typed texts are all the check gets.
// Either verdict shows result.text; valid picks the kind of box and its title.
void WalletApp::verify_message() {
  const std::optional<VerifyEntry> entry = _prompter().verify_message_input(this, kVerifyTitle);
  if (!entry) return;
  const services::MessageCheckResult result =
      services::check_signed_message(utf8(entry->address), utf8(entry->message), utf8(entry->signature));
  const QString text = QString::fromStdString(result.text);
  if (result.valid) return _prompter().information(this, QStringLiteral("Signature Valid"), text);
  _prompter().warning(this, QStringLiteral("Signature Not Valid"), text);
}

}  // namespace lumora::app
