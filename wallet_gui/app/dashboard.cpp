// The refresh cycle: one worker reads the node and the selected wallet (the
// refresh service), the UI thread applies the result to the dashboard and
// both activity tables. Also the transaction details box.

#include <ctime>

#include "wallet_gui/app/mining_tab.h"
#include "wallet_gui/app/network_tab.h"
#include "wallet_gui/app/overview_tab.h"
#include "wallet_gui/app/transactions_tab.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/chart_series.h"
#include "wallet_gui/services/dashboard_texts.h"
#include "wallet_gui/services/history.h"

namespace lumora::app {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

void WalletApp::refresh_async() {
  if (closing_ || refresh_in_progress_) return;
  refresh_in_progress_ = true;
  services::NodeEndpoint node{context_.node_url};
  node.deadline_seconds = context_.timings.node_call_deadline_s;
  _start_worker(WorkerKind::refresh, [wallet = current_wallet_ ? current_wallet_->string() : std::string(), node,
                                      stops = node_.stops(), post = poster_, self = this] {
    RefreshResult result = services::read_refresh(wallet, node);
    // Dereferenced only on the UI thread, while the window lives.
    post->post([self, result = std::move(result), stops] { self->_apply_refresh(result, stops); });
  });
}

void WalletApp::_apply_refresh(const RefreshResult& result, std::uint64_t node_stops) {
  refresh_in_progress_ = false;
  if (closing_) return;
  const std::string current = current_wallet_ ? current_wallet_->string() : std::string();
  // A result read for another wallet, or from a node this window has stopped
  // since, is stale: read again.
  if (result.wallet_path != current || node_stops != node_.stops()) {
    _schedule(context_.timings.stale_retry_ms, [this] { refresh_async(); });
    return;
  }
  // The Peers table: what the node lists, or why it lists nothing.
  const services::PeersView peers = services::peers_view(result.status ? result.peers : std::nullopt);
  values_["peers_note_var"].set(q(peers.note));
  network_->show_peers(peers);
  if (!result.status) {
    _apply_offline_state();
    if (result.incompatible_node && node_.state() == services::NodeState::stopped) {
      values_["node_detail_var"].set(q(services::INCOMPATIBLE_PROGRAM_DETAIL));
    }
  } else {
    _apply_online_node_state(*result.status);
    if (result.error) {
      // The node answered; only the wallet's own figures failed. Those keep
      // what they showed, and the funds strip says why they are not current.
      values_["funds_status_var"].set(services::wallet_figures_failed_text(*result.error));
    } else {
      _apply_online_wallet_state(result);
    }
  }
  // The hash rate chart's window moves on with the refresh.
  _show_hashrate();
  if (!closing_) _schedule(context_.timings.refresh_ms, [this] { refresh_async(); });
}

void WalletApp::_apply_offline_state() {
  values_["node_var"].set(q(services::NODE_OFFLINE));
  _update_node_buttons(false);
  node_synced_ = false;
  values_["sync_progress_var"].set(QVariant(0.0));
  values_.set(services::offline_status_texts());
  _update_mining_buttons();
}

void WalletApp::_apply_online_node_state(const Json& status) {
  values_["node_var"].set(q(services::NODE_CONNECTED));
  _update_node_buttons(true);
  const services::OnlineStatusTexts online = services::online_status_texts(status, std::time(nullptr));
  values_.set(online.texts);
  values_["sync_progress_var"].set(QVariant(online.progress));
  node_synced_ = online.node_synced;
  _update_mining_buttons();
}

void WalletApp::_apply_online_wallet_state(const RefreshResult& result) {
  values_.set(services::wallet_figure_texts(result));
  values_["next_reward_var"].set(services::next_reward_text(result));
  _remember_spendable(result);
  static const std::vector<services::ActivityRow> no_rows;
  const std::vector<services::ActivityRow>& rows = result.activity ? *result.activity : no_rows;
  _fill_activity(rows);
  overview_->show_balance(current_wallet_ ? services::balance_series(rows, result.balance.value_or(0), std::time(nullptr))
                                          : services::BalanceSeries{});
  _note_wallet_funds(result);
  _announce_new_activity(result);
}

void WalletApp::_fill_activity(const std::vector<services::ActivityRow>& rows) {
  values_["wallet_pending_var"].set(services::wallet_pending_text(rows));
  // Every row is kept for the Transactions tab's filter and export.
  history_ = services::ActivityHistory(rows);
  history_wallet_ = current_wallet_;
  overview_->show_rows(history_, _address_names());
  // The Transactions table: the first 250 rows that pass its filter.
  _show_history();
}

void WalletApp::_show_history() { transactions_->show_rows(history_, _address_names(), address_book_); }

void WalletApp::_show_names() {
  _show_history();
  overview_->show_names(history_, _address_names());
}

void WalletApp::_show_hashrate() {
  const double now = _seconds();
  mining_->show_hashrate(hashrate_history_.rate_points(now), hashrate_history_.block_points(now));
}

services::AddressNames WalletApp::_address_names() const { return services::AddressNames(address_book_, own_labels_); }

void WalletApp::show_transaction_details() {
  const QString title = QStringLiteral("Transaction Details");
  if (!transactions_->has_selection()) {
    return _prompter().information(this, title, QStringLiteral("Select a transaction first."));
  }
  const std::optional<std::size_t> row = transactions_->first_selected_row();
  if (!row || *row >= history_.size()) return;
  _prompter().information(this, title, q(services::transaction_details_text(history_.rows()[*row])));
}

}  // namespace lumora::app
