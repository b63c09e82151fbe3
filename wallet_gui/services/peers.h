#pragma once
// The node's peers as the Network tab shows them: GET /peers read with the
// refresh, turned into the rows of the Peers table and the note above it;
// and adding a peer by address (POST /peers), checked here first so a bad
// address is refused with its sentence before anything is sent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/services/node_rpc.h"

namespace lumora::services {

// The most a /peers answer may hold.
inline constexpr std::size_t MAX_PEERS_ANSWER_BYTES = 512 * 1024;

// What the refresh read of the peers: the answer, or why there is none.
struct PeersReading {
  std::optional<Json> peers;  // the `peers` list
  bool unsupported = false;   // the node has no /peers call
  std::optional<std::string> failure;
};

// GET /peers. Never throws: a node without the call, or a failure, is said
// in the reading (the rest of the refresh goes on).
PeersReading read_peers(const NodeEndpoint& node);

// One row of the Peers table, in column order: address, direction, height,
// tip, last answer, round trip, received, sent, state.
inline constexpr std::size_t PEER_COLUMNS = 9;
using PeerRow = std::array<std::string, PEER_COLUMNS>;

struct PeersView {
  std::string note;  // the line above the table (peers_note_var)
  std::vector<PeerRow> rows;
  // Each row's tag: "ignored", "syncing" or "" (the table paints it).
  std::vector<std::string> tags;
};

// The table and its note from a reading (nothing read: the node is offline).
PeersView peers_view(const std::optional<PeersReading>& reading);

// "0 B", "512 B", "1.5 KiB", "2.0 MiB", "1.2 GiB".
std::string format_bytes(std::int64_t bytes);

// Checks `text` as a peer address and asks the node to add it to its book;
// the canonical address. InvalidValueError with the sentence of a bad
// address; the node's refusal as its sentence.
std::string add_peer(const std::string& text, const NodeEndpoint& node);

}  // namespace lumora::services
