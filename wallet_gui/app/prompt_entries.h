#pragma once
// What the Prompter's own dialogs give back, as plain values: the dialogs
// fill them, the window's actions read them, and tests script them.

#include <QString>

namespace lumora::app {

// What the restore dialog gives: the phrase as typed, and the name of the
// restored wallet's file (empty: the next wallet_NNN).
struct RestoreEntry {
  QString phrase;
  QString name;
};

// What the signing dialog gives: one of the wallet's addresses and the message.
struct SignEntry {
  QString address;
  QString message;
};

// What the verifying dialog gives.
struct VerifyEntry {
  QString address;
  QString message;
  QString signature;
};

}  // namespace lumora::app
