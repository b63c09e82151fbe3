#include "wallet_gui/app/password_prompts.h"

#include <QApplication>
#include <QByteArray>
#include <algorithm>

#include "lumora/errors.h"
#include "lumora/wallet_core/storage.h"
#include "wallet_gui/app/prompter.h"

namespace lumora::app {

namespace {

// The entry as UTF-8 in a buffer that is wiped; the toolkit's copies are
// overwritten as far as this code owns them.
std::optional<SecretString> masked_entry(Prompter& prompter, QWidget* parent, const QString& title,
                                         const QString& prompt) {
  std::optional<QString> typed = prompter.text_input(parent, title, prompt, true);
  if (!typed) return std::nullopt;
  QByteArray utf8 = typed->toUtf8();
  SecretString secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
  std::fill(typed->begin(), typed->end(), QChar(u'\0'));
  return secret;
}

}  // namespace

std::optional<SecretString> prompt_wallet_password(Prompter& prompter, QWidget* parent,
                                                   const QString& title) {
  return masked_entry(prompter, parent, title, QStringLiteral("Wallet password:"));
}

std::optional<SecretString> prompt_new_wallet_password(Prompter& prompter, QWidget* parent,
                                                       const QString& title) {
  std::optional<SecretString> first = masked_entry(
      prompter, parent, title, QStringLiteral("Choose a wallet password (at least 12 characters):"));
  if (!first) return std::nullopt;
  validate_new_password(first->view());
  const std::optional<SecretString> second =
      masked_entry(prompter, parent, title, QStringLiteral("Confirm wallet password:"));
  if (!second) return std::nullopt;
  if (first->view() != second->view()) throw InvalidValueError("Wallet passwords do not match.");
  return first;
}

}  // namespace lumora::app
