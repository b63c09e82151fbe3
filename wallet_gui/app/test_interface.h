#pragma once
// WalletApp's test interface: what tests read and arrange beyond the display
// values (WalletApp::var) and the widgets they find by object name. Tests
// include it; the program does not. It sets no supervision state by hand:
// it drives the state machines with their own events.

#include <utility>

#include "wallet_gui/app/charts.h"
#include "wallet_gui/app/mining_tab.h"
#include "wallet_gui/app/overview_tab.h"
#include "wallet_gui/app/transactions_tab.h"
#include "wallet_gui/app/wallet_app.h"

namespace lumora::app {

class WalletApp::TestInterface {
 public:
  explicit TestInterface(WalletApp& window) : w_(window) {}

  // ---- Reading
  [[nodiscard]] const std::optional<std::filesystem::path>& current_wallet() const { return w_.current_wallet_; }
  [[nodiscard]] const QString& current_address() const { return w_.current_address_; }
  [[nodiscard]] std::size_t listed_wallets() const { return w_.wallet_map_.size(); }
  [[nodiscard]] bool refresh_in_progress() const { return w_.refresh_in_progress_; }
  [[nodiscard]] bool node_synced() const { return w_.node_synced_; }
  [[nodiscard]] const services::NodeSupervision& node() const { return w_.node_; }
  [[nodiscard]] const services::MinerSupervision& miner() const { return w_.miner_; }
  [[nodiscard]] std::size_t shown_transactions() const;  // transaction_rows_by_iid
  [[nodiscard]] const QString& download_page() const { return w_.update_download_url_; }
  [[nodiscard]] HashRateChart& hashrate_chart() const { return *w_.mining_->hashrate_chart(); }
  [[nodiscard]] BalanceChart& balance_chart() const { return *w_.overview_->balance_chart(); }
  [[nodiscard]] const services::WindowSettings& window_settings() const { return w_.window_settings_; }

  // ---- Arranging
  void select_path(std::optional<std::filesystem::path> wallet) { w_.current_wallet_ = std::move(wallet); }
  void set_node_synced(bool synced) { w_.node_synced_ = synced; }
  void set_download_page(const QString& url) { w_.update_download_url_ = url; }
  // The node's supervision as the events that lead there leave it: held
  // `process` (launched; ready; stop asked) or a node answering outside.
  void put_node_in(services::NodeState state, const std::shared_ptr<services::ChildProcess>& process);
  // The miner's supervision likewise (starting: no process; running and
  // stopping: `process`).
  void put_miner_in(services::MinerState state, const std::shared_ptr<services::ChildProcess>& process);
  [[nodiscard]] services::MinerQueue& miner_queue() { return *w_.miner_queue_; }
  // As the close does it, without closing the window.
  void mark_closing() {
    w_.closing_ = true;
    *w_.shared_closing_ = true;
  }
  // As while a refresh runs: every request for another is dropped.
  void hold_refreshes() { w_.refresh_in_progress_ = true; }
  void forget_backups() { w_.window_settings_.backed_up_wallets.clear(); }

  // ---- The window's own routines, as its workers and timers call them
  // A refresh result arriving; read_before_a_node_stop: the node it read has
  // been stopped since.
  void apply_refresh(const RefreshResult& result, bool read_before_a_node_stop = false) {
    w_.refresh_in_progress_ = true;
    w_._apply_refresh(result, w_.node_.stops() - (read_before_a_node_stop ? 1 : 0));
  }
  void fill_activity(const std::vector<services::ActivityRow>& rows) { w_._fill_activity(rows); }
  void drain_miner_queue() { w_._drain_miner_queue(); }
  void update_node_buttons(bool connected) { w_._update_node_buttons(connected); }
  void update_mining_buttons() { w_._update_mining_buttons(); }
  void node_stopped_ok(const std::shared_ptr<services::ChildProcess>& p) { w_._node_stopped_ok(p); }
  void node_start_failed(const std::shared_ptr<services::ChildProcess>& p, const QString& e) { w_._node_start_failed(p, e); }
  void apply_update_check(const QString& latest, const QString& url) { w_._apply_update_check(latest, url); }
  void send_ok(const QString& txid, const QString& recipient) { w_._send_ok(txid, recipient); }
  void load_address_book() { w_._load_address_book(); }
  void update_backup_reminder() { w_._update_backup_reminder(); }
  bool wait_for(const QString& text, std::function<void()> work) { return w_._wait_for(text, std::move(work)); }
  // A rate or an accepted block as if the miner had reported it `seconds_ago`
  // (oldest first), for pictures of the chart.
  void record_hashrate(double seconds_ago, double rate) {
    w_.hashrate_history_.add_rate(w_._seconds() - seconds_ago, rate);
    w_._show_hashrate();
  }
  void record_block(double seconds_ago, std::int64_t height) {
    w_.hashrate_history_.add_block(w_._seconds() - seconds_ago, height);
    w_._show_hashrate();
  }

 private:
  WalletApp& w_;
};

inline std::size_t WalletApp::TestInterface::shown_transactions() const {
  return w_.transactions_->shown_rows();
}

inline void WalletApp::TestInterface::put_node_in(services::NodeState state,
                                                  const std::shared_ptr<services::ChildProcess>& process) {
  using services::NodeEvent;
  using services::NodeState;
  w_.node_ = services::NodeSupervision();
  if (state == NodeState::outside) w_.node_.handle(NodeEvent::answered);
  if (state == NodeState::stopped) return;
  if (state != NodeState::outside) w_.node_.handle(NodeEvent::launched, process);
  if (state == NodeState::running || state == NodeState::stopping) w_.node_.handle(NodeEvent::ready, process);
  if (state == NodeState::stopping) w_.node_.handle(NodeEvent::stop_asked);
}

inline void WalletApp::TestInterface::put_miner_in(services::MinerState state,
                                                   const std::shared_ptr<services::ChildProcess>& process) {
  using services::MinerEvent;
  using services::MinerState;
  w_.miner_ = services::MinerSupervision();
  if (state == MinerState::stopped) return;
  w_.miner_.handle(MinerEvent::start_asked);
  if (state == MinerState::starting) return;
  w_.miner_.handle(MinerEvent::launched, process);
  if (state == MinerState::stopping) w_.miner_.handle(MinerEvent::stop_asked);
}

// The test interface of a window.
inline WalletApp::TestInterface inside(WalletApp& window) { return WalletApp::TestInterface(window); }

}  // namespace lumora::app
