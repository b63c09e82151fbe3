#pragma once
// The answers of the peer port, thin: parse, ask the chain's owner, write.
//   GET  /p2p/hello      network, genesis, chain settings, tip and its work;
//                        ?from=&node=&height=&tip= say who greets (a node
//                        that follows this one)
//   GET  /p2p/addresses  up to 32 addresses this node reached recently
//   POST /p2p/headers    up to 2,000 headers after a block locator
//   POST /p2p/blocks     stored blocks by hash, under the response limit
//   POST /p2p/block      a new block;  POST /p2p/tx  a new transaction
//   POST /p2p/inventory  transaction ids offered; answers those wanted

#include <functional>
#include <string>

#include "node/chainstate.h"
#include "node/config.h"
#include "node/http_server.h"
#include "node/inbound.h"
#include "node/log.h"
#include "node/peer_book.h"

namespace lumora::node {

// Blocks a request may ask for at most (an answer carries as many of them
// as fit under the peer response limit).
inline constexpr std::size_t MAX_HASHES_PER_REQUEST = 512;
// Block hashes a locator holds at most, and transaction ids an inventory.
inline constexpr std::size_t MAX_LOCATOR_HASHES = 200;
inline constexpr std::size_t MAX_INVENTORY_IDS = 5000;

class PeerPort {
 public:
  // `wake_follower` is called when a block arrives whose parent is unknown.
  // `suggest_peer` hears of a node following this one that showed more work.
  PeerPort(const NodeConfig& config, ChainState& chain, Logger& log, PeerBook& book, InboundPeers& inbound,
           std::function<void()> wake_follower, std::function<void(const std::string&)> suggest_peer);

  // Never throws: a refusal or an unexpected failure is an answer.
  HttpResponse answer(const HttpRequest& req);

  // The server limits of the peer port: each request's body capped by what
  // its path may carry, every answer counted against the memory budget.
  [[nodiscard]] static HttpLimits limits(const NodeConfig& config);

 private:
  HttpResponse route(const HttpRequest& req, std::string& from);
  HttpResponse hello(const HttpRequest& req, std::string& from);
  HttpResponse addresses(const HttpRequest& req) const;
  HttpResponse headers_from(const Json& body) const;
  HttpResponse blocks_by_hash(const Json& body) const;
  HttpResponse take_block(Json& body);
  HttpResponse take_transaction(const Json& body);
  HttpResponse inventory(const Json& body) const;

  const NodeConfig& config_;
  ChainState& chain_;
  Logger& log_;
  PeerBook& book_;
  InboundPeers& inbound_;
  const std::string identity_;
  std::function<void()> wake_follower_;
  std::function<void(const std::string&)> suggest_peer_;
};

}  // namespace lumora::node
