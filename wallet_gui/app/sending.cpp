// The Send tab: checks, the unlock proof, the confirmation and the send worker.

#include "wallet_gui/app/wallet_app.h"

namespace lumora::app {

void WalletApp::send_clicked() {}
void WalletApp::_send_ok(const QString& txid) { (void)txid; }

}  // namespace lumora::app
