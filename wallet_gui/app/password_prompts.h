#pragma once
// The password prompts every wallet action shares, and the busy cursor shown
// while a password is being checked on the UI thread.

#include <QString>
#include <optional>

#include "lumora/wallet_core/secure.h"

class QWidget;

namespace lumora::app {

class Prompter;

// One masked prompt, "Wallet password:". The text typed (possibly empty) as
// UTF-8, or nothing when cancelled. The password is not checked here.
std::optional<SecretString> prompt_wallet_password(Prompter& prompter, QWidget* parent,
                                                   const QString& title = QStringLiteral("Unlock Wallet"));

// A new password, typed twice. The first entry is checked against the password
// rules before the confirmation is asked; their message is raised at once.
// Two different entries raise "Wallet passwords do not match.". Nothing when
// either prompt is cancelled.
std::optional<SecretString> prompt_new_wallet_password(
    Prompter& prompter, QWidget* parent, const QString& title = QStringLiteral("Set Wallet Password"));

// The wait cursor for as long as it lives (an Argon2id derivation on the UI
// thread takes a noticeable moment).
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace lumora::app
