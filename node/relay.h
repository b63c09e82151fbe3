#pragma once
// Relay: what this node accepts goes on to its peers. Each peer has a queue
// of its own, drained by a thread of its own, so a slow or absent peer holds
// up nothing sent to the others. A peer counts as having an item only once it
// took it (or said it had it); a push that fails is tried again after a
// back-off that doubles; when a peer answers again after being away, it is
// offered the pool as an inventory of ids and sent those it asks for.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "lumora/json.h"
#include "node/chainstate.h"
#include "node/config.h"
#include "node/log.h"
#include "node/thread_safety.h"

namespace lumora::node {

// Ids remembered per peer as held by it.
inline constexpr std::size_t KNOWN_IDS_PER_PEER = 20000;
// Items waiting for one peer at most; past it the oldest give way (a
// transaction among them is offered again with the inventory).
inline constexpr std::size_t RELAY_QUEUE_ITEMS = 1000;
// The longest back-off between two pushes of one item.
inline constexpr double RELAY_RETRY_MAX_SECONDS = 60.0;

class Relay {
 public:
  Relay(const NodeConfig& config, ChainState& chain, Logger& log);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  void start();
  // Asks every peer's thread to stop without waiting for them (a push under
  // way ends within its deadline).
  void request_stop();
  void stop();

  // A block this node connected, or a transaction it pooled, for every peer
  // that does not have it. `origin` is the peer it came from, if any.
  void block_connected(const Json& block, const std::string& origin);
  void transaction_pooled(const Json& tx, const std::string& origin);
  // The peer answers again (or for the first time): offer it the pool.
  // `role` says why it is a peer (followed by this node, or following it);
  // a peer is pushed to while it has a role.
  enum Role : unsigned { Outbound = 1, Inbound = 2 };
  void peer_connected(const std::string& url, Role role);
  void peer_gone(const std::string& url, Role role);
  // Hears of the bytes sent to and taken from each peer.
  void on_traffic(std::function<void(const std::string&, std::size_t sent, std::size_t taken)> traffic) {
    traffic_ = std::move(traffic);
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    enum class Kind { Block, Transaction, Inventory };
    Kind kind = Kind::Block;
    std::shared_ptr<const Json> body;
    std::string id;
    int tries = 0;
    Clock::time_point not_before{};
  };
  struct Link {
    std::string url;
    Mutex mutex;
    std::condition_variable_any ready;
    std::deque<Item> queue LUMORA_GUARDED_BY(mutex);
    std::unordered_set<std::string> known LUMORA_GUARDED_BY(mutex);
    std::deque<std::string> known_order LUMORA_GUARDED_BY(mutex);
    bool stopping LUMORA_GUARDED_BY(mutex) = false;
    unsigned roles = 0;  // guarded by the relay's links_mutex_
    std::thread thread;

    void remember(const std::string& id) LUMORA_REQUIRES(mutex);
  };
  enum class Sent { Taken, Refused, Failed };

  void enqueue(Item item, const std::string& origin) LUMORA_EXCLUDES(links_mutex_);
  // The links pushed to now (links are never freed before stop()).
  std::vector<Link*> live_links() LUMORA_EXCLUDES(links_mutex_);
  void enqueue_to(Link& link, Item item, bool front) LUMORA_EXCLUDES(link.mutex);
  void drain(Link& link);
  Sent send(Link& link, const Item& item, std::string& failure);

  const NodeConfig& config_;
  ChainState& chain_;
  Logger& log_;
  const std::string identity_;
  const std::string own_url_;
  std::function<void(const std::string&, std::size_t, std::size_t)> traffic_;
  Mutex links_mutex_;
  bool started_ LUMORA_GUARDED_BY(links_mutex_) = false;
  bool stopped_ LUMORA_GUARDED_BY(links_mutex_) = false;
  std::map<std::string, std::unique_ptr<Link>> links_ LUMORA_GUARDED_BY(links_mutex_);
  // Links whose peer left, kept until stop() joins their threads.
  std::vector<std::unique_ptr<Link>> retired_ LUMORA_GUARDED_BY(links_mutex_);
};

}  // namespace lumora::node
