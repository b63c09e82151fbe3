// Starting, watching and stopping the local node. The node's state is the
// supervision service's: these actions feed it what happened and show what it
// says.

#include <QPushButton>

#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/dashboard_texts.h"
#include "wallet_gui/services/node_supervision.h"

namespace lumora::app {

namespace {

using services::NodeEvent;
using services::NodeState;

const QString kNodeFailed = QStringLiteral("Node Failed");
const QString kOldNodeTitle = QStringLiteral("Old Node Still Running");
const QString kOldNodeText = QStringLiteral(
    "An older or incompatible Lumora node is still running on port 22444. Close it (or end LumoraZazadodNode.exe in "
    "Task Manager), then click Start Node again.");

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

void WalletApp::start_node(bool automatic) {
  const NodeState state = node_.state();
  if (state == NodeState::starting || state == NodeState::stopping || node_probe_under_way_) return;
  if (_node_process_running()) return;

  // Probe: a compatible node answering already is used as it is.
  services::NodeProbe answer = services::NodeProbe::no_answer;
  node_probe_under_way_ = true;
  bool open = false;
  try {
    open = _wait_for(kCheckingNode,
                     [&answer, node = services::NodeEndpoint{context_.node_url}] { answer = services::probe_node(node); });
  } catch (const std::exception&) {
    answer = services::NodeProbe::no_answer;  // no worker could be started: as if no node answered
    open = !closing_;
  }
  node_probe_under_way_ = false;
  if (!open || node_.state() == NodeState::starting || node_.state() == NodeState::stopping) return;
  switch (answer) {
    case services::NodeProbe::compatible:
      values_["node_var"].set(q(services::NODE_CONNECTED));
      _update_node_buttons(true);
      refresh_async();
      return;
    case services::NodeProbe::incompatible:
      _update_node_buttons(false);
      return _prompter().error(this, kOldNodeTitle, kOldNodeText);
    case services::NodeProbe::no_answer:
      break;
  }

  std::shared_ptr<services::ChildProcess> process;
  try {
    process = services::ChildProcess::start(services::node_launch_options(context_.paths));
  } catch (const std::exception& e) {
    node_.handle(NodeEvent::launch_failed);
    _show_node_controls();
    return _prompter().error(this, kNodeFailed, QString::fromUtf8(e.what()));
  }
  node_.handle(NodeEvent::launched, process);
  values_["node_var"].set(services::node_starting_text(automatic));
  _show_node_controls();

  _start_worker(WorkerKind::node_waiter, [process, stop = node_.stop_request(), closing = shared_closing_,
                                          node = services::NodeEndpoint{context_.node_url}, post = poster_, self = this] {
    const services::NodeReadiness ready = services::wait_for_node_ready(process, *stop, *closing, node);
    // Reports about this very process; dereferenced only on the UI thread, while the window lives.
    switch (ready.outcome) {
      case services::NodeReadiness::Outcome::ready:
        return post->post([self, process] { self->_node_started_ok(process); });
      case services::NodeReadiness::Outcome::failed:
        return post->post([self, process, error = QString::fromStdString(ready.failure)] {
          self->_node_start_failed(process, error);
        });
      case services::NodeReadiness::Outcome::abandoned:
        return;
    }
  });
}

void WalletApp::_node_started_ok(const std::shared_ptr<services::ChildProcess>& process) {
  const services::NodeTransition t = node_.handle(NodeEvent::ready, process);
  if (closing_ || !t.changed()) return;
  values_["node_var"].set(q(services::NODE_CONNECTED));
  _show_node_controls();
  refresh_async();
}

void WalletApp::_node_start_failed(const std::shared_ptr<services::ChildProcess>& process, const QString& error) {
  const services::NodeTransition t = node_.handle(NodeEvent::start_failed, process);
  if (!t.accepted || closing_) return;  // a waiter of an earlier start, or the window goes
  if (t.changed()) {
    // Ended, and reaped, away from the UI thread.
    _start_worker(WorkerKind::node_stopper, [process, node = services::NodeEndpoint{context_.node_url}] {
      if (!process->poll().has_value()) services::stop_node_process(process, node, services::NodeStopStart::terminate);
    });
    values_["node_var"].set(q(services::NODE_OFFLINE));
    _show_node_controls();
  }
  // A start that a stop cut short is reported too; the stop finishes it.
  _prompter().error(this, kNodeFailed, error);
}

void WalletApp::stop_node() {
  const std::shared_ptr<services::ChildProcess> process = node_.process();
  const services::NodeTransition t = node_.handle(NodeEvent::stop_asked);
  if (!t.accepted) return;  // one stopper at a time
  if (t.to != NodeState::stopping) {
    // Nothing of this wallet's runs (a node started outside it is never stopped).
    return _show_node_controls();
  }
  if (_miner_process_running()) stop_mining();
  values_["node_var"].set("Node: stopping...");
  _show_node_controls();
  _start_worker(WorkerKind::node_stopper, [process, node = services::NodeEndpoint{context_.node_url}, post = poster_,
                                           self = this] {
    services::stop_node_process(process, node, services::NodeStopStart::shutdown_request);
    post->post([self, process] { self->_node_stopped_ok(process); });
  });
}

void WalletApp::_node_stopped_ok(const std::shared_ptr<services::ChildProcess>& process) {
  // A refresh under way may have read the node before it stopped: the count
  // of stops tells it so.
  if (!node_.handle(NodeEvent::stopped, process).changed() || closing_) return;
  values_["node_var"].set(q(services::NODE_OFFLINE));
  node_synced_ = false;
  values_["sync_progress_var"].set(QVariant(0.0));
  values_["sync_progress_text_var"].set(q(services::PROGRESS_NODE_OFFLINE));
  _show_node_controls();
  _update_mining_buttons();
  refresh_async();
}

}  // namespace lumora::app
