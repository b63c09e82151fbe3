#pragma once
// The node program: settings, log, chain, block file and the HTTP interface.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "node/chain.h"

namespace lumora::node {

inline constexpr int DEFAULT_RPC_PORT = 22444;

struct NodeConfig {
  int rpc_port = DEFAULT_RPC_PORT;
  bool seed_mode = true;
  std::vector<std::string> peers;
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
  // Loads and re-validates the stored chain; RuntimeError when it is damaged.
  void load_chain();
  // Serves on 127.0.0.1 until stopped; false when the port cannot be bound.
  bool serve();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::node
