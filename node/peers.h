#pragma once
// The node's side of the peer network: the answers it gives other nodes on
// its peer port, and the follower that keeps its chain level with the peers
// in its config (headers first, then blocks of the best valid header chain,
// switching branch when another one has more work), relaying what it accepts.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "node/chain.h"
#include "node/http_server.h"

namespace lumora::node {

class Logger;
struct NodeConfig;
class HeaderFeed;

// Headers one answer carries at most.
inline constexpr std::size_t MAX_HEADERS_PER_ANSWER = 2000;
// Blocks asked of a peer in one request.
inline constexpr std::size_t BLOCKS_PER_REQUEST = 128;
// Requests in flight to one peer at once.
inline constexpr int REQUESTS_PER_PEER = 2;
// Blocks held downloaded ahead of the chain at once.
inline constexpr std::size_t DOWNLOAD_WINDOW_BLOCKS = 4096;
// Headers held that are not (yet) part of the active chain.
inline constexpr std::size_t MAX_PENDING_HEADERS = 250000;
// How long a misbehaving peer is ignored.
inline constexpr std::chrono::seconds IGNORE_MISBEHAVING_FOR{600};
// A request to a peer that takes longer than this is given up.
inline constexpr double PEER_REQUEST_SECONDS = 10.0;

// The identity of a chain: the network, its genesis block and the consensus
// settings, as one hash. Peers whose identity differs are refused.
std::string chain_identity(const ChainSettings& settings);
// The settings as peers compare them (adjustment ratios in thousandths).
Json chain_settings_json(const ChainSettings& settings);

class PeerNetwork {
 public:
  // `chain_mutex` guards `chain` and `store` (shared with the local
  // interface).
  PeerNetwork(const NodeConfig& config, std::recursive_mutex& chain_mutex, Chain& chain, BlockStore& store,
              Logger& log);
  ~PeerNetwork();
  PeerNetwork(const PeerNetwork&) = delete;
  PeerNetwork& operator=(const PeerNetwork&) = delete;

  // Starts following the configured peers and relaying.
  void start();
  // Asks the follower and the relay to stop without waiting for them (a
  // request to a peer may take up to its time-out to return).
  void request_stop();
  // Asks and waits.
  void stop();

  // Answers a request on the peer port.
  HttpResponse answer(const HttpRequest& req);

  // Hands a block this node connected, or a transaction it pooled, to every
  // peer that has not seen it. `origin` is the peer it came from, if any.
  void relay_block(const Json& stored, const std::string& origin = {});
  void relay_transaction(const Json& tx, const std::string& origin = {});

  // The sync members of the status: network_height, sync_lag, peer_count,
  // sync_status and primary_peer. Call with the chain mutex held.
  void describe(Json& status) const;
  // Level with the best peer (or a seed): mining is allowed.
  [[nodiscard]] bool synced() const;

 private:
  struct Peer;
  struct HeaderNode {
    Json header;
    std::string prev;
    std::int64_t height = 0;
    std::int64_t timestamp = 0;
    BigInt difficulty;
    BigInt work;
    bool invalid = false;
    // Order of arrival: among equal work the first seen leads.
    std::uint64_t seq = 0;
  };
  struct Outgoing {
    bool block = false;
    Json body;
    std::string id;
    std::string origin;
  };

  // The follower's loop, its rounds and their steps.
  void follow_loop();
  void follow_round();
  bool greet(Peer& peer);
  // Headers from the peer that leads, checked as they come, and the blocks
  // of the best header chain, fetched while further headers still arrive.
  bool follow_leader(const std::string& peer_url);
  // Takes the answers the feed has (waiting for one when `wait`); false
  // when the peer misbehaved.
  bool drain_feed(HeaderFeed& feed, bool wait);
  bool download_and_connect(HeaderFeed* feed);
  // Takes a batch of headers from a peer; false (with the peer ignored) when
  // one breaks a rule or they do not connect.
  bool take_headers(const std::string& peer_url, const JsonArray& headers);
  // Connects downloaded blocks of the best branch that are ready; false when
  // one of them is invalid.
  bool connect_ready(const std::vector<std::string>& path, std::int64_t fork_height);
  // One run of at most 256 blocks under the chain mutex; `more` when blocks
  // stay ready after it.
  bool connect_run(const std::vector<std::string>& path, bool& more);
  bool switch_branch(const std::vector<std::string>& path, std::int64_t fork_height, std::size_t upto);
  // A downloaded block the chain refused: the block is marked invalid when
  // it is the one its header names, else only its sender is at fault.
  void refused_block(const std::string& hash, const std::string& reason);
  void mark_invalid(const std::string& hash);
  // Drops the blocks a peer sent that are not connected yet.
  void forget_blocks_from(const std::string& peer_url);
  void update_view();
  void forget_settled_headers();
  std::optional<std::string> best_leaf() const;
  // Hashes from the fork with the active chain (exclusive) up to `leaf`,
  // lowest first, and the fork's height.
  std::vector<std::string> branch_to(const std::string& leaf, std::int64_t& fork_height) const;
  // Height, timestamp and difficulty of the block `hash` (tree or chain).
  std::optional<HeaderInfo> info_of(const std::string& hash, std::int64_t& height) const;
  BigInt difficulty_after(const std::string& parent_hash, std::int64_t parent_height) const;
  std::vector<std::string> locator() const;

  void misbehaving(const std::string& peer_url, const std::string& reason);
  bool ignored(const Peer& peer) const;
  Peer* find_peer(const std::string& url);

  void relay_loop();
  void enqueue(Outgoing item);

  // Peer-port answers.
  HttpResponse hello() const;
  HttpResponse headers_from(const Json& body) const;
  HttpResponse blocks_by_hash(const Json& body) const;
  HttpResponse take_block(const Json& body);
  HttpResponse take_transaction(const Json& body);

  const NodeConfig& config_;
  std::recursive_mutex& chain_mutex_;
  Chain& chain_;
  BlockStore& store_;
  Logger& log_;
  const std::string identity_;
  const std::string own_url_;

  // Peers, their claims and their relay memory; guarded by peers_mutex_
  // (taken after the chain mutex, never before it).
  mutable std::mutex peers_mutex_;
  std::vector<std::unique_ptr<Peer>> peers_;
  std::string primary_;
  std::int64_t network_height_ = 0;
  bool sync_error_ = false;

  // The follower's own state: headers not in the active chain and blocks
  // downloaded ahead of it. Touched by the follower thread only.
  std::unordered_map<std::string, HeaderNode> tree_;
  std::uint64_t next_seq_ = 0;
  // best_leaf()'s answer while the tree only grows; worked out afresh after
  // headers leave it or turn out invalid.
  mutable std::optional<std::optional<std::string>> best_cache_;
  std::unordered_map<std::string, Json> downloaded_;
  std::unordered_map<std::string, std::string> served_by_;

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool wake_requested_ = false;
  std::atomic<bool> stopping_{false};
  std::thread follower_;

  std::mutex relay_mutex_;
  std::condition_variable relay_ready_;
  std::deque<Outgoing> outgoing_;
  std::thread relayer_;
};

}  // namespace lumora::node
