/*
 * Wires the node's parts into one object and runs its two HTTP servers. What the chain accepts
 * comes back through the ChainListener calls and is handed to the relay; the follower and the
 * inbound list tell the relay which peers come and go, and the relay reports its traffic back to
 * them. serve() does not load the chain itself, so load_chain() comes first. serve() then keeps
 * its caller on the wallet's server, with the peers' server on a second thread, and winds the
 * parts down once the wallet's server ends.
 */
#include "node/server.h"

#include <thread>

#include "node/chainstate.h"
#include "node/follower.h"
#include "node/inbound.h"
#include "node/peer_book.h"
#include "node/peer_port.h"
#include "node/relay.h"
#include "node/wallet_api.h"

namespace lumora::node {

namespace fs = std::filesystem;

// The order of the members matters: they are built as declared and destroyed in reverse. A part
// comes after those it is given, such as the follower, which needs inbound.nonce(), and the
// servers come last, so they go before the parts their handlers call.
struct NodeServer::Impl final : ChainListener {
  NodeConfig config;
  Logger& log;
  ChainState chain;
  PeerBook book;
  Relay relay;
  InboundPeers inbound;
  Follower follower;
  WalletApi wallet_api;
  PeerPort peer_port;
  HttpServer http;
  // The peer port: other nodes only, never the wallet's calls or /shutdown.
  HttpServer peer_http;

  // c is moved from once config has taken it, so the members after it are given config.
  Impl(NodeConfig c, const fs::path& data_dir, Logger& l)
      : config(std::move(c)),
        log(l),
        chain(config, data_dir, log),
        book(data_dir / "peers.json", log, config.peer.poll_seconds),
        relay(config, chain, log),
        inbound(
            config, log, book, new_node_nonce(), [this](const std::string& url) { relay.peer_connected(url, Relay::Inbound); },
            [this](const std::string& url) { relay.peer_gone(url, Relay::Inbound); }),
        follower(
            config, chain, log, book, inbound.nonce(),
            [this](const std::string& url, bool up) {
              // The two roles are separate bits, so a peer that is both followed and following
              // keeps its Inbound role when the follower drops it.
              if (up) {
                relay.peer_connected(url, Relay::Outbound);
              } else {
                relay.peer_gone(url, Relay::Outbound);
              }
            },
            [this] {
              std::vector<std::string> addresses;
              for (const InboundPeer& peer : inbound.list()) addresses.push_back(peer.address);
              return addresses;
            }),
        wallet_api(config, chain, follower, inbound, book, log),
        peer_port(
            config, chain, log, book, inbound, [this] { follower.wake(); },
            [this](const std::string& url) { follower.suggest(url); }),
        http(WalletApi::limits(), [this](const HttpRequest& req) { return wallet_api.answer(req); }),
        peer_http(PeerPort::limits(config), [this](const HttpRequest& req) { return peer_port.answer(req); }) {
    // Set in the body, not earlier, because the listener calls use the relay, the inbound list and
    // the follower, which all exist by now.
    chain.set_listener(this);
    relay.on_traffic([this](const std::string& url, std::size_t sent, std::size_t taken) {
      // Traffic is booked in one place only, with the follower when it follows the address. Mind
      // the argument order: the follower takes sent then taken, the inbound list taken then sent.
      if (follower.follows(url)) {
        follower.count_bytes(url, sent, taken);
      } else {
        inbound.count_bytes(url, taken, sent);
      }
    });
    http.answer_inline([this](const HttpRequest& req) { return wallet_api.answer_at_once(req); });
  }
  ~Impl() override {
    // The relay stops last because the follower and the inbound list both hold callbacks into it.
    follower.stop();
    inbound.stop();
    relay.stop();
  }

  // What the chain's owner hands out once it has let go of its lock.
  // A peer that brought something new first is a useful one to keep.
  void block_connected(const Json& block, const std::string& origin) override {
    if (!origin.empty()) inbound.useful(origin);
    relay.block_connected(block, origin);
  }
  void transaction_pooled(const Json& tx, const std::string& origin) override {
    if (!origin.empty()) inbound.useful(origin);
    relay.transaction_pooled(tx, origin);
  }
  void peer_misbehaved(const std::string& peer, const std::string& reason) override { follower.blame(peer, reason); }
  void best_chain_failed(const std::string& reason) override { follower.chain_failed(reason); }
};

NodeServer::NodeServer(NodeConfig config, fs::path data_dir, Logger& log)
    : impl_(std::make_unique<Impl>(std::move(config), data_dir, log)) {}

// Defined here, where Impl is complete: unique_ptr needs the full type to delete it.
NodeServer::~NodeServer() = default;

void NodeServer::load_chain() {
  impl_->chain.load();
  impl_->book.load(impl_->config.peers, own_address(impl_->config));
}

void NodeServer::close_chain() { impl_->chain.close(); }

bool NodeServer::serve(std::string& failure) {
  Impl& d = *impl_;
  // Both ports are bound before a thread is started, so a failed bind can return with nothing to
  // join.
  if (!d.http.bind("127.0.0.1", d.config.rpc_port)) {
    failure = "Cannot listen on 127.0.0.1:" + std::to_string(d.config.rpc_port);
    return false;
  }
  d.log.line("Listening on 127.0.0.1:" + std::to_string(d.config.rpc_port) + (d.config.seed_mode ? " (seed mode)" : ""));
  const std::string peer_address = d.config.p2p_bind + ":" + std::to_string(d.config.p2p_port);
  if (!d.peer_http.bind(d.config.p2p_bind, d.config.p2p_port)) {
    failure = "Cannot listen for peers on " + peer_address;
    return false;
  }
  d.log.line("Listening for peers on " + peer_address);
  if (d.config.peers.empty()) {
    d.log.line("No peers configured");
  } else {
    std::string list;
    for (const std::string& peer : d.config.peers) list += (list.empty() ? "" : ", ") + peer;
    d.log.line("Following peers " + list);
  }
  const std::string advertised = own_address(d.config);
  d.log.line(advertised.empty() ? std::string("Telling peers no address of this node (it listens on 0.0.0.0; set advertise)")
                                : "Telling peers to reach this node at " + advertised);
  std::thread peer_thread([&d] { d.peer_http.run(); });
  d.relay.start();
  d.follower.start();
  d.http.run();
  // Follower and relay are only asked to stop here; Impl's destructor calls their stop(). The
  // peers' server thread is joined before the chain is closed.
  d.follower.request_stop();
  d.relay.request_stop();
  d.inbound.stop();
  d.peer_http.stop();
  peer_thread.join();
  close_chain();
  return true;
}

void NodeServer::stop() {
  impl_->http.stop();
  impl_->peer_http.stop();
}

HttpResponse NodeServer::handle(const HttpRequest& req) { return impl_->wallet_api.answer(req); }

HttpResponse NodeServer::handle_peer(const HttpRequest& req) { return impl_->peer_port.answer(req); }

}  // namespace lumora::node
