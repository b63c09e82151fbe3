#pragma once
// The answers of the wallet's port (127.0.0.1 only), thin: parse, ask the
// chain's owner, write. GET /status, /balance/{address}, /walletstats/{address},
// /utxos/{address}, /mempool?limit=, /blocks?limit=, /block/{height};
// POST /tx, /shutdown; the miner's GET /mining/template and POST /mining/submit;
// GET /peers (every peer, followed or following, and those ignored) and
// POST /peers (a peer address the user adds to the book).

#include <optional>
#include <string>

#include "node/chainstate.h"
#include "node/config.h"
#include "node/follower.h"
#include "node/http_server.h"
#include "node/inbound.h"
#include "node/log.h"
#include "node/peer_book.h"

namespace lumora::node {

// The chain's own members of the status (the sync members are the follower's).
Json chain_status(const Chain& chain, bool seed_mode);
// What the node answers about one address.
Json balance_answer(const Chain& chain, const std::string& address);
Json wallet_stats_answer(const Chain& chain, const std::string& address);
Json utxos_answer(const Chain& chain, const std::string& address);

class WalletApi {
 public:
  WalletApi(const NodeConfig& config, ChainState& chain, const Follower& follower, InboundPeers& inbound,
            PeerBook& book, Logger& log);

  // Every answer: a refusal or an unexpected failure is an answer, never an
  // exception. A shutdown answer only says so; stopping is the server's.
  HttpResponse answer(const HttpRequest& req);
  // The wallet's frequent small questions (the status, and the balance and
  // mining figures of one address, read from the chain's indexes) answered
  // at once on the server's own thread when the chain is free; nothing
  // otherwise (a worker answers).
  std::optional<HttpResponse> answer_at_once(const HttpRequest& req);

  [[nodiscard]] static HttpLimits limits();

 private:
  HttpResponse route(const HttpRequest& req);
  // The chain's members read under its lock, then the follower's after it:
  // no two locks are held at once.
  struct StatusSnapshot {
    Json status;
    std::int64_t height = 0;
    BigInt work;
  };
  HttpResponse status_answer(std::optional<StatusSnapshot> snapshot) const;
  HttpResponse peers_answer() const;
  HttpResponse add_peer(const HttpRequest& req);

  const NodeConfig& config_;
  ChainState& chain_;
  const Follower& follower_;
  InboundPeers& inbound_;
  PeerBook& book_;
  Logger& log_;
};

}  // namespace lumora::node
