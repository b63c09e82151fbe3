#pragma once
// The local node's JSON interface and the dashboard's queries.

#include <string>
#include <string_view>

#include "lumora/json.h"
#include "lumora/rpc.h"
#include "wallet_gui/services/app_env.h"

namespace lumora::services {

// Where the node answers; tests point it at a fake node.
struct NodeEndpoint {
  std::string base_url = std::string(NODE_URL);
  double timeout_seconds = DEFAULT_NODE_TIMEOUT_SECONDS;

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
