// Peers: adding a peer by its address to the node's peer book, from the
// Network tab. The address is checked first; the node's refusal is shown as
// its sentence. The Peers table itself is filled by the refresh.

#include "wallet_gui/app/network_tab.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/peers.h"

namespace lumora::app {

void WalletApp::add_peer() {
  const QString text = network_->peer_entry().trimmed();
  if (text.isEmpty()) {
    return _prompter().warning(this, QStringLiteral("No Address"),
                               QStringLiteral("Type the address of a peer first, such as 203.0.113.5:22445."));
  }
  services::NodeEndpoint node{context_.node_url};
  node.deadline_seconds = context_.timings.node_call_deadline_s;
  _with_error_box(QStringLiteral("Add Peer Failed"), [&] {
    std::string added;
    if (!_wait_for(QString(), [&] { added = services::add_peer(text.toStdString(), node); })) return;
    network_->clear_peer_entry();
    _prompter().information(this, QStringLiteral("Peer Added"),
                            QStringLiteral("The node will try ") + QString::fromStdString(added) +
                                QStringLiteral(" among its peers."));
    refresh_async();
  });
}

}  // namespace lumora::app
