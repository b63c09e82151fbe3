// Wallet files and receive addresses: listing, selecting, creating, importing,
// backing up, encrypting, and the password prompts.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>

#include "lumora/wallet_core.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString file_name_of(const std::filesystem::path& p) { return q(p.filename().string()); }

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
  const std::filesystem::path path = found->second;
  with_error_box(QStringLiteral("Wallet Error"), [&] {
    const Json wallet = load_wallet(path);
    current_wallet = path;
    _load_receive_choices(wallet);
    _update_mining_buttons();
    if (refresh) refresh_async();
  });
}

QString WalletApp::_receive_display(const Json& record) {
  const Json* label = record.find("label");
  const BigInt index = whole_number(record.at("index"), "Receive index is not a whole number");
  const QString label_text = label != nullptr && label->is_string() && !label->as_string().empty()
                                 ? q(label->as_string())
                                 : QStringLiteral("Receive ") + q(index.str());
  return QStringLiteral("#") + q(index.str()) + QStringLiteral("  ") + label_text + QStringLiteral("  \u2014  ") +
         q(record.at("address").as_string());
}

void WalletApp::_load_receive_choices(const Json& wallet) {
  receive_map.clear();
  const Json* current_member = wallet.find("current_receive_index");
  const BigInt current = current_member == nullptr ? BigInt(0) : whole_number(*current_member, "Receive index is not a whole number");
  QStringList choices;
  QString selected;
  std::map<QString, QString> address_of;
  if (const Json* records = wallet.find("receive_addresses"); records != nullptr && records->is_array()) {
    for (const Json& record : records->as_array()) {
      const QString choice = _receive_display(record);
      const BigInt index = whole_number(record.at("index"), "Receive index is not a whole number");
      choices << choice;
      receive_map[choice] = index;
      if (!address_of.count(choice)) address_of[choice] = q(record.at("address").as_string());
      if (index == current && selected.isEmpty()) selected = choice;
    }
  }
  receive_combo->clear();
  receive_combo->addItems(choices);
  if (selected.isEmpty() && !choices.isEmpty()) selected = choices.back();
  var("receive_choice_var")->set(selected);
  receive_combo->setCurrentIndex(receive_combo->findText(selected));
  if (!selected.isEmpty()) {
    // The first receive record with the selected index.
    const BigInt index = receive_map[selected];
    for (const Json& record : wallet.at("receive_addresses").as_array()) {
      if (whole_number(record.at("index"), "Receive index is not a whole number") == index) {
        current_address = q(record.at("address").as_string());
        break;
      }
    }
    var("address_var")->set(current_address);
  }
  var("mining_address_var")
      ->set(QStringLiteral("Reward address: ") + q(current_mining_record(wallet).at("address").as_string()));
}

void WalletApp::select_receive_address() {
  if (!current_wallet) return;
  const auto found = receive_map.find(var("receive_choice_var")->text());
  if (found == receive_map.end()) return;
  const BigInt index = found->second;
  const std::filesystem::path path = *current_wallet;
  with_error_box(QStringLiteral("Receive Address Error"), [&] {
    services::select_receive_address(path, index);
    _load_receive_choices(load_wallet(path));
  });
}

void WalletApp::copy_address() {
  if (current_address.isEmpty()) return;
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(current_address);
  QApplication::processEvents();
}

void WalletApp::new_receive_address() {}
void WalletApp::create_new_wallet() {}
void WalletApp::first_run_prompt() {}
void WalletApp::import_wallet() {}
void WalletApp::backup_wallet() {}
void WalletApp::wallet_security() {}
void WalletApp::open_wallet_folder() {}

}  // namespace lumora::app
