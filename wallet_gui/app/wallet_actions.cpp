// Wallet files and receive addresses: listing, selecting, creating, importing,
// backing up, encrypting and changing passwords, and the wallet folder.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <ctime>

#include "lumora/errors.h"
#include "lumora/wallet_core.h"
#include "wallet_gui/app/password_prompts.h"
#include "wallet_gui/app/path_text.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/files.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::app {

namespace fs = std::filesystem;

namespace {

const QString kNoWallet = QStringLiteral("No Wallet");
const QString kSelectOrCreateFirst = QStringLiteral("Select or create a wallet first.");
const QString kLumoraWalletFilter = QStringLiteral("Lumora wallet (*.wallet.json)");
const QString kJsonFilter = QStringLiteral("JSON files (*.json)");

QString q(const std::string& s) {
  return QString::fromStdString(s);
}
QString file_name_of(const fs::path& p) {
  return text_of(p.filename());
}

std::optional<std::string_view> view_of(const std::optional<SecretString>& password) {
  if (!password) return std::nullopt;
  return password->view();
}

QString address_of(const Json& record) {
  return q(record.at("address").as_string());
}

// Clears the clipboard, puts text on it, and lets the window system take it now.
void put_on_clipboard(const QString& text) {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  QApplication::processEvents();
}

}  // namespace

void WalletApp::reload_wallets(const std::optional<QString>& select_name) {
  wallet_map.clear();
  wallet_order.clear();
  for (const auto& path : services::wallet_files(context_.paths.wallets_dir)) {
    const QString name = file_name_of(path);
    wallet_map[name] = path;
    wallet_order.push_back(name);
  }
  wallet_combo->clear();
  for (const auto& name : wallet_order) wallet_combo->addItem(name);

  if (wallet_order.empty()) {
    var("wallet_var")->set(QString());
    current_wallet.reset();
    current_address.clear();
    var("address_var")->set("No wallet files found");
    receive_map.clear();
    receive_combo->clear();
    var("receive_choice_var")->set(QString());
    var("mining_address_var")->set(QStringLiteral("Reward address: \u2014"));
    var("balance_var")->set("0.00000000 LUMA");
    _wallet_selected(nullptr);
    _update_mining_buttons();
    return;
  }
  QString name = select_name.value_or(QString());
  if (!wallet_map.count(name)) {
    const QString shown = var("wallet_var")->text();
    name = wallet_map.count(shown) ? shown : wallet_order.front();
  }
  var("wallet_var")->set(name);
  // The combo box was rebuilt: show the choice even when the text is unchanged.
  wallet_combo->setCurrentIndex(wallet_combo->findText(name));
  select_wallet(false);
  _update_mining_buttons();
}

void WalletApp::select_wallet(bool refresh) {
  const auto found = wallet_map.find(var("wallet_var")->text());
  if (found == wallet_map.end()) return;
  const fs::path path = found->second;
  with_error_box(QStringLiteral("Wallet Error"), [&] {
    Json wallet = load_wallet(path);
    const WalletSecretsGuard guard(wallet);
    // Shown first, selected second: a wallet whose addresses cannot be shown
    // does not become the current one.
    _load_receive_choices(wallet);
    current_wallet = path;
    _wallet_selected(&wallet);
    _update_mining_buttons();
    if (refresh) refresh_async();
  });
}

void WalletApp::_reload_receive_choices(const fs::path& path) {
  Json wallet = load_wallet(path);
  const WalletSecretsGuard guard(wallet);  // a plaintext wallet carries its seed
  _load_receive_choices(wallet);
}

QString WalletApp::_receive_display(const Json& record) {
  return _receive_display(record, whole_number(record.at("index"), "Receive index is not a whole number"));
}

QString WalletApp::_receive_display(const Json& record, const BigInt& index) {
  const Json* label = record.find("label");
  const QString index_text = q(index.str());
  const QString address = address_of(record);
  QString text;
  text.reserve(24 + 2 * index_text.size() + address.size() +
               (label != nullptr && label->is_string() ? static_cast<qsizetype>(label->as_string().size()) : 0));
  text += QLatin1Char('#');
  text += index_text;
  text += QLatin1String("  ");
  if (label != nullptr && label->is_string() && !label->as_string().empty()) {
    text += q(label->as_string());
  } else {
    text += QLatin1String("Receive ");
    text += index_text;
  }
  text += QStringLiteral("  \u2014  ");
  text += address;
  return text;
}

void WalletApp::_load_receive_choices(const Json& wallet) {
  // Everything is computed before anything is shown, so a failure leaves the
  // selector, the address and the map as they were.
  const Json* current_member = wallet.find("current_receive_index");
  const BigInt current = current_member == nullptr
                             ? BigInt(0)
                             : whole_number(*current_member, "Receive index is not a whole number");
  std::map<QString, BigInt> choices_map;
  QStringList choices;
  if (const Json* records = wallet.find("receive_addresses"); records != nullptr && records->is_array()) {
    choices.reserve(static_cast<qsizetype>(records->size()));
  }
  QString selected;
  QString selected_address;
  if (const Json* records = wallet.find("receive_addresses"); records != nullptr && records->is_array()) {
    for (const Json& record : records->as_array()) {
      const BigInt index = whole_number(record.at("index"), "Receive index is not a whole number");
      const QString choice = _receive_display(record, index);
      choices << choice;
      choices_map[choice] = index;
      if (index == current && selected.isEmpty()) {
        selected = choice;
        selected_address = address_of(record);
      }
    }
    if (selected.isEmpty() && !choices.isEmpty()) {
      // The last choice; its address is that of the first record with its index.
      selected = choices.back();
      const BigInt index = choices_map[selected];
      for (const Json& record : records->as_array()) {
        if (whole_number(record.at("index"), "Receive index is not a whole number") == index) {
          selected_address = address_of(record);
          break;
        }
      }
    }
  }
  // The document comes from load_wallet, normalized already.
  const QString reward = QStringLiteral("Reward address: ") + address_of(current_mining_record_normalized(wallet));

  receive_map = std::move(choices_map);
  receive_combo->clear();
  receive_combo->addItems(choices);
  // The combo box was rebuilt: show the choice even when the text is unchanged.
  receive_combo->setCurrentIndex(static_cast<int>(choices.indexOf(selected)));
  var("receive_choice_var")->set(selected);
  if (!selected.isEmpty()) {
    current_address = selected_address;
    var("address_var")->set(current_address);
  }
  var("mining_address_var")->set(reward);
  own_labels_ = services::own_address_labels_normalized(wallet);
}

void WalletApp::select_receive_address() {
  if (!current_wallet) return;
  const auto found = receive_map.find(var("receive_choice_var")->text());
  if (found == receive_map.end()) return;
  const BigInt index = found->second;
  const fs::path path = *current_wallet;
  with_error_box(QStringLiteral("Receive Address Error"), [&] {
    services::select_receive_address(path, index);
    _reload_receive_choices(path);
  });
}

void WalletApp::copy_address() {
  if (current_address.isEmpty()) return;
  put_on_clipboard(current_address);
}

void WalletApp::new_receive_address() {
  if (!current_wallet) return context_.prompter->warning(this, kNoWallet, kSelectOrCreateFirst);
  const std::optional<QString> label =
      context_.prompter->text_input(this, QStringLiteral("New Receive Address"),
                                    QStringLiteral("Optional label for this receive address:"), false);
  if (!label) return;
  const fs::path path = *current_wallet;
  with_error_box(QStringLiteral("New Address Failed"), [&] {
    std::optional<SecretString> password;
    if (services::wallet_file_is_encrypted(path)) {
      password =
          prompt_wallet_password(*context_.prompter, this, QStringLiteral("Unlock Wallet to Create Address"));
      if (!password) return;
    }
    Json record;
    const std::string label_text = label->trimmed().toStdString();
    const bool open = _wait_for(password ? kUnlockingWallet : QString(), [&] {
      record = services::add_receive_address(path, label_text, view_of(password));
    });
    if (!open) return;
    _reload_receive_choices(path);
    const QString address = address_of(record);
    put_on_clipboard(address);
    context_.prompter->information(
        this, QStringLiteral("Receive Address Created"),
        QStringLiteral(
            "New receive address:\n\n%1\n\nThe address has been copied to the clipboard. Back up your "
            "wallet file after creating new addresses.")
            .arg(address));
    refresh_async();
  });
}

void WalletApp::create_new_wallet() {
  with_error_box(QStringLiteral("Create Wallet Failed"), [&] {
    const std::optional<SecretString> password = prompt_new_wallet_password(*context_.prompter, this);
    if (!password) return;
    const fs::path path = services::next_wallet_path(context_.paths.wallets_dir);
    const std::string file_name = path.filename().string();
    const std::string label = file_name.substr(0, file_name.size() - services::WALLET_SUFFIX.size());
    Json wallet = create_wallet(label);
    const WalletSecretsGuard guard(wallet);
    if (!_wait_for(kEncryptingWallet, [&] { save_encrypted_wallet(wallet, path, password->view()); })) return;
    reload_wallets(file_name_of(path));
    context_.prompter->information(
        this, QStringLiteral("Encrypted Wallet Created"),
        QStringLiteral(
            "Created %1\n\nReceive address:\n%2\n\nThe private seed is encrypted with your password. Back "
            "up the .wallet.json file and keep the password separately.")
            .arg(file_name_of(path), address_of(current_receive_record(wallet))));
  });
}

void WalletApp::first_run_prompt() {
  if (_closing || !wallet_map.empty()) return;
  if (_waits_active > 0) {
    // Not in the middle of another action's wait: a little later instead.
    schedule(100, [this] { first_run_prompt(); });
    return;
  }
  const YesNoCancel answer = context_.prompter->ask_yes_no_cancel(
      this, QStringLiteral("Welcome to Lumora Zazadod"),
      QStringLiteral(
          "No wallet is installed yet.\n\nYes = create a new wallet\nNo = import an existing .wallet.json "
          "file\nCancel = do this later"));
  if (answer == YesNoCancel::Yes) create_new_wallet();
  if (answer == YesNoCancel::No) import_wallet();
}

void WalletApp::import_wallet() {
  const std::optional<QString> chosen = context_.prompter->open_file(
      this, OpenFileRequest{QStringLiteral("Import Lumora Wallet"),
                            QString(),
                            {kLumoraWalletFilter, kJsonFilter, QStringLiteral("All files (*.*)")}});
  if (!chosen) return;
  const fs::path source = path_of(*chosen);
  with_error_box(QStringLiteral("Import Wallet Failed"), [&] {
    // Validated before anything is written.
    Json wallet = load_wallet(source);
    const WalletSecretsGuard guard(wallet);
    const fs::path destination = services::imported_wallet_destination(context_.paths.wallets_dir, source);
    QString note;
    if (is_encrypted_wallet(wallet)) {
      // Owner-only in the wallets folder, whatever the source's bits were.
      services::copy_file_atomic(source, destination, true);
      note =
          QStringLiteral("Encrypted backup imported. Its existing password is still required for spending.");
    } else {
      const std::optional<SecretString> password = prompt_new_wallet_password(
          *context_.prompter, this, QStringLiteral("Encrypt Imported Legacy Wallet"));
      if (!password) return;
      if (!_wait_for(kEncryptingWallet, [&] { save_encrypted_wallet(wallet, destination, password->view()); })) {
        return;
      }
      note = QStringLiteral(
          "Legacy plaintext mainnet wallet was imported as an encrypted v1.0.0 wallet. The source file was "
          "not "
          "changed.");
    }
    const Json imported = load_wallet(destination);
    // The user keeps the file it came from.
    _note_backed_up(services::wallet_backup_key(imported));
    reload_wallets(file_name_of(destination));
    context_.prompter->information(
        this, QStringLiteral("Wallet Imported"),
        QStringLiteral("Imported %1\n\nReceive address:\n%2\n\n%3")
            .arg(file_name_of(destination), address_of(current_receive_record(imported)), note));
  });
}

void WalletApp::backup_wallet() {
  if (!current_wallet) return context_.prompter->warning(this, kNoWallet, kSelectOrCreateFirst);
  const fs::path wallet_path = *current_wallet;
  const std::string backup_key = current_wallet_key_;
  const std::optional<QString> chosen =
      context_.prompter->save_file(this, SaveFileRequest{QStringLiteral("Back Up Lumora Wallet"),
                                                         QString(),
                                                         file_name_of(wallet_path),
                                                         QStringLiteral("wallet.json"),
                                                         {kLumoraWalletFilter, kJsonFilter}});
  if (!chosen) return;
  const fs::path target = path_of(*chosen);
  with_error_box(QStringLiteral("Backup Wallet Failed"), [&] {
    if (services::same_file(target, wallet_path)) {
      return context_.prompter->information(
          this, QStringLiteral("Wallet Backup"),
          QStringLiteral(
              "That is the wallet's current location. Choose another folder or drive for a real backup."));
    }
    services::copy_file_atomic_noted(services::copy_journal_path(context_.paths), wallet_path, target);
    _note_backed_up(backup_key);
    context_.prompter->information(this, QStringLiteral("Wallet Backed Up"),
                                   QStringLiteral("Backup saved to:\n\n%1").arg(*chosen));
  });
}

void WalletApp::wallet_security() {
  if (!current_wallet) return context_.prompter->warning(this, kNoWallet, kSelectOrCreateFirst);
  const fs::path path = *current_wallet;
  with_error_box(QStringLiteral("Wallet Security Failed"), [&] {
    if (services::wallet_file_is_encrypted(path)) {
      _change_wallet_password(path);
    } else {
      _encrypt_plaintext_wallet(path);
    }
  });
}

void WalletApp::_change_wallet_password(const fs::path& path) {
  if (!context_.prompter->ask_yes_no(
          this, QStringLiteral("Wallet Security"),
          QStringLiteral(
              "This wallet is encrypted with Argon2id + AES-256-GCM.\n\nChange its password now?"))) {
    return;
  }
  const std::optional<SecretString> old_password =
      prompt_wallet_password(*context_.prompter, this, QStringLiteral("Current Wallet Password"));
  if (!old_password) return;
  // Proved before a new password is asked for.
  const bool proved = _wait_for(kUnlockingWallet, [&] {
    Json unlocked = load_wallet(path, old_password->view());
    wipe_wallet_secrets(unlocked);
  });
  if (!proved) return;
  const std::optional<SecretString> new_password =
      prompt_new_wallet_password(*context_.prompter, this, QStringLiteral("New Wallet Password"));
  if (!new_password) return;
  if (!_wait_for(kEncryptingWallet, [&] { change_wallet_password(path, old_password->view(), new_password->view()); })) {
    return;
  }
  context_.prompter->information(
      this, QStringLiteral("Wallet Security"),
      QStringLiteral("Wallet password changed. Addresses and funds are unchanged."));
}

void WalletApp::_encrypt_plaintext_wallet(const fs::path& path) {
  if (!context_.prompter->ask_yes_no(
          this, QStringLiteral("Encrypt Legacy Wallet"),
          QStringLiteral(
              "This wallet stores its master seed in plaintext.\n\nEncrypt it now? A plaintext safety "
              "backup will be retained so migration is never destructive."))) {
    return;
  }
  const std::optional<SecretString> password =
      prompt_new_wallet_password(*context_.prompter, this, QStringLiteral("Encrypt Legacy Wallet"));
  if (!password) return;
  const fs::path backup = services::plaintext_backup_path(path, std::time(nullptr));
  const bool was_backed_up = window_settings_.backed_up_wallets.count(current_wallet_key_) != 0;
  const bool open = _wait_for(kEncryptingWallet, [&] {
    // The backup is of the very file that is encrypted: no other save of it
    // in this program can come in between.
    const auto lock = lock_wallet_file(path);
    services::copy_file_atomic(path, backup, true);
    migrate_wallet_file_to_encrypted(path, password->view());
  });
  if (!open) return;
  reload_wallets(file_name_of(path));
  // Encrypting gives the wallet an id; a backup of its plaintext form holds the same seed.
  if (was_backed_up && current_wallet == path) _note_backed_up(current_wallet_key_);
  context_.prompter->information(
      this, QStringLiteral("Wallet Encrypted"),
      QStringLiteral(
          "Wallet encrypted successfully.\n\nPlaintext safety backup retained at:\n%1\n\nAfter verifying "
          "the encrypted wallet, protect or securely delete that plaintext backup.")
          .arg(text_of(backup)));
}

void WalletApp::open_wallet_folder() {
  with_error_box(QStringLiteral("Open Wallet Folder Failed"), [&] {
    const fs::path folder = context_.paths.wallets_dir;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw RuntimeError("Could not create folder " + folder.string() + ": " + ec.message());
    context_.shell->open_folder(text_of(folder));
  });
}

}  // namespace lumora::app
