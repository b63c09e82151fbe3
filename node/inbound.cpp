/*
 * Keeps the table of nodes that have greeted this one and proved their address. greeted() runs on
 * the caller's thread: it refreshes a peer already in the table or starts a thread running
 * check(), which makes its network call without the mutex and takes it afterwards to admit the
 * peer. A check hands its own thread over to finished_, where the next greeted() or stop() joins
 * it. The joined_ and left_ callbacks and the log lines run after the mutex is released.
 */
#include "node/inbound.h"

#include <algorithm>
#include <random>

#include "lumora/errors.h"
#include "lumora/rpc.h"

namespace lumora::node {

std::string new_node_nonce() {
  std::random_device random;
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) out += digits[random() % 16];
  return out;
}

InboundPeers::InboundPeers(const NodeConfig& config, Logger& log, PeerBook& book, std::string nonce,
                           std::function<void(const std::string&)> joined, std::function<void(const std::string&)> left)
    : config_(config),
      log_(log),
      book_(book),
      nonce_(std::move(nonce)),
      identity_(chain_identity(config.chain)),
      joined_(std::move(joined)),
      left_(std::move(left)) {}

InboundPeers::~InboundPeers() { stop(); }

// The threads are moved out under the lock but joined without it, because check() needs the mutex
// to finish and would otherwise wait forever. With stopping_ set first, greeted() starts no
// further check and a running one admits nobody. A second call finds both containers empty.
void InboundPeers::stop() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    for (auto& [address, thread] : checks_) threads.push_back(std::move(thread));
    checks_.clear();
    for (auto& thread : finished_) threads.push_back(std::move(thread));
    finished_.clear();
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

std::vector<std::string> InboundPeers::expire() {
  // Silent for ten greetings' time (at least half a minute): gone.
  const auto silence = static_cast<std::int64_t>(std::max(30.0, 10.0 * config_.peer.poll_seconds));
  const std::int64_t now = unix_now();
  std::vector<std::string> gone;
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (now - it->second.last_seen > silence) {
      gone.push_back(it->first);
      it = peers_.erase(it);
    } else {
      ++it;
    }
  }
  // Entries whose time has come are removed here, so greeted() can take mere presence in dropped_
  // as a refusal without comparing times.
  for (auto it = dropped_.begin(); it != dropped_.end();) {
    it = it->second <= now ? dropped_.erase(it) : std::next(it);
  }
  return gone;
}

std::string InboundPeers::greeted(const std::string& address, const std::string& nonce, const std::string& remote,
                                  std::int64_t height, const std::string& tip) {
  std::vector<std::thread> done;
  std::vector<std::string> gone;
  std::string refusal;
  {
    MutexLock lock(mutex_);
    done.swap(finished_);
    gone = expire();
    if (stopping_ || config_.peer.max_inbound == 0) {
      // Served, but not kept as a peer.
    } else if (dropped_.count(address) != 0) {
      refusal = "This node serves as many peers as it takes; try another.";
    } else if (auto it = peers_.find(address); it != peers_.end()) {
      it->second.last_seen = unix_now();
      it->second.remote = remote;
      // A negative height means the greeting showed none, so the last known height and tip stay.
      if (height >= 0) {
        it->second.height = height;
        it->second.tip = tip;
      }
    } else if (checks_.count(address) == 0 && checks_.size() < MAX_INBOUND_CHECKS && !nonce.empty() &&
               nonce != nonce_ && unreachable_reason(address).empty() &&
               (loopback_host(remote) || !loopback_host(host_of(address)))) {
      // A loopback address is only believed of a caller on loopback.
      checks_[address] = std::thread([this, address, nonce, remote] { check(address, nonce, remote); });
    }
  }
  for (auto& thread : done) thread.join();
  for (const std::string& address_gone : gone) {
    log_.line("Inbound peer " + address_gone + " went silent");
    left_(address_gone);
  }
  return refusal;
}

void InboundPeers::check(std::string address, std::string nonce, std::string remote) {
  bool confirmed = false;
  try {
    PeerCallLimits limits;
    limits.whole_seconds = config_.peer.call_seconds;
    limits.min_bytes_per_second = config_.peer.min_bytes_per_second;
    const Json hello = p2p_request(address, "/p2p/hello", "GET", std::nullopt, limits);
    const Json* chain = hello.is_object() ? hello.find("chain") : nullptr;
    const Json* node = hello.is_object() ? hello.find("node") : nullptr;
    // Both must match: the same chain, and the name told in the greeting. A failed call leaves
    // confirmed false, and a later greeting can start a new check.
    confirmed = chain != nullptr && *chain == Json(identity_) && node != nullptr && *node == Json(nonce);
  } catch (const Error&) {
  }
  std::string dropped;
  bool joined = false;
  {
    MutexLock lock(mutex_);
    // A thread cannot join itself, so it leaves its handle for others. The entry is absent when
    // stop() has already taken it.
    if (auto self = checks_.find(address); self != checks_.end()) {
      finished_.push_back(std::move(self->second));
      checks_.erase(self);
    }
    if (!confirmed || stopping_ || peers_.count(address) != 0) {
      // Not its address (or nobody answers there): served, never pushed to.
    } else {
      if (peers_.size() >= static_cast<std::size_t>(config_.peer.max_inbound)) {
        // The least useful goes: fewest things brought first, then the
        // longest silent, then the newest.
        auto worst = peers_.begin();
        for (auto it = peers_.begin(); it != peers_.end(); ++it) {
          // The smallest key goes. Negating since makes the later arrival smaller: with the other
          // fields equal, joining at 100 and 500 gives -100 and -500, so the one from 500 goes.
          const auto key = [](const InboundPeer& p) { return std::make_tuple(p.useful, p.last_seen, -p.since); };
          if (key(it->second) < key(worst->second)) worst = it;
        }
        dropped = worst->first;
        peers_.erase(worst);
        dropped_[dropped] = unix_now() + static_cast<std::int64_t>(std::max(1.0, config_.peer.ignore_seconds));
      }
      InboundPeer peer;
      peer.address = address;
      peer.remote = remote;
      peer.since = peer.last_seen = unix_now();
      peers_[address] = std::move(peer);
      joined = true;
    }
  }
  if (!dropped.empty()) {
    log_.line("Let go of inbound peer " + dropped + " to make room for " + address);
    left_(dropped);
  }
  if (joined) {
    log_.line("Inbound peer " + address + " joined");
    // add() comes first because reached() ignores an address the book does not hold.
    book_.add(address, "inbound");
    book_.reached(address);
    joined_(address);
  }
}

void InboundPeers::useful(const std::string& address) {
  MutexLock lock(mutex_);
  if (auto it = peers_.find(address); it != peers_.end()) it->second.useful += 1;
}

void InboundPeers::count_bytes(const std::string& address, std::size_t in, std::size_t out) {
  MutexLock lock(mutex_);
  if (auto it = peers_.find(address); it != peers_.end()) {
    it->second.bytes_in += in;
    it->second.bytes_out += out;
    // Traffic counts as a sign of life too, so a peer that moves bytes does not expire for lack of
    // greetings.
    it->second.last_seen = unix_now();
  }
}

// Reading the list also expires silent peers and may call left_. count() and is_peer() do not, so
// they can still include a peer that has gone silent.
std::vector<InboundPeer> InboundPeers::list() {
  std::vector<std::string> gone;
  std::vector<InboundPeer> out;
  {
    MutexLock lock(mutex_);
    gone = expire();
    for (const auto& [address, peer] : peers_) out.push_back(peer);
  }
  for (const std::string& address : gone) left_(address);
  return out;
}

bool InboundPeers::is_peer(const std::string& address) {
  MutexLock lock(mutex_);
  return peers_.count(address) != 0;
}

std::size_t InboundPeers::count() {
  MutexLock lock(mutex_);
  return peers_.size();
}

}  // namespace lumora::node
