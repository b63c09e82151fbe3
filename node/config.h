#pragma once
// The node's settings: read once from its config file at start, then only
// read (never changed) by every part of the node.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lumora/json.h"
#include "lumora/network.h"

namespace lumora::node {

inline constexpr int DEFAULT_RPC_PORT = 22444;
// Peers a node follows at most.
inline constexpr std::size_t MAX_PEERS = 64;

// The rules of a chain beyond the network's own: how its difficulty moves.
// Peers must share them (see chain_identity).
struct ChainSettings {
  std::int64_t target_block_seconds = 150;
  // Difficulty units of the first blocks after genesis, and the floor.
  BigInt initial_difficulty = 1000000;
  BigInt minimum_difficulty = 1000;
  // Blocks whose spacing steers the next difficulty.
  std::int64_t difficulty_window = 20;
  // Largest rise and fall of the difficulty from one block to the next.
  double max_adjust_up = 1.25;
  double max_adjust_down = 0.5;
};

// How the node deals with its peers. Every call to a peer has a whole
// deadline: `call_seconds`, plus the time its bytes take at
// `min_bytes_per_second` (so a large answer may take longer, a dripped one
// cannot).
struct PeerSettings {
  // Seconds between two greetings of one peer.
  double poll_seconds = 2.0;
  double call_seconds = 5.0;
  double min_bytes_per_second = 65536;
  // Failed or empty answers in a row (a headers request not answered, blocks
  // it showed not served) before a peer is blamed.
  int strikes = 3;
  // How long a blamed peer is ignored.
  double ignore_seconds = 600;
  // A push a peer did not take is tried again after this, doubling each time,
  // up to `relay_tries` pushes; what is still not taken is offered again when
  // the peer (re)connects.
  double relay_retry_seconds = 1.0;
  int relay_tries = 8;
  // Bytes of requests and answers the peer port holds at once.
  std::size_t memory_budget_bytes = 64u * 1024 * 1024;
  // Headers held that are not (yet) part of the active chain.
  std::size_t max_pending_headers = 250000;
  // Peers followed at once, chosen from the peer book; nodes that greet
  // this one, served at once (past it the least useful one goes).
  int max_outbound = 8;
  int max_inbound = 64;
  // A followed peer that answered before and then stops answering keeps its
  // slot this long (so a network cut for a while joins again as soon as
  // the link is back) before another address of the book takes it; one
  // that never answered gives way after `strikes` greetings.
  double replace_seconds = 60;
};

struct NodeConfig {
  int rpc_port = DEFAULT_RPC_PORT;
  bool seed_mode = true;
  std::vector<std::string> peers;
  // The peer interface: its own port, on the address named here (loopback
  // unless the user opens it).
  int p2p_port = static_cast<int>(DEFAULT_P2P_PORT);
  std::string p2p_bind = "127.0.0.1";
  // The address other nodes reach this one at, told them in its greetings;
  // empty: the peer interface's own address, unless it listens on 0.0.0.0.
  std::string advertise;
  PeerSettings peer;
  ChainSettings chain;
};

// Most peers followed at once (one bit each in the header tree).
inline constexpr int MAX_OUTBOUND = 32;

// The address this node tells others to reach it at; empty when none.
std::string own_address(const NodeConfig& config);

// Reads the config file; a missing file gives the defaults. RuntimeError with
// a sentence for a file that is not a valid config.
NodeConfig load_config(const std::filesystem::path& path);

// The settings as peers compare them (adjustment ratios in thousandths).
Json chain_settings_json(const ChainSettings& settings);
// The identity of a chain: the network, its genesis block and the consensus
// settings, as one hash. Peers whose identity differs are refused.
std::string chain_identity(const ChainSettings& settings);

}  // namespace lumora::node
