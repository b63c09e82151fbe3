#include "node/server.h"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "lumora/consensus.h"
#include "lumora/number_text.h"
#include "lumora/platform.h"
#include "lumora/rpc.h"
#include "lumora/utils.h"

namespace lumora::node {

namespace fs = std::filesystem;

// ---- Config --------------------------------------------------------------------------

NodeConfig load_config(const fs::path& path) {
  NodeConfig config;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!fs::exists(path)) return config;
    throw RuntimeError("Cannot read config file " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  const auto bad = [&](const std::string& why) { return RuntimeError("Invalid config file " + path.string() + ": " + why); };
  Json doc;
  try {
    doc = parse_json(text.str());
  } catch (const Error& e) {
    throw bad(e.what());
  }
  if (!doc.is_object()) throw bad("it must hold a JSON object");
  const auto whole = [&](const Json& v, const std::string& name, std::int64_t low, std::int64_t high) {
    if (!v.is_integer() || v.as_bigint() < low || v.as_bigint() > high) {
      throw bad(name + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return v.as_int64();
  };
  const auto number = [&](const Json& v, const std::string& name, double low, double high) {
    if (!v.is_number() || v.as_double() < low || v.as_double() > high) {
      throw bad(name + " must be a number from " + shortest_decimal(low) + " to " + shortest_decimal(high));
    }
    return v.as_double();
  };
  const auto units = [&](const Json& v, const std::string& name) {
    if (!v.is_integer() || v.as_bigint() < 1) throw bad(name + " must be a whole number of at least 1");
    return v.as_bigint();
  };
  for (const auto& [name, value] : doc.as_object()) {
    if (name == "rpc_port") {
      config.rpc_port = static_cast<int>(whole(value, name, 1, 65535));
    } else if (name == "seed_mode") {
      if (!value.is_bool()) throw bad("seed_mode must be true or false");
      config.seed_mode = value.as_bool();
    } else if (name == "peers") {
      if (!value.is_array()) throw bad("peers must be a list of texts");
      std::vector<std::string> peers;
      for (const Json& p : value.as_array()) {
        if (!p.is_string()) throw bad("peers must be a list of texts");
        peers.push_back(p.as_string());
      }
      config.peers = unique_peers(peers);
    } else if (name == "target_block_seconds") {
      config.chain.target_block_seconds = whole(value, name, 1, 86400);
    } else if (name == "initial_difficulty") {
      config.chain.initial_difficulty = units(value, name);
    } else if (name == "minimum_difficulty") {
      config.chain.minimum_difficulty = units(value, name);
    } else if (name == "difficulty_window") {
      config.chain.difficulty_window = whole(value, name, 1, 10000);
    } else if (name == "max_adjust_up") {
      config.chain.max_adjust_up = number(value, name, 1.0, 16.0);
    } else if (name == "max_adjust_down") {
      config.chain.max_adjust_down = number(value, name, 0.01, 1.0);
    } else if (!name.empty() && name.front() == '_') {
      // Comments.
    } else {
      throw bad("unknown setting " + name);
    }
  }
  return config;
}

// ---- Log -----------------------------------------------------------------------------

Logger::Logger(const fs::path& path) {
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) throw RuntimeError("Cannot open log file " + path.string());
}

Logger::~Logger() {
  if (file_ != nullptr) std::fclose(file_);
}

void Logger::line(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  lumora::platform::local_time(static_cast<std::int64_t>(now), local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::lock_guard lock(mutex_);
  std::fprintf(file_, "%s %s\n", stamp, text.c_str());
  std::fflush(file_);
}

// ---- Server ----------------------------------------------------------------------------

namespace {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

void reply(httplib::Response& res, const Json& body, int status = 200) {
  res.status = status;
  res.set_content(write_json(body, JsonLayout::Compact), "application/json");
}

void refuse(httplib::Response& res, const std::string& sentence, int status = 400) {
  reply(res, Json::object({{"error", sentence}}), status);
}

std::int64_t limit_of(const httplib::Request& req, std::int64_t fallback, std::int64_t low, std::int64_t high) {
  if (!req.has_param("limit")) return fallback;
  BigInt value;
  if (!parse_decimal_integer(req.get_param_value("limit"), value)) return fallback;
  if (value < low) return low;
  if (value > high) return high;
  return value.convert_to<std::int64_t>();
}

std::string target_hex(const BigInt& units) {
  std::string hex = target_for_difficulty(units).str(0, std::ios_base::hex);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (hex.size() < 64) hex.insert(0, 64 - hex.size(), '0');
  return hex;
}

}  // namespace

struct NodeServer::Impl {
  NodeConfig config;
  fs::path data_dir;
  Logger& log;
  std::mutex mutex;
  Chain chain;
  BlockStore store;
  httplib::Server http;

  Impl(NodeConfig c, fs::path dir, Logger& l)
      : config(std::move(c)), data_dir(std::move(dir)), log(l), chain(config.chain), store(data_dir / "blocks.jsonl") {}

  // The JSON body of a request; empty optional after answering a refusal.
  static std::optional<Json> body_of(const httplib::Request& req, httplib::Response& res) {
    try {
      Json body = parse_json(req.body);
      if (body.is_object()) return body;
    } catch (const Error&) {
    }
    refuse(res, "Request body must be a JSON object.");
    return std::nullopt;
  }

  void routes() {
    http.Get("/status", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      reply(res, chain.status(config.seed_mode));
    });
    http.Get(R"(/balance/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      reply(res, chain.balance(req.matches[1]));
    });
    http.Get(R"(/walletstats/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      reply(res, chain.wallet_stats(req.matches[1]));
    });
    http.Get(R"(/utxos/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      reply(res, chain.utxos(req.matches[1]));
    });
    http.Get("/mempool", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      const auto limit = static_cast<std::size_t>(limit_of(req, 250, 1, 5000));
      const auto& pool = chain.mempool();
      Json list = Json::array();
      for (std::size_t i = 0; i < pool.size() && i < limit; ++i) list.push_back(pool[i]);
      reply(res, Json::object({{"transactions", list}, {"count", static_cast<std::int64_t>(pool.size())}}));
    });
    http.Get("/blocks", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      const std::int64_t limit = limit_of(req, 10, 1, 100);
      const auto& blocks = chain.blocks();
      const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(blocks.size()) - limit);
      Json list = Json::array();
      for (auto i = static_cast<std::size_t>(first); i < blocks.size(); ++i) list.push_back(blocks[i]);
      reply(res, Json::object({{"blocks", list}}));
    });
    http.Get(R"(/block/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      BigInt h;
      if (!parse_decimal_integer(req.matches[1].str(), h) || h > chain.height()) {
        refuse(res, "No block at that height.", 404);
        return;
      }
      reply(res, Json::object({{"block", chain.blocks()[h.convert_to<std::size_t>()]}}));
    });
    http.Post("/tx", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = body_of(req, res);
      if (!body) return;
      const Json* tx = body->find("tx");
      std::lock_guard lock(mutex);
      try {
        if (tx == nullptr) throw Rejection("Request has no tx member.");
        const std::string id = chain.accept_transaction(*tx);
        log.line("Accepted transaction " + id);
        reply(res, Json::object({{"txid", id}}));
      } catch (const Rejection& e) {
        log.line(std::string("Refused transaction: ") + e.what());
        refuse(res, e.what());
      }
    });
    http.Get("/mining/template", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      try {
        const Json block = chain.block_template(req.get_param_value("address"), req.get_param_value("pool_tag"),
                                                now_seconds());
        reply(res, Json::object({{"block", block}, {"target", target_hex(block.at("difficulty").as_bigint())}}));
      } catch (const Rejection& e) {
        refuse(res, e.what());
      }
    });
    http.Post("/mining/submit", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = body_of(req, res);
      if (!body) return;
      const Json* block = body->find("block");
      std::lock_guard lock(mutex);
      try {
        if (block == nullptr) throw Rejection("Request has no block member.");
        Json stored = chain.validate_block(*block, now_seconds());
        store.append(stored);
        const std::string hash = stored.at("hash").as_string();
        const std::int64_t height = stored.at("height").as_int64();
        const std::size_t count = stored.at("transactions").size();
        chain.connect_block(std::move(stored));
        log.line("Accepted block " + std::to_string(height) + " " + hash + " with " + std::to_string(count) +
                 " transaction(s)");
        reply(res, Json::object({{"accepted", true}, {"height", height}, {"hash", hash}}));
      } catch (const Rejection& e) {
        log.line(std::string("Refused block: ") + e.what());
        refuse(res, e.what());
      } catch (const Error& e) {
        log.line(std::string("Could not store block: ") + e.what());
        refuse(res, e.what(), 500);
      }
    });
    http.Post("/shutdown", [this](const httplib::Request&, httplib::Response& res) {
      log.line("Shutdown requested");
      reply(res, Json::object({{"shutting_down", true}}));
      // Stop once this answer is on its way.
      std::thread([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        http.stop();
      }).detach();
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) refuse(res, "Unknown request.", res.status);
    });
  }
};

NodeServer::NodeServer(NodeConfig config, fs::path data_dir, Logger& log)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(data_dir), log)) {}

NodeServer::~NodeServer() = default;

void NodeServer::load_chain() {
  bool dropped = false;
  const std::vector<Json> blocks = impl_->store.load(dropped);
  if (dropped) impl_->log.line("Dropped an incomplete last block record (an interrupted write)");
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    try {
      impl_->chain.accept_block(blocks[i], now_seconds());
    } catch (const Error& e) {
      throw RuntimeError("Stored block " + std::to_string(i + 1) + " is invalid: " + e.what());
    }
  }
  impl_->log.line("Loaded chain at height " + std::to_string(impl_->chain.height()));
}

bool NodeServer::serve() {
  impl_->routes();
  impl_->http.set_tcp_nodelay(true);
  // An idle client connection is kept one second at most, so a shutdown does
  // not wait long on a wallet that keeps its connection open.
  impl_->http.set_keep_alive_timeout(1);
  if (!impl_->http.bind_to_port("127.0.0.1", impl_->config.rpc_port)) return false;
  impl_->log.line("Listening on 127.0.0.1:" + std::to_string(impl_->config.rpc_port) +
                  (impl_->config.seed_mode ? " (seed mode)" : ""));
  if (!impl_->config.seed_mode) {
    impl_->log.line(impl_->config.peers.empty() ? "No peers configured"
                                                : "Following peers is not available in this node; reporting NO PEERS");
  }
  impl_->http.listen_after_bind();
  return true;
}

void NodeServer::stop() { impl_->http.stop(); }

}  // namespace lumora::node
