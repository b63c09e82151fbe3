// The orderly close: no child process this window started outlives it.

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/window_texts.h"

namespace lumora::app {

void WalletApp::on_close() {
  if (closing_) return;  // already closing: the window is on its way out
  const bool miner_runs = _miner_process_running();
  const bool node_runs = node_.started_by_this_wallet() && _node_process_running();
  if (const auto question = services::close_question(miner_runs, node_runs)) {
    if (!_prompter().ask_yes_no(this, QStringLiteral("Exit Lumora Wallet"), QString::fromStdString(*question))) return;
  }
  close_now();
}

void WalletApp::close_now() {
  if (closing_) return;
  closing_ = true;
  *shared_closing_ = true;
  // The window goes at once, with the small window of any wait under way;
  // what it started is stopped behind it.
  hide();
  for (auto* dialog : findChildren<QDialog*>(QStringLiteral("wait_dialog"))) dialog->hide();
  std::shared_ptr<services::ChildProcess> miner;
  if (_miner_process_running()) miner = miner_.process();
  std::shared_ptr<services::ChildProcess> node;
  if (node_.started_by_this_wallet() && _node_process_running()) node = node_.process();
  // A node already being stopped is left to its stopper, and only waited for.
  const bool node_stopping = node_.state() == services::NodeState::stopping;
  if (miner || node) {
    _wait_for(QString(), [miner, node, node_stopping, endpoint = services::NodeEndpoint{context_.node_url}] {
      if (miner) services::terminate_process_tree(*miner);
      if (node && node_stopping) {
        if (!node->wait(std::chrono::seconds(10))) {
          node->kill();
          node->wait(std::chrono::seconds(2));
        }
      } else if (node) {
        services::stop_node_process(node, endpoint, services::NodeStopStart::shutdown_request);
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
