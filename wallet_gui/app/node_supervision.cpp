// Starting, watching and stopping the local node.

#include "wallet_gui/app/wallet_app.h"

namespace lumora::app {

void WalletApp::start_node(bool automatic) { (void)automatic; }
void WalletApp::stop_node() {}

}  // namespace lumora::app
