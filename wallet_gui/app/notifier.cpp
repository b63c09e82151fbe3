/*
 * Turns a notification into an asynchronous D-Bus call and settles the route once the outcome is
 * known. Without a bus connection notify() goes straight to via_tray(); otherwise the reply
 * handler either reports success or falls back to the same function. The reply arrives through the
 * event loop, so delivered() may be emitted inside notify() or long after it has returned.
 */
#include "wallet_gui/app/notifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QIcon>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace lumora::app {

const QString DesktopNotifier::kAppName = QStringLiteral("Lumora Zazadod Wallet");
// The icon of the installed desktop entry.
const QString DesktopNotifier::kIconName = QStringLiteral("lumora-zazadod-wallet");

namespace {
// A notification service that does not answer within this is taken as absent.
constexpr int kNotifyTimeoutMs = 5000;
}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent, QString service) : QObject(parent), service_(std::move(service)) {}

void DesktopNotifier::notify(const QString& summary, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return via_tray(summary, body);
  QDBusMessage call = QDBusMessage::createMethodCall(service_, QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), kIconName);
  // Order and types follow the Notify signature, hence the explicit uint and int. The 0 replaces
  // no earlier notification, the empty list offers no actions, and -1 leaves the expiry to the
  // service.
  call << kAppName << uint(0) << kIconName << summary << body << QStringList() << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kNotifyTimeoutMs), this);
  // The texts are captured by value because the caller's references may be gone when the reply
  // comes.
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, summary, body](QDBusPendingCallWatcher* done) {
    // Deletion is deferred, since the watcher is still emitting its signal here.
    done->deleteLater();
    if (done->isError()) return via_tray(summary, body);
    emit delivered(Route::notification_service);
  });
}

void DesktopNotifier::via_tray(const QString& summary, const QString& body) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    emit delivered(Route::none);
    return;
  }
  // One icon is made at the first fallback and reused; as a child of the notifier it goes with it.
  if (tray_ == nullptr) {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = QIcon::fromTheme(kIconName);
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    tray_ = new QSystemTrayIcon(icon, this);
    tray_->setToolTip(kAppName);
  }
  // The icon has to be visible before it can show a message.
  tray_->show();
  tray_->showMessage(summary, body, QSystemTrayIcon::Information);
  emit delivered(Route::tray);
}

}  // namespace lumora::app
