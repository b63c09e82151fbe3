/*
 * Keeps a node's chain level with its configured peers: it answers their requests, passes new
 * blocks and transactions on, and pulls in a chain that has more work than its own. One thread
 * drains the outgoing queue; another works in rounds: greet the peers, pick the one claiming the
 * most work, check its headers into a tree, fetch the bodies from peers on that branch, then
 * extend the chain or switch to the branch. The header tree and the downloaded bodies are worked
 * on by the round thread, while peer records are shared under their own mutex. Where the chain
 * mutex and the peers mutex are both held, the chain mutex is taken first.
 */
#include "node/peers.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <future>
#include <map>
#include <set>

#include "lumora/genesis.h"
#include "lumora/network.h"
#include "lumora/rpc.h"
#include "lumora/utils.h"
#include "node/server.h"

namespace lumora::node {

namespace {

using Clock = std::chrono::steady_clock;

// Wall clock, unlike Clock above: these seconds go to the header and block checks, while the
// ignore periods use the steady clock so that setting the system time does not move them.
std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

HttpResponse reply(const Json& body, int status = 200) { return {status, write_json(body, JsonLayout::Compact), false}; }
HttpResponse refuse(const std::string& sentence, int status = 400) { return {status, error_body(sentence), false}; }

// Ratios travel as whole thousandths, so the settings compare and hash without depending on how a
// fraction is printed: 1.25 becomes 1250. Ratios that round to the same thousandth count as equal.
std::int64_t thousandths(double ratio) { return static_cast<std::int64_t>(std::llround(ratio * 1000.0)); }

// The peer a push says it comes from, used only to not send the same thing
// back to it; empty when it names none usable.
std::string origin_of(const Json& body) {
  // Normalized because relay_loop compares the result as plain text with the peer urls. An address
  // that cannot be used falls through to the empty result instead of failing the push.
  if (const Json* from = body.find("from"); from != nullptr && from->is_string()) {
    try {
      return normalize_peer(from->as_string());
    } catch (const Error&) {
    }
  }
  return {};
}

// True when the block carries exactly the header members of `header`.
bool same_header(const Json& block, const Json& header) {
  // Members of the block beyond those of the header, such as its transactions, are not compared.
  // The hash is skipped because the caller writes the checked one into the block itself.
  if (!block.is_object()) return false;
  for (const auto& [name, value] : header.as_object()) {
    if (name == "hash") continue;
    const Json* mine = block.find(name);
    if (mine == nullptr || !(*mine == value)) return false;
  }
  return true;
}

// Relay memory per peer: the ids it has sent us or we have sent it.
constexpr std::size_t KNOWN_IDS_PER_PEER = 20000;

}  // namespace

// One object for three uses: sent in the greeting, compared with a peer's greeting, and hashed
// into the chain identity. Adding or renaming a member therefore cuts this node off from peers
// that do not have the same change.
Json chain_settings_json(const ChainSettings& settings) {
  return Json::object({{"target_block_seconds", settings.target_block_seconds},
                       {"initial_difficulty", settings.initial_difficulty},
                       {"minimum_difficulty", settings.minimum_difficulty},
                       {"difficulty_window", settings.difficulty_window},
                       {"max_adjust_up_thousandths", thousandths(settings.max_adjust_up)},
                       {"max_adjust_down_thousandths", thousandths(settings.max_adjust_down)}});
}

// Each POST to a peer carries this hash as "chain", and answer() refuses the request with 409 when
// it differs, so one comparison covers network, genesis block and settings.
std::string chain_identity(const ChainSettings& settings) {
  return hash_hex(Json::object({{"network", Json(NETWORK_NAME)},
                                {"genesis_hash", Json(GENESIS_HASH)},
                                {"settings", chain_settings_json(settings)}}));
}

// Guarded by peers_mutex_, apart from url, which stays as the constructor set it. The records are
// made once and held by pointer, so a Peer* taken under the lock stays valid after it is released.
struct PeerNetwork::Peer {
  std::string url;
  // Set by a good greeting; cleared by a failed one, by misbehaving(), and at the start of a round
  // in which the peer is still ignored.
  bool answering = false;
  // What the peer last said of its tip.
  std::int64_t height = 0;
  std::string tip;
  // Only a claim until the headers have been checked; follow_leader compares it with the work they
  // add up to.
  BigInt work = 0;
  Clock::time_point ignored_until{};
  // Holds the same ids as known_order: the set answers lookups, the queue tells which id is
  // oldest.
  std::unordered_set<std::string> known;
  std::deque<std::string> known_order;

  // An id already held returns early and keeps its place in the queue, so a repeat does not make
  // it younger. When the id after the 20,000th comes in, the oldest leaves both containers, the
  // set first because the queue's front names what to erase.
  void remember(const std::string& id) {
    if (!known.insert(id).second) return;
    known_order.push_back(id);
    if (known_order.size() > KNOWN_IDS_PER_PEER) {
      known.erase(known_order.front());
      known_order.pop_front();
    }
  }
};

// No thread runs until start(). own_url_ is built from the bind address and port and goes out as
// "from" in pushes, so that a receiver can tell whom not to send the item back to.
PeerNetwork::PeerNetwork(const NodeConfig& config, std::recursive_mutex& chain_mutex, Chain& chain,
                         BlockStore& store, Logger& log)
    : config_(config),
      chain_mutex_(chain_mutex),
      chain_(chain),
      store_(store),
      log_(log),
      identity_(chain_identity(config.chain)),
      own_url_("http://" + config.p2p_bind + ":" + std::to_string(config.p2p_port)) {
  for (const std::string& url : config.peers) {
    auto peer = std::make_unique<Peer>();
    peer->url = url;
    peers_.push_back(std::move(peer));
  }
}

// A std::thread destroyed while joinable ends the program, so the threads are joined here even if
// nobody called stop().
PeerNetwork::~PeerNetwork() { stop(); }

// To be called once: assigning over a running std::thread ends the program. Without peers there is
// nothing to follow, and enqueue() drops everything, so the relay thread just sleeps until stop.
void PeerNetwork::start() {
  relayer_ = std::thread([this] { relay_loop(); });
  if (!peers_.empty()) follower_ = std::thread([this] { follow_loop(); });
}

// Can be called again, since a joined thread is no longer joinable. Do not call it with the chain
// mutex held: the following thread may need that mutex to get to its end. It can also take as long
// as the requests still under way.
void PeerNetwork::stop() {
  request_stop();
  if (follower_.joinable()) follower_.join();
  if (relayer_.joinable()) relayer_.join();
}

// Only signals and does not wait, so the threads may still be running when it returns. The flag is
// set before the waiters are woken, because they test it on waking.
void PeerNetwork::request_stop() {
  stopping_ = true;
  {
    std::lock_guard lock(wake_mutex_);
    wake_requested_ = true;
  }
  wake_.notify_all();
  {
    // The empty lock is needed. Without it the relay thread could test its condition before
    // stopping_ is set and begin to wait after the notify, and then sleep through the stop.
    std::lock_guard lock(relay_mutex_);
  }
  relay_ready_.notify_all();
}

// Callers hold peers_mutex_. The url must match letter for letter; an unknown one gives null.
PeerNetwork::Peer* PeerNetwork::find_peer(const std::string& url) {
  for (auto& peer : peers_) {
    if (peer->url == url) return peer.get();
  }
  return nullptr;
}

// Reads ignored_until, so callers hold peers_mutex_.
bool PeerNetwork::ignored(const Peer& peer) const { return Clock::now() < peer.ignored_until; }

// Locks peers_mutex_ itself, so callers come without it; they may hold the chain mutex. A name
// that is no peer's url, such as the "a peer" that refused_block falls back on, is only logged.
// The peer is greeted again once the period has passed.
void PeerNetwork::misbehaving(const std::string& peer_url, const std::string& reason) {
  log_.line("Ignoring peer " + peer_url + " for " + std::to_string(IGNORE_MISBEHAVING_FOR.count()) + " s: " + reason);
  std::lock_guard lock(peers_mutex_);
  if (Peer* peer = find_peer(peer_url)) {
    peer->ignored_until = Clock::now() + IGNORE_MISBEHAVING_FOR;
    peer->answering = false;
  }
}

// ---- Status -----------------------------------------------------------------

void PeerNetwork::describe(Json& status) const {
  const std::int64_t height = chain_.height();
  std::lock_guard lock(peers_mutex_);
  std::int64_t answering = 0;
  for (const auto& peer : peers_) {
    if (peer->answering && !ignored(*peer)) ++answering;
  }
  // network_height_ dates from the last round, and the chain may have grown since. With 120
  // remembered and 125 here, the network height is 125 and the lag 0, never negative.
  const std::int64_t network = std::max(network_height_, height);
  status.set("network_height", Json(network));
  status.set("sync_lag", Json(network - height));
  status.set("peer_count", Json(answering));
  std::string word;
  // The first match wins, so a node with lag 0 is still not SYNCED while a sync error stands or
  // while no peer answers.
  if (config_.seed_mode) {
    word = "SEED";
  } else if (sync_error_) {
    word = "SYNC ERROR";
  } else if (answering == 0) {
    word = "NO PEERS";
  } else if (network - height == 0) {
    word = "SYNCED";
  } else {
    word = "SYNCING";
  }
  status.set("sync_status", Json(word));
  status.set("primary_peer", primary_.empty() ? Json() : Json(primary_));
}

bool PeerNetwork::synced() const {
  if (config_.seed_mode) return true;
  // Asks describe() rather than working it out again, so that this and the reported status cannot
  // disagree.
  Json status = Json::object();
  describe(status);
  return status.at("sync_status").as_string() == "SYNCED";
}

// ---- Peer-port answers --------------------------------------------------------

HttpResponse PeerNetwork::answer(const HttpRequest& req) {
  // The path is tested before the method, so an unknown path gives 404 and a known one with the
  // wrong method 405. The greeting needs no chain identity, as it is how a peer learns what this
  // node runs; the other requests must match it before a handler sees them. An exception that
  // escapes a handler becomes a 500 instead of reaching the server.
  try {
    const bool get = req.method == "GET";
    const bool post = req.method == "POST";
    if (req.path == "/p2p/hello") {
      if (!get) return refuse("Use GET for this request.", 405);
      return hello();
    }
    if (req.path != "/p2p/headers" && req.path != "/p2p/blocks" && req.path != "/p2p/block" && req.path != "/p2p/tx") {
      return refuse("Unknown request.", 404);
    }
    if (!post) return refuse("Use POST for this request.", 405);
    Json body;
    // A body that does not parse leaves `body` null, and the object test below then refuses it
    // with the same sentence as a body of the wrong type.
    try {
      body = parse_json(req.body);
    } catch (const Error&) {
    }
    if (!body.is_object()) return refuse("Request body must be a JSON object.");
    const Json* chain = body.find("chain");
    if (chain == nullptr || !(*chain == Json(identity_))) {
      log_.line("Refused a peer request for " + req.path + ": it is for another network or other chain settings");
      return refuse("This node is on another network or uses other chain settings.", 409);
    }
    if (req.path == "/p2p/headers") return headers_from(body);
    if (req.path == "/p2p/blocks") return blocks_by_hash(body);
    if (req.path == "/p2p/block") return take_block(body);
    return take_transaction(body);
  } catch (const std::exception& e) {
    log_.line("Internal error answering peer request " + req.path + ": " + e.what());
    return refuse(std::string("The node failed to answer this request: ") + e.what(), 500);
  }
}

HttpResponse PeerNetwork::hello() const {
  // One lock for the whole answer, so that height, hash and work describe the same tip.
  std::lock_guard lock(chain_mutex_);
  return reply(Json::object({{"network", Json(NETWORK_NAME)},
                             {"protocol", Json(P2P_PROTOCOL)},
                             {"node_version", Json(LIBRARY_VERSION)},
                             {"genesis_hash", Json(GENESIS_HASH)},
                             {"settings", chain_settings_json(config_.chain)},
                             {"chain", Json(identity_)},
                             {"height", Json(chain_.height())},
                             {"hash", chain_.tip().at("hash")},
                             {"work", Json(chain_.work())}}));
}

HttpResponse PeerNetwork::headers_from(const Json& body) const {
  // The locator is expected newest first, as locator() builds it.
  const Json* locator = body.find("locator");
  if (locator == nullptr || !locator->is_array() || locator->size() > 200) {
    return refuse("The locator must be a list of at most 200 block hashes.");
  }
  // A request can lower the limit but not raise it: zero, a negative number, a non-integer or
  // anything too large leaves the maximum. The test is done on the big integer, so a huge number
  // cannot overflow in the conversion.
  std::size_t limit = MAX_HEADERS_PER_ANSWER;
  if (const Json* asked = body.find("limit"); asked != nullptr && asked->is_integer() && asked->as_bigint() >= 1 &&
                                              asked->as_bigint() < static_cast<std::int64_t>(limit)) {
    limit = static_cast<std::size_t>(asked->as_int64());
  }
  std::lock_guard lock(chain_mutex_);
  // The first hash of the locator on this node's chain is where the answer
  // starts; none in common means from the genesis block.
  std::int64_t from = 0;
  // Taking the first match gives the highest block in common only because of the newest-first
  // order. The hashes after the match are not looked at.
  for (const Json& hash : locator->as_array()) {
    if (!hash.is_string()) return refuse("The locator must be a list of at most 200 block hashes.");
    if (const auto h = chain_.height_of(hash.as_string())) {
      from = *h;
      break;
    }
  }
  std::string out = "{\"headers\":[";
  // With a match at height 100 and the tip at 150, headers 101 to 150 are sent. A match at the tip
  // gives an empty list, which tells the asker there is no more.
  const std::int64_t last = std::min<std::int64_t>(chain_.height(), from + static_cast<std::int64_t>(limit));
  for (std::int64_t h = from + 1; h <= last; ++h) {
    if (h > from + 1) out += ',';
    out += write_json(header_of(chain_.block_at(h)), JsonLayout::Compact);
  }
  out += "]}";
  return {200, std::move(out), false};
}

HttpResponse PeerNetwork::blocks_by_hash(const Json& body) const {
  const Json* hashes = body.find("hashes");
  if (hashes == nullptr || !hashes->is_array() || hashes->size() > BLOCKS_PER_REQUEST * 4) {
    return refuse("Hashes must be a list of at most " + std::to_string(BLOCKS_PER_REQUEST * 4) + " block hashes.");
  }
  // Blocks in the order asked, as many as fit well under the peer response
  // limit (always the first one: one block is never near it).
  const std::size_t budget = static_cast<std::size_t>(MAX_P2P_RESPONSE_BYTES) - 65536;
  // Held over the whole loop, so a switch of branch cannot change what is served halfway through.
  std::lock_guard lock(chain_mutex_);
  std::string out = "{\"blocks\":[";
  bool first = true;
  for (const Json& hash : hashes->as_array()) {
    if (!hash.is_string()) return refuse("Hashes must be a list of block hashes.");
    const auto h = chain_.height_of(hash.as_string());
    if (!h) break;  // not on this node's chain: the answer ends here
    std::string block = write_json(chain_.block_at(*h), JsonLayout::Compact);
    // A shortened answer is no error: the asker takes it as the first part of its list and asks
    // again for the rest.
    if (!first && out.size() + block.size() + 2 > budget) break;
    if (!first) out += ',';
    out += block;
    first = false;
  }
  out += "]}";
  return {200, std::move(out), false};
}

// Only a block that extends the tip is handled here. A known one is answered as such, an invalid
// one is refused, and any other wakes the following thread and gets a 202.
HttpResponse PeerNetwork::take_block(const Json& body) {
  const Json* block = body.find("block");
  if (block == nullptr || !block->is_object()) return refuse("Request has no block member.");
  const std::string origin = origin_of(body);
  Json stored;
  {
    std::lock_guard lock(chain_mutex_);
    // The stated hash serves only as a quick test for a block already on the chain; what is stored
    // and relayed is the result of validate_block.
    const Json* hash = block->find("hash");
    if (hash != nullptr && hash->is_string() && chain_.height_of(hash->as_string())) {
      return reply(Json::object({{"accepted", false}, {"known", true}}));
    }
    const Json* prev = block->find("prev_hash");
    if (prev == nullptr || !prev->is_string() || !(*prev == chain_.tip().at("hash"))) {
      // Not on top of this node's tip: a branch or a gap, which the follower
      // fetches from the peers headers first.
      std::lock_guard wake(wake_mutex_);
      wake_requested_ = true;
      wake_.notify_all();
      return reply(Json::object({{"accepted", false}, {"known", false}}), 202);
    }
    try {
      // The order matters: validated, then written, then connected. If the append throws, the
      // chain in memory has not moved, and answer() turns the error into a 500.
      stored = chain_.validate_block(*block, now_seconds());
      store_.append(stored);
      chain_.connect_block(stored);
    } catch (const Rejection& e) {
      log_.line(std::string("Refused a block from a peer: ") + e.what());
      return refuse(e.what());
    }
    log_.line("Accepted block " + std::to_string(stored.at("height").as_int64()) + " " +
              stored.at("hash").as_string() + " from a peer");
  }
  // Outside the chain lock, with the origin passed on so that relay_loop leaves out the peer that
  // sent the block.
  relay_block(stored, origin);
  return reply(Json::object({{"accepted", true}}));
}

HttpResponse PeerNetwork::take_transaction(const Json& body) {
  const Json* tx = body.find("tx");
  if (tx == nullptr || !tx->is_object()) return refuse("Request has no tx member.");
  const std::string origin = origin_of(body);
  std::string id;
  {
    std::lock_guard lock(chain_mutex_);
    // A quick answer for a transaction already in the pool, going by the txid it states. Without
    // one, the decision is left to accept_transaction.
    const Json* stated = tx->find("txid");
    if (stated != nullptr) {
      for (const Json& pooled : chain_.mempool()) {
        if (pooled.at("txid") == *stated) return reply(Json::object({{"accepted", false}, {"known", true}}));
      }
    }
    try {
      id = chain_.accept_transaction(*tx);
    } catch (const Rejection& e) {
      return refuse(e.what());
    }
    log_.line("Accepted transaction " + id + " from a peer");
  }
  relay_transaction(*tx, origin);
  return reply(Json::object({{"accepted", true}, {"txid", id}}));
}

// ---- Relay ----------------------------------------------------------------------

void PeerNetwork::relay_block(const Json& stored, const std::string& origin) {
  // The first member makes relay_loop use the block path; the hash is the id by which each peer's
  // relay memory knows the item.
  enqueue({true, stored, stored.at("hash").as_string(), origin});
}

void PeerNetwork::relay_transaction(const Json& tx, const std::string& origin) {
  enqueue({false, tx, tx.at("txid").as_string(), origin});
}

// Only queues and does no network work, so it can be called with the chain mutex held, as
// connect_run does after a refused block. Dropping one item whenever more than 1,000 wait keeps
// the queue at 1,001 at most.
void PeerNetwork::enqueue(Outgoing item) {
  if (peers_.empty()) return;
  {
    std::lock_guard lock(relay_mutex_);
    // A backlog this long means the peers do not take what we send; the
    // followers fetch what they missed.
    if (outgoing_.size() > 1000) outgoing_.pop_front();
    outgoing_.push_back(std::move(item));
  }
  relay_ready_.notify_one();
}

void PeerNetwork::relay_loop() {
  while (!stopping_) {
    Outgoing item;
    {
      std::unique_lock lock(relay_mutex_);
      relay_ready_.wait(lock, [this] { return stopping_ || !outgoing_.empty(); });
      // What is still queued at a stop is not sent.
      if (stopping_) return;
      item = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
    std::vector<std::string> targets;
    {
      std::lock_guard lock(peers_mutex_);
      for (auto& peer : peers_) {
        // Noting the id for the sender makes the next line skip it like any peer that already has
        // the item.
        if (!item.origin.empty() && peer->url == item.origin) peer->remember(item.id);
        if (ignored(*peer) || peer->known.count(item.id) != 0) continue;
        // Noted before the sending and not taken back on failure, so an item is tried once per
        // peer while its id is remembered.
        peer->remember(item.id);
        targets.push_back(peer->url);
      }
    }
    if (targets.empty()) continue;
    Json body = Json::object({{"chain", Json(identity_)}, {"from", Json(own_url_)}});
    body.set(item.block ? "block" : "tx", item.body);
    const std::string path = item.block ? "/p2p/block" : "/p2p/tx";
    // To every peer at once, so a slow one holds up no other.
    std::vector<std::future<void>> sends;
    for (const std::string& url : targets) {
      // The body and path are captured by reference, which holds because the loop below waits for
      // every send before they go out of scope. The url is copied.
      sends.push_back(std::async(std::launch::async, [&body, &path, url] {
        try {
          p2p_request(url, path, "POST", body, 5.0);
        } catch (const Error&) {
          // Unreachable or refusing: its follower catches up by itself.
        }
      }));
    }
    // Uses wait() and not get(), so an exception left in a future is not thrown again in this
    // thread.
    for (auto& send : sends) send.wait();
  }
}

// ---- Following ----------------------------------------------------------------------

void PeerNetwork::follow_loop() {
  // Parts of a millisecond are cut off: 2.5 seconds give 2,500 ms.
  const auto interval = std::chrono::milliseconds(static_cast<std::int64_t>(config_.peer_poll_seconds * 1000.0));
  while (!stopping_) {
    try {
      follow_round();
    } catch (const std::exception& e) {
      // A failed round is logged and the next one tries again; an exception leaving the thread
      // would end the program.
      log_.line(std::string("Following peers failed this round: ") + e.what());
    }
    std::unique_lock lock(wake_mutex_);
    // A wake asked for while the round was running has left wake_requested_ set, so this returns
    // at once and the request is not lost. The flag is cleared under the same lock.
    wake_.wait_for(lock, interval, [this] { return wake_requested_ || stopping_.load(); });
    wake_requested_ = false;
  }
}

// Runs on a thread of its own for each peer, so it asks without a lock and takes peers_mutex_ only
// to record the outcome. A peer that does not answer is just marked as such; one that answers
// wrongly is ignored for a while.
bool PeerNetwork::greet(Peer& peer) {
  const std::string url = peer.url;
  Json hello;
  try {
    hello = p2p_request(url, "/p2p/hello", "GET", std::nullopt, 5.0);
  } catch (const Error& e) {
    std::lock_guard lock(peers_mutex_);
    // Logged only on the change from answering to silent, not in every round.
    if (peer.answering) log_.line("Peer " + url + " stopped answering: " + e.what());
    peer.answering = false;
    return false;
  }
  // Only for use before peers_mutex_ is taken below, because misbehaving() locks it.
  const auto refuse_peer = [&](const std::string& reason) {
    misbehaving(url, reason);
    return false;
  };
  if (!hello.is_object()) return refuse_peer("its greeting is not a JSON object");
  // Network, genesis block and settings are compared one by one rather than by the single chain
  // hash, so the log can say which of them differs.
  const Json* network = hello.find("network");
  if (network == nullptr || !(*network == Json(NETWORK_NAME))) {
    return refuse_peer("it is on another network (" + (network ? write_json(*network, JsonLayout::Compact) : "none") + ")");
  }
  const Json* genesis = hello.find("genesis_hash");
  if (genesis == nullptr || !(*genesis == Json(GENESIS_HASH))) return refuse_peer("it has another genesis block");
  const Json* settings = hello.find("settings");
  if (settings == nullptr || !(*settings == chain_settings_json(config_.chain))) {
    return refuse_peer("it uses other chain settings (" + (settings ? write_json(*settings, JsonLayout::Compact) : "none") +
                       ", here " + write_json(chain_settings_json(config_.chain), JsonLayout::Compact) + ")");
  }
  const Json* height = hello.find("height");
  const Json* hash = hello.find("hash");
  const Json* work = hello.find("work");
  if (height == nullptr || !height->is_integer() || height->as_bigint() < 0 || hash == nullptr || !hash->is_string() ||
      work == nullptr || !work->is_integer() || work->as_bigint() < 1) {
    return refuse_peer("its greeting has no valid tip");
  }
  std::lock_guard lock(peers_mutex_);
  if (!peer.answering) log_.line("Peer " + url + " answers at height " + height->as_bigint().str());
  peer.answering = true;
  // A height that does not fit in 64 bits is held at the largest value instead of overflowing.
  peer.height = height->as_bigint() > INT64_MAX ? INT64_MAX : height->as_int64();
  peer.tip = hash->as_string();
  peer.work = work->as_bigint();
  return true;
}

// Neither mutex is held while waiting for greetings. The leader is followed only if it claims
// strictly more work than this node has, so a rival chain of equal work causes no download and no
// switch.
void PeerNetwork::follow_round() {
  // Every peer's tip, asked at once.
  std::vector<Peer*> asked;
  {
    std::lock_guard lock(peers_mutex_);
    for (auto& peer : peers_) {
      if (ignored(*peer)) {
        peer->answering = false;
      } else {
        asked.push_back(peer.get());
      }
    }
  }
  {
    std::vector<std::future<bool>> greetings;
    for (Peer* peer : asked) greetings.push_back(std::async(std::launch::async, [this, peer] { return greet(*peer); }));
    // get() passes an exception on to follow_loop. The futures come from std::async, so their
    // destruction still waits for the other greetings before the pointers in `asked` go away.
    for (auto& g : greetings) g.get();
  }
  // The peer with the most work leads (the first listed on a tie).
  std::string leader;
  BigInt leader_work = 0;
  {
    std::lock_guard lock(peers_mutex_);
    for (auto& peer : peers_) {
      if (peer->answering && !ignored(*peer) && peer->work > leader_work) {
        leader = peer->url;
        leader_work = peer->work;
      }
    }
  }
  // Copied under the lock, because the work grows as blocks arrive through the peer port.
  BigInt own_work;
  {
    std::lock_guard lock(chain_mutex_);
    own_work = chain_.work();
  }
  bool ok = true;
  if (!leader.empty() && leader_work > own_work) {
    ok = follow_leader(leader);
  }
  forget_settled_headers();
  update_view();
  std::lock_guard chain_lock(chain_mutex_);
  std::lock_guard lock(peers_mutex_);
  // An error stands while the best chain offered could not be followed; it
  // clears once this node is level with the peer that leads.
  if (!ok) {
    sync_error_ = true;
  } else if (!leader.empty() && chain_.work() >= leader_work) {
    // In every other case the flag keeps its value. With the leader at work 1,000 and this node at
    // 900, an earlier error stays, and it also stays while no peer answers.
    sync_error_ = false;
  }
}

void PeerNetwork::update_view() {
  // What the status says: the best valid height a peer has shown, and the
  // peer followed.
  std::lock_guard chain_lock(chain_mutex_);
  std::lock_guard lock(peers_mutex_);
  std::int64_t best = chain_.height();
  std::string primary;
  BigInt primary_work = -1;
  for (auto& peer : peers_) {
    if (!peer->answering || ignored(*peer)) continue;
    // The height a peer states is not used. Its tip counts only if it is on this chain or is a
    // valid header in the tree, so a peer claiming height 5,000 with an unknown tip changes
    // nothing.
    std::optional<std::int64_t> shown = chain_.height_of(peer->tip);
    if (!shown) {
      if (auto it = tree_.find(peer->tip); it != tree_.end() && !it->second.invalid) shown = it->second.height;
    }
    if (shown) best = std::max(best, *shown);
    // Goes by claimed work, the first listed winning a tie as in follow_round. Starting from -1
    // lets any answering peer qualify.
    if (peer->work > primary_work) {
      primary = peer->url;
      primary_work = peer->work;
    }
  }
  network_height_ = best;
  primary_ = primary;
}

std::vector<std::string> PeerNetwork::locator() const {
  // From the best header known (or the tip), back through the tree to the
  // active chain, then the chain's hashes at doubling steps down to genesis.
  std::vector<std::string> hashes;
  // Stays -1 unless the walk through the tree ends on the active chain; the chain part then starts
  // at the tip instead.
  std::int64_t h = -1;
  if (auto leaf = best_leaf()) {
    std::string at = *leaf;
    std::int64_t step = 1;
    while (true) {
      auto it = tree_.find(at);
      if (it == tree_.end()) break;
      hashes.push_back(at);
      // Walk `step` parents (the tree's first steps one by one).
      for (std::int64_t i = 0; i < step && it != tree_.end(); ++i) {
        at = it->second.prev;
        it = tree_.find(at);
      }
      // The first ten hashes are close together, so a small fork is found exactly; beyond that the
      // gaps double and the list stays short even for a long branch.
      if (hashes.size() >= 10) step *= 2;
      if (it == tree_.end()) break;
    }
    // The walk has ended at the first hash outside the tree, normally the block the branch grew
    // from.
    if (const auto joined = chain_.height_of(at)) h = *joined;
  }
  if (h < 0) h = chain_.height();
  std::int64_t step = 1;
  // With an empty tree and the tip at 100, this gives 100 down to 91, then 89, 85, 77, 61 and 29,
  // then the genesis block. Stopping at 190 leaves room for the genesis hash and for the one
  // HeaderFeed puts in front, below the 200 that headers_from accepts.
  while (h > 0 && hashes.size() < 190) {
    hashes.push_back(chain_.block_at(h).at("hash").as_string());
    if (hashes.size() >= 10) step *= 2;
    h -= step;
  }
  // Added last, so that nodes of the same network have at least this block in common.
  hashes.push_back(std::string(GENESIS_HASH));
  return hashes;
}

// Asks one peer for headers ahead of the follower: each answer's last hash is
// the next locator's first, so the asking needs nothing of the follower's
// state. At most a few answers wait to be taken.
class HeaderFeed {
 public:
  // Pending is not an end: the wait ran out, or the asking was stopped or reached its limit of
  // rounds.
  enum class State { Answer, Pending, Finished, Failed };

  HeaderFeed(std::string peer, std::string identity, std::vector<std::string> locator)
      : peer_(std::move(peer)), identity_(std::move(identity)), base_(std::move(locator)) {
    // Started in the constructor's body, when every member that run() uses has been built.
    thread_ = std::thread([this] { run(); });
  }
  ~HeaderFeed() {
    // Stop comes first, or the join could wait forever for a thread that is waiting for room in
    // the queue. A request already sent is still waited for.
    stop();
    thread_.join();
  }
  HeaderFeed(const HeaderFeed&) = delete;
  HeaderFeed& operator=(const HeaderFeed&) = delete;

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // run() waiting for room and next() waiting for an answer share this condition, so all waiters
    // are woken and each tests its own predicate.
    changed_.notify_all();
  }
  // The next answer, waiting up to `wait` for one.
  State next(JsonArray& out, std::chrono::milliseconds wait) {
    // Queued answers are handed out before a failure or the end is reported, so headers fetched
    // before a failure are still used. A wait of zero only looks.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [this] { return !answers_.empty() || finished_ || failed_; });
    if (!answers_.empty()) {
      out = std::move(answers_.front());
      answers_.pop_front();
      changed_.notify_all();
      return State::Answer;
    }
    if (failed_) return State::Failed;
    return finished_ ? State::Finished : State::Pending;
  }
  [[nodiscard]] const std::string& peer() const { return peer_; }
  // Every answer has come and been taken.
  [[nodiscard]] bool done() const {
    std::lock_guard lock(mutex_);
    return finished_ && answers_.empty();
  }
  // Why it failed, and whether the peer is at fault (else it did not answer).
  [[nodiscard]] std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  [[nodiscard]] bool peer_at_fault() const {
    std::lock_guard lock(mutex_);
    return at_fault_;
  }

 private:
  // run() sends a request only with fewer than this many answers untaken, which bounds the memory
  // used while the follower is busy connecting blocks.
  static constexpr std::size_t WAITING_ANSWERS = 3;

  void run() {
    std::vector<std::string> locator = base_;
    for (int round = 0; round < 1000; ++round) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_ || answers_.size() < WAITING_ANSWERS; });
        if (stopping_) break;
      }
      Json list = Json::array();
      for (const std::string& hash : locator) list.push_back(Json(hash));
      Json answer;
      try {
        answer = p2p_request(peer_, "/p2p/headers", "POST",
                             Json::object({{"chain", Json(identity_)}, {"locator", std::move(list)}}),
                             PEER_REQUEST_SECONDS);
      } catch (const Error& e) {
        end(std::string("could not fetch headers: ") + e.what(), false);
        return;
      }
      Json* headers = answer.is_object() ? answer.find("headers") : nullptr;
      if (headers == nullptr || !headers->is_array() || headers->size() > MAX_HEADERS_PER_ANSWER) {
        end("its headers answer is not a list of at most 2000 headers", true);
        return;
      }
      const std::size_t count = headers->size();
      std::string last;
      if (count > 0 && headers->as_array().back().is_object()) {
        // Taken as stated, since it only picks where the next answer starts; take_headers checks
        // the headers themselves.
        const Json* hash = headers->as_array().back().find("hash");
        if (hash != nullptr && hash->is_string()) last = hash->as_string();
      }
      // A full answer means there may be more. If the peer's chain ends exactly there, the next
      // answer is empty, nothing is queued and the feed finishes. Without a usable last hash there
      // is nothing to continue from.
      const bool ended = count < MAX_HEADERS_PER_ANSWER || last.empty();
      {
        std::lock_guard lock(mutex_);
        // The last answer and the finished flag are set under one lock, so done() and next()
        // cannot see the end before the headers that belong to it.
        if (count > 0) answers_.push_back(std::move(headers->as_array()));
        finished_ = ended;
      }
      changed_.notify_all();
      if (ended) return;
      // Rebuilt from the base each time, so it grows by one hash and not by one per round. Should
      // the peer leave the branch of the last hash, the older ones still give it a block in
      // common.
      locator = base_;
      locator.insert(locator.begin(), std::move(last));
    }
    // Stopped, or asked 1,000 times: not finished, so nobody concludes the
    // peer's chain has ended.
  }
  // finished_ stays false, so a failed feed never counts as the end of the peer's chain.
  void end(std::string why, bool fault) {
    {
      std::lock_guard lock(mutex_);
      failed_ = true;
      failure_ = std::move(why);
      at_fault_ = fault;
    }
    changed_.notify_all();
  }

  const std::string peer_;
  const std::string identity_;
  const std::vector<std::string> base_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<JsonArray> answers_;
  bool stopping_ = false;
  bool finished_ = false;
  bool failed_ = false;
  bool at_fault_ = false;
  std::string failure_;
  std::thread thread_;
};

// Takes the answers at hand; `wait` applies to the first one only. False means that the peer has
// been marked as misbehaving, and the caller must give up on it.
bool PeerNetwork::drain_feed(HeaderFeed& feed, bool wait) {
  JsonArray headers;
  for (;;) {
    {
      std::lock_guard lock(chain_mutex_);
      // Bounds the tree. The peer did nothing wrong, so the result is true and the caller goes on
      // to connect the blocks of the headers it holds.
      if (tree_.size() >= MAX_PENDING_HEADERS) {
        log_.line("Holding " + std::to_string(tree_.size()) + " headers ahead of the chain; waiting for their blocks");
        feed.stop();
        return true;
      }
    }
    // One second longer than the request itself may take, so that a timeout shows up here as
    // Failed rather than as Pending.
    const auto state = feed.next(headers, wait ? std::chrono::milliseconds(static_cast<std::int64_t>(PEER_REQUEST_SECONDS * 1000) + 1000)
                                               : std::chrono::milliseconds(0));
    wait = false;
    if (state == HeaderFeed::State::Answer) {
      if (!take_headers(feed.peer(), headers)) {
        feed.stop();
        return false;
      }
      continue;
    }
    if (state == HeaderFeed::State::Failed && feed.peer_at_fault()) {
      misbehaving(feed.peer(), feed.failure());
      return false;
    }
    return true;  // the caller tells an unanswering peer when it has no more to do
  }
}

// Fetches the leader's headers if its tip is unknown, and downloads blocks while more headers
// arrive. False makes follow_round raise the sync error; an unanswering peer or a stop is not
// reported that way.
bool PeerNetwork::follow_leader(const std::string& peer_url) {
  std::string claimed_tip;
  BigInt claimed_work;
  {
    std::lock_guard lock(peers_mutex_);
    Peer* peer = find_peer(peer_url);
    if (peer == nullptr) return true;
    claimed_tip = peer->tip;
    claimed_work = peer->work;
  }
  std::unique_ptr<HeaderFeed> feed;
  {
    std::lock_guard lock(chain_mutex_);
    // With the claimed tip already on the chain or in the tree, the headers are held and only
    // blocks are needed, so no feed is started.
    if (!chain_.height_of(claimed_tip) && tree_.count(claimed_tip) == 0) {
      feed = std::make_unique<HeaderFeed>(peer_url, identity_, locator());
    }
  }
  // Whether the headers taken deliver the work the peer claimed.
  const auto delivers_claim = [&] {
    std::lock_guard lock(chain_mutex_);
    if (chain_.height_of(claimed_tip)) return true;
    const auto it = tree_.find(claimed_tip);
    return it != tree_.end() && !it->second.invalid && it->second.work >= claimed_work;
  };
  if (feed) {
    // The first answer before any block, then the rest while blocks come.
    if (!drain_feed(*feed, true)) return false;
    // Done before the download, so the status shows the new network height while blocks are still
    // coming in.
    update_view();
    // All of them already: a false claim shows before any block is asked for.
    if (feed->done() && !delivers_claim()) {
      misbehaving(peer_url, "it claims work its headers do not deliver");
      return false;
    }
  }
  bool ok = true;
  // No feed means the headers were all here already, which counts as finished for the claim check
  // at the end.
  bool finished = feed == nullptr;
  while (ok && !stopping_) {
    ok = download_and_connect(feed.get());
    if (!ok || !feed) break;
    // Headers still on their way: the next answer, then blocks again.
    JsonArray headers;
    const auto state =
        feed->next(headers, std::chrono::milliseconds(static_cast<std::int64_t>(PEER_REQUEST_SECONDS * 1000) + 1000));
    if (state == HeaderFeed::State::Answer) {
      if (!take_headers(peer_url, headers) || !drain_feed(*feed, false)) return false;
      update_view();
      continue;
    }
    if (state == HeaderFeed::State::Failed) {
      if (feed->peer_at_fault()) {
        misbehaving(peer_url, feed->failure());
        return false;
      }
      // Not answering is no misbehavior: the peer is not ignored, and the blocks already connected
      // stay.
      log_.line("Peer " + peer_url + ": " + feed->failure());
    }
    // Only a real end allows the claim to be judged. After Pending or Failed, headers may still be
    // to come, and the peer would be blamed for work it had not yet had the chance to show.
    finished = state == HeaderFeed::State::Finished;
    break;
  }
  feed.reset();
  if (!ok || !finished || stopping_) return ok;
  // The peer must have delivered the chain it claimed.
  if (!delivers_claim()) {
    misbehaving(peer_url, "it claims work its headers do not deliver");
    return false;
  }
  return true;
}

// Looks on the active chain first and then in the tree. `height` is written only when the hash is
// found. Callers hold the chain mutex.
std::optional<HeaderInfo> PeerNetwork::info_of(const std::string& hash, std::int64_t& height) const {
  if (const auto h = chain_.height_of(hash)) {
    height = *h;
    return chain_.info_at(*h);
  }
  if (auto it = tree_.find(hash); it != tree_.end()) {
    height = it->second.height;
    return HeaderInfo{it->second.timestamp, it->second.difficulty};
  }
  return std::nullopt;
}

BigInt PeerNetwork::difficulty_after(const std::string& parent_hash, std::int64_t parent_height) const {
  // The branch's last blocks, walked back from the parent through the tree
  // and then read from the active chain.
  const std::int64_t first = std::max<std::int64_t>(1, parent_height - config_.chain.difficulty_window);
  // window[k] holds height parent_height - k while the walk stays in the tree.
  std::vector<HeaderInfo> window;
  // Points into the tree's own nodes to avoid copying hashes, which works because the tree does
  // not change during the walk.
  const std::string* at = &parent_hash;
  for (std::int64_t h = parent_height; h >= first; --h) {
    auto it = tree_.find(*at);
    if (it == tree_.end()) break;
    window.push_back({it->second.timestamp, it->second.difficulty});
    at = &it->second.prev;
  }
  return required_difficulty(config_.chain, parent_height, [&](std::int64_t i) {
    // With the parent at height 100 and the branch's headers 98 to 100 in the tree, the window
    // holds three entries. Height 99 gives k = 1 and comes from the window; height 95 gives k = 5
    // and is read from the active chain, which the branch shares below its fork.
    const auto k = static_cast<std::size_t>(parent_height - i);
    if (k < window.size()) return window[k];
    return chain_.info_at(i);
  });
}

// Each accepted header goes into the tree at once, so the next one in the list can build on it. A
// bad header ends the batch with the peer marked, but the ones before it stay.
bool PeerNetwork::take_headers(const std::string& peer_url, const JsonArray& headers) {
  std::lock_guard lock(chain_mutex_);
  const std::int64_t now = now_seconds();
  for (const Json& header : headers) {
    const Json* prev = header.is_object() ? header.find("prev_hash") : nullptr;
    const Json* hash = header.is_object() ? header.find("hash") : nullptr;
    if (hash != nullptr && hash->is_string() &&
        (chain_.height_of(hash->as_string()) || tree_.count(hash->as_string()) != 0)) {
      // Invalid headers are kept as markers for this test; without them the same bad branch could
      // be fetched again and again.
      if (auto it = tree_.find(hash->as_string()); it != tree_.end() && it->second.invalid) {
        misbehaving(peer_url, "it offers a header of a block known to be invalid");
        return false;
      }
      continue;  // known already
    }
    std::int64_t parent_height = 0;
    const auto parent = prev != nullptr && prev->is_string() ? info_of(prev->as_string(), parent_height) : std::nullopt;
    if (!parent) {
      misbehaving(peer_url, "its headers do not connect to a known block");
      return false;
    }
    // The parent was found, but a header on top of a marked one can never become part of the
    // chain.
    if (auto it = tree_.find(prev->as_string()); it != tree_.end() && it->second.invalid) {
      misbehaving(peer_url, "it offers headers on top of an invalid block");
      return false;
    }
    std::string checked;
    try {
      // The difficulty demanded is worked out from the header's own branch, not from the active
      // chain, whose blocks may differ above the fork.
      checked = check_header(header, parent_height, prev->as_string(), parent->timestamp,
                             difficulty_after(prev->as_string(), parent_height), now);
    } catch (const Rejection& e) {
      misbehaving(peer_url, std::string("it served an invalid header: ") + e.what());
      return false;
    }
    // Work is counted from the chain's start. A parent at 500 and a header worth 20 give 520,
    // which can be compared directly with chain_.work() on any branch.
    const BigInt parent_work = chain_.height_of(prev->as_string()) ? chain_.work_at(parent_height)
                                                                  : tree_.at(prev->as_string()).work;
    HeaderNode node;
    node.header = header;
    node.prev = prev->as_string();
    node.height = parent_height + 1;
    node.timestamp = header.at("timestamp").as_int64();
    node.difficulty = header.at("difficulty").as_bigint();
    node.work = parent_work + block_work(node.difficulty);
    // Order of arrival, by which best_leaf settles equal work.
    node.seq = next_seq_++;
    // A new best only when it has more work than the best so far.
    if (best_cache_) {
      const auto best = *best_cache_ ? tree_.find(**best_cache_) : tree_.end();
      if (best == tree_.end() || node.work > best->second.work) best_cache_ = std::optional<std::string>(checked);
    }
    tree_.emplace(std::move(checked), std::move(node));
  }
  return true;
}

std::optional<std::string> PeerNetwork::best_leaf() const {
  // The scan below covers the whole tree, so its result is kept until mark_invalid or
  // forget_settled_headers clears it.
  if (best_cache_) return *best_cache_;
  // The valid header with the most work, the first seen among equals.
  const std::string* best = nullptr;
  const HeaderNode* best_node = nullptr;
  for (const auto& [hash, node] : tree_) {
    if (node.invalid) continue;
    if (best_node == nullptr || node.work > best_node->work ||
        (node.work == best_node->work && node.seq < best_node->seq)) {
      best = &hash;
      best_node = &node;
    }
  }
  best_cache_ = best == nullptr ? std::nullopt : std::optional<std::string>(*best);
  return *best_cache_;
}

// Walks back from the leaf to the active chain and returns the hashes oldest first, without the
// fork block. If the branch leaves the chain after height 3 with blocks 4, 5 and 6, the result is
// those three and fork_height is 3. It is empty if the leaf is on the chain already, or if the
// walk leaves the tree elsewhere, when fork_height is -1.
std::vector<std::string> PeerNetwork::branch_to(const std::string& leaf, std::int64_t& fork_height) const {
  std::vector<std::string> path;
  std::string at = leaf;
  while (true) {
    if (const auto h = chain_.height_of(at)) {
      fork_height = *h;
      break;
    }
    const auto it = tree_.find(at);
    if (it == tree_.end()) {
      fork_height = -1;
      return {};
    }
    path.push_back(at);
    at = it->second.prev;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// The body must still be in downloaded_, or at() throws. The source is copied first, because the
// clean-up at the end erases the entry it was read from.
void PeerNetwork::refused_block(const std::string& hash, const std::string& reason) {
  const std::string source = served_by_.count(hash) != 0 ? served_by_[hash] : std::string("a peer");
  const Json block = std::move(downloaded_.at(hash));
  downloaded_.erase(hash);
  if (!body_matches_header(block)) {
    // Altered on its way: the block itself may be sound, so only the copy
    // and the peer that sent it are dropped.
    misbehaving(source, "it served a block whose transactions do not match its header");
  } else {
    log_.line("Block " + std::to_string(tree_.at(hash).height) + " " + hash + " is invalid: " + reason);
    mark_invalid(hash);
    misbehaving(source, "it served an invalid block: " + reason);
  }
  // The other bodies this peer sent are dropped as well and will be asked for again.
  forget_blocks_from(source);
}

void PeerNetwork::forget_blocks_from(const std::string& peer_url) {
  for (auto it = served_by_.begin(); it != served_by_.end();) {
    if (it->second == peer_url) {
      // Erased before the served_by_ entry, whose key it needs. Blocks already connected are no
      // longer in this map and are not touched.
      downloaded_.erase(it->first);
      it = served_by_.erase(it);
    } else {
      ++it;
    }
  }
}

void PeerNetwork::mark_invalid(const std::string& hash) {
  // The block and every header built on it.
  best_cache_.reset();
  std::unordered_set<std::string> bad{hash};
  if (auto it = tree_.find(hash); it != tree_.end()) it->second.invalid = true;
  // The map may visit a child before its parent, so the passes repeat until one marks nothing new.
  bool grew = true;
  while (grew) {
    grew = false;
    for (auto& [h, node] : tree_) {
      if (!node.invalid && bad.count(node.prev) != 0) {
        node.invalid = true;
        bad.insert(h);
        grew = true;
      }
    }
  }
  // Only the bodies go; the headers stay in the tree as markers.
  for (const std::string& h : bad) downloaded_.erase(h);
}

void PeerNetwork::forget_settled_headers() {
  std::lock_guard lock(chain_mutex_);
  // Headers now on the active chain, and branches that end with no more work
  // than the chain has (kept only as invalid markers), are let go.
  const BigInt& own = chain_.work();
  std::unordered_set<std::string> needed;
  // A header with more work than the chain keeps all its ancestors in the tree, even those with
  // less, because branch_to needs the unbroken path. With 100 here and a branch at 90, 98 and 106,
  // the last one keeps all three. A walk stops at an ancestor already marked, so shared parts are
  // walked once.
  for (const auto& [hash, node] : tree_) {
    if (node.invalid || node.work <= own) continue;
    std::string at = hash;
    while (needed.count(at) == 0) {
      auto it = tree_.find(at);
      if (it == tree_.end()) break;
      needed.insert(at);
      at = it->second.prev;
    }
  }
  std::size_t invalid_kept = 0;
  best_cache_.reset();
  for (auto it = tree_.begin(); it != tree_.end();) {
    // The counter moves only for invalid headers, so at most 1,000 markers are kept for that
    // reason.
    const bool keep_invalid = it->second.invalid && ++invalid_kept <= 1000;
    if (needed.count(it->first) != 0 || keep_invalid) {
      ++it;
    } else {
      // The body and its source go first, as both are looked up by the key of the entry erased
      // last.
      downloaded_.erase(it->first);
      served_by_.erase(it->first);
      it = tree_.erase(it);
    }
  }
}

// Each pass takes the best branch, connects the bodies held, shares out the next window among the
// peers and connects blocks as they arrive. False means a block or a peer was refused; running out
// of peers or of work gives true, and a later round carries on.
bool PeerNetwork::download_and_connect(HeaderFeed* feed) {
  struct Batch {
    std::vector<std::string> hashes;
    std::string peer;
    int tries = 0;
  };
  struct Result {
    std::size_t batch = 0;
    std::string peer;
    std::optional<Json> answer;
    std::string failure;
  };
  // The requests write into these by reference. `requests` is declared after them and so destroyed
  // first, and futures from std::async wait for their threads, which also holds when an exception
  // leaves this function.
  std::mutex results_mutex;
  std::condition_variable results_ready;
  std::deque<Result> results;
  std::vector<std::future<void>> requests;
  std::map<std::string, int> in_flight;
  // Lasts for this call only, so a slow peer gets another chance in the next round.
  std::set<std::string> given_up;

  while (!stopping_) {
    std::vector<std::string> path;
    std::int64_t fork_height = -1;
    {
      std::lock_guard lock(chain_mutex_);
      const auto leaf = best_leaf();
      if (!leaf || tree_.at(*leaf).work <= chain_.work()) break;
      path = branch_to(*leaf, fork_height);
    }
    if (path.empty()) break;
    // Bodies left from an earlier pass are used before any new ones are asked for. This may move
    // the chain, so the best header and the path are read again below.
    if (!connect_ready(path, fork_height)) return false;
    {
      std::lock_guard lock(chain_mutex_);
      if (const auto leaf = best_leaf(); !leaf || tree_.at(*leaf).work <= chain_.work()) break;
      path = branch_to(*best_leaf(), fork_height);
    }
    // The next blocks of the branch not held yet, within the window.
    std::vector<Batch> batches;
    {
      std::vector<std::string> missing;
      // Counts from the start of the path, held or not, so the bodies stored ahead of the chain
      // stay bounded. With 10 blocks to a request, 25 to fetch would make batches of 10, 10 and 5.
      for (std::size_t i = 0; i < path.size() && i < DOWNLOAD_WINDOW_BLOCKS; ++i) {
        if (downloaded_.count(path[i]) == 0) missing.push_back(path[i]);
      }
      for (std::size_t i = 0; i < missing.size(); i += BLOCKS_PER_REQUEST) {
        Batch batch;
        batch.hashes.assign(missing.begin() + static_cast<std::ptrdiff_t>(i),
                            missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), i + BLOCKS_PER_REQUEST)));
        batches.push_back(std::move(batch));
      }
    }
    if (batches.empty()) return true;  // nothing to fetch and nothing ready: the next round retries
    // Peers that can serve the branch: those whose tip is on it or past it.
    std::vector<std::string> sources;
    {
      std::lock_guard chain_lock(chain_mutex_);
      std::lock_guard lock(peers_mutex_);
      // The views point into `path`, which must not change while this set is in use.
      const std::unordered_set<std::string_view> on_path(path.begin(), path.end());
      for (auto& peer : peers_) {
        if (!peer->answering || ignored(*peer) || given_up.count(peer->url) != 0) continue;
        // Back from its tip through the headers held, to the branch or off it.
        const std::string* at = &peer->tip;
        bool serves = false;
        while (true) {
          if (on_path.count(*at) != 0) {
            serves = true;
            break;
          }
          auto it = tree_.find(*at);
          if (it == tree_.end()) break;
          at = &it->second.prev;
        }
        // A peer whose tip is not among the headers held is left out, even if it may have the
        // blocks.
        if (serves) sources.push_back(peer->url);
      }
    }
    if (sources.empty()) return true;
    // Hand out batches, a few per peer, and take answers as they come.
    std::size_t done = 0;
    std::size_t running = 0;
    // The counters go up before the request starts. Index, url and body are handed over by value,
    // since the caller's variables may be gone before the request ends.
    const auto dispatch = [&](std::size_t index, const std::string& url) {
      batches[index].peer = url;
      batches[index].tries += 1;
      ++in_flight[url];
      ++running;
      Json list = Json::array();
      for (const std::string& h : batches[index].hashes) list.push_back(Json(h));
      Json body = Json::object({{"chain", Json(identity_)}, {"hashes", std::move(list)}});
      requests.push_back(std::async(std::launch::async, [&, index, url, body = std::move(body)] {
        Result result;
        result.batch = index;
        result.peer = url;
        try {
          result.answer = p2p_request(url, "/p2p/blocks", "POST", body, PEER_REQUEST_SECONDS);
        } catch (const Error& e) {
          // The answer stays empty, and that is how the loop below tells a failed request.
          result.failure = e.what();
        }
        {
          std::lock_guard lock(results_mutex);
          results.push_back(std::move(result));
        }
        results_ready.notify_one();
      }));
    };
    std::deque<std::size_t> waiting;
    for (std::size_t i = 0; i < batches.size(); ++i) waiting.push_back(i);
    bool branch_failed = false;
    while (done < batches.size() && !stopping_ && !branch_failed) {
      // Give waiting batches to the least busy usable peers.
      while (!waiting.empty()) {
        std::string chosen;
        // Starting at the limit rules out peers that are already full. Of loads 2, 0 and 1 the
        // second peer is taken, and a tie goes to the first listed.
        int load = REQUESTS_PER_PEER;
        for (const std::string& url : sources) {
          if (given_up.count(url) != 0) continue;
          if (in_flight[url] < load) {
            chosen = url;
            load = in_flight[url];
          }
        }
        // Every usable peer is full or none is left; the test of `running` below tells the two
        // apart.
        if (chosen.empty()) break;
        dispatch(waiting.front(), chosen);
        waiting.pop_front();
      }
      if (running == 0) break;  // no peer left to ask
      Result result;
      {
        std::unique_lock lock(results_mutex);
        results_ready.wait(lock, [&] { return !results.empty(); });
        result = std::move(results.front());
        results.pop_front();
      }
      --running;
      --in_flight[result.peer];
      Batch& batch = batches[result.batch];
      std::size_t got = 0;
      std::string fault;
      if (!result.answer) {
        // Timed out or gone: its batches go to the other peers.
        log_.line("Peer " + result.peer + " did not deliver blocks: " + result.failure);
        // Passed over for the rest of this call but not ignored, because being slow is no
        // misbehavior.
        given_up.insert(result.peer);
      } else {
        Json* blocks = result.answer->is_object() ? result.answer->find("blocks") : nullptr;
        if (blocks == nullptr || !blocks->is_array() || blocks->size() > batch.hashes.size()) {
          fault = "its blocks answer is not a list of the blocks asked for";
        } else {
          for (Json& block : blocks->as_array()) {
            // Its header must be the one checked: then its hash is the one
            // asked for without hashing it again.
            const auto known = tree_.find(batch.hashes[got]);
            // Blocks must come in the order asked, from the first on, so the block at position
            // `got` is held against the hash at that position. One left out in the middle
            // therefore counts as a fault.
            if (known == tree_.end() || !same_header(block, known->second.header)) {
              fault = "it served a block that does not match the hash asked for";
              break;
            }
            const std::string& hash = batch.hashes[got];
            block.set("hash", Json(hash));
            downloaded_[hash] = std::move(block);
            served_by_[hash] = result.peer;
            ++got;
          }
          // An empty answer is no fault: the peer may have left the branch since its greeting.
          if (got == 0 && fault.empty()) given_up.insert(result.peer);  // has none of them
        }
      }
      if (!fault.empty()) {
        misbehaving(result.peer, fault);
        // This also drops good blocks from the same answer. They leave the batch below, but the
        // next pass finds them absent from downloaded_ and asks for them again.
        forget_blocks_from(result.peer);
        given_up.insert(result.peer);
      }
      // Of 10 asked and 4 received, the other 6 stay in the batch and go back to the queue. A
      // batch still incomplete after its sixth try ends the download for this round.
      if (got == batch.hashes.size()) {
        ++done;
      } else {
        // The rest goes to another peer.
        batch.hashes.erase(batch.hashes.begin(), batch.hashes.begin() + static_cast<std::ptrdiff_t>(got));
        if (batch.tries >= 6) {
          branch_failed = true;
        } else {
          waiting.push_back(result.batch);
        }
      }
      // Takes headers that have arrived meanwhile, so the feed does not stall on a full queue.
      // They lengthen the branch only from the next pass on, as `path` is fixed here.
      if (feed != nullptr && !drain_feed(*feed, false)) {
        for (auto& r : requests) r.wait();
        return false;
      }
      // Connecting after every answer frees the bodies early and lets the height rise during a
      // long download.
      if (!connect_ready(path, fork_height)) {
        branch_failed = true;
        // Requests still out finish into `results`, drained below.
        for (auto& r : requests) r.wait();
        return false;
      }
    }
    // The loop may have ended with requests still out. Their late answers are thrown away and the
    // counts start again from nothing; blocks lost this way are fetched again if still needed.
    for (auto& r : requests) r.wait();
    requests.clear();
    results.clear();
    in_flight.clear();
    if (!connect_ready(path, fork_height)) return false;
    // Blocks that no peer delivered are asked for again next round.
    if (branch_failed || done < batches.size()) return true;
  }
  return true;
}

bool PeerNetwork::connect_ready(const std::vector<std::string>& path, std::int64_t /*fork_height*/) {
  // A run at a time, so the wallet's calls get the chain in between.
  bool more = true;
  while (more && !stopping_) {
    if (!connect_run(path, more)) return false;
  }
  return true;
}

// Connects one run of held blocks, switching branch first if the chain stands elsewhere. It sets
// `more` when held blocks remain beyond the run, and returns false when a block was refused.
bool PeerNetwork::connect_run(const std::vector<std::string>& path, bool& more) {
  // Limits how long the chain mutex is held at a stretch.
  constexpr std::size_t RUN = 256;
  more = false;
  std::vector<Json> connected;
  std::string origin;
  {
    std::lock_guard lock(chain_mutex_);
    if (path.empty()) return true;
    const auto fork = chain_.height_of(tree_.at(path.front()).prev);
    if (!fork) return true;  // the fork left the active chain: the caller looks again
    // Where the active chain stands on the branch.
    const std::string tip = chain_.tip().at("hash").as_string();
    std::size_t start = 0;
    bool switch_needed = false;
    // With the fork at 100 and the tip at 103, the index is 2. If path[2] is the tip, the first
    // three blocks are connected already and work goes on at 3; otherwise the chain follows
    // another branch above the fork. A tip at the fork itself needs no switch.
    if (chain_.height() > *fork) {
      const auto index = static_cast<std::size_t>(chain_.height() - *fork - 1);
      if (index < path.size() && path[index] == tip) {
        start = index + 1;
      } else {
        switch_needed = true;
      }
    }
    std::size_t ready = start;
    while (ready < path.size() && downloaded_.count(path[ready]) != 0) ++ready;
    if (ready == start) return true;
    if (switch_needed) {
      // Only once the blocks held give more work than the active chain.
      std::size_t upto = start;
      while (upto < ready && tree_.at(path[upto]).work <= chain_.work()) ++upto;
      // Work totals rise along the path, so `upto` is the first block that beats the chain. With
      // 1,000 here and totals of 980, 995 and 1,010 it is 2, and those three blocks are switched
      // in together; until the third is held, the chain stays as it is.
      if (upto == ready) return true;
      if (!switch_branch(path, *fork, upto)) return false;
      start = upto + 1;
      origin = served_by_.count(path[upto]) != 0 ? served_by_[path[upto]] : std::string();
      // The new tip stands for the whole switch, because only the last block is passed on.
      connected.push_back(chain_.tip());
    }
    // Then plain extension of the tip, written in runs with one sync each.
    std::vector<Json> run;
    // Here memory goes ahead of the file, the reverse of take_block, so that a whole run costs one
    // write. A failed write must therefore disconnect exactly as many blocks as the run holds.
    const auto write_run = [&] {
      try {
        store_.append_many(run);
      } catch (const Error& e) {
        // The file keeps its last complete record; memory follows it.
        for (std::size_t i = 0; i < run.size(); ++i) chain_.disconnect_tip();
        chain_.restore_mempool({});
        log_.line(std::string("Could not store blocks: ") + e.what());
        throw;
      }
      for (Json& b : run) connected.push_back(std::move(b));
      run.clear();
    };
    const std::int64_t now = now_seconds();
    bool failed = false;
    const std::size_t end = std::min(ready, start + RUN);
    more = end < ready;
    for (std::size_t i = start; i < end; ++i) {
      Json stored;
      try {
        // Each block is checked on top of the one before it, so it has to be connected before the
        // next is validated.
        stored = chain_.validate_block(downloaded_.at(path[i]), now);
      } catch (const Rejection& e) {
        // The blocks before this one stay connected and are still written below.
        refused_block(path[i], e.what());
        failed = true;
        break;
      }
      // The mempool is dealt with once, by restore_mempool after the run, instead of for every
      // block.
      chain_.connect_block_keeping_pool(stored);
      if (auto source = served_by_.find(path[i]); source != served_by_.end()) {
        // Ends up as the source of the last block connected, the one peer that need not be sent
        // it.
        origin = std::move(source->second);
        served_by_.erase(source);
      } else {
        origin.clear();
      }
      run.push_back(std::move(stored));
      downloaded_.erase(path[i]);
    }
    // Comes before the relaying, so no block is passed on that could not be stored.
    write_run();
    chain_.restore_mempool({});
    if (!connected.empty()) {
      log_.line("Connected " + std::to_string(connected.size()) + " block(s) from peers; height " +
                std::to_string(chain_.height()));
    }
    if (failed) {
      if (!connected.empty()) relay_block(connected.back(), origin);
      return false;
    }
  }
  // Only the newest block of the run is sent. A peer further behind cannot attach it, answers 202
  // and has its own following thread fetch the rest.
  if (!connected.empty()) relay_block(connected.back(), origin);
  return true;
}

// `upto` is inclusive. A storage failure is thrown on and ends the round; a refused block gives
// false and the node keeps its present chain.
bool PeerNetwork::switch_branch(const std::vector<std::string>& path, std::int64_t fork_height, std::size_t upto) {
  // Called with the chain mutex held.
  std::vector<const Json*> branch;
  // These pointers reach into downloaded_, so nothing may be erased from it until the switch is
  // over.
  for (std::size_t i = 0; i <= upto; ++i) branch.push_back(&downloaded_.at(path[i]));
  BranchSwitch outcome;
  try {
    outcome = switch_to_branch(chain_, store_, fork_height, branch, now_seconds());
  } catch (const Error& e) {
    log_.line(std::string("Could not store the switch of branch: ") + e.what());
    throw;
  }
  if (outcome.refused) {
    log_.line("Staying on the current chain: a block of the branch with more work was refused");
    // The index counts within `branch`, which was filled from the start of `path`, so it fits
    // both.
    refused_block(path[*outcome.refused], outcome.reason);
    return false;
  }
  // Only the bodies are dropped; the served_by_ entries stay, because connect_run reads the new
  // tip's source after this returns.
  for (std::size_t i = 0; i <= upto; ++i) downloaded_.erase(path[i]);
  log_.line("Switched to a branch with more work: left " + std::to_string(outcome.left) + " block(s) after height " +
            std::to_string(fork_height) + ", now at height " + std::to_string(chain_.height()) + " " +
            chain_.tip().at("hash").as_string());
  return true;
}

}  // namespace lumora::node
