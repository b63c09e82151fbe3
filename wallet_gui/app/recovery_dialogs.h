#pragma once
// The dialogs of the recovery phrase: the one that shows a wallet's words
// (numbered, under a warning, no copy button, wiped when it closes) and the
// one that takes a phrase to restore (checked as it is typed) with a name.

#include <QDialog>
#include <QStringList>
#include <vector>

#include "wallet_gui/app/prompt_entries.h"
#include "wallet_gui/services/recovery_actions.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lumora::app {

class RecoveryWordsDialog final : public QDialog {
 public:
  RecoveryWordsDialog(QWidget* parent, const QString& title, const services::PhraseWords& words);
  ~RecoveryWordsDialog() override;

  // The words as the dialog shows them, in order; empty once wiped.
  [[nodiscard]] QStringList shown_words() const;
  // Overwrites every word the dialog shows and empties its labels; done as
  // the dialog closes, whichever way.
  void wipe();

 protected:
  void done(int result) override;

 private:
  std::vector<QLabel*> word_labels_;
  std::vector<QString> words_;  // the labels' texts, shared with them until wiped
};

class RestoreDialog final : public QDialog {
 public:
  RestoreDialog(QWidget* parent, const QString& title);
  ~RestoreDialog() override;

  [[nodiscard]] QPlainTextEdit* phrase_entry() const { return phrase_; }
  [[nodiscard]] QLabel* feedback() const { return feedback_; }
  [[nodiscard]] QLineEdit* name_entry() const { return name_; }
  [[nodiscard]] QPushButton* restore_button() const { return restore_; }
  // What was typed; the phrase entry is emptied.
  RestoreEntry take_entry();

 private:
  void check_phrase();

  QPlainTextEdit* phrase_ = nullptr;  // restore_phrase_entry
  QLabel* feedback_ = nullptr;        // restore_phrase_feedback
  QLineEdit* name_ = nullptr;         // restore_name_entry
  QPushButton* restore_ = nullptr;    // restore_button
};

}  // namespace lumora::app
