#pragma once
// The wallet's recent activity, built afresh from the node's memory pool and
// newest blocks.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/services/node_rpc.h"

namespace lumora::services {

struct ActivityRow {
  std::string status;  // "Pending" or "Confirmed"
  std::int64_t timestamp = 0;
  std::string date;
  std::string type;  // "Mining reward", "Sent", "Self transfer", "Received"
  BigInt amount;
  std::int64_t confirmations = 0;
  std::optional<std::int64_t> height;
  std::string address;
  std::string txid;

  [[nodiscard]] Json to_json() const;
  bool operator==(const ActivityRow&) const = default;
};

using AddressSet = std::set<std::string, std::less<>>;

// The list `name` of a node's object (a transaction's inputs, a block's
// transactions): empty when absent or null; an object that is not one, or a
// member that is not a list, is refused naming `what` it is.
const JsonArray& list_member(const Json& object, std::string_view name, std::string_view what);
AddressSet wallet_address_set(const Json& wallet);
bool input_owned_by_addresses(const Json& input, const AddressSet& addresses);
std::optional<ActivityRow> _activity_row_for_tx(const Json& tx, const AddressSet& addresses, std::string_view status,
                                                std::optional<std::int64_t> height, std::int64_t confirmations,
                                                std::optional<std::int64_t> block_timestamp);
Json _authoritative_activity_block(const Json& listed, const AddressSet& addresses, const NodeEndpoint& node = {});
std::vector<ActivityRow> recent_activity(const Json& wallet, std::int64_t current_height, std::int64_t limit = 100,
                                         const NodeEndpoint& node = {});

}  // namespace lumora::services
