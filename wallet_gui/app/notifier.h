#pragma once
// Desktop notifications. The window tells a Notifier what to show; tests put
// one in that records it instead.

#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace lumora::app {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification, or nothing where the desktop has no way to; never
  // waits and never fails.
  virtual void notify(const QString& summary, const QString& body) = 0;
};

// The desktop's notification service (the freedesktop Notify call to
// org.freedesktop.Notifications on the session bus, sent without waiting);
// where there is no session bus or the call fails, a message of a system tray
// icon; where there is no tray either, nothing.
class DesktopNotifier final : public QObject, public Notifier {
  Q_OBJECT
 public:
  enum class Route { notification_service, tray, none };
  Q_ENUM(Route)

  // The service's bus name; tests name one that nobody owns.
  explicit DesktopNotifier(QObject* parent = nullptr,
                           QString service = QStringLiteral("org.freedesktop.Notifications"));
  void notify(const QString& summary, const QString& body) override;

  // The application name and icon the service is given.
  static const QString kAppName;
  static const QString kIconName;

 signals:
  // Where one notification went: once the service has answered, or at once.
  void delivered(lumora::app::DesktopNotifier::Route route);

 private:
  void via_tray(const QString& summary, const QString& body);

  QString service_;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace lumora::app
