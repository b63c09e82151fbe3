#include "node/peer_port.h"

#include "lumora/genesis.h"
#include "lumora/network.h"
#include "lumora/number_text.h"
#include "lumora/rpc.h"

namespace lumora::node {

namespace {

HttpResponse reply(const Json& body, int status = 200) { return {status, write_json(body, JsonLayout::Compact), false}; }
HttpResponse refuse(const std::string& sentence, int status = 400) { return {status, error_body(sentence), false}; }

// The peer a push says it comes from, used only to not send the same thing
// back to it; empty when it names none usable.
std::string origin_of(const Json& body) {
  if (const Json* from = body.find("from"); from != nullptr && from->is_string()) {
    try {
      return normalize_peer(from->as_string());
    } catch (const Error&) {
    }
  }
  return {};
}

// What each request may carry: a locator, a list of hashes or ids, or one
// pushed block or transaction (escaped text can take three times its bytes).
constexpr std::size_t ENVELOPE = 4096;
constexpr std::size_t HASH_TEXT = 70;  // a quoted hash and its comma

std::size_t body_cap_of(const HttpRequest& req) {
  if (req.method != "POST") return ENVELOPE;
  if (req.path == "/p2p/headers") return ENVELOPE + MAX_LOCATOR_HASHES * HASH_TEXT;
  if (req.path == "/p2p/blocks") return ENVELOPE + MAX_HASHES_PER_REQUEST * HASH_TEXT;
  if (req.path == "/p2p/inventory") return ENVELOPE + MAX_INVENTORY_IDS * HASH_TEXT;
  if (req.path == "/p2p/tx") return ENVELOPE + 3 * static_cast<std::size_t>(MAX_TX_BYTES);
  if (req.path == "/p2p/block") return MAX_REQUEST_BODY_BYTES;
  return ENVELOPE;  // answered with a refusal
}

// What an answer is counted at while it is made: the largest it can be, or
// for a pushed document the room its parsed form takes.
std::size_t answer_reserve_of(const HttpRequest& req) {
  if (req.path == "/p2p/blocks") return static_cast<std::size_t>(MAX_P2P_RESPONSE_BYTES);
  if (req.path == "/p2p/headers") return MAX_HEADERS_PER_ANSWER * 512;
  if (req.path == "/p2p/block" || req.path == "/p2p/tx") return 2 * req.body.size();
  return ENVELOPE;
}

}  // namespace

PeerPort::PeerPort(const NodeConfig& config, ChainState& chain, Logger& log, PeerBook& book, InboundPeers& inbound,
                   std::function<void()> wake_follower, std::function<void(const std::string&)> suggest_peer)
    : config_(config), chain_(chain), log_(log), book_(book), inbound_(inbound), identity_(chain_identity(config.chain)),
      wake_follower_(std::move(wake_follower)), suggest_peer_(std::move(suggest_peer)) {}

HttpLimits PeerPort::limits(const NodeConfig& config) {
  HttpLimits l;
  l.max_body_bytes = MAX_REQUEST_BODY_BYTES;
  l.body_cap = body_cap_of;
  l.memory_budget = config.peer.memory_budget_bytes;
  l.answer_reserve = answer_reserve_of;
  return l;
}

HttpResponse PeerPort::answer(const HttpRequest& req) {
  std::string from;
  HttpResponse response = route(req, from);
  // What a node that follows this one sent and was sent.
  if (!from.empty()) inbound_.count_bytes(from, req.path.size() + req.body.size(), response.body.size());
  return response;
}

HttpResponse PeerPort::route(const HttpRequest& req, std::string& from) {
  try {
    const bool get = req.method == "GET";
    const bool post = req.method == "POST";
    if (req.path == "/p2p/hello") {
      if (!get) return refuse("Use GET for this request.", 405);
      return hello(req, from);
    }
    if (req.path == "/p2p/addresses") {
      if (!get) return refuse("Use GET for this request.", 405);
      return addresses(req);
    }
    if (req.path != "/p2p/headers" && req.path != "/p2p/blocks" && req.path != "/p2p/block" && req.path != "/p2p/tx" &&
        req.path != "/p2p/inventory") {
      return refuse("Unknown request.", 404);
    }
    if (!post) return refuse("Use POST for this request.", 405);
    Json body;
    try {
      body = parse_json(req.body);
    } catch (const Error&) {
    }
    if (!body.is_object()) return refuse("Request body must be a JSON object.");
    from = origin_of(body);
    const Json* chain = body.find("chain");
    if (chain == nullptr || !(*chain == Json(identity_))) {
      log_.line("Refused a peer request for " + req.path + ": it is for another network or other chain settings");
      return refuse("This node is on another network or uses other chain settings.", 409);
    }
    if (req.path == "/p2p/headers") return headers_from(body);
    if (req.path == "/p2p/blocks") return blocks_by_hash(body);
    if (req.path == "/p2p/block") return take_block(body);
    if (req.path == "/p2p/inventory") return inventory(body);
    return take_transaction(body);
  } catch (const std::exception& e) {
    log_.line("Internal error answering peer request " + req.path + ": " + e.what());
    return refuse(std::string("The node failed to answer this request: ") + e.what(), 500);
  }
}

HttpResponse PeerPort::hello(const HttpRequest& req, std::string& from) {
  if (const std::string* named = req.param("from")) {
    try {
      from = normalize_peer(*named);
    } catch (const Error&) {
      from.clear();
    }
  }
  if (!from.empty()) {
    const std::string* nonce = req.param("node");
    const std::string* tip = req.param("tip");
    std::int64_t height = -1;
    if (const std::string* h = req.param("height"); h != nullptr && !h->empty() && h->size() < 19 &&
                                                    h->find_first_not_of("0123456789") == std::string::npos) {
      height = std::stoll(*h);
    }
    const std::string refusal = inbound_.greeted(from, nonce ? *nonce : std::string(), req.remote_address, height,
                                                 tip != nullptr && tip->size() <= 64 ? *tip : std::string());
    if (!refusal.empty()) return refuse(refusal, 503);
    // A node following this one that has more work: this node follows it too.
    const std::string* work = req.param("work");
    BigInt claimed;
    if (work != nullptr && !work->empty() && work->size() <= 100 &&
        work->find_first_not_of("0123456789") == std::string::npos && parse_decimal_integer(*work, claimed) &&
        inbound_.is_peer(from) && claimed > chain_.read([](const Chain& chain) { return chain.work(); })) {
      suggest_peer_(from);
    }
  }
  return chain_.read([&](const Chain& chain) {
    return reply(Json::object({{"network", Json(NETWORK_NAME)},
                               {"node", Json(inbound_.nonce())},
                               {"protocol", Json(P2P_PROTOCOL)},
                               {"node_version", Json(LIBRARY_VERSION)},
                               {"genesis_hash", Json(GENESIS_HASH)},
                               {"settings", chain_settings_json(config_.chain)},
                               {"chain", Json(identity_)},
                               {"height", Json(chain.height())},
                               {"hash", Json(chain.tip_hash())},
                               {"work", Json(chain.work())}}));
  });
}

HttpResponse PeerPort::addresses(const HttpRequest& req) const {
  std::string except;
  if (const std::string* named = req.param("from")) {
    try {
      except = normalize_peer(*named);
    } catch (const Error&) {
    }
  }
  Json list = Json::array();
  for (std::string& address : book_.addresses_for(req.remote_address, except, MAX_ADDRESSES_PER_ANSWER)) {
    list.push_back(Json(std::move(address)));
  }
  return reply(Json::object({{"addresses", std::move(list)}}));
}

HttpResponse PeerPort::headers_from(const Json& body) const {
  const Json* locator = body.find("locator");
  const std::string bad_locator =
      "The locator must be a list of at most " + std::to_string(MAX_LOCATOR_HASHES) + " block hashes.";
  if (locator == nullptr || !locator->is_array() || locator->size() > MAX_LOCATOR_HASHES) return refuse(bad_locator);
  for (const Json& hash : locator->as_array()) {
    if (!hash.is_string()) return refuse(bad_locator);
  }
  std::size_t limit = MAX_HEADERS_PER_ANSWER;
  if (const Json* asked = body.find("limit"); asked != nullptr && asked->is_integer() && asked->as_bigint() >= 1 &&
                                              asked->as_bigint() < static_cast<std::int64_t>(limit)) {
    limit = static_cast<std::size_t>(asked->as_int64());
  }
  return chain_.read([&](const Chain& chain) {
    // The first hash of the locator on this node's chain is where the answer
    // starts; none in common means from the genesis block.
    std::int64_t from = 0;
    for (const Json& hash : locator->as_array()) {
      if (const auto h = chain.height_of(hash.as_string())) {
        from = *h;
        break;
      }
    }
    std::string out = "{\"headers\":[";
    const std::int64_t last = std::min<std::int64_t>(chain.height(), from + static_cast<std::int64_t>(limit));
    // A stored block less its transactions is its header and hash.
    const TopLevelFilter header_only{"transactions", true, false};
    for (std::int64_t h = from + 1; h <= last; ++h) {
      if (h > from + 1) out += ',';
      write_json(chain.block_at(h), JsonLayout::Compact, out, header_only);
    }
    out += "]}";
    return HttpResponse{200, std::move(out), false};
  });
}

HttpResponse PeerPort::blocks_by_hash(const Json& body) const {
  const Json* hashes = body.find("hashes");
  if (hashes == nullptr || !hashes->is_array() || hashes->size() > MAX_HASHES_PER_REQUEST) {
    return refuse("Hashes must be a list of at most " + std::to_string(MAX_HASHES_PER_REQUEST) + " block hashes.");
  }
  for (const Json& hash : hashes->as_array()) {
    if (!hash.is_string()) return refuse("Hashes must be a list of block hashes.");
  }
  // The blocks in the order asked, as the block file holds them, as many as
  // fit well under the peer response limit (always the first one: one block
  // is never near it).
  const std::size_t budget = static_cast<std::size_t>(MAX_P2P_RESPONSE_BYTES) - 65536;
  std::size_t count = 0;
  std::string blocks = chain_.stored_blocks(hashes->as_array(), budget, count);
  std::string out;
  out.reserve(blocks.size() + 16);
  out += "{\"blocks\":[";
  out += blocks;
  out += "]}";
  return {200, std::move(out), false};
}

HttpResponse PeerPort::take_block(Json& body) {
  Json* block = body.find("block");
  if (block == nullptr || !block->is_object()) return refuse("Request has no block member.");
  // A push names where it comes from, but nothing proves it: that name only
  // keeps the block from being sent back there, and its header counts as
  // shown by no peer.
  BlockSource source;
  source.kind = BlockSource::Kind::Peer;
  source.origin = origin_of(body);
  const BlockOutcome outcome = chain_.take_block(std::move(*block), source);
  switch (outcome.kind) {
    case BlockOutcome::Kind::Connected:
      return reply(Json::object({{"accepted", true}}));
    case BlockOutcome::Kind::Known:
      return reply(Json::object({{"accepted", false}, {"known", true}}));
    case BlockOutcome::Kind::Orphan:
      // Not on top of anything this node holds: the follower fetches its
      // chain from the peers, headers first (also from the one that pushed
      // it, when that is a node following this one).
      if (!source.origin.empty() && inbound_.is_peer(source.origin)) suggest_peer_(source.origin);
      wake_follower_();
      return reply(Json::object({{"accepted", false}, {"known", false}}), 202);
    case BlockOutcome::Kind::Held:
      return reply(Json::object({{"accepted", false}, {"known", false}}), 202);
    case BlockOutcome::Kind::Refused:
      break;
  }
  return refuse(outcome.reason);
}

HttpResponse PeerPort::take_transaction(const Json& body) {
  const Json* tx = body.find("tx");
  if (tx == nullptr || !tx->is_object()) return refuse("Request has no tx member.");
  const ChainState::TxOutcome outcome = chain_.take_transaction(*tx, true, origin_of(body));
  switch (outcome.kind) {
    case ChainState::TxOutcome::Kind::Accepted:
      return reply(Json::object({{"accepted", true}, {"txid", outcome.txid}}));
    case ChainState::TxOutcome::Kind::Known:
      return reply(Json::object({{"accepted", false}, {"known", true}}));
    case ChainState::TxOutcome::Kind::Refused:
      break;
  }
  // Refused: not pooled, so not relayed either.
  return refuse(outcome.reason);
}

HttpResponse PeerPort::inventory(const Json& body) const {
  const Json* ids = body.find("txids");
  const std::string bad = "Txids must be a list of at most " + std::to_string(MAX_INVENTORY_IDS) + " transaction ids.";
  if (ids == nullptr || !ids->is_array() || ids->size() > MAX_INVENTORY_IDS) return refuse(bad);
  Json wanted = Json::array();
  for (const Json& id : ids->as_array()) {
    if (!id.is_string()) return refuse(bad);
  }
  chain_.read([&](const Chain& chain) {
    for (const Json& id : ids->as_array()) {
      if (chain.pooled(id.as_string()) == nullptr) wanted.push_back(id);
    }
    return 0;
  });
  return reply(Json::object({{"wanted", std::move(wanted)}}));
}

}  // namespace lumora::node
