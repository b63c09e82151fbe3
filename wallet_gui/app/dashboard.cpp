// The refresh cycle: one background worker reads the node and the selected
// wallet, the UI thread applies the result to the dashboard and both activity
// tables. Also the transaction details box.

#include <QTreeWidget>
#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

#include "lumora/consensus.h"
#include "lumora/wallet_core/storage.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/dashboard_texts.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/node_rpc.h"

namespace lumora::app {

namespace {

const QString kDash = QStringLiteral("\u2014");

QString q(const std::string& s) { return QString::fromStdString(s); }

// Clamps a big whole number into 64 bits for arithmetic that only needs a
// sensible figure (heights and confirmations of a real chain fit easily).
std::int64_t clamp64(const BigInt& v) {
  static const BigInt lo = std::numeric_limits<std::int64_t>::min();
  static const BigInt hi = std::numeric_limits<std::int64_t>::max();
  if (v < lo) return std::numeric_limits<std::int64_t>::min();
  if (v > hi) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

const Json* member(const Json& object, std::string_view name) { return object.is_object() ? object.find(name) : nullptr; }

QString grouped(const BigInt& v) { return q(services::group_thousands(v)); }

QString amount_text(const BigInt& atoms) { return q(services::activity_amount_text(atoms)); }

QString or_hyphen(const std::string& s) { return s.empty() ? QStringLiteral("-") : q(s); }

std::atomic<int> g_refresh_workers{0};

}  // namespace

int running_refresh_workers() { return g_refresh_workers.load(); }

RefreshResult WalletApp::run_refresh_worker(const std::string& wallet_path, const std::string& node_url,
                                            double call_deadline_seconds) {
  RefreshResult result;
  result.wallet_path = wallet_path;
  services::NodeEndpoint node{node_url};
  node.deadline_seconds = call_deadline_seconds;
  try {
    Json status = services::node_status(node);
    if (!services::node_is_compatible(status)) {
      // Something answers on the node's port, but not a node this wallet can
      // use: it is shown as no node, and Start Node says what it is.
      result.incompatible_node = true;
      throw RuntimeError("The program answering on the node's port is not a compatible Lumora node");
    }
    const std::optional<BigInt> status_height = services::status_whole(member(status, "height"));
    const std::int64_t height = status_height ? clamp64(*status_height) : 0;
    result.status = std::move(status);
    if (!wallet_path.empty()) {
      Json wallet = load_wallet(std::filesystem::path(wallet_path));
      const WalletSecretsGuard guard(wallet);  // a plaintext wallet carries its seed
      const auto balances = services::wallet_balance_details(wallet, node);
      result.balances = balances;
      result.balance = balances.balance;
      result.wallet_stats = services::wallet_stats(wallet, node);
      result.activity = services::recent_activity(wallet, height, 100, node);
    }
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "Unknown failure";
  }
  return result;
}

void WalletApp::refresh_async() {
  if (_closing || _refresh_in_progress) return;
  _refresh_in_progress = true;
  const std::string wallet_path = current_wallet ? current_wallet->string() : std::string();
  const std::string node_url = context_.node_url;
  const std::uint64_t generation = _node_generation;
  const double deadline = context_.timings.node_call_deadline_s;
  auto post = poster_;
  WalletApp* self = this;  // dereferenced only on the UI thread, while the window lives
  ++g_refresh_workers;
  start_window_worker([wallet_path, node_url, generation, deadline, post, self] {
    RefreshResult result = run_refresh_worker(wallet_path, node_url, deadline);
    result.node_generation = generation;
    post->post([self, result = std::move(result)] { self->_apply_refresh(result); });
    --g_refresh_workers;
  });
}

void WalletApp::_apply_refresh(const RefreshResult& result) {
  _refresh_in_progress = false;
  if (_closing) return;
  const std::string current = current_wallet ? current_wallet->string() : std::string();
  // A result read for another wallet, or from a node this window has stopped
  // since, is stale: read again.
  if (result.wallet_path != current || result.node_generation != _node_generation) {
    schedule(context_.timings.stale_retry_ms, [this] { refresh_async(); });
    return;
  }
  if (!result.status) {
    _apply_offline_state();
    if (result.incompatible_node && node_state == NodeState::stopped) {
      var("node_detail_var")->set("Local node: an incompatible program answers on the node's port");
    }
  } else {
    _apply_online_node_state(*result.status);
    if (result.error) {
      // The node answered; only the wallet's own figures failed. Those keep
      // what they showed, and the funds strip says why they are not current.
      var("funds_status_var")->set(QStringLiteral("Wallet figures could not be read: ") + q(*result.error));
    } else {
      _apply_online_wallet_state(result);
    }
  }
  if (!_closing) schedule(context_.timings.refresh_ms, [this] { refresh_async(); });
}

void WalletApp::_apply_offline_state() {
  var("node_var")->set("Node: offline");
  _update_node_buttons(false);
  const std::pair<const char*, const char*> resets[] = {
      {"height_var", "Height: "},
      {"difficulty_var", "Current difficulty: "},
      {"next_difficulty_var", "Next difficulty: "},
      {"needed_difficulty_var", "Estimated needed: "},
      {"difficulty_status_var", "Difficulty status: "},
      {"avg_time_var", "Average last 20: "},
      {"active_avg_var", "Adjustment average: "},
      {"last_time_var", "Last block time: "},
      {"network_rate_var", "Estimated network rate: "},
      {"expected_attempts_var", "Expected next attempts: "},
      {"ramp_limit_var", "Max increase this block: "},
      {"wallet_mined_var", "Blocks mined by wallet: "},
      {"wallet_rewards_var", "Mining rewards earned: "},
      {"sync_status_var", "Sync: "},
      {"network_height_var", "Network height: "},
      {"peer_count_var", "Peers: "},
      {"primary_peer_var", "Seed: "},
      {"block_reward_var", "Block reward: "},
      {"circulating_supply_var", "Circulating supply: "},
      {"max_supply_var", "Maximum supply: "},
      {"halving_var", "Next halving: "},
  };
  for (const auto& [name, prefix] : resets) var(QString::fromUtf8(name))->set(QString::fromUtf8(prefix) + kDash, QString());
  var("mempool_var")->set("Network mempool: -");
  node_synced = false;
  var("sync_progress_var")->set(QVariant(0.0));
  var("sync_progress_text_var")->set("Sync progress: local node offline");
  _update_mining_buttons();
}

void WalletApp::_apply_online_node_state(const Json& s) {
  var("node_var")->set("Node: connected");
  _update_node_buttons(true);
  const services::OnlineStatusTexts online = services::online_status_texts(s, std::time(nullptr));
  for (const auto& t : online.texts) var(q(t.name))->set(q(t.text), q(t.tooltip));
  var("sync_progress_var")->set(QVariant(online.progress));
  node_synced = online.node_synced;
  _update_mining_buttons();
}

void WalletApp::_apply_online_wallet_state(const RefreshResult& result) {
  const services::BalanceTotals balances = result.balances.value_or(services::BalanceTotals{});
  const services::MiningTotals stats = result.wallet_stats.value_or(services::MiningTotals{});
  var("balance_var")->set(q(services::format_amount(result.balance.value_or(0))) + QStringLiteral(" LUMA"));
  var("funds_status_var")
      ->set(QStringLiteral("Spendable: ") + q(services::format_amount(balances.spendable_balance)) +
            QStringLiteral(" LUMA | Immature mining rewards: ") + q(services::format_amount(balances.immature_balance)) +
            QStringLiteral(" LUMA"));
  var("wallet_mined_var")->set(QStringLiteral("Blocks mined by wallet: ") + grouped(stats.mined_blocks));
  var("wallet_rewards_var")
      ->set(QStringLiteral("Mining rewards earned: ") + q(services::format_amount(stats.mining_rewards)) +
            QStringLiteral(" LUMA"));
  _remember_spendable(result);
  static const std::vector<services::ActivityRow> no_rows;
  _fill_activity(result.activity ? *result.activity : no_rows);
  _note_wallet_funds(result);
  _announce_new_activity(result);
}

void WalletApp::_fill_activity(const std::vector<services::ActivityRow>& rows) {
  std::int64_t pending = 0;
  for (const auto& row : rows) pending += row.status == "Pending" ? 1 : 0;
  var("wallet_pending_var")->set(QStringLiteral("Wallet pending: ") + grouped(BigInt(pending)));

  // Every row is kept for the Transactions tab's filter and export.
  history_ = services::ActivityHistory(rows);
  history_wallet_ = current_wallet;

  constexpr std::size_t kOverviewRows = 12;
  overview_tree->setUpdatesEnabled(false);
  overview_tree->clear();
  QList<QTreeWidgetItem*> overview_items;
  for (std::size_t i = 0; i < std::min(history_.size(), kOverviewRows); ++i) {
    QStringList cells;
    cells.reserve(5);
    for (std::size_t c = 0; c < 5; ++c) cells << q(history_.cells(i)[c]);
    overview_items.append(new QTreeWidgetItem(cells));
  }
  overview_tree->addTopLevelItems(overview_items);
  _name_overview_rows();
  overview_tree->setUpdatesEnabled(true);
  // The Transactions table: the first 250 rows that pass its filter.
  _show_history();
}

void WalletApp::show_transaction_details() {
  const QString title = QStringLiteral("Transaction Details");
  const auto selected = activity_tree->selectedItems();
  if (selected.isEmpty()) {
    context_.prompter->information(this, title, QStringLiteral("Select a transaction first."));
    return;
  }
  // The first selected row in table order.
  QTreeWidgetItem* first = nullptr;
  int first_index = std::numeric_limits<int>::max();
  for (auto* item : selected) {
    const int index = activity_tree->indexOfTopLevelItem(item);
    if (index >= 0 && index < first_index) {
      first_index = index;
      first = item;
    }
  }
  const auto found = transaction_rows_by_iid.constFind(first);
  if (found == transaction_rows_by_iid.constEnd() || found.value() >= history_.size()) return;
  const services::ActivityRow& row = history_.rows()[found.value()];
  const QStringList lines = {
      QStringLiteral("Status: ") + or_hyphen(row.status),
      QStringLiteral("Date / time: ") + or_hyphen(row.date),
      QStringLiteral("Type: ") + or_hyphen(row.type),
      QStringLiteral("Amount: ") + amount_text(row.amount),
      QStringLiteral("Block: ") + (row.height ? QString::number(*row.height) : QStringLiteral("Pending / mempool")),
      QStringLiteral("Confirmations: ") + QString::number(row.confirmations),
      QStringLiteral("Address: ") + q(row.address),
      QString(),
      QStringLiteral("Transaction ID:"),
      q(row.txid),
  };
  context_.prompter->information(this, title, lines.join(QLatin1Char('\n')));
}

}  // namespace lumora::app
