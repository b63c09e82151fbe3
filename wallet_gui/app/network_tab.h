#pragma once
// The Network tab: the difficulty and sync figures, the monetary policy, the
// sync progress, the network and version line with About, Check Updates and
// Download Page, the setting of desktop notifications; beside them the
// Peers table (refreshed with the rest) and the entry to add a peer.

#include <QWidget>

#include "wallet_gui/app/display_text.h"
#include "wallet_gui/services/peers.h"

class QCheckBox;
class QLineEdit;
class QTreeWidget;

namespace lumora::app {

class NetworkTab final : public QWidget {
  Q_OBJECT
 public:
  NetworkTab(DisplayValues& values, bool notifications);

  // Shows the notifications setting without reporting it as a change.
  void show_notifications(bool on);
  // Refills the Peers table (its note is a display value).
  void show_peers(const services::PeersView& view);
  // The address typed into the add-peer entry; clears it.
  [[nodiscard]] QString peer_entry() const;
  void clear_peer_entry();

 signals:
  void about_pressed();
  void check_updates_pressed();
  void download_page_pressed();
  void notifications_toggled(bool on);
  void add_peer_pressed();

 private:
  QCheckBox* notifications_ = nullptr;  // notifications_check
  QTreeWidget* peers_ = nullptr;        // peers_tree
  QLineEdit* peer_entry_ = nullptr;     // add_peer_entry
};

}  // namespace lumora::app
