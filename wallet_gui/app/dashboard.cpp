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
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/node_rpc.h"

namespace lumora::app {

namespace {

const QString kDash = QStringLiteral("\u2014");

QString q(const std::string& s) { return QString::fromStdString(s); }

// A whole number read from a member, or nothing when it is absent, null or
// not readable as one (text that is not a number, a non-finite double).
std::optional<BigInt> whole(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_double() && !std::isfinite(value->as_double())) return std::nullopt;
  try {
    return whole_number(*value, "not a whole number");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

BigInt whole_or(const Json* value, const BigInt& fallback) { return whole(value).value_or(fallback); }

// Clamps a big whole number into 64 bits for arithmetic that only needs a
// sensible figure (heights and confirmations of a real chain fit easily).
std::int64_t clamp64(const BigInt& v) {
  static const BigInt lo = std::numeric_limits<std::int64_t>::min();
  static const BigInt hi = std::numeric_limits<std::int64_t>::max();
  if (v < lo) return std::numeric_limits<std::int64_t>::min();
  if (v > hi) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// A member as a text word: a text as it is, anything else in its compact JSON
// form; absent gives the em dash.
QString word(const Json* value) {
  if (value == nullptr) return kDash;
  if (value->is_string()) return q(value->as_string());
  try {
    return q(write_json(*value, JsonLayout::Compact));
  } catch (const std::exception&) {
    return kDash;
  }
}

// "1,234.568x": thousands grouped, three decimals; the em dash when absent,
// null or unreadable.
QString factor_text(const Json* value) {
  if (value == nullptr || value->is_null()) return kDash;
  const auto number = services::read_number(*value);
  if (!number || !std::isfinite(*number)) return kDash;
  return q(services::format_fixed(*number, 3, true)) + QStringLiteral("x");
}

const Json* member(const Json& object, std::string_view name) { return object.is_object() ? object.find(name) : nullptr; }

Json member_or_null(const Json& object, std::string_view name) {
  const Json* m = member(object, name);
  return m == nullptr ? Json() : *m;
}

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
    result.status = services::node_status(node);
    if (!wallet_path.empty()) {
      Json wallet = load_wallet(std::filesystem::path(wallet_path));
      const WalletSecretsGuard guard(wallet);  // a plaintext wallet carries its seed
      const auto balances = services::wallet_balance_details(wallet, node);
      result.balances = balances;
      result.balance = balances.balance;
      result.wallet_stats = services::wallet_stats(wallet, node);
      const std::int64_t height = clamp64(whole_or(member(*result.status, "height"), 0));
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
  std::thread([counted = std::make_shared<WindowWorker>(), wallet_path, node_url, generation, deadline, post, self] {
    RefreshResult result = run_refresh_worker(wallet_path, node_url, deadline);
    result.node_generation = generation;
    post->post([self, result = std::move(result)] { self->_apply_refresh(result); });
    --g_refresh_workers;
  }).detach();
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
  for (const auto& [name, prefix] : resets) var(QString::fromUtf8(name))->set(QString::fromUtf8(prefix) + kDash);
  var("mempool_var")->set("Network mempool: -");
  node_synced = false;
  var("sync_progress_var")->set(QVariant(0.0));
  var("sync_progress_text_var")->set("Sync progress: local node offline");
  _update_mining_buttons();
}

void WalletApp::_apply_online_node_state(const Json& s) {
  // 1. Header and node buttons.
  var("node_var")->set("Node: connected");
  _update_node_buttons(true);

  // 2. Height as sent.
  const Json* height = member(s, "height");
  const auto height_whole = whole(height);
  QString height_text = kDash;
  if (height != nullptr && height->is_integer()) height_text = q(height->as_bigint().str());
  else if (height_whole) height_text = q(height_whole->str());
  var("height_var")->set(QStringLiteral("Height: ") + height_text);

  // 3. Difficulty factors with their fallbacks.
  const Json* base = member(s, "difficulty_factor");
  const Json* current = s.is_object() && s.contains("current_difficulty_factor") ? member(s, "current_difficulty_factor")
                                                                                 : base;
  const Json* next = s.is_object() && s.contains("next_difficulty_factor") ? member(s, "next_difficulty_factor") : base;
  const Json* needed = s.is_object() && s.contains("estimated_needed_difficulty_factor")
                           ? member(s, "estimated_needed_difficulty_factor")
                           : next;
  var("difficulty_var")->set(QStringLiteral("Current difficulty: ") + factor_text(current));
  var("next_difficulty_var")->set(QStringLiteral("Next difficulty: ") + factor_text(next));
  var("needed_difficulty_var")->set(QStringLiteral("Estimated needed: ") + factor_text(needed));

  // 4. Difficulty status.
  var("difficulty_status_var")->set(QStringLiteral("Difficulty status: ") + word(member(s, "difficulty_status")));

  // 5. Times.
  var("target_time_var")
      ->set(QStringLiteral("Target block time: ") + q(services::format_seconds(member_or_null(s, "target_block_seconds"))));
  var("avg_time_var")
      ->set(QStringLiteral("Average last 20: ") + q(services::format_seconds(member_or_null(s, "average_block_seconds"))));
  var("active_avg_var")
      ->set(QStringLiteral("Adjustment average: ") +
            q(services::format_seconds(member_or_null(s, "active_average_block_seconds"))));
  var("last_time_var")
      ->set(QStringLiteral("Last block time: ") + q(services::format_seconds(member_or_null(s, "last_block_seconds"))));

  // 6. Rate and attempts.
  var("network_rate_var")
      ->set(QStringLiteral("Estimated network rate: ") +
            q(services::format_hashrate(member_or_null(s, "estimated_hashrate"))));
  var("expected_attempts_var")
      ->set(QStringLiteral("Expected next attempts: ") + q(services::format_attempts(member_or_null(s, "expected_hashes"))));

  // 7. Largest increase this block.
  {
    const Json* up = member(s, "max_adjust_up");
    QString text = kDash;
    if (up != nullptr && !up->is_null()) {
      const double number = services::read_number(*up).value_or(std::nan(""));
      if (std::isfinite(number)) text = q(services::format_fixed(number, 2, false)) + QStringLiteral("x");
    }
    var("ramp_limit_var")->set(QStringLiteral("Max increase this block: ") + text);
  }

  // 8. Derived values.
  const QString w = word(member(s, "sync_status"));
  const BigInt lag = whole_or(member(s, "sync_lag"), 0);
  const BigInt h = height_whole.value_or(0);
  const Json* network_height = member(s, "network_height");
  const BigInt n = network_height == nullptr ? h : whole_or(network_height, 0);
  const BigInt peers = whole_or(member(s, "peer_count"), 0);
  const Json* seed_mode = member(s, "seed_mode");
  const bool m = seed_mode != nullptr && seed_mode->is_bool() && seed_mode->as_bool();

  // 9, 10, 11.
  var("sync_status_var")->set(QStringLiteral("Sync: ") + w +
                              (lag != 0 ? QStringLiteral(" (") + q(lag.str()) + QStringLiteral(" behind)") : QString()));
  var("network_height_var")->set(QStringLiteral("Network height: ") + q(n.str()));
  var("peer_count_var")->set(QStringLiteral("Peers: ") + q(peers.str()));
  var("mempool_var")->set(QStringLiteral("Network mempool: ") + grouped(whole_or(member(s, "mempool_transactions"), 0)));

  // 12. Monetary figures.
  var("block_reward_var")
      ->set(QStringLiteral("Block reward: ") + q(services::format_amount(whole_or(member(s, "block_reward"), 0))) +
            QStringLiteral(" LUMA"));
  var("circulating_supply_var")
      ->set(QStringLiteral("Circulating: ") + q(services::format_amount(whole_or(member(s, "circulating_supply"), 0))) +
            QStringLiteral(" LUMA"));
  var("max_supply_var")
      ->set(QStringLiteral("Max: ") + q(services::format_amount(whole_or(member(s, "max_supply"), 0))) +
            QStringLiteral(" LUMA"));

  // 13. Next halving.
  {
    const Json* until = member(s, "blocks_until_halving");
    if (until == nullptr || until->is_null()) {
      var("halving_var")->set("Next halving: subsidy complete");
    } else {
      BigInt blocks = whole_or(until, 0);
      if (blocks < 0) blocks = 0;
      double spacing = static_cast<double>(TARGET_BLOCK_SECONDS);
      if (const Json* t = member(s, "target_block_seconds"); t != nullptr && !t->is_null()) {
        const auto number = services::read_number(*t);
        if (number && std::isfinite(*number) && *number != 0) spacing = *number;
      }
      // Far-off moments stay far off: the arithmetic is in doubles, and a date
      // outside the calendar shows the em dash.
      const double moment = static_cast<double>(std::time(nullptr)) + blocks.convert_to<double>() * spacing;
      std::optional<std::string> date;
      if (std::isfinite(moment) && std::fabs(moment) < 9.0e15) date = services::format_local_date(static_cast<std::int64_t>(moment));
      var("halving_var")->set(QStringLiteral("Halving: ") + grouped(blocks) + QStringLiteral(" blocks (~") +
                              (date ? q(*date) : kDash) + QStringLiteral(")"));
    }
  }

  // 14. Seed.
  {
    const Json* primary = member(s, "primary_peer");
    if (primary != nullptr && primary->is_string() && !primary->as_string().empty()) {
      var("primary_peer_var")->set(QStringLiteral("Seed: ") + q(primary->as_string()));
    } else if (m) {
      var("primary_peer_var")->set("Seed: this node");
    } else {
      var("primary_peer_var")->set(QStringLiteral("Seed: ") + kDash);
    }
  }

  // 15. Progress value.
  const bool synced_word = w == QLatin1String("SYNCED") || w == QLatin1String("SEED");
  double progress = 0.0;
  if (n > 0) {
    progress = std::clamp(h.convert_to<double>() / n.convert_to<double>() * 100.0, 0.0, 100.0);
  } else if (synced_word) {
    progress = 100.0;
  }
  var("sync_progress_var")->set(QVariant(progress));

  // 16. Progress text.
  QString progress_text;
  if (synced_word && lag == 0) {
    progress_text = QStringLiteral("Chain synchronized: %1 / %2 blocks (100%)").arg(grouped(h), grouped(n));
  } else if (n > 0) {
    progress_text = QStringLiteral("Downloading and validating chain: %1 / %2 blocks (%3%)")
                        .arg(grouped(h), grouped(n), q(services::format_fixed(progress, 1, false)));
  } else if (w == QLatin1String("OFFLINE") || w == QLatin1String("NO PEERS") || w == QLatin1String("SYNC ERROR")) {
    progress_text = QStringLiteral("Waiting for seed network connection...");
  } else {
    progress_text = QStringLiteral("Discovering network height and starting synchronization...");
  }
  var("sync_progress_text_var")->set(progress_text);

  // 17. Mining rule.
  node_synced = m || (w == QLatin1String("SYNCED") && lag == 0 && peers > 0);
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
  _fill_activity(result.activity.value_or(std::vector<services::ActivityRow>{}));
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
    for (std::size_t c = 0; c < 5; ++c) cells << q(history_.cells(i)[c]);
    overview_items.append(new QTreeWidgetItem(cells));
  }
  overview_tree->addTopLevelItems(overview_items);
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
  if (found == transaction_rows_by_iid.constEnd()) return;
  const services::ActivityRow& row = found.value();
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
