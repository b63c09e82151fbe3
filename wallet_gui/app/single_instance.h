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
// thread for every second start, with the payment request link it handed
// over, or an empty text. A knock is one line: "show", or "open " and a link.
// The link is only passed on when it looks like one ("lumora:", at most
// MAX_PAYMENT_URI_BYTES); whoever receives it must still parse it fully.
class InstanceChannel : public QObject {
  Q_OBJECT
 public:
  InstanceChannel(const QString& name, std::function<void(const QString& uri)> on_knock, QObject* parent = nullptr);
  InstanceChannel(const QString& name, std::function<void()> on_knock, QObject* parent = nullptr);
  [[nodiscard]] bool listening() const;

 private:
  QLocalServer* server_;
  std::function<void(const QString&)> on_knock_;
};

// Asks the wallet running on this channel to show its window, and to open
// `uri` when one is given; true when it answered that it did, within about a
// second.
bool knock_on_running_instance(const QString& name, const QString& uri = QString());

// The first command-line argument that is a payment request link, or empty.
QString payment_uri_argument(const QStringList& arguments);

// Brings a window to the front as far as the platform lets a program do it.
void bring_forward(class QWidget* window);

}  // namespace lumora::app
