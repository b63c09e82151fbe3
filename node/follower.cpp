#include "node/follower.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <set>
#include <tuple>
#include <unordered_set>

#include "lumora/genesis.h"
#include "lumora/network.h"
#include "lumora/number_text.h"
#include "node/inbound.h"
#include "node/peer_port.h"
#include "node/request_threads.h"

namespace lumora::node {

namespace {

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

// A query value with everything but the unreserved characters escaped.
std::string query_value(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Addresses asked of a followed peer again after this many greetings.
constexpr int ADDRESS_ROUNDS = 30;

}  // namespace

Follower::Follower(const NodeConfig& config, ChainState& chain, Logger& log, PeerBook& book, std::string nonce,
                   std::function<void(const std::string&, bool)> peer_link, std::function<std::vector<std::string>()> inbound_addresses)
    : config_(config),
      chain_(chain),
      log_(log),
      book_(book),
      identity_(chain_identity(config.chain)),
      nonce_(std::move(nonce)),
      own_address_(own_address(config)),
      peer_link_(std::move(peer_link)),
      inbound_addresses_(std::move(inbound_addresses)) {
  MutexLock lock(mutex_);
  // The book's slots, and one more for a peer that showed more work.
  const auto slots = static_cast<std::size_t>(std::clamp(config.peer.max_outbound, 1, MAX_OUTBOUND)) + 1;
  for (std::size_t i = 0; i < slots; ++i) {
    auto peer = std::make_unique<Peer>();
    peer->index = i;
    peer->guest = i + 1 == slots;
    peer->bit = std::uint64_t{1} << i;
    peers_.push_back(std::move(peer));
    states_.emplace_back();
  }
}

Follower::~Follower() { stop(); }

void Follower::start() {
  // The slots are filled before anything else runs, so what this node
  // relays from its first moment has somewhere to go.
  for (auto& peer : peers_) {
    if (!peer->guest) take_peer(*peer);
  }
  for (auto& peer : peers_) {
    Peer* p = peer.get();
    p->thread = std::thread([this, p] { peer_loop(*p); });
  }
  downloader_ = std::thread([this] { download_loop(); });
}

void Follower::request_stop() {
  stopping_ = true;
  wake();
  {
    MutexLock lock(inbox_.mutex);
  }
  inbox_.ready.notify_all();
}

void Follower::stop() {
  request_stop();
  for (auto& peer : peers_) {
    if (peer->thread.joinable()) peer->thread.join();
  }
  if (downloader_.joinable()) downloader_.join();
}

void Follower::wake() {
  {
    MutexLock lock(mutex_);
    ++wakes_;
  }
  woken_.notify_all();
}

void Follower::rest(std::chrono::milliseconds span) {
  MutexLock lock(mutex_);
  const std::uint64_t seen = wakes_;
  const auto until = Clock::now() + span;
  while (!stopping_ && wakes_ == seen && Clock::now() < until) lock.wait_until(woken_, until);
}

PeerCallLimits Follower::call_limits() const {
  // The idle time-out stays the peer client's own; the whole deadline is
  // what bounds a call.
  PeerCallLimits limits;
  limits.whole_seconds = config_.peer.call_seconds;
  limits.min_bytes_per_second = config_.peer.min_bytes_per_second;
  return limits;
}

bool Follower::ignored(const Peer& peer) const { return Clock::now() < state(peer).ignored_until; }

std::uint64_t Follower::live_peers() const {
  std::uint64_t live = 0;
  for (const auto& peer : peers_) {
    if (!peer->url.empty() && !ignored(*peer)) live |= peer->bit;
  }
  return live;
}

Follower::Peer* Follower::find(const std::string& url) {
  if (url.empty()) return nullptr;
  for (auto& peer : peers_) {
    if (peer->url == url) return peer.get();
  }
  return nullptr;
}

bool Follower::follows(const std::string& url) const {
  MutexLock lock(mutex_);
  for (const auto& peer : peers_) {
    if (!url.empty() && peer->url == url) return true;
  }
  return false;
}

// ---- Slots -------------------------------------------------------------------------

void Follower::suggest(const std::string& url) {
  {
    MutexLock lock(mutex_);
    if (find(url) != nullptr || suggested_ == url) return;
    suggested_ = url;
  }
  wake();
}

bool Follower::take_peer(Peer& peer) {
  if (peer.guest) {
    std::string url;
    {
      MutexLock lock(mutex_);
      if (suggested_.empty() || find(suggested_) != nullptr) {
        suggested_.clear();
        return false;
      }
      url.swap(suggested_);
    }
    if (book_.ban_of(url)) return false;
    release(peer, false);
    {
      MutexLock lock(mutex_);
      PeerState fresh;
      fresh.generation = state(peer).generation + 1;
      fresh.source = "inbound";
      state(peer) = std::move(fresh);
      peer.url = url;
    }
    log_.line("Following peer " + url + " (it follows this node and showed more work)");
    if (peer_link_) peer_link_(url, true);
    return true;
  }
  std::set<std::string> in_use;
  std::set<std::string> sources;
  {
    MutexLock lock(mutex_);
    for (const auto& other : peers_) {
      if (other->url.empty()) continue;
      in_use.insert(other->url);
      // The slot's own peer is being replaced: its source does not count.
      if (other.get() != &peer) sources.insert(state(*other).source);
    }
  }
  const std::optional<BookEntry> chosen = book_.choose(in_use, sources);
  if (!chosen) return false;
  // A peer that stopped answering gives way only to another address.
  release(peer, true);
  {
    MutexLock lock(mutex_);
    // Another slot may have taken it meanwhile.
    for (const auto& other : peers_) {
      if (other->url == chosen->address) return false;
    }
    PeerState fresh;
    fresh.generation = state(peer).generation + 1;
    fresh.source = chosen->source;
    state(peer) = std::move(fresh);
    peer.url = chosen->address;
  }
  log_.line("Following peer " + chosen->address + " (from " + chosen->source + ")");
  // Relayed to from now on; offered the pool again once it answers.
  if (peer_link_) peer_link_(chosen->address, true);
  return true;
}

void Follower::release(Peer& peer, bool failed) {
  std::string url;
  {
    MutexLock lock(mutex_);
    url = peer.url;
    if (url.empty()) return;
    PeerState fresh;
    fresh.generation = state(peer).generation + 1;
    state(peer) = std::move(fresh);
    peer.url.clear();
  }
  if (failed) book_.failed(url);
  chain_.forget_peer(peer.bit);
  if (peer_link_) peer_link_(url, false);
  wake();
}

void Follower::traffic(const Peer& peer, std::size_t sent, std::size_t taken) {
  MutexLock lock(mutex_);
  PeerState& st = states_[peer.index];
  st.bytes_out += sent;
  st.bytes_in += taken;
}

void Follower::count_bytes(const std::string& url, std::size_t sent, std::size_t taken) {
  MutexLock lock(mutex_);
  if (Peer* peer = find(url)) {
    state(*peer).bytes_out += sent;
    state(*peer).bytes_in += taken;
  }
}

void Follower::ask_addresses(Peer& peer) {
  {
    MutexLock lock(mutex_);
    if (Clock::now() < state(peer).next_addresses) return;
    state(peer).next_addresses = Clock::now() + millis(config_.peer.poll_seconds * ADDRESS_ROUNDS);
  }
  std::size_t taken = 0;
  PeerCallLimits limits = call_limits();
  limits.body_bytes = &taken;
  Json answer;
  try {
    answer = p2p_request(peer.url, "/p2p/addresses", "GET", std::nullopt, limits);
  } catch (const Error&) {
    traffic(peer, 0, taken);
    return;  // an older node, or a passing failure: asked again later
  }
  traffic(peer, 0, taken);
  const Json* list = answer.is_object() ? answer.find("addresses") : nullptr;
  if (list == nullptr || !list->is_array()) return;
  std::size_t added = 0;
  for (std::size_t i = 0; i < list->size() && i < MAX_ADDRESSES_PER_ANSWER; ++i) {
    const Json& item = list->as_array()[i];
    if (!item.is_string() || item.as_string() == own_address_) continue;
    if (book_.add(item.as_string(), peer.url)) ++added;
  }
  if (added > 0) log_.line("Peer " + peer.url + " told of " + std::to_string(added) + " new address(es)");
}

// ---- Blame ---------------------------------------------------------------------

void Follower::blame(const std::string& url, const std::string& reason) {
  std::uint64_t live = 0;
  {
    MutexLock lock(mutex_);
    if (find(url) == nullptr) {
      log_.line("A peer that pushed to this node, " + (url.empty() ? std::string("unnamed") : url) + ", " + reason);
      return;
    }
  }
  // Banned in the book first: once its slot sees it ignored it lets the
  // address go, and no slot may take it from the book again meanwhile.
  book_.ban(url, reason, unix_now() + static_cast<std::int64_t>(std::ceil(config_.peer.ignore_seconds)));
  {
    MutexLock lock(mutex_);
    Peer* peer = find(url);
    if (peer == nullptr) return;  // let go meanwhile; the ban holds
    PeerState& st = state(*peer);
    st.ignored_until = Clock::now() + millis(config_.peer.ignore_seconds);
    st.ignored_until_unix = unix_now() + static_cast<std::int64_t>(std::ceil(config_.peer.ignore_seconds));
    st.ignore_reason = reason;
    st.answering = false;
    st.header_strikes = 0;
    st.block_strikes = 0;
    live = live_peers();
  }
  log_.line("Ignoring peer " + url + " for " + shortest_decimal(config_.peer.ignore_seconds) + " s: " + reason);
  // Headers only that peer showed were never more than its word; a chain
  // only it could serve cannot be downloaded.
  if (const std::size_t dropped = chain_.drop_unbacked(live); dropped > 0) {
    log_.line("Let go of " + std::to_string(dropped) + " header(s) no other peer showed");
    set_error();
  }
  wake();
}

void Follower::set_error() {
  MutexLock lock(mutex_);
  sync_error_ = true;
  ++failures_;
}

void Follower::chain_failed(const std::string& reason) {
  set_error();
  log_.line("The best chain offered cannot be followed: " + reason);
}

void Follower::strike(Peer& peer, bool headers, const std::string& reason) {
  bool out = false;
  std::string url;
  {
    MutexLock lock(mutex_);
    url = peer.url;
    PeerState& st = state(peer);
    int& strikes = headers ? st.header_strikes : st.block_strikes;
    strikes += 1;
    out = strikes >= config_.peer.strikes;
    st.rest_until = Clock::now() + millis(config_.peer.poll_seconds);
  }
  if (headers) {
    log_.line("Peer " + url + ": " + reason);
  } else {
    log_.line("Peer " + url + " did not deliver blocks: " + reason);
  }
  if (out) {
    blame(url, headers ? "it does not answer its headers requests (" + reason + ")"
                            : "it withholds blocks it showed (" + reason + ")");
  }
}

void Follower::settle_error() {
  const BigInt own = chain_.read([](const Chain& chain) { return chain.work(); });
  MutexLock lock(mutex_);
  if (!sync_error_ || (best_.outweighs && best_.work > own)) return;
  for (const auto& peer : peers_) {
    const PeerState& st = state(*peer);
    if (st.answering && !ignored(*peer) && st.claimed_work <= own) {
      sync_error_ = false;
      return;
    }
  }
}

// ---- Status ------------------------------------------------------------------------

void Follower::describe(Json& status, std::int64_t own_height, const BigInt& own_work) const {
  std::set<std::string> connected;
  if (inbound_addresses_) {
    for (std::string& address : inbound_addresses_()) connected.insert(std::move(address));
  }
  MutexLock lock(mutex_);
  std::int64_t answering = 0;
  for (const auto& peer : peers_) {
    if (!peer->url.empty() && state(*peer).answering && !ignored(*peer)) {
      ++answering;
      connected.insert(peer->url);
    }
  }
  // Only a checked header chain counts: a claim is not a fact.
  const bool behind = best_.outweighs && best_.work > own_work;
  const std::int64_t network = behind ? std::max(best_.height, own_height) : own_height;
  status.set("network_height", Json(network));
  status.set("sync_lag", Json(network - own_height));
  // Nodes that follow this one count as peers too; whether it is level
  // with the network is still judged by the peers it follows.
  status.set("peer_count", Json(static_cast<std::int64_t>(connected.size())));
  std::string word;
  if (config_.seed_mode) {
    word = "SEED";
  } else if (sync_error_) {
    word = "SYNC ERROR";
  } else if (answering == 0) {
    word = "NO PEERS";
  } else if (behind) {
    word = "SYNCING";
  } else {
    word = "SYNCED";
  }
  status.set("sync_status", Json(word));
  // A seed is the seed: it names no peer as its own (the window then says
  // "Seed: this node"). Otherwise the peer followed: one that showed the best
  // checked chain, or, level with it, the answering peer whose claim checked
  // out with the most work.
  Json primary;
  if (!config_.seed_mode) {
    const Peer* chosen = nullptr;
    if (behind) {
      for (const auto& peer : peers_) {
        if (!peer->url.empty() && (best_.shown_by & peer->bit) != 0 && !ignored(*peer)) {
          chosen = peer.get();
          break;
        }
      }
    }
    if (chosen == nullptr) {
      const BigInt* most = nullptr;
      for (const auto& peer : peers_) {
        const PeerState& st = state(*peer);
        if (peer->url.empty() || !st.answering || !st.verified || ignored(*peer)) continue;
        if (most == nullptr || st.claimed_work > *most) {
          chosen = peer.get();
          most = &st.claimed_work;
        }
      }
    }
    if (chosen != nullptr) primary = Json(chosen->url);
  }
  status.set("primary_peer", primary);
}

Json Follower::peers_json(std::int64_t /*own_height*/, const BigInt& own_work) const {
  MutexLock lock(mutex_);
  const bool behind = best_.outweighs && best_.work > own_work;
  Json list = Json::array();
  for (const auto& peer : peers_) {
    if (peer->url.empty()) continue;
    const PeerState& st = state(*peer);
    std::string word = "connecting";
    if (st.answering && behind && (best_.shown_by & peer->bit) != 0) {
      word = "syncing";
    } else if (st.answering) {
      word = "following";
    } else if (st.greet_failures > 0) {
      word = "not answering";
    }
    Json item = Json::object({{"address", Json(peer->url)}, {"direction", Json("outbound")}});
    item.set("height", st.last_answer > 0 ? Json(st.claimed_height) : Json());
    item.set("tip", st.last_answer > 0 ? Json(st.claimed_tip) : Json());
    item.set("last_answer", st.last_answer > 0 ? Json(st.last_answer) : Json());
    item.set("round_trip_ms", st.round_trip_ms >= 0 ? Json(std::round(st.round_trip_ms * 10.0) / 10.0) : Json());
    item.set("bytes_in", Json(static_cast<std::int64_t>(st.bytes_in)));
    item.set("bytes_out", Json(static_cast<std::int64_t>(st.bytes_out)));
    item.set("state", Json(word));
    item.set("source", Json(st.source));
    list.push_back(std::move(item));
  }
  return list;
}

bool Follower::synced(std::int64_t own_height, const BigInt& own_work) const {
  if (config_.seed_mode) return true;
  Json status = Json::object();
  describe(status, own_height, own_work);
  return status.at("sync_status").as_string() == "SYNCED";
}

void Follower::note_plan(const DownloadPlan& plan) {
  MutexLock lock(mutex_);
  best_.known = true;
  best_.outweighs = plan.outweighs;
  best_.height = plan.leaf_height;
  best_.work = plan.leaf_work;
  best_.shown_by = plan.leaf_shown_by;
}

// ---- Greetings and headers -----------------------------------------------------------

bool Follower::greet(Peer& peer) {
  Json hello;
  // The greeting tells who greets: this node's address and run name, and
  // its tip, so the peer can greet back and count it as a peer.
  std::string path = "/p2p/hello";
  if (!own_address_.empty()) {
    const auto [height, tip, work] = chain_.read(
        [](const Chain& chain) { return std::make_tuple(chain.height(), chain.tip_hash(), chain.work()); });
    path += "?from=" + query_value(own_address_) + "&node=" + nonce_ + "&height=" + std::to_string(height) +
            "&tip=" + query_value(tip) + "&work=" + work.str();
  }
  std::size_t taken = 0;
  PeerCallLimits limits = call_limits();
  limits.body_bytes = &taken;
  const auto started = Clock::now();
  try {
    hello = p2p_request(peer.url, path, "GET", std::nullopt, limits);
  } catch (const Error& e) {
    traffic(peer, path.size(), taken);
    MutexLock lock(mutex_);
    PeerState& st = state(peer);
    if (st.answering) {
      log_.line("Peer " + peer.url + " stopped answering: " + e.what());
      st.failing_since = Clock::now();
    }
    st.answering = false;
    st.greet_failures += 1;
    return false;
  }
  traffic(peer, path.size(), taken);
  const double round_trip = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (hello.is_object()) {
    if (const Json* node = hello.find("node"); node != nullptr && *node == Json(nonce_)) {
      // This node itself, under another address: never followed.
      log_.line("Peer " + peer.url + " is this node itself; dropped it from the peer book");
      book_.forget(peer.url);
      release(peer, false);
      return false;
    }
  }
  const auto refuse_peer = [&](const std::string& reason) {
    blame(peer.url, reason);
    return false;
  };
  if (!hello.is_object()) return refuse_peer("its greeting is not a JSON object");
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
  {
    MutexLock lock(mutex_);
    // Ignored while its greeting was on the way: what it says now counts
    // for nothing.
    if (ignored(peer)) return false;
  }
  // The book hears of it first: whoever sees the peer following may already
  // ask which addresses were reached.
  book_.reached(peer.url);
  bool back = false;
  {
    MutexLock lock(mutex_);
    PeerState& st = state(peer);
    if (!st.answering) {
      log_.line("Peer " + peer.url + " answers at height " + height->as_bigint().str());
      back = true;
    }
    st.answering = true;
    st.greet_failures = 0;
    st.last_answer = unix_now();
    st.round_trip_ms = round_trip;
    st.claimed_height = height->as_bigint() > INT64_MAX ? INT64_MAX : height->as_int64();
    if (st.claimed_tip != hash->as_string() || st.claimed_work != work->as_bigint()) st.verified = false;
    st.claimed_tip = hash->as_string();
    st.claimed_work = work->as_bigint();
  }
  if (back && peer_link_) peer_link_(peer.url, true);
  return true;
}

void Follower::fetch_headers(Peer& peer) {
  std::string claimed_tip;
  BigInt claimed_work;
  {
    MutexLock lock(mutex_);
    claimed_tip = state(peer).claimed_tip;
    claimed_work = state(peer).claimed_work;
  }
  const BlockSource source{BlockSource::Kind::Peer, peer.url, peer.bit, {}};
  const std::vector<std::string> base = chain_.locator();
  // The next answer is asked for while this one is checked: each answer's
  // last hash is the next locator's first, checked or not (a peer that lies
  // there only gets asked something it cannot answer usefully).
  const auto ask = [this, &peer, &base](std::string after) {
    std::vector<std::string> locator = base;
    if (!after.empty()) locator.insert(locator.begin(), std::move(after));
    Json list = Json::array();
    for (const std::string& hash : locator) list.push_back(Json(hash));
    Json body = Json::object({{"chain", Json(identity_)}, {"locator", std::move(list)}});
    if (!own_address_.empty()) body.set("from", Json(own_address_));
    return std::async(std::launch::async, [this, &peer, url = peer.url, body = std::move(body)] {
      std::size_t taken = 0;
      PeerCallLimits limits = call_limits();
      limits.body_bytes = &taken;
      const std::size_t sent = write_json(body, JsonLayout::Compact).size();
      try {
        Json answer = p2p_request(url, "/p2p/headers", "POST", body, limits);
        traffic(peer, sent, taken);
        return answer;
      } catch (...) {
        traffic(peer, sent, taken);
        throw;
      }
    });
  };
  std::future<Json> next = ask({});
  for (int round = 0; round < 1000 && !stopping_; ++round) {
    Json answer;
    try {
      answer = next.get();
    } catch (const Error& e) {
      strike(peer, true, std::string("could not fetch headers: ") + e.what());
      return;
    }
    Json* headers = answer.is_object() ? answer.find("headers") : nullptr;
    if (headers == nullptr || !headers->is_array() || headers->size() > MAX_HEADERS_PER_ANSWER) {
      blame(peer.url, "its headers answer is not a list of at most " + std::to_string(MAX_HEADERS_PER_ANSWER) + " headers");
      return;
    }
    {
      MutexLock lock(mutex_);
      state(peer).header_strikes = 0;
    }
    const std::size_t count = headers->size();
    std::string last;
    if (count > 0) {
      const Json* hash = headers->as_array().back().is_object() ? headers->as_array().back().find("hash") : nullptr;
      if (hash != nullptr && hash->is_string()) last = hash->as_string();
    }
    const bool more = count == MAX_HEADERS_PER_ANSWER && !last.empty();
    {
      MutexLock lock(mutex_);
      if (ignored(peer)) return;  // blamed meanwhile: its headers are its word only
    }
    if (more) next = ask(last);
    const HeadersOutcome outcome = chain_.take_headers(std::move(headers->as_array()), source);
    std::optional<std::uint64_t> live;
    {
      MutexLock lock(mutex_);
      if (ignored(peer)) live = live_peers();
    }
    if (live) {
      // Blamed while they were taken: the blame let go of its headers
      // before these came, so they go now.
      chain_.drop_unbacked(*live);
      return;
    }
    if (!outcome.fault.empty()) {
      blame(peer.url, outcome.fault);
      return;
    }
    if (outcome.added > 0) wake();
    if (outcome.full) {
      log_.line("Holding " + std::to_string(chain_.held_headers()) + " headers ahead of the chain; waiting for their blocks");
      return;
    }
    if (!more) {
      // Every header it has is shown: they must deliver the work it claims.
      if (!chain_.check_claim(claimed_tip, claimed_work, peer.bit).delivers) {
        blame(peer.url, "it claims work its headers do not deliver");
      } else {
        MutexLock lock(mutex_);
        state(peer).verified = true;
      }
      return;
    }
  }
}

void Follower::peer_loop(Peer& peer) {
  while (!stopping_) {
    if (peer.url.empty() && !take_peer(peer)) {
      rest(millis(config_.peer.poll_seconds));
      continue;
    }
    bool skip = false;
    bool gone = false;
    {
      MutexLock lock(mutex_);
      if (ignored(peer)) {
        state(peer).answering = false;
        skip = true;
        // Its ban is in the book; the slot goes to another address.
        gone = true;
      }
    }
    if (gone) {
      release(peer, false);
      continue;
    }
    if (!skip && greet(peer)) {
      std::string tip;
      BigInt work;
      {
        MutexLock lock(mutex_);
        tip = state(peer).claimed_tip;
        work = state(peer).claimed_work;
      }
      const ClaimCheck claim = chain_.check_claim(tip, work, peer.bit);
      if (claim.known && !claim.delivers) {
        // A tip this node holds, with more work than it has: a false claim.
        blame(peer.url, "it claims work its headers do not deliver");
      } else if (claim.known) {
        MutexLock lock(mutex_);
        state(peer).verified = true;
      } else if (claim.ahead) {
        fetch_headers(peer);
      }
      settle_error();
      ask_addresses(peer);
    } else if (!skip) {
      bool out = false;
      {
        MutexLock lock(mutex_);
        const PeerState& st = state(peer);
        // One that answered before keeps its slot for a while: a cut link
        // that comes back is followed again at once.
        const bool answered_before = st.last_answer > 0;
        out = st.greet_failures >= config_.peer.strikes &&
              (!answered_before || Clock::now() - st.failing_since >= millis(config_.peer.replace_seconds));
      }
      // This node itself, or banned meanwhile: the slot is freed. Not
      // answering: another address of the book, if there is one, takes it.
      if (peer.url.empty() || book_.ban_of(peer.url)) {
        release(peer, true);
        continue;
      }
      if (out && peer.guest) {
        release(peer, true);
        continue;
      }
      if (out && take_peer(peer)) continue;
    }
    rest(millis(config_.peer.poll_seconds));
  }
}

// ---- Blocks ----------------------------------------------------------------------------

std::string blocks_request_body(const std::string& chain, const std::vector<std::string>& hashes,
                                const std::string& from) {
  const auto text = [](const std::string& value) { return write_json(Json(value), JsonLayout::Compact); };
  std::string body = "{\"chain\":" + text(chain) + ",\"hashes\":[";
  body.reserve(body.size() + hashes.size() * 67 + from.size() + 16);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (i > 0) body += ',';
    // A hash of a checked header is lowercase hexadecimal: nothing to escape.
    const bool plain = std::all_of(hashes[i].begin(), hashes[i].end(),
                                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (plain) {
      body += '"';
      body += hashes[i];
      body += '"';
    } else {
      body += text(hashes[i]);
    }
  }
  body += ']';
  if (!from.empty()) body += ",\"from\":" + text(from);
  body += '}';
  return body;
}

void Follower::download_loop() {
  // The threads of the requests, kept from one request to the next. A
  // request counts as running until its answer is in the inbox.
  RequestThreads requests;
  const auto requests_out = [this] {
    MutexLock lock(inbox_.mutex);
    return inbox_.running;
  };
  std::unordered_set<std::string> in_flight;
  bool unserved = false;
  const auto launch = [&](Peer& peer, std::string url, std::uint64_t generation, std::vector<std::string> hashes) {
    for (const std::string& h : hashes) in_flight.insert(h);
    {
      MutexLock lock(inbox_.mutex);
      ++inbox_.running;
    }
    PeerCallLimits limits = call_limits();
    requests.run([this, &peer, url, generation, hashes = std::move(hashes), limits]() mutable {
      Answer answer;
      answer.peer = peer.index;
      answer.generation = generation;
      answer.hashes = std::move(hashes);
      limits.body_bytes = &answer.bytes;
      try {
        answer.blocks =
            p2p_request(url, "/p2p/blocks", "POST", blocks_request_body(identity_, answer.hashes, own_address_), limits);
        // What the checks can work out from each block alone is worked out
        // here, beside the other requests, not later by the chain's owner,
        // which checks one block at a time.
        if (Json* list = answer.blocks->is_object() ? answer.blocks->find("blocks") : nullptr;
            list != nullptr && list->is_array() && list->size() <= answer.hashes.size()) {
          answer.facts.reserve(list->size());
          for (std::size_t i = 0; i < list->size(); ++i) {
            Json& block = list->as_array()[i];
            if (block.is_object()) set_block_hash(block, answer.hashes[i]);
            answer.facts.push_back(block_facts(block));
          }
        }
      } catch (const HttpStatusError& e) {
        answer.status = e.status();
        answer.failure = e.what();
      } catch (const Error& e) {
        answer.failure = e.what();
      }
      {
        MutexLock lock(inbox_.mutex);
        inbox_.answers.push_back(std::move(answer));
        --inbox_.running;
      }
      inbox_.ready.notify_all();
    });
  };

  // Blocks held from answers taken but not connected yet, and whether they
  // came without a failure of the best chain.
  bool to_connect = false;
  bool served = false;
  std::uint64_t failures_before = 0;
  while (!stopping_) {
    const DownloadPlan plan = chain_.plan(DOWNLOAD_WINDOW_BLOCKS, &in_flight);
    note_plan(plan);
    // Batches of the next blocks not asked for yet, each to the least busy
    // peer that showed them.
    if (plan.outweighs) {
      std::size_t i = 0;
      while (i < plan.wanted.size()) {
        Peer* chosen = nullptr;
        std::string chosen_url;
        std::uint64_t chosen_generation = 0;
        std::size_t usable = 0;
        {
          MutexLock lock(mutex_);
          int load = REQUESTS_PER_PEER;
          const auto now = Clock::now();
          for (auto& peer : peers_) {
            const PeerState& st = state(*peer);
            if (peer->url.empty() || (plan.wanted[i].shown_by & peer->bit) == 0 || !st.answering || ignored(*peer) || st.rest_until > now) {
              continue;
            }
            ++usable;
            if (st.in_flight < load) {
              chosen = peer.get();
              load = st.in_flight;
            }
          }
          if (chosen != nullptr) {
            state(*chosen).in_flight += 1;
            chosen_url = chosen->url;
            chosen_generation = state(*chosen).generation;
          }
        }
        if (chosen == nullptr) break;
        // What is left shared among the peers that can serve it.
        const std::size_t share = (plan.wanted.size() - i + usable - 1) / usable;
        const std::size_t most = std::min(BLOCKS_PER_REQUEST, std::max(MIN_BLOCKS_PER_REQUEST, share));
        std::vector<std::string> batch;
        while (i < plan.wanted.size() && batch.size() < most && (plan.wanted[i].shown_by & chosen->bit) != 0) {
          batch.push_back(plan.wanted[i].hash);
          ++i;
        }
        launch(*chosen, chosen_url, chosen_generation, std::move(batch));
      }
    } else {
      chain_.prune_headers();
    }
    // What was held connects while the new requests are out: the chain
    // grows in runs as long as the blocks allow, one sync each. (A best
    // chain whose blocks are all held, say after another branch failed,
    // connects too.)
    if (plan.outweighs && plan.wanted.empty() && requests_out() == 0) to_connect = true;
    if (to_connect) {
      to_connect = false;
      if (chain_.connect_held()) {
        if (served) {
          // The chain moved on with blocks of the best chain, and nothing
          // failed meanwhile: it is being followed.
          MutexLock lock(mutex_);
          if (failures_ == failures_before) sync_error_ = false;
        }
        continue;  // plan again: the window moved
      }
    }
    bool idle = false;
    {
      MutexLock lock(inbox_.mutex);
      idle = inbox_.running == 0 && inbox_.answers.empty();
    }
    if (idle) {
      if (plan.outweighs && !plan.wanted.empty()) {
        // Nobody left to ask for what the best checked chain needs next.
        bool anyone = false;
        std::uint64_t live = 0;
        {
          MutexLock lock(mutex_);
          for (const auto& peer : peers_) {
            if (!peer->url.empty() && (plan.wanted.front().shown_by & peer->bit) != 0 && !ignored(*peer)) anyone = true;
          }
          live = live_peers();
        }
        if (!anyone) {
          set_error();
          if (!unserved) log_.line("No peer serves the blocks of the best checked chain");
          unserved = true;
          chain_.drop_unbacked(live);
        } else {
          unserved = false;
        }
      }
      settle_error();
      rest(millis(config_.peer.poll_seconds));
      continue;
    }
    // The answers that came, or the next one, or a look at the plan again
    // after a poll interval.
    std::deque<Answer> answers;
    {
      MutexLock lock(inbox_.mutex);
      const auto until = Clock::now() + millis(config_.peer.poll_seconds);
      while (!stopping_ && inbox_.answers.empty() && Clock::now() < until) lock.wait_until(inbox_.ready, until);
      answers.swap(inbox_.answers);
    }
    {
      MutexLock lock(mutex_);
      failures_before = failures_;
    }
    served = false;
    for (Answer& answer : answers) {
      Peer& peer = *peers_[answer.peer];
      for (const std::string& h : answer.hashes) in_flight.erase(h);
      std::string url;
      {
        MutexLock lock(mutex_);
        url = peer.url;
        // The slot has another peer now: what the one before sent is let go.
        if (state(peer).generation != answer.generation) continue;
        state(peer).in_flight -= 1;
        state(peer).bytes_in += answer.bytes;
        state(peer).bytes_out += 100 + 70 * answer.hashes.size();
      }
      if (!answer.blocks) {
        if (answer.status == 503) {
          // Busy with others: asked again shortly, no fault of its own.
          MutexLock lock(mutex_);
          state(peer).rest_until = Clock::now() + millis(config_.peer.poll_seconds);
        } else {
          strike(peer, false, answer.failure);
        }
        continue;
      }
      Json* blocks = answer.blocks->is_object() ? answer.blocks->find("blocks") : nullptr;
      if (blocks == nullptr || !blocks->is_array()) {
        blame(url, "its blocks answer is not a list of the blocks asked for");
        continue;
      }
      const std::size_t asked = answer.hashes.size();
      const DownloadOutcome outcome =
          chain_.take_downloaded(std::move(blocks->as_array()), answer.hashes, answer.bytes,
                                 BlockSource{BlockSource::Kind::Peer, url, peer.bit, {}}, std::move(answer.facts));
      if (!outcome.fault.empty()) {
        blame(url, outcome.fault);
      } else if (outcome.taken == 0) {
        strike(peer, false, "it served none of the " + std::to_string(asked) + " block(s) asked for");
      } else {
        served = true;
        MutexLock lock(mutex_);
        state(peer).block_strikes = 0;
      }
    }
    to_connect = !answers.empty();
    settle_error();
  }
}

}  // namespace lumora::node
