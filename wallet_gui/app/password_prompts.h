#pragma once
// The password prompts every wallet action shares.

#include <QString>
#include <optional>

#include "wallet_gui/services/password.h"

class QWidget;

namespace lumora::app {

class Prompter;

// One masked prompt, "Wallet password:". The text typed (possibly empty) as
// UTF-8 in a wiped buffer, or nothing when cancelled. The password is not checked here.
std::optional<services::Password> prompt_wallet_password(Prompter& prompter, QWidget* parent,
                                                   const QString& title = QStringLiteral("Unlock Wallet"));

// A new password, typed twice. The first entry, in the prompt that shows its
// strength, is checked against the password rules before the confirmation is
// asked; their message is raised at once. A weak one (services/
// password_strength.h) that the rules allow asks kUseWeakPassword once: yes
// goes on to the confirmation, no asks for a password again. Two different
// entries raise "Wallet passwords do not match.". Nothing when a password
// prompt is cancelled.
std::optional<services::Password> prompt_new_wallet_password(
    Prompter& prompter, QWidget* parent, const QString& title = QStringLiteral("Set Wallet Password"));

// Text typed into a dialog (a password, a recovery phrase) as UTF-8 in a
// buffer that is wiped; the given QString is overwritten as far as this code
// owns it. Nothing for nothing.
std::optional<services::Password> take_secret(std::optional<QString> typed);

inline const QString kUseWeakPassword = QStringLiteral("Use this weak password anyway?");

}  // namespace lumora::app
