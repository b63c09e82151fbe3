/*
 * Fetches the node's peer list, turns it into table rows with a summary note, and passes new peers
 * on to the node. Reading and showing are separate: read_peers does the network call and records
 * its outcome, and peers_view works from that record alone. Missing or mistyped fields in a peer
 * entry become a dash, an empty text or zero, so one odd entry does not cost the user the rest of
 * the table.
 */
#include "wallet_gui/services/peers.h"

#include <cmath>

#include "lumora/errors.h"
#include "lumora/rpc.h"
#include "wallet_gui/services/formatting.h"

namespace lumora::services {

namespace {

const std::string kNone = "-";

// Absent and mistyped fields both give an empty text, for which each caller picks its own
// fallback.
std::string text_of(const Json& item, const char* name) {
  const Json* v = item.is_object() ? item.find(name) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// A JSON null counts as absent. The pointer leads into item and is good only as long as item is.
const Json* member(const Json& item, const char* name) {
  const Json* v = item.is_object() ? item.find(name) : nullptr;
  return v != nullptr && !v->is_null() ? v : nullptr;
}

std::string whole_text(const Json& item, const char* name) {
  const Json* v = member(item, name);
  // Printed from the big integer, so a height beyond 64 bits still shows in full.
  return v != nullptr && v->is_integer() ? v->as_bigint().str() : kNone;
}

std::int64_t whole_or_zero(const Json& item, const char* name) {
  const Json* v = member(item, name);
  // The range is tested on the big integer before narrowing; negative or too large counts become 0
  // and show as "0 B".
  if (v == nullptr || !v->is_integer() || v->as_bigint() < 0 || v->as_bigint() > INT64_MAX) return 0;
  return v->as_int64();
}

std::string capitalized(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

}  // namespace

PeersReading read_peers(const NodeEndpoint& node) {
  PeersReading reading;
  try {
    const Json answer = node.get("/peers", MAX_PEERS_ANSWER_BYTES);
    const Json* list = answer.is_object() ? answer.find("peers") : nullptr;
    if (list == nullptr || !list->is_array()) {
      reading.failure = "the node's answer holds no list of peers";
    } else {
      reading.peers = *list;
    }
  } catch (const HttpStatusError& e) {
    // Only 404 is taken to mean that the node lacks the call; other statuses are kept as failures
    // with their text.
    if (e.status() == 404) {
      reading.unsupported = true;
    } else {
      reading.failure = e.what();
    }
  } catch (const std::exception& e) {
    reading.failure = e.what();
  }
  return reading;
}

std::string format_bytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(std::max<std::int64_t>(bytes, 0)) + " B";
  static const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // 1536 bytes start as 1.5 and stay "1.5 KiB". The unit stops at the last entry of the table, so
  // 2048 TiB shows as "2,048.0 TiB".
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  return format_fixed(value, 1, true) + " " + units[unit];
}

PeersView peers_view(const std::optional<PeersReading>& reading) {
  PeersView view;
  // The tests go from no reading at all, through an unsupported call, to a failure; past them the
  // list is present and is an array, as read_peers stores nothing else.
  if (!reading) {
    view.note = "Peers: node offline";
    return view;
  }
  if (reading->unsupported) {
    view.note = "Peers: this node does not list its peers";
    return view;
  }
  if (!reading->peers) {
    view.note = "Peers could not be read: " + reading->failure.value_or("unknown failure");
    return view;
  }
  std::size_t outbound = 0;
  std::size_t inbound = 0;
  std::size_t ignored = 0;
  for (const Json& item : reading->peers->as_array()) {
    if (!item.is_object()) continue;
    const std::string direction = text_of(item, "direction");
    const std::string state = text_of(item, "state");
    PeerRow row;
    row[0] = text_of(item, "address");
    row[1] = direction == "inbound" ? "Inbound" : direction == "outbound" ? "Outbound" : kNone;
    row[2] = whole_text(item, "height");
    const std::string tip = text_of(item, "tip");
    // Tips longer than 16 bytes are cut to 16 with dots added; shorter ones stay whole.
    row[3] = tip.empty() ? kNone : tip.size() > 16 ? tip.substr(0, 16) + "..." : tip;
    const Json* last = member(item, "last_answer");
    row[4] = last != nullptr ? format_timestamp(*last) : kNone;
    const Json* trip = member(item, "round_trip_ms");
    const std::optional<double> ms = trip != nullptr ? read_number(*trip) : std::nullopt;
    row[5] = ms ? format_fixed(*ms, 1, true) + " ms" : kNone;
    row[6] = format_bytes(whole_or_zero(item, "bytes_in"));
    row[7] = format_bytes(whole_or_zero(item, "bytes_out"));
    std::string tag;
    // Ignored peers are counted apart and stay out of both direction counts, so the note's three
    // figures add up to the number of rows.
    if (state == "ignored") {
      const Json* until = member(item, "ignored_until");
      row[8] = "Ignored until " + (until != nullptr ? format_timestamp(*until) : kNone);
      const std::string reason = text_of(item, "reason");
      if (!reason.empty()) row[8] += ": " + reason;
      tag = "ignored";
      ++ignored;
    } else {
      row[8] = state.empty() ? kNone : capitalized(state);
      if (state == "syncing") tag = "syncing";
      if (direction == "inbound") {
        ++inbound;
      } else {
        // A peer whose direction is missing or unknown is counted here too, though its column
        // shows a dash.
        ++outbound;
      }
    }
    // Row and tag are added together, so tag i belongs to row i; entries skipped above add
    // neither.
    view.rows.push_back(std::move(row));
    view.tags.push_back(std::move(tag));
  }
  if (view.rows.empty()) {
    view.note = "Peers: none yet";
  } else {
    view.note = "Peers: " + std::to_string(outbound) + " followed, " + std::to_string(inbound) + " following this node";
    if (ignored > 0) view.note += ", " + std::to_string(ignored) + " ignored";
  }
  return view;
}

std::string add_peer(const std::string& text, const NodeEndpoint& node) {
  const std::string address = normalize_peer(text);
  const Json answer = node.post("/peers", Json::object({{"address", Json(address)}}), MAX_SMALL_NODE_ANSWER_BYTES);
  const Json* added = answer.is_object() ? answer.find("address") : nullptr;
  // The node's own form of the address is preferred; the locally normalized one stands in when the
  // answer has none.
  return added != nullptr && added->is_string() ? added->as_string() : address;
}

}  // namespace lumora::services
