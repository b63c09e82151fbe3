/*
 * Turns what a Prompter returns into Password values and runs the dialogue for choosing a new one.
 * Cancelling a password prompt gives nothing, while an accepted empty entry gives an empty
 * Password, so callers must tell the two apart. Rule violations and mismatched entries leave as
 * exceptions instead, which callers need to catch.
 */
#include "wallet_gui/app/password_prompts.h"

#include <QApplication>
#include <QByteArray>
#include <algorithm>

#include <openssl/crypto.h>

#include "lumora/errors.h"
#include "wallet_gui/app/prompter.h"
#include "wallet_gui/services/password_strength.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::app {

namespace {

std::optional<services::Password> secret_of(std::optional<QString> typed) { return take_secret(std::move(typed)); }

std::optional<services::Password> masked_entry(Prompter& prompter, QWidget* parent, const QString& title,
                                         const QString& prompt) {
  return secret_of(prompter.text_input(parent, title, prompt, true));
}

}  // namespace

// The entry as UTF-8 in a buffer that is wiped; the toolkit's copies are
// overwritten as far as this code owns them.
std::optional<services::Password> take_secret(std::optional<QString> typed) {
  if (!typed) return std::nullopt;
  QByteArray utf8 = typed->toUtf8();
  // The secret is built before the wipe below, which zeroes the very bytes it is read from.
  services::Password secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
  std::fill(typed->begin(), typed->end(), QChar(u'\0'));
  return secret;
}

std::optional<services::Password> prompt_wallet_password(Prompter& prompter, QWidget* parent,
                                                   const QString& title) {
  return masked_entry(prompter, parent, title, QStringLiteral("Wallet password:"));
}

std::optional<services::Password> prompt_new_wallet_password(Prompter& prompter, QWidget* parent,
                                                       const QString& title) {
  // Declared outside the loop because the accepted entry is compared and returned after it.
  std::optional<services::Password> first;
  for (;;) {
    first = secret_of(prompter.new_password_input(
        parent, title, QStringLiteral("Choose a wallet password (at least 12 characters):")));
    if (!first) return std::nullopt;
    // A broken rule throws out of the function, so it ends the whole prompt instead of asking
    // again.
    services::check_new_password(first->view());
    // A weak password the rules allow is the user's choice, asked once;
    // declined, the password is chosen again.
    if (!services::estimate_password_strength(first->view()).weak()) break;
    // No starts the loop over with an empty prompt; Yes leaves it with the weak password kept in
    // `first`.
    if (prompter.ask_yes_no(parent, title, kUseWeakPassword)) break;
  }
  const std::optional<services::Password> second =
      masked_entry(prompter, parent, title, QStringLiteral("Confirm wallet password:"));
  if (!second) return std::nullopt;
  // The UTF-8 bytes are compared, so case and spaces count: "Abc" and "abc " do not match.
  if (first->view() != second->view()) throw InvalidValueError("Wallet passwords do not match.");
  return first;
}

}  // namespace lumora::app
