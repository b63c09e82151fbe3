#pragma once
// The follower keeps the chain level with its peers: up to `max_outbound`
// of them, chosen from the peer book (spread over the sources that told of
// them), each in a slot with a thread of its own. A peer that stops
// answering (`strikes` greetings in a row) or is blamed gives its slot to
// another address of the book; each peer is asked now and then for the
// addresses it reached recently, which go into the book. The slot's thread
// greets its peer every poll interval (telling it this node's own address)
// and, when its
// greeting claims more work than this node has, fetches its headers into the
// chain's header tree. A greeting's claim is only a hint of whom to ask: the
// node follows its best *checked* header chain. One more thread downloads the
// blocks of that chain, a few requests per peer from the peers that showed
// those headers, and hands them to the chain's owner.
//
// Every call to a peer has a whole deadline (PeerSettings). A peer is blamed,
// and ignored for a while, when it serves anything invalid, claims work its
// headers do not deliver, or fails `strikes` times in a row to answer its
// headers requests or to serve blocks it showed; the headers only it showed
// are then let go and its batches go to the others.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lumora/json.h"
#include "lumora/rpc.h"
#include "node/chainstate.h"
#include "node/config.h"
#include "node/log.h"
#include "node/peer_book.h"
#include "node/thread_safety.h"

namespace lumora::node {

// Blocks asked of a peer in one request, requests in flight to one peer at
// once, and blocks of the best chain fetched ahead of the active chain.
inline constexpr std::size_t BLOCKS_PER_REQUEST = 512;
// Fewer are asked when several peers share what is left, but not fewer than this.
inline constexpr std::size_t MIN_BLOCKS_PER_REQUEST = 32;
inline constexpr int REQUESTS_PER_PEER = 4;
inline constexpr std::size_t DOWNLOAD_WINDOW_BLOCKS = 4096;

// The body of a request for blocks, {"chain":…,"hashes":[…],"from":…} (no
// "from" when it is empty), as the compact writer lays it out: the list is
// written straight to text, not built as values first.
std::string blocks_request_body(const std::string& chain, const std::vector<std::string>& hashes,
                                const std::string& from);

class Follower {
 public:
  // `peer_link` hears of a peer that answers again (true: the relay's
  // inventory) or leaves its slot (false); `inbound_addresses` tells which
  // nodes follow this one (for the peer count: each address counts once);
  // `nonce` is this node's name for its run, told in its greetings.
  Follower(const NodeConfig& config, ChainState& chain, Logger& log, PeerBook& book, std::string nonce,
           std::function<void(const std::string&, bool)> peer_link, std::function<std::vector<std::string>()> inbound_addresses);
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  void start();
  // Asks every thread to stop without waiting (a call under way ends within
  // its deadline).
  void request_stop();
  void stop();
  // Something new may be fetched (a block arrived whose parent is unknown).
  void wake();

  // The sync members of the status: network_height, sync_lag, peer_count,
  // sync_status and primary_peer, against the active chain's height and work.
  void describe(Json& status, std::int64_t own_height, const BigInt& own_work) const;
  // Level with the best checked chain (or a seed): mining is allowed.
  [[nodiscard]] bool synced(std::int64_t own_height, const BigInt& own_work) const;

  // The followed peers as the wallet's /peers shows them.
  [[nodiscard]] Json peers_json(std::int64_t own_height, const BigInt& own_work) const LUMORA_EXCLUDES(mutex_);
  // Bytes sent to and taken from a followed peer outside the follower (the relay's pushes).
  void count_bytes(const std::string& url, std::size_t sent, std::size_t taken) LUMORA_EXCLUDES(mutex_);
  // A node that follows this one showed more work than this node has (in
  // its greeting, or with a block this node cannot place): it is followed
  // in the one slot kept for such a peer, beside the book's.
  void suggest(const std::string& url) LUMORA_EXCLUDES(mutex_);
  // Whether `url` is a followed peer now.
  [[nodiscard]] bool follows(const std::string& url) const LUMORA_EXCLUDES(mutex_);

  // What the chain's owner found.
  void blame(const std::string& url, const std::string& reason);
  void chain_failed(const std::string& reason);

 private:
  using Clock = std::chrono::steady_clock;
  // A slot for a followed peer. `url` (empty: no peer yet) is written only
  // by the slot's own thread, with mutex_ held; other threads read it with
  // mutex_ held.
  struct Peer {
    std::string url;
    bool guest = false;  // the slot for a peer suggested, not chosen from the book
    std::size_t index = 0;
    std::uint64_t bit = 0;
    std::thread thread;
  };
  // What the follower knows of a peer (states_[peer.index]).
  struct PeerState {
    bool answering = false;
    Clock::time_point ignored_until{};
    // What its last greeting claimed: a hint of whom to ask.
    std::int64_t claimed_height = 0;
    std::string claimed_tip;
    BigInt claimed_work = 0;
    // Its claim matched headers this node checked (its tip is held, with the
    // work claimed): what it says can be followed.
    bool verified = false;
    // Failures in a row.
    int header_strikes = 0;
    int block_strikes = 0;
    // Not asked for blocks again before this (after a failure).
    Clock::time_point rest_until{};
    int in_flight = 0;
    // Which peer of the slot this is: answers for an earlier one are let go.
    std::uint64_t generation = 0;
    std::string source;
    int greet_failures = 0;
    // Since when it has not answered, after answering before.
    Clock::time_point failing_since{};
    std::string ignore_reason;
    std::int64_t ignored_until_unix = 0;
    std::int64_t last_answer = 0;  // unix seconds, 0: never
    double round_trip_ms = -1;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    Clock::time_point next_addresses{};
  };
  // The best checked chain as last seen.
  struct Best {
    bool outweighs = false;
    bool known = false;  // a plan was made
    std::int64_t height = 0;
    BigInt work = 0;
    std::uint64_t shown_by = 0;
  };

  void peer_loop(Peer& peer);
  // Fills an empty slot from the book; false when the book has nobody.
  bool take_peer(Peer& peer) LUMORA_EXCLUDES(mutex_);
  // Lets the slot's peer go (`failed`: it stopped answering).
  void release(Peer& peer, bool failed) LUMORA_EXCLUDES(mutex_);
  void ask_addresses(Peer& peer) LUMORA_EXCLUDES(mutex_);
  void traffic(const Peer& peer, std::size_t sent, std::size_t taken) LUMORA_EXCLUDES(mutex_);
  bool greet(Peer& peer);
  void fetch_headers(Peer& peer);
  void download_loop();
  // Waits up to `span` or until woken or stopping.
  void rest(std::chrono::milliseconds span) LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] bool ignored(const Peer& peer) const LUMORA_REQUIRES(mutex_);
  PeerState& state(const Peer& peer) LUMORA_REQUIRES(mutex_) { return states_[peer.index]; }
  const PeerState& state(const Peer& peer) const LUMORA_REQUIRES(mutex_) { return states_[peer.index]; }
  [[nodiscard]] std::uint64_t live_peers() const LUMORA_REQUIRES(mutex_);
  void strike(Peer& peer, bool headers, const std::string& reason) LUMORA_EXCLUDES(mutex_);
  Peer* find(const std::string& url) LUMORA_REQUIRES(mutex_);
  void note_plan(const DownloadPlan& plan) LUMORA_EXCLUDES(mutex_);
  // Clears an error once a peer that answers is not ahead of the checked chain.
  void settle_error() LUMORA_EXCLUDES(mutex_);
  void set_error() LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] PeerCallLimits call_limits() const;

  const NodeConfig& config_;
  ChainState& chain_;
  Logger& log_;
  PeerBook& book_;
  const std::string identity_;
  const std::string nonce_;
  const std::string own_address_;
  std::function<void(const std::string&, bool)> peer_link_;
  std::function<std::vector<std::string>()> inbound_addresses_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::thread downloader_;
  std::atomic<bool> stopping_{false};

  // Answers of block requests, handed from their threads to the downloader.
  struct Answer {
    std::size_t peer = 0;
    std::uint64_t generation = 0;
    std::vector<std::string> hashes;
    std::optional<Json> blocks;
    std::vector<BlockFacts> facts;  // of each block, its hash set to the one asked
    std::size_t bytes = 0;
    int status = 0;  // an HTTP error status, when that was the failure
    std::string failure;
  };
  struct Inbox {
    Mutex mutex;
    std::condition_variable_any ready;
    std::deque<Answer> answers LUMORA_GUARDED_BY(mutex);
    std::size_t running LUMORA_GUARDED_BY(mutex) = 0;  // requests whose answer is not in yet
  };
  Inbox inbox_;

  mutable Mutex mutex_;
  std::condition_variable_any woken_;
  std::uint64_t wakes_ LUMORA_GUARDED_BY(mutex_) = 0;
  std::string suggested_ LUMORA_GUARDED_BY(mutex_);
  std::vector<PeerState> states_ LUMORA_GUARDED_BY(mutex_);
  Best best_ LUMORA_GUARDED_BY(mutex_);
  bool sync_error_ LUMORA_GUARDED_BY(mutex_) = false;
  // Counts the failures of the best chain, so a download that connected
  // blocks without one can clear the error.
  std::uint64_t failures_ LUMORA_GUARDED_BY(mutex_) = 0;
};

}  // namespace lumora::node
