#pragma once
// The local node's JSON interface and the dashboard's queries.

#include <optional>
#include <string>
#include <string_view>

#include "lumora/json.h"
#include "lumora/rpc.h"
#include "wallet_gui/services/app_env.h"

namespace lumora::services {

// The bound on the whole of each node call the window makes on its UI thread:
// the status checks before starting the node and the miner, and the shutdown
// request when it closes.
inline constexpr double UI_THREAD_CALL_SECONDS = 10.0;

// The bound on the whole of every other node call: a node that drips its
// answer a byte at a time cannot hold a refresh or a send for longer.
inline constexpr double NODE_CALL_DEADLINE_SECONDS = UI_THREAD_CALL_SECONDS;

// Where the node answers; tests point it at a fake node.
struct NodeEndpoint {
  std::string base_url = std::string(NODE_URL);
  double timeout_seconds = DEFAULT_NODE_TIMEOUT_SECONDS;
  // Bounds each whole call (TransportError when it runs out); nullopt: only
  // the connection and each wait for data are bounded.
  std::optional<double> deadline_seconds = NODE_CALL_DEADLINE_SECONDS;

  Json get(std::string_view path) const;
  Json post(std::string_view path, const Json& body) const;
};

// Letters, digits and "_.-~/" as they are; every other UTF-8 byte as %XX.
std::string percent_encode(std::string_view text);

// GET /status, unchanged.
Json node_status(const NodeEndpoint& node = {});
// A status from a node this wallet can work with: an object whose `network`
// is NETWORK_NAME and whose `node_version` as text (absent: empty) is
// APP_VERSION.
bool node_is_compatible(const Json& status);
// GET /status for a call on the UI thread: it ends within deadline_seconds
// however slowly the node answers (TransportError when it runs out).
Json probe_node_status(const NodeEndpoint& node = {}, double deadline_seconds = UI_THREAD_CALL_SECONDS);
// POST /shutdown with an empty object, bounded the same way; the node exits
// by itself.
void request_node_shutdown(const NodeEndpoint& node = {}, double deadline_seconds = UI_THREAD_CALL_SECONDS);

struct BalanceTotals {
  BigInt balance;
  BigInt spendable_balance;
  BigInt immature_balance;
};
struct MiningTotals {
  BigInt mined_blocks;
  BigInt mining_rewards;
};

BalanceTotals wallet_balance_details(const Json& wallet, const NodeEndpoint& node = {});
MiningTotals wallet_stats(const Json& wallet, const NodeEndpoint& node = {});

}  // namespace lumora::services
