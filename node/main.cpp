// LumoraZazadodNode --config FILE --data-dir DIR --log-dir DIR
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "node/server.h"

namespace fs = std::filesystem;
using lumora::node::Logger;
using lumora::node::NodeServer;

namespace {

int usage(const char* message) {
  std::fprintf(stderr, "LumoraZazadodNode: %s\nUsage: LumoraZazadodNode --config FILE --data-dir DIR --log-dir DIR\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path config_path;
  fs::path data_dir;
  fs::path log_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
    if (arg == "--config") {
      config_path = argv[++i];
    } else if (arg == "--data-dir") {
      data_dir = argv[++i];
    } else if (arg == "--log-dir") {
      log_dir = argv[++i];
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (config_path.empty() || data_dir.empty() || log_dir.empty()) return usage("--config, --data-dir and --log-dir are required");

  lumora::node::NodeConfig config;
  try {
    config = lumora::node::load_config(config_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "LumoraZazadodNode: %s\n", e.what());
    return 2;
  }
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  fs::create_directories(log_dir, ec);

  // A file-size limit makes a write fail like a full disk instead of ending
  // the node mid-record.
  signal(SIGXFSZ, SIG_IGN);
  // Signals are taken by one waiting thread, not by handlers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    Logger log(log_dir / "node.log");
    log.line("Starting LumoraZazadodNode 1.1.0 with data folder " + data_dir.string());
    NodeServer server(config, data_dir, log);
    try {
      server.load_chain();
    } catch (const std::exception& e) {
      log.line(std::string("Cannot start: ") + e.what());
      std::fprintf(stderr, "LumoraZazadodNode: %s\n", e.what());
      return 1;
    }
    std::thread([&server, &log, signals]() mutable {
      int received = 0;
      if (sigwait(&signals, &received) == 0) {
        log.line(std::string("Received ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
        server.stop();
      }
    }).detach();
    std::string message;
    if (!server.serve(message)) {
      log.line(message);
      std::fprintf(stderr, "LumoraZazadodNode: %s\n", message.c_str());
      return 1;
    }
    log.line("Node stopped");
    // Everything is on disk; a request the follower still has out to a slow
    // peer is not waited for.
    std::fflush(nullptr);
    std::_Exit(0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "LumoraZazadodNode: %s\n", e.what());
    return 1;
  }
  return 0;
}
