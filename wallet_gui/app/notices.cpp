// Desktop notifications of incoming payments and mined blocks: after each
// refresh of the selected wallet, what is new since the refresh before, in at
// most one notice of each kind, through the window's Notifier. Also their
// setting and the writing of the window settings file.

#include <ctime>

#include "wallet_gui/app/network_tab.h"
#include "wallet_gui/app/wallet_app.h"

namespace lumora::app {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void WalletApp::_announce_new_activity(const RefreshResult& result) {
  if (!current_wallet_ || !result.activity) return;
  static const Json no_status;
  const bool notify = window_settings_.notifications && context_.notifier != nullptr;
  const auto notices = activity_watch_.observe(current_wallet_->string(), *result.activity,
                                               result.status ? *result.status : no_status, notify);
  for (const auto& notice : notices) context_.notifier->notify(q(notice.summary), q(notice.body));
}

void WalletApp::set_notifications_enabled(bool enabled) {
  network_->show_notifications(enabled);
  if (window_settings_.notifications == enabled) return;
  window_settings_.notifications = enabled;
  _save_window_settings();
}

void WalletApp::_save_window_settings() {
  const std::string problem = window_settings_.problem;
  try {
    const auto aside = services::save_window_settings(services::window_settings_path(context_.paths), window_settings_,
                                                      std::time(nullptr));
    if (aside) {
      _prompter().information(this, QStringLiteral("Window Settings"),
                              QStringLiteral("The window settings file could not be read (%1), so the window started "
                                             "with its defaults. That file is kept as:\n\n%2\n\nand the current "
                                             "settings were saved.")
                                  .arg(q(problem), QString::fromStdString(aside->string())));
    }
  } catch (const std::exception& e) {
    // The settings still hold for this session.
    _prompter().error(this, QStringLiteral("Window Settings Not Saved"), QString::fromUtf8(e.what()));
  }
}

}  // namespace lumora::app
