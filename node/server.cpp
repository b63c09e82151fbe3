#include "node/server.h"

#include <arpa/inet.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <variant>

#include "lumora/consensus.h"
#include "lumora/number_text.h"
#include "lumora/platform.h"
#include "lumora/rpc.h"
#include "lumora/utils.h"
#include "node/peers.h"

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
    } else if (name == "p2p_port") {
      config.p2p_port = static_cast<int>(whole(value, name, 1, 65535));
    } else if (name == "p2p_bind") {
      in_addr parsed{};
      if (!value.is_string() || ::inet_pton(AF_INET, value.as_string().c_str(), &parsed) != 1) {
        throw bad("p2p_bind must be an IPv4 address such as 127.0.0.1 or 0.0.0.0");
      }
      config.p2p_bind = value.as_string();
    } else if (name == "peer_poll_seconds") {
      config.peer_poll_seconds = number(value, name, 0.1, 600.0);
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

HttpResponse reply(const Json& body, int status = 200) { return {status, write_json(body, JsonLayout::Compact), false}; }

HttpResponse refuse(const std::string& sentence, int status = 400) { return {status, error_body(sentence), false}; }

std::int64_t limit_of(const HttpRequest& req, std::int64_t fallback, std::int64_t low, std::int64_t high) {
  const std::string* text = req.param("limit");
  if (text == nullptr) return fallback;
  BigInt value;
  if (!parse_decimal_integer(*text, value)) return fallback;
  if (value < low) return low;
  if (value > high) return high;
  return value.convert_to<std::int64_t>();
}

std::string param_or_empty(const HttpRequest& req, std::string_view name) {
  const std::string* value = req.param(name);
  return value != nullptr ? *value : std::string();
}

std::string target_hex(const BigInt& units) {
  std::string hex = target_for_difficulty(units).str(0, std::ios_base::hex);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (hex.size() < 64) hex.insert(0, 64 - hex.size(), '0');
  return hex;
}

// The rest of the path after `prefix`, when the path starts with it.
std::optional<std::string> after(const std::string& path, std::string_view prefix) {
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return path.substr(prefix.size());
}

}  // namespace

struct NodeServer::Impl {
  NodeConfig config;
  fs::path data_dir;
  Logger& log;
  // Recursive: an answer given at once holds it from its first check on.
  std::recursive_mutex mutex;
  Chain chain;
  BlockStore store;
  HttpServer http;
  PeerNetwork network;
  // The peer port: other nodes only, never the wallet's calls or /shutdown.
  HttpServer peer_http;

  Impl(NodeConfig c, fs::path dir, Logger& l)
      : config(std::move(c)),
        data_dir(std::move(dir)),
        log(l),
        chain(config.chain),
        store(data_dir / "blocks.jsonl"),
        http(limits(), [this](const HttpRequest& req) { return answer(req); }),
        network(config, mutex, chain, store, log),
        peer_http(limits(), [this](const HttpRequest& req) { return network.answer(req); }) {
    http.answer_inline([this](const HttpRequest& req) { return answer_at_once(req); });
  }

  // The wallet's frequent small questions (the status, and the balance and
  // mining figures of one address, read from the chain's indexes) are
  // answered without handing them to a worker, when the chain is free; a
  // refresh asks them once per address.
  std::optional<HttpResponse> answer_at_once(const HttpRequest& req) {
    if (req.method != "GET") return std::nullopt;
    if (req.path != "/status" && !after(req.path, "/balance/") && !after(req.path, "/walletstats/")) return std::nullopt;
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return answer(req);
  }

  static HttpLimits limits() {
    HttpLimits l;
    l.max_body_bytes = MAX_REQUEST_BODY_BYTES;
    return l;
  }

  // The JSON body of a request, or the refusal to answer instead.
  static std::variant<Json, HttpResponse> body_of(const HttpRequest& req) {
    try {
      Json body = parse_json(req.body);
      if (body.is_object()) return body;
    } catch (const Error&) {
    }
    return refuse("Request body must be a JSON object.");
  }

  // Every answer: an unexpected failure is logged and answered with a
  // sentence that says what failed.
  HttpResponse answer(const HttpRequest& req) {
    try {
      return route(req);
    } catch (const std::exception& e) {
      log.line("Internal error answering " + req.method + " " + req.path + ": " + e.what());
      return refuse(std::string("The node failed to answer this request: ") + e.what(), 500);
    }
  }

  HttpResponse route(const HttpRequest& req) {
    const std::string& path = req.path;
    const bool get = req.method == "GET";
    const bool post = req.method == "POST";
    const auto wrong_method = [](const char* method) {
      return refuse(std::string("Use ") + method + " for this request.", 405);
    };
    if (path == "/status") {
      if (!get) return wrong_method("GET");
      std::lock_guard lock(mutex);
      Json status = chain.status(config.seed_mode);
      network.describe(status);
      return reply(status);
    }
    for (std::string_view prefix : {"/balance/", "/walletstats/", "/utxos/"}) {
      const auto address = after(path, prefix);
      if (!address) continue;
      if (!get) return wrong_method("GET");
      if (address->empty()) return refuse("The request names no address.");
      std::lock_guard lock(mutex);
      if (prefix == "/balance/") return reply(chain.balance(*address));
      if (prefix == "/walletstats/") return reply(chain.wallet_stats(*address));
      return reply(chain.utxos(*address));
    }
    if (path == "/mempool") {
      if (!get) return wrong_method("GET");
      std::lock_guard lock(mutex);
      const auto limit = static_cast<std::size_t>(limit_of(req, 250, 1, 5000));
      const auto& pool = chain.mempool();
      Json list = Json::array();
      for (std::size_t i = 0; i < pool.size() && i < limit; ++i) list.push_back(pool[i]);
      return reply(Json::object({{"transactions", list}, {"count", static_cast<std::int64_t>(pool.size())}}));
    }
    if (path == "/blocks") {
      if (!get) return wrong_method("GET");
      std::lock_guard lock(mutex);
      const std::int64_t limit = limit_of(req, 10, 1, 100);
      const auto& blocks = chain.blocks();
      const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(blocks.size()) - limit);
      Json list = Json::array();
      for (auto i = static_cast<std::size_t>(first); i < blocks.size(); ++i) list.push_back(blocks[i]);
      return reply(Json::object({{"blocks", list}}));
    }
    if (const auto height = after(path, "/block/")) {
      if (!get) return wrong_method("GET");
      std::lock_guard lock(mutex);
      BigInt h;
      const bool digits = !height->empty() && std::all_of(height->begin(), height->end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || !parse_decimal_integer(*height, h) || h > chain.height()) return refuse("No block at that height.", 404);
      return reply(Json::object({{"block", chain.blocks()[h.convert_to<std::size_t>()]}}));
    }
    if (path == "/tx") {
      if (!post) return wrong_method("POST");
      auto body = body_of(req);
      if (auto* refusal = std::get_if<HttpResponse>(&body)) return *refusal;
      const Json* tx = std::get<Json>(body).find("tx");
      std::lock_guard lock(mutex);
      try {
        if (tx == nullptr) throw Rejection("Request has no tx member.");
        const std::string id = chain.accept_transaction(*tx);
        log.line("Accepted transaction " + id);
        network.relay_transaction(*tx);
        return reply(Json::object({{"txid", id}}));
      } catch (const Rejection& e) {
        log.line(std::string("Refused transaction: ") + e.what());
        return refuse(e.what());
      }
    }
    if (path == "/mining/template") {
      if (!get) return wrong_method("GET");
      std::lock_guard lock(mutex);
      try {
        if (!network.synced()) throw Rejection("The node is not synchronized with its peers yet.");
        const Json block = chain.block_template(param_or_empty(req, "address"), param_or_empty(req, "pool_tag"), now_seconds());
        return reply(Json::object({{"block", block}, {"target", target_hex(block.at("difficulty").as_bigint())}}));
      } catch (const Rejection& e) {
        return refuse(e.what());
      }
    }
    if (path == "/mining/submit") {
      if (!post) return wrong_method("POST");
      auto body = body_of(req);
      if (auto* refusal = std::get_if<HttpResponse>(&body)) return *refusal;
      const Json* block = std::get<Json>(body).find("block");
      std::lock_guard lock(mutex);
      try {
        if (block == nullptr) throw Rejection("Request has no block member.");
        // Every check first, then the disk, then memory: a block is in the
        // chain only once it is safely in the file.
        Json stored = chain.validate_block(*block, now_seconds());
        store.append(stored);
        const std::string hash = stored.at("hash").as_string();
        const std::int64_t height = stored.at("height").as_int64();
        const std::size_t count = stored.at("transactions").size();
        chain.connect_block(stored);
        network.relay_block(stored);
        log.line("Accepted block " + std::to_string(height) + " " + hash + " with " + std::to_string(count) +
                 " transaction(s)");
        return reply(Json::object({{"accepted", true}, {"height", height}, {"hash", hash}}));
      } catch (const Rejection& e) {
        log.line(std::string("Refused block: ") + e.what());
        return refuse(e.what());
      } catch (const Error& e) {
        log.line(std::string("Could not store block: ") + e.what());
        return refuse(e.what(), 500);
      }
    }
    if (path == "/shutdown") {
      if (!post) return wrong_method("POST");
      log.line("Shutdown requested");
      HttpResponse response = reply(Json::object({{"shutting_down", true}}));
      response.stop_server = true;  // once this answer is on its way
      return response;
    }
    return refuse("Unknown request.", 404);
  }
};

NodeServer::NodeServer(NodeConfig config, fs::path data_dir, Logger& log)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(data_dir), log)) {}

NodeServer::~NodeServer() = default;

namespace {

// The mark of checked records beside the block file.
fs::path checked_mark_path(const fs::path& data_dir) { return data_dir / "blocks.checked.json"; }

std::string digest_of(std::string_view bytes) { return hex_encode(sha256(as_bytes(bytes))); }

}  // namespace

void NodeServer::load_chain() {
  Impl& d = *impl_;
  bool dropped = false;
  std::string raw;
  std::vector<Json> blocks = d.store.load(dropped, &raw);
  if (dropped) d.log.line("Dropped an incomplete last block record (an interrupted write)");
  // How many leading records were checked by an earlier run.
  std::size_t trusted = 0;
  try {
    const auto text = lumora::platform::read_file(checked_mark_path(d.data_dir), "mark of checked blocks");
    const Json mark = parse_json(text.view());
    const auto records = static_cast<std::size_t>(mark.at("records").as_int64());
    const auto bytes = d.store.bytes_through(records);
    if (records <= blocks.size() && bytes && *bytes == static_cast<std::uintmax_t>(mark.at("bytes").as_int64()) &&
        *bytes <= raw.size() && mark.at("sha256").as_string() == digest_of(std::string_view(raw).substr(0, *bytes))) {
      trusted = records;
    } else {
      d.log.line("The mark of checked blocks does not match the block file; checking every block");
    }
  } catch (const std::exception&) {
    // No mark (a first start, or a start after a crash): check everything.
  }
  raw.clear();
  raw.shrink_to_fit();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    try {
      if (i < trusted) {
        // Checked before; its place in the chain still must hold.
        const Json& record = blocks[i];
        if (!(record.at("prev_hash") == d.chain.tip().at("hash")) ||
            !(record.at("height") == Json(d.chain.height() + 1))) {
          throw Rejection("Block does not link to the chain tip.");
        }
        d.chain.connect_block_keeping_pool(std::move(blocks[i]));
      } else {
        d.chain.connect_block_keeping_pool(d.chain.validate_stored_block(blocks[i]));
      }
    } catch (const Error& e) {
      // Line i + 1 holds block i + 1: the genesis block is not stored.
      throw RuntimeError("Block file " + d.store.path().string() + " is damaged at line " + std::to_string(i + 1) +
                         ": " + e.what());
    }
  }
  d.chain.restore_mempool({});
  d.log.line("Loaded chain at height " + std::to_string(d.chain.height()) +
             (trusted > 0 ? " (" + std::to_string(blocks.size() - trusted) + " block(s) checked again)" : ""));
  // A long check is not repeated at the next start even after a crash.
  if (blocks.size() - trusted >= 10000) close_chain();
}

void NodeServer::close_chain() {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  const auto records = static_cast<std::size_t>(d.chain.height());
  const auto bytes = d.store.bytes_through(records);
  if (!bytes) return;
  try {
    std::string prefix(*bytes, '\0');
    std::ifstream in(d.store.path(), std::ios::binary);
    if (!in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()))) return;
    const Json mark = Json::object({{"records", static_cast<std::int64_t>(records)},
                                    {"bytes", static_cast<std::int64_t>(*bytes)},
                                    {"sha256", digest_of(prefix)},
                                    {"tip", d.chain.tip().at("hash")}});
    lumora::platform::write_file_atomic(checked_mark_path(d.data_dir), write_json(mark, JsonLayout::Indented) + "\n",
                                        true, "mark of checked blocks");
  } catch (const std::exception& e) {
    d.log.line(std::string("Could not leave the mark of checked blocks: ") + e.what());
  }
}

bool NodeServer::serve(std::string& failure) {
  Impl& d = *impl_;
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
  std::thread peer_thread([&d] { d.peer_http.run(); });
  d.network.start();
  d.http.run();
  d.network.request_stop();
  d.peer_http.stop();
  peer_thread.join();
  close_chain();
  return true;
}

void NodeServer::stop() {
  impl_->http.stop();
  impl_->peer_http.stop();
}

HttpResponse NodeServer::handle(const HttpRequest& req) { return impl_->answer(req); }

HttpResponse NodeServer::handle_peer(const HttpRequest& req) { return impl_->network.answer(req); }

}  // namespace lumora::node
