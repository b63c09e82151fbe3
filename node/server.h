#pragma once
// The node program put together: its settings and log, the chain's owner, the
// follower and the relay, and the two ports (the wallet's on 127.0.0.1 and the
// peers'), each on its own hardened server.

#include <filesystem>
#include <memory>
#include <string>

#include "node/chain.h"
#include "node/config.h"
#include "node/http_server.h"
#include "node/log.h"

namespace lumora::node {

// Runs the node until a shutdown request or stop().
class NodeServer {
 public:
  NodeServer(NodeConfig config, std::filesystem::path data_dir, Logger& log);
  ~NodeServer();
  // Loads the stored chain and the kept pool (ChainState::load).
  void load_chain();
  // Leaves the mark of the records checked so far, for a fast next start.
  // serve() does it when it ends.
  void close_chain();
  // Serves the local interface on 127.0.0.1 and the peer interface where
  // the config says, following the configured peers, until stopped; false
  // with `failure` set when a port cannot be bound. On its return the chain
  // is stored and the follower and the relay told to stop; a call they
  // still have out to a peer ends within its deadline.
  bool serve(std::string& failure);
  void stop();
  // Answers one request as the HTTP server would, without a socket: a
  // refusal or an unexpected failure is an answer, never an exception. A
  // shutdown answer only says so; stopping is up to the caller.
  HttpResponse handle(const HttpRequest& req);
  // The same for a request on the peer port.
  HttpResponse handle_peer(const HttpRequest& req);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::node
