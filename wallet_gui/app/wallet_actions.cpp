// Wallet files and receive addresses: listing, selecting, creating, importing,
// backing up, encrypting and changing passwords, and the wallet folder. Each
// action guards, asks, and calls the wallet-file service that does the work.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <ctime>

#include "lumora/errors.h"
#include "wallet_gui/app/overview_tab.h"
#include "wallet_gui/app/password_prompts.h"
#include "wallet_gui/app/path_text.h"
#include "wallet_gui/app/receive_tab.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/files.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::app {

namespace fs = std::filesystem;

namespace {

const QString kLumoraWalletFilter = QStringLiteral("Lumora wallet (*.wallet.json)");
const QString kJsonFilter = QStringLiteral("JSON files (*.json)");

QString q(const std::string& s) { return QString::fromStdString(s); }
QString file_name_of(const fs::path& p) { return text_of(p.filename()); }

// The view points into the caller's password, so that optional must outlive each use of the
// result. No password stays nullopt, which is how an unencrypted wallet is passed on.
std::optional<std::string_view> view_of(const std::optional<services::Password>& password) {
  if (!password) return std::nullopt;
  return password->view();
}

}  // namespace

// Reads the wallet folder again, rebuilds the name map and the combo box, and selects one wallet.
// The selection goes through wallet_var, since select_wallet takes its name from there.
void WalletApp::reload_wallets(const std::optional<QString>& select_name) {
  wallet_map_.clear();
  wallet_order_.clear();
  for (const auto& path : services::wallet_files(context_.paths.wallets_dir)) {
    const QString name = file_name_of(path);
    wallet_map_[name] = path;
    // The map finds a path by file name; this list keeps the order in which the service returned
    // the files, for the combo box and for the default choice.
    wallet_order_.push_back(name);
  }
  wallet_combo_->clear();
  for (const auto& name : wallet_order_) wallet_combo_->addItem(name);

  // With no files, select_wallet would find no name and return early, leaving the last wallet on
  // display, so each value is reset here.
  if (wallet_order_.empty()) {
    values_["wallet_var"].set(QString());
    current_wallet_.reset();
    current_address_.clear();
    values_["address_var"].set("No wallet files found");
    receive_map_.clear();
    receive_->show_choices({}, -1);
    values_["receive_choice_var"].set(QString());
    values_["mining_address_var"].set(QStringLiteral("Reward address: \u2014"));
    values_["balance_var"].set("0.00000000 LUMA");
    values_["next_reward_var"].set(QString());
    overview_->show_balance({});
    _wallet_selected(std::string());
    _update_mining_buttons();
    return;
  }
  // The requested name comes first, then the one shown before, then the first file. If
  // b.wallet.json is requested but not in the folder while a.wallet.json is shown, a.wallet.json
  // stays. No request gives an empty name, which matches no file.
  QString name = select_name.value_or(QString());
  if (!wallet_map_.count(name)) {
    const QString shown = values_["wallet_var"].text();
    name = wallet_map_.count(shown) ? shown : wallet_order_.front();
  }
  values_["wallet_var"].set(name);
  // The combo box was rebuilt: show the choice even when the text is unchanged.
  wallet_combo_->setCurrentIndex(wallet_combo_->findText(name));
  // Selecting reads only the wallet file here; a caller that wants a refresh as well starts it
  // itself.
  select_wallet(false);
  _update_mining_buttons();
}

// Makes the wallet named by wallet_var the current one. A name that is not in the map changes
// nothing.
void WalletApp::select_wallet(bool refresh) {
  const auto found = wallet_map_.find(values_["wallet_var"].text());
  if (found == wallet_map_.end()) return;
  const fs::path path = found->second;
  _with_error_box(QStringLiteral("Wallet Error"), [&] {
    // Shown first, selected second: a wallet whose addresses cannot be shown
    // does not become the current one.
    const services::WalletView view = services::read_wallet_view(path);
    _show_wallet_view(view);
    current_wallet_ = path;
    _wallet_selected(view.backup_key);
    _update_mining_buttons();
    // Reached only after the view was read and shown; a failure above leaves the error box and
    // starts no refresh.
    if (refresh) refresh_async();
  });
}

// _load_receive_choices: the address history, the current address and the
// reward address of a wallet.
void WalletApp::_show_wallet_view(const services::WalletView& view) {
  // Keyed by the shown text, because that text is all select_receive_address gets back from the
  // display. The texts must differ for each address to be reachable.
  std::map<QString, BigInt> choices_map;
  QStringList choices;
  choices.reserve(static_cast<qsizetype>(view.choices.size()));
  for (const services::ReceiveChoice& choice : view.choices) {
    choices << q(choice.text);
    choices_map[choices.back()] = choice.index;
  }
  receive_map_ = std::move(choices_map);
  // A position in the list, with -1 for no selection. It is not the wallet's own address index,
  // which is the BigInt kept in the map: the first entry has position 0 whatever index it carries.
  const int selected = view.selected ? static_cast<int>(*view.selected) : -1;
  receive_->show_choices(choices, selected);
  values_["receive_choice_var"].set(selected >= 0 ? choices[selected] : QString());
  if (view.selected) {
    current_address_ = q(view.choices[*view.selected].address);
    values_["address_var"].set(current_address_);
  }
  values_["mining_address_var"].set(QStringLiteral("Reward address: ") + q(view.reward_address));
  own_labels_ = view.own_labels;
}

// For use after the wallet file has changed: the display is filled from what the file now holds,
// not from what the caller expects it to hold.
void WalletApp::_reload_receive_choices(const fs::path& path) { _show_wallet_view(services::read_wallet_view(path)); }

// Turns the chosen text into an address index, hands it to the service with the wallet's path, and
// shows the wallet as read back. Without a wallet, or with a text that is not in the map, nothing
// happens.
void WalletApp::select_receive_address() {
  if (!current_wallet_) return;
  const auto found = receive_map_.find(values_["receive_choice_var"].text());
  if (found == receive_map_.end()) return;
  // Copied out of the map, because the reload below replaces receive_map_ and would leave the
  // iterator dangling.
  const BigInt index = found->second;
  const fs::path path = *current_wallet_;
  _with_error_box(QStringLiteral("Receive Address Error"), [&] {
    services::select_receive_address(path, index);
    _reload_receive_choices(path);
  });
}

void WalletApp::copy_address() {
  if (current_address_.isEmpty()) return;
  _put_on_clipboard(current_address_);
  receive_->show_address_copied();
}

// Clears the clipboard, puts text on it, and lets the window system take it now.
void WalletApp::_put_on_clipboard(const QString& text) {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  // This counts as a wait, so an action held by when_idle cannot start in the middle of the
  // caller's. Results of other workers can still arrive here.
  waits_.process_pending();
}

// Asks for a label and, for an encrypted wallet, the password, then adds the address on a worker.
// Cancelling either prompt leaves the wallet file as it was.
void WalletApp::new_receive_address() {
  if (!current_wallet_) return _warn_no_wallet();
  const std::optional<QString> label = _prompter().text_input(
      this, QStringLiteral("New Receive Address"), QStringLiteral("Optional label for this receive address:"), false);
  // Only a cancelled prompt ends the action; an empty answer goes on as an empty label.
  if (!label) return;
  // Copied now, because the prompts and the wait below run event loops, during which the current
  // wallet could change.
  const fs::path path = *current_wallet_;
  _with_error_box(QStringLiteral("New Address Failed"), [&] {
    std::optional<services::Password> password;
    if (services::wallet_file_is_encrypted(path)) {
      password = prompt_wallet_password(_prompter(), this, QStringLiteral("Unlock Wallet to Create Address"));
      if (!password) return;
    }
    Json record;
    const std::string label_text = label->trimmed().toStdString();
    // An unencrypted wallet passes an empty text and so gets no wait dialog. The work captures
    // locals by reference, which holds because the wait does not return before the work has
    // finished.
    const bool open = _wait_for(password ? kUnlockingWallet : QString(), [&] {
      record = services::add_receive_address(path, label_text, view_of(password));
    });
    // False means the window is closing: the address is already in the file, but nothing more is
    // shown.
    if (!open) return;
    _reload_receive_choices(path);
    const QString address = q(record.at("address").as_string());
    // Put on the clipboard before the message, which tells the user that this has been done.
    _put_on_clipboard(address);
    _prompter().information(this, QStringLiteral("Receive Address Created"),
                            QStringLiteral("New receive address:\n\n%1\n\nThe address has been copied to the "
                                           "clipboard. Back up your wallet file after creating new addresses.")
                                .arg(address));
    refresh_async();
  });
}

// The password is asked for before anything is written, so cancelling leaves no file behind. The
// new wallet is then selected by its file name.
void WalletApp::create_new_wallet() {
  _with_error_box(QStringLiteral("Create Wallet Failed"), [&] {
    const std::optional<services::Password> password = prompt_new_wallet_password(_prompter(), this);
    if (!password) return;
    // Filled by the worker and read only after the wait has returned true.
    services::CreatedWallet created;
    if (!_wait_for(kEncryptingWallet, [&] {
          created = services::create_encrypted_wallet(context_.paths.wallets_dir, password->view());
        })) {
      return;
    }
    reload_wallets(file_name_of(created.path));
    _prompter().information(this, QStringLiteral("Encrypted Wallet Created"),
                            QStringLiteral("Created %1\n\nReceive address:\n%2\n\nThe private seed is encrypted with "
                                           "your password. Back up the .wallet.json file and keep the password "
                                           "separately.")
                                .arg(file_name_of(created.path), q(created.receive_address)));
  });
}

// Runs later than it was asked for, so it checks again that the window is not closing and that no
// wallet has been listed meanwhile. Cancel matches neither answer below and does nothing.
void WalletApp::first_run_prompt() {
  if (closing_ || !wallet_map_.empty()) return;
  const YesNoCancel answer = _prompter().ask_yes_no_cancel(
      this, QStringLiteral("Welcome to Lumora Zazadod"),
      QStringLiteral("No wallet is installed yet.\n\nYes = create a new wallet\nNo = import an existing .wallet.json "
                     "file\nCancel = do this later"));
  if (answer == YesNoCancel::Yes) create_new_wallet();
  if (answer == YesNoCancel::No) import_wallet();
}

// The plan made from the source file settles the destination and whether the file is already
// encrypted. An encrypted file keeps its password; a plaintext one is imported only with a new
// password.
void WalletApp::import_wallet() {
  const std::optional<QString> chosen = _prompter().open_file(
      this, OpenFileRequest{QStringLiteral("Import Lumora Wallet"),
                            QString(),
                            {kLumoraWalletFilter, kJsonFilter, QStringLiteral("All files (*.*)")}});
  if (!chosen) return;
  const fs::path source = path_of(*chosen);
  _with_error_box(QStringLiteral("Import Wallet Failed"), [&] {
    // Checked before anything is written.
    const services::ImportPlan plan = services::plan_wallet_import(source, context_.paths.wallets_dir);
    services::ImportedWallet imported;
    QString note;
    if (plan.encrypted) {
      // No password is passed and no key derived, so this runs directly, without a worker or a
      // wait dialog.
      imported = services::import_wallet_file(source, plan, std::nullopt);
      note = QStringLiteral("Encrypted backup imported. Its existing password is still required for spending.");
    } else {
      const std::optional<services::Password> password =
          prompt_new_wallet_password(_prompter(), this, QStringLiteral("Encrypt Imported Legacy Wallet"));
      if (!password) return;
      if (!_wait_for(kEncryptingWallet,
                     [&] { imported = services::import_wallet_file(source, plan, password->view()); })) {
        return;
      }
      note = QStringLiteral("Legacy plaintext mainnet wallet was imported as an encrypted v1.0.0 wallet. The source "
                            "file was not changed.");
    }
    // The user keeps the file it came from.
    _note_backed_up(imported.backup_key);
    reload_wallets(file_name_of(plan.destination));
    _prompter().information(this, QStringLiteral("Wallet Imported"),
                            QStringLiteral("Imported %1\n\nReceive address:\n%2\n\n%3")
                                .arg(file_name_of(plan.destination), q(imported.receive_address), note));
  });
}

void WalletApp::backup_wallet() {
  if (!current_wallet_) return _warn_no_wallet();
  const fs::path wallet_path = *current_wallet_;
  // Taken together with the path, before the file dialog, so that the backup is noted for the
  // wallet that was copied even if the selection changes meanwhile.
  const std::string backup_key = current_wallet_key_;
  const std::optional<QString> chosen =
      _prompter().save_file(this, SaveFileRequest{QStringLiteral("Back Up Lumora Wallet"),
                                                  QString(),
                                                  file_name_of(wallet_path),
                                                  QStringLiteral("wallet.json"),
                                                  {kLumoraWalletFilter, kJsonFilter}});
  if (!chosen) return;
  const fs::path target = path_of(*chosen);
  _with_error_box(QStringLiteral("Backup Wallet Failed"), [&] {
    // Copying a wallet onto itself makes no second copy, so the action ends here without noting a
    // backup.
    if (services::same_file(target, wallet_path)) {
      return _prompter().information(
          this, QStringLiteral("Wallet Backup"),
          QStringLiteral("That is the wallet's current location. Choose another folder or drive for a real backup."));
    }
    // A failed copy throws past the next line, so the wallet counts as backed up only once the
    // copy is there.
    services::copy_file_atomic_noted(services::copy_journal_path(context_.paths), wallet_path, target);
    _note_backed_up(backup_key);
    _prompter().information(this, QStringLiteral("Wallet Backed Up"),
                            QStringLiteral("Backup saved to:\n\n%1").arg(*chosen));
  });
}

// The file itself decides between changing the password and encrypting for the first time. Both
// helpers run inside this error box and let their failures reach it.
void WalletApp::wallet_security() {
  if (!current_wallet_) return _warn_no_wallet();
  const fs::path path = *current_wallet_;
  _with_error_box(QStringLiteral("Wallet Security Failed"), [&] {
    if (services::wallet_file_is_encrypted(path)) {
      _change_wallet_password(path);
    } else {
      _encrypt_plaintext_wallet(path);
    }
  });
}

// Confirms, proves the current password, asks for the new one, then rewrites the file. Leaving at
// any prompt keeps the old password in force.
void WalletApp::_change_wallet_password(const fs::path& path) {
  if (!_prompter().ask_yes_no(
          this, QStringLiteral("Wallet Security"),
          QStringLiteral("This wallet is encrypted with Argon2id + AES-256-GCM.\n\nChange its password now?"))) {
    return;
  }
  const std::optional<services::Password> old_password =
      prompt_wallet_password(_prompter(), this, QStringLiteral("Current Wallet Password"));
  if (!old_password) return;
  // Proved before a new password is asked for.
  if (!_wait_for(kUnlockingWallet, [&] { services::prove_wallet_password(path, old_password->view()); })) return;
  const std::optional<services::Password> new_password =
      prompt_new_wallet_password(_prompter(), this, QStringLiteral("New Wallet Password"));
  if (!new_password) return;
  // Both passwords are needed again: the proof above returns nothing that could be reused. They
  // stay on this stack until the wait is over, as the work only holds views of them.
  if (!_wait_for(kEncryptingWallet, [&] {
        services::change_wallet_file_password(path, old_password->view(), new_password->view());
      })) {
    return;
  }
  _prompter().information(this, QStringLiteral("Wallet Security"),
                          QStringLiteral("Wallet password changed. Addresses and funds are unchanged."));
}

// Encrypts the wallet in place and keeps a plaintext copy beside the result, whose path the last
// message names so that the user can deal with it.
void WalletApp::_encrypt_plaintext_wallet(const fs::path& path) {
  if (!_prompter().ask_yes_no(this, QStringLiteral("Encrypt Legacy Wallet"),
                              QStringLiteral("This wallet stores its master seed in plaintext.\n\nEncrypt it now? A "
                                             "plaintext safety backup will be retained so migration is never "
                                             "destructive."))) {
    return;
  }
  const std::optional<services::Password> password =
      prompt_new_wallet_password(_prompter(), this, QStringLiteral("Encrypt Legacy Wallet"));
  if (!password) return;
  const fs::path backup = services::plaintext_backup_path(path, std::time(nullptr));
  // Read before the encryption, because the reload below replaces current_wallet_key_ with the
  // encrypted wallet's key, under which no backup has been noted yet.
  const bool was_backed_up = window_settings_.backed_up_wallets.count(current_wallet_key_) != 0;
  if (!_wait_for(kEncryptingWallet,
                 [&] { services::encrypt_plaintext_wallet_file(path, backup, password->view()); })) {
    return;
  }
  // The file keeps its name, so this selects the same wallet again, now with its new key.
  reload_wallets(file_name_of(path));
  // Encrypting gives the wallet an id; a backup of its plaintext form holds the same seed.
  if (was_backed_up && current_wallet_ == path) _note_backed_up(current_wallet_key_);
  _prompter().information(this, QStringLiteral("Wallet Encrypted"),
                          QStringLiteral("Wallet encrypted successfully.\n\nPlaintext safety backup retained at:\n%1"
                                         "\n\nAfter verifying the encrypted wallet, protect or securely delete that "
                                         "plaintext backup.")
                              .arg(text_of(backup)));
}

void WalletApp::open_wallet_folder() {
  _with_error_box(QStringLiteral("Open Wallet Folder Failed"), [&] {
    const fs::path folder = context_.paths.wallets_dir;
    std::error_code ec;
    // A folder that already exists is no error here. The error code form is used so that the
    // message can name the folder along with the system's reason.
    fs::create_directories(folder, ec);
    if (ec) throw RuntimeError("Could not create folder " + folder.string() + ": " + ec.message());
    context_.shell->open_folder(text_of(folder));
  });
}

}  // namespace lumora::app
