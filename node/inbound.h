#pragma once
// The nodes that follow this one. A node greets with its own peer address
// and a random name it took at start; before it counts as a peer, this node
// greets that address back and must meet the same name there, so nobody
// enters the book, or gets pushes, under an address that is not its own.
// At most `max_inbound` are served at once: when one more arrives, the least
// useful (fewest blocks and transactions it brought first, then the longest
// silent) goes, and its greetings are refused for a while.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node/config.h"
#include "node/log.h"
#include "node/peer_book.h"
#include "node/thread_safety.h"

namespace lumora::node {

// Greetings checked back at once, at most.
inline constexpr std::size_t MAX_INBOUND_CHECKS = 8;

// A fresh random name (hex) for one run of a node, told in its greetings.
// Each node in a process takes its own, so two nodes in one process still
// tell each other apart from themselves.
std::string new_node_nonce();

struct InboundPeer {
  std::string address;
  std::string remote;  // the socket's address
  std::int64_t since = 0;
  std::int64_t last_seen = 0;
  std::int64_t useful = 0;
  std::int64_t height = -1;  // as its greeting last showed, -1: not shown
  std::string tip;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
};

class InboundPeers {
 public:
  // `joined` and `left` hear of a peer that enters or leaves (the relay).
  // `nonce` is this node's name for its run.
  InboundPeers(const NodeConfig& config, Logger& log, PeerBook& book, std::string nonce,
               std::function<void(const std::string&)> joined, std::function<void(const std::string&)> left);
  ~InboundPeers();
  InboundPeers(const InboundPeers&) = delete;
  InboundPeers& operator=(const InboundPeers&) = delete;

  // A greeting naming `address` and `nonce`, from a socket at `remote`. The
  // refusal's sentence when this peer was let go for room, else empty.
  std::string greeted(const std::string& address, const std::string& nonce, const std::string& remote,
                      std::int64_t height, const std::string& tip) LUMORA_EXCLUDES(mutex_);
  // A block or transaction it brought that this node took.
  void useful(const std::string& address) LUMORA_EXCLUDES(mutex_);
  void count_bytes(const std::string& address, std::size_t in, std::size_t out) LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] std::vector<InboundPeer> list() LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] std::size_t count() LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] const std::string& nonce() const { return nonce_; }
  // A node checked back at its address and served now.
  [[nodiscard]] bool is_peer(const std::string& address) LUMORA_EXCLUDES(mutex_);
  void stop() LUMORA_EXCLUDES(mutex_);

 private:
  void check(std::string address, std::string nonce, std::string remote);
  // Lets go of peers silent too long; their addresses, to tell `left_`.
  std::vector<std::string> expire() LUMORA_REQUIRES(mutex_);

  const NodeConfig& config_;
  Logger& log_;
  PeerBook& book_;
  const std::string nonce_;
  const std::string identity_;
  std::function<void(const std::string&)> joined_;
  std::function<void(const std::string&)> left_;
  Mutex mutex_;
  bool stopping_ LUMORA_GUARDED_BY(mutex_) = false;
  std::map<std::string, InboundPeer> peers_ LUMORA_GUARDED_BY(mutex_);
  // Addresses let go for room, and until when their greetings are refused.
  std::map<std::string, std::int64_t> dropped_ LUMORA_GUARDED_BY(mutex_);
  std::map<std::string, std::thread> checks_ LUMORA_GUARDED_BY(mutex_);
  std::vector<std::thread> finished_ LUMORA_GUARDED_BY(mutex_);
};

}  // namespace lumora::node
