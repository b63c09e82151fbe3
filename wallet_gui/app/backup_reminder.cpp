// The reminders: yellow strips under the tabs, each with the button that
// does what it asks. A wallet that holds funds and has never been backed up
// (by Backup, or by being imported from a file the user already has) shows
// one that runs Backup; a restored wallet whose used addresses have not been
// looked for yet (the node was not ready) shows one that looks again.
// Backups and looks still due are remembered per wallet in the window
// settings file.
//
// The strips sit between the tabs and the footer: when one appears, the tabs
// above it keep their places (only the tables at their bottoms show a row
// less), so nothing moves under the pointer.

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "wallet_gui/app/style.h"
#include "wallet_gui/app/wallet_app.h"

namespace lumora::app {

namespace {

QFrame* reminder(const char* name, const QString& text, const QString& button_text, const char* button_name,
                 QWidget* owner, std::function<void()> pressed) {
  auto* strip = new QFrame(owner);
  strip->setObjectName(QString::fromUtf8(name));
  strip->setStyleSheet(QStringLiteral("QFrame#%1 { background: #fef08a; border: 1px solid #eab308; }")
                           .arg(QString::fromUtf8(name)));
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(10, 4, 6, 4);
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromUtf8(name) + QStringLiteral("_text"));
  style::set_font(label, style::kUiFamily, 10, true);
  style::set_colour(label, "#713f12");
  label->setWordWrap(true);
  row->addWidget(label, 1);
  auto* button = new QPushButton(button_text, strip);
  button->setObjectName(QString::fromUtf8(button_name));
  button->setCursor(Qt::PointingHandCursor);
  QObject::connect(button, &QPushButton::clicked, owner, std::move(pressed));
  row->addWidget(button);
  strip->hide();
  return strip;
}

}  // namespace

QWidget* WalletApp::_build_reminders() {
  auto* box = new QWidget;
  box->setObjectName("reminders");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  backup_reminder_ = reminder("backup_reminder", QStringLiteral("This wallet holds funds and has no backup yet."),
                              QStringLiteral("Back up now"), "backup_now_button", this, [this] { backup_wallet(); });
  column->addWidget(backup_reminder_);
  address_search_reminder_ =
      reminder("address_search_reminder",
               QStringLiteral("The addresses this restored wallet had used have not been looked for yet, so its "
                              "balance and history may be incomplete."),
               QStringLiteral("Look Again"), "look_again_button", this, [this] { find_used_addresses(); });
  column->addWidget(address_search_reminder_);
  return box;
}

void WalletApp::_wallet_selected(const std::string& backup_key) {
  // Another wallet: no funds known until a refresh of it says otherwise. The
  // same one listed again (after a change of its file) keeps what was known.
  if (backup_key != current_wallet_key_ || backup_key.empty()) current_wallet_holds_funds_ = false;
  current_wallet_key_ = backup_key;
  _update_backup_reminder();
  _update_address_search_reminder();
}

void WalletApp::_note_wallet_funds(const RefreshResult& result) {
  const services::BalanceTotals totals = result.balances.value_or(services::BalanceTotals{});
  current_wallet_holds_funds_ =
      result.balance.value_or(0) > 0 || totals.spendable_balance > 0 || totals.immature_balance > 0;
  _update_backup_reminder();
}

void WalletApp::_note_backed_up(const std::string& key) {
  if (key.empty()) return;
  if (window_settings_.backed_up_wallets.insert(key).second) _save_window_settings();
  _update_backup_reminder();
}

void WalletApp::_update_backup_reminder() {
  const bool backed_up = window_settings_.backed_up_wallets.count(current_wallet_key_) != 0;
  backup_reminder_->setVisible(current_wallet_.has_value() && current_wallet_holds_funds_ &&
                               !current_wallet_key_.empty() && !backed_up);
}

void WalletApp::_note_addresses_looked_for(const std::string& key, bool looked) {
  if (key.empty()) return;
  auto& due = window_settings_.addresses_not_looked_for;
  const bool changed = looked ? due.erase(key) != 0 : due.insert(key).second;
  if (changed) _save_window_settings();
  _update_address_search_reminder();
}

void WalletApp::_update_address_search_reminder() {
  address_search_reminder_->setVisible(current_wallet_.has_value() && !current_wallet_key_.empty() &&
                                       window_settings_.addresses_not_looked_for.count(current_wallet_key_) != 0);
}

}  // namespace lumora::app
