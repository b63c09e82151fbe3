#pragma once
// The Network tab: the difficulty and sync figures, the monetary policy, the
// sync progress, the network and version line with About, Check Updates and
// Download Page, and the setting of desktop notifications.

#include <QWidget>

#include "wallet_gui/app/display_text.h"

class QCheckBox;

namespace lumora::app {

class NetworkTab final : public QWidget {
  Q_OBJECT
 public:
  NetworkTab(DisplayValues& values, bool notifications);

  // Shows the notifications setting without reporting it as a change.
  void show_notifications(bool on);

 signals:
  void about_pressed();
  void check_updates_pressed();
  void download_page_pressed();
  void notifications_toggled(bool on);

 private:
  QCheckBox* notifications_ = nullptr;  // notifications_check
};

}  // namespace lumora::app
