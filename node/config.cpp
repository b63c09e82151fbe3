/*
 * Turns a JSON config file into a checked NodeConfig and derives from it what other nodes see of
 * this one. Loading starts from the struct's defaults and lets each setting in the file replace
 * one of them after a range or type check, so later code works with values inside those limits.
 * The address and chain functions then compute from the loaded settings alone and keep no state.
 * The settings object is both compared in greetings and hashed into the chain identity, so the two
 * checks rest on the same values.
 */
#include "node/config.h"

#include <arpa/inet.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "lumora/genesis.h"
#include "lumora/number_text.h"
#include "lumora/rpc.h"
#include "lumora/utils.h"

namespace lumora::node {

namespace fs = std::filesystem;

// The first bad setting throws, so a half-filled config is never returned. Settings left out of
// the file keep their defaults.
NodeConfig load_config(const fs::path& path) {
  NodeConfig config;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Existence is asked only after the open failed: a file that is there but cannot be opened
    // raises an error instead of silently starting the node on defaults.
    if (!fs::exists(path)) return config;
    throw RuntimeError("Cannot read config file " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  const auto bad = [&](const std::string& why) { return RuntimeError("Invalid config file " + path.string() + ": " + why); };
  Json doc;
  try {
    doc = parse_json(text.str());
  } catch (const Error& e) {
    throw bad(e.what());
  }
  if (!doc.is_object()) throw bad("it must hold a JSON object");
  const auto whole = [&](const Json& v, const std::string& name, std::int64_t low, std::int64_t high) {
    // The range is checked on the big integer before narrowing, so a number too large for 64 bits
    // is refused rather than cut down.
    if (!v.is_integer() || v.as_bigint() < low || v.as_bigint() > high) {
      throw bad(name + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return v.as_int64();
  };
  const auto number = [&](const Json& v, const std::string& name, double low, double high) {
    if (!v.is_number() || v.as_double() < low || v.as_double() > high) {
      throw bad(name + " must be a number from " + shortest_decimal(low) + " to " + shortest_decimal(high));
    }
    return v.as_double();
  };
  const auto units = [&](const Json& v, const std::string& name) {
    // There is no upper bound because difficulty units stay big integers; zero and negative values
    // are refused.
    if (!v.is_integer() || v.as_bigint() < 1) throw bad(name + " must be a whole number of at least 1");
    return v.as_bigint();
  };
  PeerSettings& peer = config.peer;
  for (const auto& [name, value] : doc.as_object()) {
    if (name == "rpc_port") {
      config.rpc_port = static_cast<int>(whole(value, name, 1, 65535));
    } else if (name == "seed_mode") {
      if (!value.is_bool()) throw bad("seed_mode must be true or false");
      config.seed_mode = value.as_bool();
    } else if (name == "peers") {
      if (!value.is_array()) throw bad("peers must be a list of texts");
      std::vector<std::string> peers;
      for (const Json& p : value.as_array()) {
        if (!p.is_string()) throw bad("peers must be a list of texts");
        peers.push_back(p.as_string());
      }
      config.peers = unique_peers(peers);
      // The limit applies to the list unique_peers returns, not to the raw entries in the file.
      if (config.peers.size() > MAX_PEERS) throw bad("peers may list at most " + std::to_string(MAX_PEERS) + " peers");
    } else if (name == "p2p_port") {
      config.p2p_port = static_cast<int>(whole(value, name, 1, 65535));
    } else if (name == "p2p_bind") {
      in_addr parsed{};
      // Only the check's result is used; the text itself is kept, since own_address later compares
      // it with 0.0.0.0.
      if (!value.is_string() || ::inet_pton(AF_INET, value.as_string().c_str(), &parsed) != 1) {
        throw bad("p2p_bind must be an IPv4 address such as 127.0.0.1 or 0.0.0.0");
      }
      config.p2p_bind = value.as_string();
    } else if (name == "peer_poll_seconds") {
      peer.poll_seconds = number(value, name, 0.01, 600.0);
    } else if (name == "peer_call_seconds") {
      peer.call_seconds = number(value, name, 0.1, 600.0);
    } else if (name == "peer_min_bytes_per_second") {
      peer.min_bytes_per_second = static_cast<double>(whole(value, name, 1024, 1024 * 1024 * 1024));
    } else if (name == "peer_strikes") {
      peer.strikes = static_cast<int>(whole(value, name, 1, 100));
    } else if (name == "peer_ignore_seconds") {
      peer.ignore_seconds = number(value, name, 0.1, 86400.0);
    } else if (name == "relay_retry_seconds") {
      peer.relay_retry_seconds = number(value, name, 0.01, 600.0);
    } else if (name == "relay_tries") {
      peer.relay_tries = static_cast<int>(whole(value, name, 1, 100));
    } else if (name == "peer_memory_mib") {
      // Room for the largest pushed block and its parsed form.
      peer.memory_budget_bytes = static_cast<std::size_t>(whole(value, name, 32, 65536)) * 1024 * 1024;
    } else if (name == "max_pending_headers") {
      peer.max_pending_headers = static_cast<std::size_t>(whole(value, name, 2000, 10000000));
    } else if (name == "max_outbound_peers") {
      // The follower adds one guest slot to this number, so the top value of 32 gives 33 slots and
      // a highest peer bit of 1 << 32, which needs the 64-bit masks.
      peer.max_outbound = static_cast<int>(whole(value, name, 1, MAX_OUTBOUND));
    } else if (name == "peer_replace_seconds") {
      // Zero is allowed: a peer that answered before then gets no extra time once it reaches the
      // strike limit.
      peer.replace_seconds = number(value, name, 0.0, 86400.0);
    } else if (name == "max_inbound_peers") {
      peer.max_inbound = static_cast<int>(whole(value, name, 0, 4096));
    } else if (name == "advertise") {
      if (!value.is_string()) throw bad("advertise must be a peer address such as http://203.0.113.5:22445");
      try {
        // Stored in normalized form because own_address returns it unchanged. The catch adds the
        // file and setting name to the error.
        config.advertise = normalize_peer(value.as_string());
      } catch (const Error& e) {
        throw bad(std::string("advertise: ") + e.what());
      }
    } else if (name == "target_block_seconds") {
      config.chain.target_block_seconds = whole(value, name, 1, 86400);
    } else if (name == "initial_difficulty") {
      config.chain.initial_difficulty = units(value, name);
    } else if (name == "minimum_difficulty") {
      config.chain.minimum_difficulty = units(value, name);
    } else if (name == "difficulty_window") {
      config.chain.difficulty_window = whole(value, name, 1, 10000);
    } else if (name == "max_adjust_up") {
      // The two ratios meet at 1.0: the rise limit cannot go below it and the fall limit cannot go
      // above it.
      config.chain.max_adjust_up = number(value, name, 1.0, 16.0);
    } else if (name == "max_adjust_down") {
      config.chain.max_adjust_down = number(value, name, 0.01, 1.0);
    } else if (!name.empty() && name.front() == '_') {
      // Comments.
    } else {
      // A misspelt name stops the load, so it cannot leave a default quietly in force.
      throw bad("unknown setting " + name);
    }
  }
  return config;
}

// An advertised address wins even when the node listens on 0.0.0.0. Without one, that wildcard
// gives an empty result, and the follower then leaves its address, height and tip out of
// greetings.
std::string own_address(const NodeConfig& config) {
  if (!config.advertise.empty()) return config.advertise;
  if (config.p2p_bind == "0.0.0.0") return {};
  return normalize_peer(config.p2p_bind + ":" + std::to_string(config.p2p_port));
}

namespace {

// Rounds to the nearest whole number so that peers compare integers, not doubles: 1.25 gives 1250,
// and 1.0004 gives 1000, the same as 1.0.
std::int64_t thousandths(double ratio) { return static_cast<std::int64_t>(std::llround(ratio * 1000.0)); }

}  // namespace

// Greetings compare this whole object for equality, so adding, renaming or rescaling an entry
// makes nodes with the earlier form refuse this one, and changes chain_identity too.
Json chain_settings_json(const ChainSettings& settings) {
  return Json::object({{"target_block_seconds", settings.target_block_seconds},
                       {"initial_difficulty", settings.initial_difficulty},
                       {"minimum_difficulty", settings.minimum_difficulty},
                       {"difficulty_window", settings.difficulty_window},
                       {"max_adjust_up_thousandths", thousandths(settings.max_adjust_up)},
                       {"max_adjust_down_thousandths", thousandths(settings.max_adjust_down)}});
}

// The follower computes this once when built and sends it as "chain" with its header and block
// requests.
std::string chain_identity(const ChainSettings& settings) {
  return hash_hex(Json::object({{"network", Json(NETWORK_NAME)},
                                {"genesis_hash", Json(GENESIS_HASH)},
                                {"settings", chain_settings_json(settings)}}));
}

}  // namespace lumora::node
