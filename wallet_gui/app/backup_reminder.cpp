// The backup reminder: a wallet that holds funds and has never been backed up
// (by Backup, or by being imported from a file the user already has) shows a
// yellow strip under the banner with a button that runs Backup. Backups are
// remembered per wallet in the window settings file.

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "wallet_gui/app/style.h"
#include "wallet_gui/app/wallet_app.h"

namespace lumora::app {

QWidget* WalletApp::_build_backup_reminder() {
  backup_reminder_ = new QFrame;
  backup_reminder_->setObjectName("backup_reminder");
  backup_reminder_->setStyleSheet(
      QStringLiteral("QFrame#backup_reminder { background: #fef08a; border: 1px solid #eab308; }"));
  auto* row = new QHBoxLayout(backup_reminder_);
  row->setContentsMargins(10, 4, 6, 4);
  auto* text = new QLabel(QStringLiteral("This wallet holds funds and has no backup yet."));
  text->setObjectName("backup_reminder_text");
  style::set_font(text, style::kUiFamily, 10, true);
  style::set_colour(text, "#713f12");
  row->addWidget(text, 1);
  auto* back_up = new QPushButton(QStringLiteral("Back up now"), backup_reminder_);
  back_up->setObjectName("backup_now_button");
  back_up->setCursor(Qt::PointingHandCursor);
  connect(back_up, &QPushButton::clicked, this, [this] { backup_wallet(); });
  row->addWidget(back_up);
  backup_reminder_->hide();
  return backup_reminder_;
}

void WalletApp::_wallet_selected(const std::string& backup_key) {
  // Another wallet: no funds known until a refresh of it says otherwise. The
  // same one listed again (after a change of its file) keeps what was known.
  if (backup_key != current_wallet_key_ || backup_key.empty()) current_wallet_holds_funds_ = false;
  current_wallet_key_ = backup_key;
  _update_backup_reminder();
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

}  // namespace lumora::app
