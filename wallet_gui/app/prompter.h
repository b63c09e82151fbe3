#pragma once
// Every dialog of the window goes through a Prompter: message boxes, questions,
// text input and file choosers. The window uses the Qt one; tests script their
// own and read back what was asked.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "wallet_gui/app/prompt_entries.h"
#include "wallet_gui/services/message_actions.h"
#include "wallet_gui/services/recovery_actions.h"

class QWidget;

namespace lumora::app {

enum class BoxKind { Information, Warning, Error };
enum class YesNoCancel { Yes, No, Cancel };

struct OpenFileRequest {
  QString title;
  QString folder;
  QStringList filters;  // "Wallet files (*.wallet.json)", ...
};

struct SaveFileRequest {
  QString title;
  QString folder;
  QString proposed_name;
  QString default_suffix;  // without the dot
  QStringList filters;
};

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual void message(QWidget* parent, BoxKind kind, const QString& title, const QString& text) = 0;
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual YesNoCancel ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
  // Empty when cancelled; a masked entry shows "*" for each character.
  virtual std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& prompt,
                                            bool masked) = 0;
  virtual std::optional<QString> open_file(QWidget* parent, const OpenFileRequest& request) = 0;
  virtual std::optional<QString> save_file(QWidget* parent, const SaveFileRequest& request) = 0;
  // A text input that starts with `initial` in its entry (never masked); a
  // prompter without it asks as text_input does.
  virtual std::optional<QString> edit_text(QWidget* parent, const QString& title, const QString& prompt,
                                           const QString& initial) {
    (void)initial;
    return text_input(parent, title, prompt, false);
  }

  // A masked entry for a new password, with an estimate of its strength under
  // it that follows the typing. Empty when cancelled. Without a dialog of its
  // own, a prompter asks through text_input.
  virtual std::optional<QString> new_password_input(QWidget* parent, const QString& title, const QString& prompt) {
    return text_input(parent, title, prompt, true);
  }

  // Shows the words of a recovery phrase, numbered, under a warning, until the
  // user closes it; the dialog's texts are wiped then. There is no copy
  // button. A prompter without a dialog of its own shows nothing: the words
  // never go into a plain message box.
  virtual void show_recovery_words(QWidget* parent, const QString& title, const services::PhraseWords& words) {
    (void)parent, (void)title, (void)words;
  }
  // The words of a recovery phrase, checked as they are typed, and a name.
  // Nothing when cancelled (a prompter without the dialog cancels).
  virtual std::optional<RestoreEntry> restore_input(QWidget* parent, const QString& title) {
    (void)parent, (void)title;
    return std::nullopt;
  }
  // One of `choices` and a message to sign. Nothing when cancelled.
  virtual std::optional<SignEntry> sign_message_input(QWidget* parent, const QString& title,
                                                      const std::vector<services::SigningChoice>& choices) {
    (void)parent, (void)title, (void)choices;
    return std::nullopt;
  }
  // Shows a signature text as one copyable line; its Copy button says
  // "Copied". Without a dialog of its own, an information box shows it.
  virtual void show_signature(QWidget* parent, const QString& title, const QString& signature) {
    message(parent, BoxKind::Information, title, signature);
  }
  // An address, a message and a signature text to verify. Nothing when cancelled.
  virtual std::optional<VerifyEntry> verify_message_input(QWidget* parent, const QString& title) {
    (void)parent, (void)title;
    return std::nullopt;
  }

  void information(QWidget* parent, const QString& title, const QString& text) {
    message(parent, BoxKind::Information, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) {
    message(parent, BoxKind::Warning, title, text);
  }
  void error(QWidget* parent, const QString& title, const QString& text) {
    message(parent, BoxKind::Error, title, text);
  }
};

// Qt's own dialogs, owned by the parent window and modal to it.
class QtPrompter final : public Prompter {
 public:
  void message(QWidget* parent, BoxKind kind, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  YesNoCancel ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& prompt,
                                    bool masked) override;
  std::optional<QString> open_file(QWidget* parent, const OpenFileRequest& request) override;
  std::optional<QString> save_file(QWidget* parent, const SaveFileRequest& request) override;
  std::optional<QString> edit_text(QWidget* parent, const QString& title, const QString& prompt,
                                   const QString& initial) override;
  std::optional<QString> new_password_input(QWidget* parent, const QString& title, const QString& prompt) override;
  void show_recovery_words(QWidget* parent, const QString& title, const services::PhraseWords& words) override;
  std::optional<RestoreEntry> restore_input(QWidget* parent, const QString& title) override;
  std::optional<SignEntry> sign_message_input(QWidget* parent, const QString& title,
                                              const std::vector<services::SigningChoice>& choices) override;
  void show_signature(QWidget* parent, const QString& title, const QString& signature) override;
  std::optional<VerifyEntry> verify_message_input(QWidget* parent, const QString& title) override;
};

}  // namespace lumora::app
