#pragma once
// The refresh: one read of the node and the selected wallet, made on a worker
// thread, that the window then shows. It takes everything it reads from and
// returns what it found; it keeps nothing and touches no window.

#include <optional>
#include <string>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/peers.h"

namespace lumora::services {

// What one refresh found. A result with `error` may still carry the status
// and whatever was read before the failure.
struct RefreshResult {
  std::string wallet_path;  // the wallet it read, or empty when none was selected
  std::optional<Json> status;
  // The node's peers, read when the status was (a node without the call, or
  // a failure to read them, does not fail the refresh).
  std::optional<PeersReading> peers;
  std::optional<BalanceTotals> balances;
  std::optional<BigInt> balance;
  std::optional<MiningTotals> wallet_stats;
  std::optional<std::vector<ActivityRow>> activity;
  std::optional<std::string> error;
  // Something answers on the node's port, but not a node this wallet can use:
  // it counts as no node at all.
  bool incompatible_node = false;
};

// GET /status and GET /peers, then, with a wallet path, the wallet file read without a
// password and its balances, mining statistics and activity (the newest 100
// blocks), each node call bounded by the endpoint's deadline. Never throws:
// the first failure becomes the result's error and ends the reading.
RefreshResult read_refresh(const std::string& wallet_path, const NodeEndpoint& node);

}  // namespace lumora::services
