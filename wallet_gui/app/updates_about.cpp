// The update check and the About dialog.

#include "wallet_gui/app/wallet_app.h"

namespace lumora::app {

void WalletApp::check_for_updates_async() {}
void WalletApp::open_download_page() {}
void WalletApp::show_about() {}

}  // namespace lumora::app
