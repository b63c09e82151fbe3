#pragma once
// The local node's JSON interface and the dashboard's queries.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/consensus.h"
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

// The most each node answer may hold. Reading stops at the first byte past
// it and the call fails as if the node had not answered (a TransportError:
// the window shows the node offline, a send says why it failed), so a broken
// or hostile program on the node's port cannot fill the wallet's memory.
//
// A status, an address's balance or mining figures, a submission's answer
// and the shutdown answer are a few dozen members of figures and short
// texts, about a kilobyte: 64 KiB leaves a wide margin.
inline constexpr std::size_t MAX_SMALL_NODE_ANSWER_BYTES = 64 * 1024;

// Lists take their bounds from the limits the node itself applies: a pool
// answer holds at most the 250 transactions asked for, each at most
// MAX_TX_BYTES, and a block list at most the 100 blocks asked for, each at
// most MAX_BLOCK_BYTES. The node measures those sizes in the canonical form;
// its answers list the same members and escape what is not ASCII, which no
// transaction or block that wallets and miners make contains. Twice the
// node's bound, plus a small answer for the wrapping, is the margin.
constexpr std::size_t node_list_answer_bytes(std::int64_t items, std::int64_t item_bytes) {
  return 2 * static_cast<std::size_t>(items) * static_cast<std::size_t>(item_bytes) +
         MAX_SMALL_NODE_ANSWER_BYTES;
}
inline constexpr std::int64_t NODE_POOL_LIST_LIMIT = 250;   // GET /mempool?limit=250
inline constexpr std::int64_t NODE_BLOCK_LIST_LIMIT = 100;  // GET /blocks?limit=n, n at most 100
inline constexpr std::size_t MAX_POOL_ANSWER_BYTES =
    node_list_answer_bytes(NODE_POOL_LIST_LIMIT, MAX_TX_BYTES);
inline constexpr std::size_t MAX_BLOCK_ANSWER_BYTES = node_list_answer_bytes(1, MAX_BLOCK_BYTES);
// An address's unspent outputs: the node sets no count on that list. Each
// entry (an id, an index, an amount, a height and two flags) is under 200
// bytes; room for a million of 256 is more than any one address gathers (a
// reward for every block for more than four years at TARGET_BLOCK_SECONDS).
inline constexpr std::size_t MAX_UNSPENT_ANSWER_BYTES =
    1000000 * std::size_t{256} + MAX_SMALL_NODE_ANSWER_BYTES;

// Where the node answers; tests point it at a fake node.
struct NodeEndpoint {
  std::string base_url = std::string(NODE_URL);
  double timeout_seconds = DEFAULT_NODE_TIMEOUT_SECONDS;
  // Bounds each whole call (TransportError when it runs out); nullopt: only
  // the connection and each wait for data are bounded.
  std::optional<double> deadline_seconds = NODE_CALL_DEADLINE_SECONDS;

  // Each call names the most its answer may hold (above).
  Json get(std::string_view path, std::size_t max_answer_bytes) const;
  Json post(std::string_view path, const Json& body, std::size_t max_answer_bytes) const;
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
