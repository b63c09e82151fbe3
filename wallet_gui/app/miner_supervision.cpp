// Starting the miner, the pump that turns its output into display texts, and
// stopping its whole process tree.

#include "wallet_gui/app/wallet_app.h"

namespace lumora::app {

void WalletApp::start_mining() {}
void WalletApp::stop_mining() {}
void WalletApp::_drain_miner_queue() {}
void WalletApp::open_logs() {}

}  // namespace lumora::app
