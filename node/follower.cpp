#include "node/follower.h"

#include <algorithm>
#include <future>
#include <unordered_set>

#include "lumora/genesis.h"
#include "lumora/network.h"
#include "lumora/number_text.h"
#include "node/peer_port.h"

namespace lumora::node {

namespace {

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

}  // namespace

Follower::Follower(const NodeConfig& config, ChainState& chain, Logger& log,
                   std::function<void(const std::string&)> peer_connected)
    : config_(config),
      chain_(chain),
      log_(log),
      identity_(chain_identity(config.chain)),
      peer_connected_(std::move(peer_connected)) {
  MutexLock lock(mutex_);
  for (std::size_t i = 0; i < config.peers.size() && i < MAX_PEERS; ++i) {
    auto peer = std::make_unique<Peer>();
    peer->url = config.peers[i];
    peer->index = i;
    peer->bit = std::uint64_t{1} << i;
    peers_.push_back(std::move(peer));
    states_.emplace_back();
  }
}

Follower::~Follower() { stop(); }

void Follower::start() {
  if (peers_.empty()) return;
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
    if (!ignored(*peer)) live |= peer->bit;
  }
  return live;
}

Follower::Peer* Follower::find(const std::string& url) {
  for (auto& peer : peers_) {
    if (peer->url == url) return peer.get();
  }
  return nullptr;
}

// ---- Blame ---------------------------------------------------------------------

void Follower::blame(const std::string& url, const std::string& reason) {
  std::uint64_t live = 0;
  {
    MutexLock lock(mutex_);
    Peer* peer = find(url);
    if (peer == nullptr) {
      log_.line("A peer that pushed to this node, " + (url.empty() ? std::string("unnamed") : url) + ", " + reason);
      return;
    }
    PeerState& st = state(*peer);
    st.ignored_until = Clock::now() + millis(config_.peer.ignore_seconds);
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
  {
    MutexLock lock(mutex_);
    PeerState& st = state(peer);
    int& strikes = headers ? st.header_strikes : st.block_strikes;
    strikes += 1;
    out = strikes >= config_.peer.strikes;
    st.rest_until = Clock::now() + millis(config_.peer.poll_seconds);
  }
  if (headers) {
    log_.line("Peer " + peer.url + ": " + reason);
  } else {
    log_.line("Peer " + peer.url + " did not deliver blocks: " + reason);
  }
  if (out) {
    blame(peer.url, headers ? "it does not answer its headers requests (" + reason + ")"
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
  MutexLock lock(mutex_);
  std::int64_t answering = 0;
  for (const auto& peer : peers_) {
    if (state(*peer).answering && !ignored(*peer)) ++answering;
  }
  // Only a checked header chain counts: a claim is not a fact.
  const bool behind = best_.outweighs && best_.work > own_work;
  const std::int64_t network = behind ? std::max(best_.height, own_height) : own_height;
  status.set("network_height", Json(network));
  status.set("sync_lag", Json(network - own_height));
  status.set("peer_count", Json(answering));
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
        if ((best_.shown_by & peer->bit) != 0 && !ignored(*peer)) {
          chosen = peer.get();
          break;
        }
      }
    }
    if (chosen == nullptr) {
      const BigInt* most = nullptr;
      for (const auto& peer : peers_) {
        const PeerState& st = state(*peer);
        if (!st.answering || !st.verified || ignored(*peer)) continue;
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
  try {
    hello = p2p_request(peer.url, "/p2p/hello", "GET", std::nullopt, call_limits());
  } catch (const Error& e) {
    MutexLock lock(mutex_);
    PeerState& st = state(peer);
    if (st.answering) log_.line("Peer " + peer.url + " stopped answering: " + e.what());
    st.answering = false;
    return false;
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
  bool back = false;
  {
    MutexLock lock(mutex_);
    PeerState& st = state(peer);
    if (!st.answering) {
      log_.line("Peer " + peer.url + " answers at height " + height->as_bigint().str());
      back = true;
    }
    st.answering = true;
    st.claimed_height = height->as_bigint() > INT64_MAX ? INT64_MAX : height->as_int64();
    if (st.claimed_tip != hash->as_string() || st.claimed_work != work->as_bigint()) st.verified = false;
    st.claimed_tip = hash->as_string();
    st.claimed_work = work->as_bigint();
  }
  if (back && peer_connected_) peer_connected_(peer.url);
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
    return std::async(std::launch::async, [this, url = peer.url, body = std::move(body)] {
      return p2p_request(url, "/p2p/headers", "POST", body, call_limits());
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
    if (more) next = ask(last);
    const HeadersOutcome outcome = chain_.take_headers(std::move(headers->as_array()), source);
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
    bool skip = false;
    {
      MutexLock lock(mutex_);
      if (ignored(peer)) {
        state(peer).answering = false;
        skip = true;
      }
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
    }
    rest(millis(config_.peer.poll_seconds));
  }
}

// ---- Blocks ----------------------------------------------------------------------------

void Follower::download_loop() {
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Running> running;
  std::unordered_set<std::string> in_flight;
  bool unserved = false;
  const auto reap = [&] {
    for (auto it = running.begin(); it != running.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = running.erase(it);
      } else {
        ++it;
      }
    }
  };
  const auto launch = [&](Peer& peer, std::vector<std::string> hashes) {
    for (const std::string& h : hashes) in_flight.insert(h);
    auto done = std::make_shared<std::atomic<bool>>(false);
    PeerCallLimits limits = call_limits();
    std::thread thread([this, &peer, hashes = std::move(hashes), done, limits]() mutable {
      Answer answer;
      answer.peer = peer.index;
      Json list = Json::array();
      for (const std::string& h : hashes) list.push_back(Json(h));
      answer.hashes = std::move(hashes);
      limits.body_bytes = &answer.bytes;
      try {
        answer.blocks = p2p_request(peer.url, "/p2p/blocks", "POST",
                                    Json::object({{"chain", Json(identity_)}, {"hashes", std::move(list)}}), limits);
      } catch (const HttpStatusError& e) {
        answer.status = e.status();
        answer.failure = e.what();
      } catch (const Error& e) {
        answer.failure = e.what();
      }
      {
        MutexLock lock(inbox_.mutex);
        inbox_.answers.push_back(std::move(answer));
      }
      inbox_.ready.notify_all();
      done->store(true);
    });
    running.push_back({std::move(thread), std::move(done)});
  };

  // Blocks held from answers taken but not connected yet, and whether they
  // came without a failure of the best chain.
  bool to_connect = false;
  bool served = false;
  std::uint64_t failures_before = 0;
  while (!stopping_) {
    reap();
    const DownloadPlan plan = chain_.plan(DOWNLOAD_WINDOW_BLOCKS);
    note_plan(plan);
    // Batches of the next blocks not asked for yet, each to the least busy
    // peer that showed them.
    if (plan.outweighs) {
      std::size_t i = 0;
      while (i < plan.wanted.size()) {
        if (in_flight.count(plan.wanted[i].hash) != 0) {
          ++i;
          continue;
        }
        Peer* chosen = nullptr;
        std::size_t usable = 0;
        {
          MutexLock lock(mutex_);
          int load = REQUESTS_PER_PEER;
          const auto now = Clock::now();
          for (auto& peer : peers_) {
            const PeerState& st = state(*peer);
            if ((plan.wanted[i].shown_by & peer->bit) == 0 || !st.answering || ignored(*peer) || st.rest_until > now) {
              continue;
            }
            ++usable;
            if (st.in_flight < load) {
              chosen = peer.get();
              load = st.in_flight;
            }
          }
          if (chosen != nullptr) state(*chosen).in_flight += 1;
        }
        if (chosen == nullptr) break;
        // What is left shared among the peers that can serve it.
        const std::size_t share = (plan.wanted.size() - i + usable - 1) / usable;
        const std::size_t most = std::min(BLOCKS_PER_REQUEST, std::max(MIN_BLOCKS_PER_REQUEST, share));
        std::vector<std::string> batch;
        while (i < plan.wanted.size() && batch.size() < most &&
               (plan.wanted[i].shown_by & chosen->bit) != 0 && in_flight.count(plan.wanted[i].hash) == 0) {
          batch.push_back(plan.wanted[i].hash);
          ++i;
        }
        launch(*chosen, std::move(batch));
      }
    } else {
      chain_.prune_headers();
    }
    // What was held connects while the new requests are out: the chain
    // grows in runs as long as the blocks allow, one sync each. (A best
    // chain whose blocks are all held, say after another branch failed,
    // connects too.)
    if (plan.outweighs && plan.wanted.empty() && running.empty()) to_connect = true;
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
    bool answered = false;
    {
      MutexLock lock(inbox_.mutex);
      answered = !inbox_.answers.empty();
    }
    if (running.empty() && !answered) {
      if (plan.outweighs && !plan.wanted.empty()) {
        // Nobody left to ask for what the best checked chain needs next.
        bool anyone = false;
        std::uint64_t live = 0;
        {
          MutexLock lock(mutex_);
          for (const auto& peer : peers_) {
            if ((plan.wanted.front().shown_by & peer->bit) != 0 && !ignored(*peer)) anyone = true;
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
    // The answers that came (a request whose thread was already reaped
    // included), or the next one, or a look at the plan again after a poll
    // interval.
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
      {
        MutexLock lock(mutex_);
        state(peer).in_flight -= 1;
      }
      for (const std::string& h : answer.hashes) in_flight.erase(h);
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
        blame(peer.url, "its blocks answer is not a list of the blocks asked for");
        continue;
      }
      const std::size_t asked = answer.hashes.size();
      const DownloadOutcome outcome =
          chain_.take_downloaded(std::move(blocks->as_array()), answer.hashes, answer.bytes,
                                 BlockSource{BlockSource::Kind::Peer, peer.url, peer.bit, {}});
      if (!outcome.fault.empty()) {
        blame(peer.url, outcome.fault);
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
  for (Running& r : running) r.thread.join();
}

}  // namespace lumora::node
