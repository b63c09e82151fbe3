/*
 * Turns the node's pending transactions and newest blocks into rows that say what each transaction
 * meant for the wallet. recent_activity collects the wallet's addresses, walks the pool and then
 * the blocks from last to first, and passes each transaction to a classifier that gives no row
 * when nothing concerns the wallet. A block whose coinbase pays the wallet and that lists further
 * transactions is first fetched again by height. A pool request that fails costs only the pending
 * rows, whereas a failed or malformed block list ends the call with an exception.
 */
#include "wallet_gui/services/activity.h"

#include <algorithm>

#include "lumora/wallet_core.h"
#include "wallet_gui/services/formatting.h"

namespace lumora::services {

// The height key is written even when the row has no height, as pending rows do not, so readers
// find the same keys in each row.
Json ActivityRow::to_json() const {
  return Json::object({
      {"status", status},
      {"timestamp", timestamp},
      {"date", date},
      {"type", type},
      {"amount", amount},
      {"confirmations", confirmations},
      {"height", height ? Json(*height) : Json()},
      {"address", address},
      {"txid", txid},
  });
}

AddressSet wallet_address_set(const Json& wallet) {
  AddressSet set;
  for (const Json& record : all_wallet_key_records(wallet)) set.insert(record.at("address").as_string());
  return set;
}

// Ownership is decided by deriving the address from the public key, not by an address the input
// may state. A missing pubkey is parsed as empty text; one that is not a string means not owned.
bool input_owned_by_addresses(const Json& input, const AddressSet& addresses) {
  const Json* pubkey = input.find("pubkey");
  std::string text;
  if (pubkey != nullptr) {
    if (!pubkey->is_string()) return false;
    text = pubkey->as_string();
  }
  Bytes key;
  if (!parse_lenient_hex(text, key)) return false;
  return addresses.count(address_from_pubkey(key)) != 0;
}

const JsonArray& list_member(const Json& object, std::string_view name, std::string_view what) {
  // Static because it is returned by reference. Any other result refers into object, which the
  // caller must keep alive while using the list.
  static const JsonArray empty;
  if (!object.is_object()) throw InvalidValueError(std::string(what) + " is not a JSON object");
  const Json* v = object.find(name);
  if (v == nullptr || v->is_null()) return empty;
  if (!v->is_array()) throw InvalidValueError(std::string(what) + " " + std::string(name) + " is not a list");
  return v->as_array();
}

namespace {

// Only a missing member yields absent. A null one still goes to whole_number, unlike in
// list_member, where null counts as missing.
BigInt whole_member(const Json& object, std::string_view name, const BigInt& absent, std::string_view what) {
  const Json* v = object.find(name);
  if (v == nullptr) return absent;
  return whole_number(*v, std::string(what) + " " + std::string(name) + " is not a whole number");
}

// Saturates at the 64-bit limits, so an oversized number from the node becomes the nearest limit
// and cannot wrap to the other sign.
std::int64_t to_i64(const BigInt& v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return v.convert_to<std::int64_t>();
}

std::string output_address(const Json& output) {
  const Json* a = output.find("address");
  return a == nullptr ? std::string() : display_text(*a);
}

}  // namespace

// Classifies by order of tests: coinbase paying the wallet, then an input of the wallet, then
// plain receipt. With an owned input, 30 paid elsewhere and 69 returned to the wallet, the row is
// "Sent" with -30: change is left out and so is the fee.
std::optional<ActivityRow> _activity_row_for_tx(const Json& tx, const AddressSet& addresses, std::string_view status,
                                                std::optional<std::int64_t> height, std::int64_t confirmations,
                                                std::optional<std::int64_t> block_timestamp) {
  const JsonArray& outputs = list_member(tx, "outputs", "Transaction");
  const JsonArray& inputs = list_member(tx, "inputs", "Transaction");
  std::vector<const Json*> received_outputs;
  std::vector<const Json*> external_outputs;
  for (const Json& output : outputs) {
    if (!output.is_object()) throw InvalidValueError("Transaction output is not a JSON object");
    (addresses.count(output_address(output)) != 0 ? received_outputs : external_outputs).push_back(&output);
  }
  BigInt received = 0;
  for (const Json* output : received_outputs) received += whole_member(*output, "amount", 0, "Transaction output");
  // An input that is not an object is passed over, while such an output is refused above.
  const bool owns_input = std::any_of(inputs.begin(), inputs.end(), [&](const Json& input) {
    return input.is_object() && input_owned_by_addresses(input, addresses);
  });

  ActivityRow row;
  // A coinbase that pays the wallet nothing falls through to the tests below.
  if (tx.contains("coinbase") && received != 0) {
    row.type = "Mining reward";
    row.amount = received;
    row.address = output_address(*received_outputs.front());
  } else if (owns_input) {
    BigInt sent = 0;
    for (const Json* output : external_outputs) sent += whole_member(*output, "amount", 0, "Transaction output");
    if (sent != 0) {
      row.type = "Sent";
      row.amount = -sent;
      row.address = output_address(*external_outputs[0]);
      // At most two recipients are named: three external outputs to A, B and C show as "A, B ...".
      if (external_outputs.size() > 1) row.address += ", " + output_address(*external_outputs[1]);
      if (external_outputs.size() > 2) row.address += " ...";
    } else if (received != 0) {
      row.type = "Self transfer";
      row.amount = 0;
      row.address = output_address(*received_outputs.front());
    } else {
      return std::nullopt;
    }
  } else if (received != 0) {
    row.type = "Received";
    row.amount = received;
    row.address = output_address(*received_outputs.front());
  } else {
    return std::nullopt;
  }

  row.status = std::string(status);
  row.height = height;
  row.confirmations = confirmations;
  const Json* own_time = tx.find("timestamp");
  const BigInt own = (own_time == nullptr || own_time->is_null())
                         ? BigInt(0)
                         : whole_number(*own_time, "Transaction timestamp is not a whole number");
  // The transaction's own time wins unless it is missing, null or zero; then the block's time is
  // used, or 0 for a pending row.
  row.timestamp = own != 0 ? to_i64(own) : block_timestamp.value_or(0);
  row.date = format_timestamp(Json(row.timestamp));
  const Json* txid = tx.find("txid");
  row.txid = (txid == nullptr || txid->is_null()) ? std::string() : display_text(*txid);
  return row;
}

// Swaps a listed block for the node's stored one only if height and hash do not contradict it.
// Failures inside the try fall back to the listed block, but a malformed list read before it still
// throws.
Json _authoritative_activity_block(const Json& listed, const AddressSet& addresses, const NodeEndpoint& node) {
  const JsonArray& txs = list_member(listed, "transactions", "Block");
  if (txs.size() <= 1) return listed;
  const Json& first = txs.front();
  if (!first.is_object() || !first.contains("coinbase")) return listed;
  const JsonArray& outputs = list_member(first, "outputs", "Transaction");
  const bool pays_wallet = std::any_of(outputs.begin(), outputs.end(), [&](const Json& output) {
    return output.is_object() && addresses.count(output_address(output)) != 0;
  });
  if (!pays_wallet) return listed;
  try {
    const BigInt height = whole_member(listed, "height", -1, "Block");
    // A missing height reads as -1 and stops here, before a request is built from it.
    if (height < 0) return listed;
    const Json answer = node.get("/block/" + height.str(), MAX_BLOCK_ANSWER_BYTES);
    const Json* stored = answer.find("block");
    if (stored == nullptr || !stored->is_object()) return listed;
    if (whole_member(*stored, "height", -1, "Block") != height) return listed;
    const auto hash_of = [](const Json& block) {
      const Json* h = block.find("hash");
      return (h == nullptr || h->is_null()) ? std::string() : display_text(*h);
    };
    const std::string listed_hash = hash_of(listed);
    const std::string stored_hash = hash_of(*stored);
    // Hashes are compared only when both are present; a difference means another block now stands
    // at that height, so the listed one is kept.
    if (!listed_hash.empty() && !stored_hash.empty() && listed_hash != stored_hash) return listed;
    return *stored;
  } catch (const Error&) {
    return listed;
  }
}

std::vector<ActivityRow> recent_activity(const Json& wallet, std::int64_t current_height, std::int64_t limit,
                                         const NodeEndpoint& node) {
  const AddressSet addresses = wallet_address_set(wallet);
  std::vector<ActivityRow> rows;

  JsonArray pool;
  try {
    const Json answer =
        node.get("/mempool?limit=" + std::to_string(NODE_POOL_LIST_LIMIT), MAX_POOL_ANSWER_BYTES);
    const Json* transactions = answer.find("transactions");
    // Copied out, since answer ends with this try block.
    if (transactions != nullptr && transactions->is_array()) pool = transactions->as_array();
  } catch (const Error&) {
    pool.clear();  // no pending rows
  }
  // Pending rows precede all confirmed ones. This loop is outside the try, so a malformed pool
  // transaction ends the whole call.
  for (auto it = pool.rbegin(); it != pool.rend(); ++it) {
    if (auto row = _activity_row_for_tx(*it, addresses, "Pending", std::nullopt, 0, std::nullopt)) {
      rows.push_back(std::move(*row));
    }
  }

  // The limit counts blocks, not rows, so the result can be longer than it. A limit of 0 or less
  // still asks for one block.
  const std::int64_t count = std::clamp<std::int64_t>(limit, 1, NODE_BLOCK_LIST_LIMIT);
  const Json answer =
      node.get("/blocks?limit=" + std::to_string(count), node_list_answer_bytes(count, MAX_BLOCK_BYTES));
  if (!answer.is_object()) throw InvalidValueError("Node block list answer is not a JSON object");
  const Json& blocks_member = answer.at("blocks");
  if (!blocks_member.is_array()) throw InvalidValueError("Node block list is not a list");
  const JsonArray& blocks = blocks_member.as_array();
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    // Held by value through the pass, because txs below refers into it.
    const Json block = _authoritative_activity_block(*it, addresses, node);
    const std::int64_t h = to_i64(whole_member(block, "height", 0, "Block"));
    // Heights come from the node: the difference is taken exactly and kept
    // within 1 and the largest 64-bit count.
    const BigInt exact = BigInt(current_height) - h + 1;
    // At current height 100, a block at 98 gives 100 - 98 + 1 = 3; one at 101, ahead of the
    // caller's height, gives 0 and is raised to 1.
    const std::int64_t confirmations =
        exact < 1 ? 1 : (exact > INT64_MAX ? INT64_MAX : exact.convert_to<std::int64_t>());
    const Json* time_member = block.find("timestamp");
    const std::int64_t block_time =
        (time_member == nullptr || time_member->is_null())
            ? 0
            : to_i64(whole_number(*time_member, "Block timestamp is not a whole number"));
    const JsonArray& txs = list_member(block, "transactions", "Block");
    // Backwards like the blocks, so a coinbase listed first becomes its block's last row.
    for (auto tx = txs.rbegin(); tx != txs.rend(); ++tx) {
      if (auto row = _activity_row_for_tx(*tx, addresses, "Confirmed", h, confirmations, block_time)) {
        rows.push_back(std::move(*row));
      }
    }
  }
  return rows;
}

}  // namespace lumora::services
