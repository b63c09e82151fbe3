#include "wallet_gui/app/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <optional>

#include "wallet_gui/services/payment_uri.h"

namespace lumora::app {

namespace {

constexpr int kKnockWaitMs = 1000;
const QByteArray kKnock = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");
const QByteArray kOpen = QByteArrayLiteral("open ");
// "open ", the longest link taken, the line feed, and room to spare.
constexpr qint64 kMaxKnockBytes = 4096;

}  // namespace

QString instance_channel_name(const services::AppPaths& paths) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::weakly_canonical(paths.app_data_dir, ec);
  if (ec) folder = std::filesystem::absolute(paths.app_data_dir);
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(folder.string()), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("lumora-zazadod-wallet-") + QString::fromLatin1(digest.left(24));
}

InstanceChannel::InstanceChannel(const QString& name, std::function<void()> on_knock, QObject* parent)
    : InstanceChannel(
          name, [on_knock = std::move(on_knock)](const QString&) { if (on_knock) on_knock(); }, parent) {}

InstanceChannel::InstanceChannel(const QString& name, std::function<void(const QString&)> on_knock, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), on_knock_(std::move(on_knock)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // The lock is ours, so a socket left by a wallet that crashed is stale.
  QLocalServer::removeServer(name);
  server_->listen(name);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // One line is all a knock is; anything longer is not one.
        if (socket->bytesAvailable() > kMaxKnockBytes) return socket->abort();
        if (!socket->canReadLine()) return;
        const QByteArray line = socket->readLine(kMaxKnockBytes + 1);
        std::optional<QString> uri;
        if (line == kKnock) {
          uri = QString();
        } else if (line.startsWith(kOpen) && line.endsWith('\n')) {
          const QByteArray link = line.mid(kOpen.size(), line.size() - kOpen.size() - 1);
          const std::string text = link.toStdString();
          // Only what looks like a link goes on, and only as text; the window
          // parses it fully before it fills anything.
          if (link.size() <= static_cast<qsizetype>(services::MAX_PAYMENT_URI_BYTES) &&
              services::looks_like_payment_uri(text) && QString::fromUtf8(link).toUtf8() == link) {
            uri = QString::fromUtf8(link);
          } else {
            uri = QString();
          }
        }
        if (uri) {
          if (on_knock_) on_knock_(*uri);
          socket->write(kShown);
          socket->flush();
        }
        socket->disconnectFromServer();
      });
    }
  });
}

bool InstanceChannel::listening() const { return server_->isListening(); }

bool knock_on_running_instance(const QString& name, const QString& uri) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kKnockWaitMs)) return false;
  socket.write(uri.isEmpty() ? kKnock : kOpen + uri.toUtf8() + '\n');
  if (!socket.waitForBytesWritten(kKnockWaitMs)) return false;
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() < 64) {
    if (!socket.waitForReadyRead(kKnockWaitMs)) break;
    answer += socket.readAll();
  }
  return answer == kShown;
}

QString payment_uri_argument(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // Only a link short enough to be one; it is parsed fully where it is used.
    if (a.size() <= static_cast<qsizetype>(services::MAX_PAYMENT_URI_BYTES) &&
        services::looks_like_payment_uri(a.toStdString()) && !a.contains(QLatin1Char('\n'))) {
      return a;
    }
  }
  return {};
}

void bring_forward(QWidget* window) {
  if (window == nullptr) return;
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace lumora::app
