#include "wallet_gui/app/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace lumora::app {

namespace {

constexpr int kKnockWaitMs = 1000;
const QByteArray kKnock = QByteArrayLiteral("show\n");
const QByteArray kShown = QByteArrayLiteral("shown\n");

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
    : QObject(parent), server_(new QLocalServer(this)), on_knock_(std::move(on_knock)) {
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // The lock is ours, so a socket left by a wallet that crashed is stale.
  QLocalServer::removeServer(name);
  server_->listen(name);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // One short line is all a knock is; anything longer is not one.
        if (socket->bytesAvailable() > 64) return socket->abort();
        if (!socket->canReadLine()) return;
        if (socket->readLine() == kKnock) {
          if (on_knock_) on_knock_();
          socket->write(kShown);
          socket->flush();
        }
        socket->disconnectFromServer();
      });
    }
  });
}

bool InstanceChannel::listening() const { return server_->isListening(); }

bool knock_on_running_instance(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kKnockWaitMs)) return false;
  socket.write(kKnock);
  if (!socket.waitForBytesWritten(kKnockWaitMs)) return false;
  QByteArray answer;
  while (!answer.contains('\n') && answer.size() < 64) {
    if (!socket.waitForReadyRead(kKnockWaitMs)) break;
    answer += socket.readAll();
  }
  return answer == kShown;
}

void bring_forward(QWidget* window) {
  if (window == nullptr) return;
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace lumora::app
