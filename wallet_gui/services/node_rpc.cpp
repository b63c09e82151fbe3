/*
 * Wraps the node's HTTP interface: each function builds one kind of request, and every request
 * goes through request_json with a limit on the answer's size. Ordinary calls pass through
 * NodeEndpoint and use its own deadline, while the status probe and the shutdown request take
 * theirs from the caller. The wallet totals ask about one address after another and add up exact
 * whole numbers. Failures travel as exceptions, so a caller gets either complete totals or none.
 */
#include "wallet_gui/services/node_rpc.h"

#include <array>

#include "lumora/network.h"
#include "lumora/wallet_core.h"

namespace lumora::services {

Json NodeEndpoint::get(std::string_view path, std::size_t max_answer_bytes) const {
  return request_json(base_url, path, "GET", std::nullopt, timeout_seconds, deadline_seconds,
                      max_answer_bytes);
}

Json NodeEndpoint::post(std::string_view path, const Json& body, std::size_t max_answer_bytes) const {
  return request_json(base_url, path, "POST", body, timeout_seconds, deadline_seconds, max_answer_bytes);
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes: the bytes C3 A9
// give "%C3%A9", and a space (0x20) gives "%20". The slash is kept, so an encoded text may still
// span several path segments.
std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where plain char is signed, a byte above 0x7F would be negative and its shifted value would
    // index before the start of HEX.
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-' || c == '~' || c == '/';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

Json node_status(const NodeEndpoint& node) {
  return node.get("/status", MAX_SMALL_NODE_ANSWER_BYTES);
}

bool node_is_compatible(const Json& status) {
  if (!status.is_object()) return false;
  // Turns a member of another type into text before comparing; an absent or null one becomes empty
  // text, so it fails the comparison instead of throwing.
  const auto text = [&](std::string_view name) {
    const Json* v = status.find(name);
    return (v == nullptr || v->is_null()) ? std::string() : display_text(*v);
  };
  return text("network") == NETWORK_NAME && text("node_version") == APP_VERSION;
}

Json probe_node_status(const NodeEndpoint& node, double deadline_seconds) {
  // Goes round NodeEndpoint::get because that would apply the endpoint's own deadline, which may
  // be nullopt and so leave the whole call unbounded.
  return request_json(node.base_url, "/status", "GET", std::nullopt, node.timeout_seconds, deadline_seconds,
                      MAX_SMALL_NODE_ANSWER_BYTES);
}

void request_node_shutdown(const NodeEndpoint& node, double deadline_seconds) {
  request_json(node.base_url, "/shutdown", "POST", Json::object(), node.timeout_seconds, deadline_seconds,
               MAX_SMALL_NODE_ANSWER_BYTES);
}

namespace {

// The member as a whole number (absent adds 0); a response that is not an
// object is a failure of the whole call.
BigInt member_amount(const Json& response, std::string_view name, std::string_view what) {
  // Checked before find, so an answer such as a list raises an error naming the query instead of
  // counting as zero.
  if (!response.is_object()) throw InvalidValueError("Node " + std::string(what) + " answer is not a JSON object");
  const Json* v = response.find(name);
  if (v == nullptr) return 0;
  return whole_number(*v, "Node " + std::string(what) + " member " + std::string(name) + " is not a whole number");
}

// Asks path + address for every address of the wallet, in record order, and
// sums each named member of the answers. The first failure ends the call.
template <std::size_t N>
std::array<BigInt, N> sum_over_addresses(const Json& wallet, const NodeEndpoint& node, std::string_view path,
                                         const std::array<std::string_view, N>& members, std::string_view what) {
  const JsonArray records = all_wallet_key_records(wallet);
  std::array<BigInt, N> totals{};
  for (const Json& record : records) {
    // The deadline applies to each request, not to the sum: three addresses at the default 10
    // seconds may take up to 30. A wallet without records sends nothing and totals zero.
    const Json answer = node.get(std::string(path) + percent_encode(record.at("address").as_string()),
                                 MAX_SMALL_NODE_ANSWER_BYTES);
    for (std::size_t i = 0; i < N; ++i) totals[i] += member_amount(answer, members[i], what);
  }
  return totals;
}

}  // namespace

BalanceTotals wallet_balance_details(const Json& wallet, const NodeEndpoint& node) {
  // The totals come back in the order of the names given here, so this list and the fields of
  // BalanceTotals must keep the same order.
  const auto t = sum_over_addresses<3>(wallet, node, "/balance/",
                                       {"balance", "spendable_balance", "immature_balance"}, "balance");
  return {t[0], t[1], t[2]};
}

MiningTotals wallet_stats(const Json& wallet, const NodeEndpoint& node) {
  const auto t = sum_over_addresses<2>(wallet, node, "/walletstats/", {"mined_blocks", "mining_rewards"},
                                       "wallet statistics");
  return {t[0], t[1]};
}

}  // namespace lumora::services
