#pragma once
// The running wallet's door for a second start on the same data folder: the
// second process knocks, the running one brings its window forward.

#include <QObject>
#include <QString>
#include <functional>

#include "wallet_gui/services/app_env.h"

class QLocalServer;

namespace lumora::app {

// The local socket name of a data folder: one per folder and user.
QString instance_channel_name(const services::AppPaths& paths);

// Listens on the channel (a stale socket of a crashed wallet is replaced; the
// caller holds the data folder's instance lock) and calls on_knock on the UI
// thread for every second start.
class InstanceChannel : public QObject {
  Q_OBJECT
 public:
  InstanceChannel(const QString& name, std::function<void()> on_knock, QObject* parent = nullptr);
  [[nodiscard]] bool listening() const;

 private:
  QLocalServer* server_;
  std::function<void()> on_knock_;
};

// Asks the wallet running on this channel to show its window; true when it
// answered that it did, within about a second.
bool knock_on_running_instance(const QString& name);

// Brings a window to the front as far as the platform lets a program do it.
void bring_forward(class QWidget* window);

}  // namespace lumora::app
