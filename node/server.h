#pragma once
// The node program: settings, log, chain, block file and the HTTP interface.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "node/chain.h"
#include "lumora/consensus.h"
#include "lumora/network.h"
#include "node/http_server.h"

namespace lumora::node {

inline constexpr int DEFAULT_RPC_PORT = 22444;
// The largest request body: a block of MAX_BLOCK_BYTES in its canonical form
// may take up to three times as many bytes when its non-ASCII text is sent
// escaped (a two-byte character becomes a six-byte escape), plus room for the
// envelope around it.
inline constexpr std::size_t MAX_REQUEST_BODY_BYTES = 3 * static_cast<std::size_t>(MAX_BLOCK_BYTES) + 65536;

struct NodeConfig {
  int rpc_port = DEFAULT_RPC_PORT;
  bool seed_mode = true;
  std::vector<std::string> peers;
  // The peer interface: its own port, on the address named here (loopback
  // unless the user opens it).
  int p2p_port = static_cast<int>(DEFAULT_P2P_PORT);
  std::string p2p_bind = "127.0.0.1";
  // Seconds between two rounds of asking the peers for their tips.
  double peer_poll_seconds = 2.0;
  ChainSettings chain;
};

// Reads the config file; a missing file gives the defaults. RuntimeError with
// a sentence for a file that is not a valid config.
NodeConfig load_config(const std::filesystem::path& path);

// Timestamped lines appended to node.log, each flushed at once.
class Logger {
 public:
  explicit Logger(const std::filesystem::path& path);
  ~Logger();
  void line(const std::string& text);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

// Runs the node until a shutdown request or stop(). Returns the exit status.
class NodeServer {
 public:
  NodeServer(NodeConfig config, std::filesystem::path data_dir, Logger& log);
  ~NodeServer();
  // Loads the stored chain; RuntimeError naming the line when it is damaged.
  // Records this node already checked, up to the mark close_chain() left
  // (its size and digest must still match the file's bytes), are taken
  // without checking each again; every later record is checked in full.
  void load_chain();
  // Leaves the mark of the records checked so far, for a fast next start.
  // serve() does it when it ends.
  void close_chain();
  // Serves the local interface on 127.0.0.1 and the peer interface where
  // the config says, following the configured peers, until stopped; false
  // with `failure` set when a port cannot be bound. On its return the chain
  // is stored and the follower told to stop; a request it still has out to
  // a peer ends with the process or in the destructor.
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
