// The orderly close: no child process this window started outlives it.

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include "wallet_gui/app/wallet_app.h"

namespace lumora::app {

void WalletApp::on_close() {
  if (_closing) return;  // already closing: the window is on its way out
  const bool miner_runs = _miner_process_running();
  const bool node_runs = node_started_by_gui && _node_process_running();
  if (miner_runs || node_runs) {
    QStringList items;
    if (miner_runs) items << QStringLiteral("the GUI miner");
    if (node_runs) items << QStringLiteral("the node started by this wallet");
    const QString question = QStringLiteral("Stop ") + items.join(QStringLiteral(" and ")) +
                             QStringLiteral(" and close the wallet?");
    if (!context_.prompter->ask_yes_no(this, QStringLiteral("Exit Lumora Wallet"), question)) return;
  }
  _close_now();
}

void WalletApp::_close_now() {
  if (_closing) return;
  _closing = true;
  supervision_->closing = true;
  // The window goes at once, with the small window of any wait under way;
  // what it started is stopped behind it.
  hide();
  for (auto* dialog : findChildren<QDialog*>(QStringLiteral("wait_dialog"))) dialog->hide();
  std::shared_ptr<services::ChildProcess> miner;
  if (_miner_process_running()) miner = miner_process;
  std::shared_ptr<services::ChildProcess> node;
  if (node_started_by_gui && _node_process_running()) node = node_process;
  // A node already being stopped is left to its stopper, and only waited for.
  const bool node_stopping = node_state == NodeState::stopping;
  if (miner || node) {
    _wait_for(QString(), [miner, node, node_stopping, node_url = context_.node_url] {
      if (miner) services::terminate_process_tree(*miner);
      if (node && node_stopping) {
        if (!node->wait(std::chrono::seconds(10))) {
          node->kill();
          node->wait(std::chrono::seconds(2));
        }
      } else if (node) {
        stop_node_process(node, node_url, NodeStopStart::shutdown_request);
      }
    });
  }
  _delete_when_no_dialog_waits();
}

// A stop signal can arrive while a dialog waits for an answer: the dialog's
// own event loop is running, and the action that opened it is still on the
// stack (with the dialog itself, which the window would delete as its child).
// Every waiting dialog is answered as cancelled, and the window is deleted
// only from the outermost event loop, once those actions have returned.
void WalletApp::_delete_when_no_dialog_waits() {
  for (int guard = 0; guard < 32; ++guard) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) break;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
  if (QThread::currentThread()->loopLevel() > 1 || QApplication::activeModalWidget() != nullptr) {
    QTimer::singleShot(10, this, [this] { _delete_when_no_dialog_waits(); });
    return;
  }
  deleteLater();
}

}  // namespace lumora::app
