// The node's requests, answered in process: every answer is 200 or 4xx, a 4xx
// answer is the error object with one sentence, and only an accepted block or
// transaction changes the chain (by exactly one block or one pool entry).
//
// One node serves every input: a chain of trivial difficulty in a temporary
// folder, long enough that the first coinbase outputs can be spent. Its state
// (status, pool, and the balances of the two addresses the chain pays) is read
// after each request and compared with the state before. Once accepted blocks
// have grown the chain well past its start, the node is rebuilt from the
// starting block file.
//
// The first input byte picks the request; the rest is its material:
//   0  POST /tx, the rest as the body
//   1  POST /mining/submit, the rest as the body
//   2  GET, the rest as the request target ("@A" and "@B" stand for the addresses)
//   3  POST, the rest as the request target, no body
//   4  POST /mining/submit of the node's current template, patched by the rest
//   5  POST /tx of a valid transaction, patched by the rest
// except that a first byte from 0xF0 up asks the peer port instead:
//   even  POST /p2p/headers, /p2p/blocks, /p2p/block, /p2p/tx or
//         /p2p/inventory (the second byte picks), the body the chain's
//         identity patched by the rest
//   odd   GET or POST (the second byte picks), the rest as the request target
// A patch is a JSON object merged into the document: a member replaces or
// adds a value, an object merges into an object, an object with digit names
// merges into an array's entries, and null removes a member.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "lumora/consensus.h"
#include "lumora/genesis.h"
#include "lumora/policy.h"
#include "lumora/wallet_core.h"
#include "miner/work.h"
#include "node/config.h"
#include "node/server.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using lumora::fuzz::check;
using lumora::fuzz::fail;

// Blocks on top of the starting chain before the node is rebuilt.
constexpr std::int64_t kGrowth = 24;

Json wallet_a() { return _base_wallet(Bytes(32, 0xA1)); }
Json wallet_b() { return _base_wallet(Bytes(32, 0xB2)); }

struct Fixture {
  fs::path dir;
  node::NodeConfig config;
  node::Logger log{"/dev/null"};
  std::unique_ptr<node::NodeServer> server;
  std::string address_a, address_b;
  std::string start_blocks;  // the block file of the starting chain
  std::int64_t start_height = 0;
  Json valid_tx;             // spends the first coinbase output to B
  std::string state;         // after the last request

  Fixture() {
    dir = fs::temp_directory_path() / ("lumora-fuzz-node-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    config.chain.initial_difficulty = 1;
    config.chain.minimum_difficulty = 1;
    config.chain.max_adjust_up = 1.0;  // the difficulty stays at 1 however fast blocks come
    const Json a = wallet_a();
    address_a = a.at("address").as_string();
    address_b = wallet_b().at("address").as_string();
    server = std::make_unique<node::NodeServer>(config, dir, log);
    server->load_chain();
    // Enough blocks that the first coinbase output is spendable in the next.
    while (!coinbase_is_mature(1, height() + 1)) mine();
    start_height = height();
    start_blocks = read_file(dir / "blocks.jsonl");

    const Json utxos = parse_json(get("/utxos/" + address_a).body).at("utxos");
    const Json* first = nullptr;
    for (const Json& u : utxos.as_array()) {
      if (u.at("height") == Json(1)) first = &u;
    }
    if (first == nullptr) fail("setup: no coinbase output of block 1");
    Json tx = Json::object(
        {{"timestamp", Json(GENESIS_TIMESTAMP + 1000)},
         {"inputs", Json::array({Json::object({{"txid", first->at("txid")},
                                               {"vout", first->at("vout")},
                                               {"pubkey", public_key_for_address(a, address_a)},
                                               {"signature", ""}})})},
         {"outputs", Json::array({Json::object({{"address", Json(address_b)},
                                                {"amount", Json(first->at("amount").as_int64() -
                                                                DEFAULT_TRANSACTION_FEE)}})})}});
    tx.at("inputs").as_array()[0].set("signature", sign_transaction_input(tx, 0, a, address_a));
    tx.set("txid", tx_id(tx));
    valid_tx = tx;
    // The valid transaction and the template are taken as they are.
    if (post("/tx", Json::object({{"tx", valid_tx}})).status != 200) fail("setup: the valid transaction was refused");
    mine();
    reset();
  }

  ~Fixture() {
    server.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  node::HttpResponse get(const std::string& path, std::vector<std::pair<std::string, std::string>> query = {}) {
    node::HttpRequest req;
    req.method = "GET";
    req.path = path;
    req.query = std::move(query);
    return server->handle(req);
  }

  node::HttpResponse post(const std::string& path, const Json& body) {
    node::HttpRequest req;
    req.method = "POST";
    req.path = path;
    req.body = write_json(body, JsonLayout::Compact);
    return server->handle(req);
  }

  std::int64_t height() { return parse_json(get("/status").body).at("height").as_int64(); }

  Json block_template() { return parse_json(get("/mining/template", {{"address", address_a}}).body).at("block"); }

  void mine() {
    Json block = block_template();
    miner::HeaderWork work(block);
    std::uint64_t nonce = 0;
    while (!work.meets(nonce)) ++nonce;
    block.set("nonce", Json(nonce));
    if (post("/mining/submit", Json::object({{"block", block}})).status != 200) fail("setup: a mined block was refused");
  }

  // The starting chain again, in a fresh node.
  void reset() {
    server.reset();
    std::ofstream(dir / "blocks.jsonl", std::ios::binary | std::ios::trunc) << start_blocks;
    server = std::make_unique<node::NodeServer>(config, dir, log);
    server->load_chain();
    state = read_state();
  }

  // What a refused request must leave as it was.
  std::string read_state() {
    return get("/status").body + "\n" + get("/mempool", {{"limit", "5000"}}).body + "\n" +
           get("/balance/" + address_a).body + "\n" + get("/balance/" + address_b).body;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void patch(Json& target, const Json& change) {
  if (!change.is_object() || !(target.is_object() || target.is_array())) {
    target = change;
    return;
  }
  for (const auto& [name, value] : change.as_object()) {
    if (target.is_array()) {
      auto& items = target.as_array();
      std::size_t i = 0;
      const bool index = !name.empty() && name.size() < 6 &&
                         name.find_first_not_of("0123456789") == std::string::npos &&
                         (i = std::stoul(name)) < items.size();
      if (index) patch(items[i], value);
    } else if (value.is_null()) {
      target.erase(name);
    } else if (Json* member = target.find(name)) {
      patch(*member, value);
    } else {
      target.set(name, value);
    }
  }
}

// The rest of the input as a patch; false when it is not a JSON object.
bool patched(Json& doc, std::string_view text) {
  if (text.empty()) return true;
  Json change;
  try {
    change = parse_json(text);
  } catch (const Error&) {
    return false;
  }
  if (!change.is_object()) return false;
  patch(doc, change);
  return true;
}

std::string replaced(std::string text, const Fixture& f) {
  for (const auto& [mark, address] : {std::pair{"@A", &f.address_a}, std::pair{"@B", &f.address_b}}) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + address->size())) {
      text.replace(at, 2, *address);
    }
  }
  return text;
}

// Path and query as the HTTP server hands them over; false for a target the
// server refuses before the node sees it.
bool target_of(std::string_view text, const Fixture& f, node::HttpRequest& req) {
  return node::read_target(replaced(std::string(text), f), req).empty();
}

std::int64_t member(const std::string& state, std::string_view name) {
  return parse_json(state.substr(0, state.find('\n'))).at(name).as_int64();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Fixture& f = fixture();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  node::HttpRequest req;
  bool peer = false;
  if (data[0] >= 0xF0) {
    if (rest.empty()) return 0;
    peer = true;
    const std::string_view material = rest.substr(1);
    if (data[0] % 2 == 0) {
      static const char* const paths[] = {"/p2p/headers", "/p2p/blocks", "/p2p/block", "/p2p/tx", "/p2p/inventory"};
      Json body = Json::object({{"chain", Json(node::chain_identity(f.config.chain))}});
      if (!patched(body, material)) return 0;
      req.method = "POST";
      req.path = paths[static_cast<unsigned char>(rest[0]) % 5];
      req.body = write_json(body, JsonLayout::Compact);
    } else {
      req.method = static_cast<unsigned char>(rest[0]) % 2 == 0 ? "GET" : "POST";
      if (!target_of(material, f, req)) return 0;
    }
  } else switch (data[0] % 6) {
    case 0:
    case 1:
      req.method = "POST";
      req.path = data[0] % 6 == 0 ? "/tx" : "/mining/submit";
      req.body = std::string(rest);
      break;
    case 2:
    case 3:
      req.method = data[0] % 6 == 2 ? "GET" : "POST";
      if (!target_of(rest, f, req)) return 0;
      break;
    case 4: {
      Json block = f.block_template();
      if (!patched(block, rest)) return 0;
      req.method = "POST";
      req.path = "/mining/submit";
      req.body = write_json(Json::object({{"block", block}}), JsonLayout::Compact);
      break;
    }
    default: {
      Json tx = f.valid_tx;
      if (!patched(tx, rest)) return 0;
      req.method = "POST";
      req.path = "/tx";
      req.body = write_json(Json::object({{"tx", tx}}), JsonLayout::Compact);
      break;
    }
  }

  const node::HttpResponse answer = peer ? f.server->handle_peer(req) : f.server->handle(req);
  const std::string what = req.method + " " + req.path + " -> " + std::to_string(answer.status) + " " + answer.body;
  check(answer.status == 200 || (peer && answer.status == 202) || (answer.status >= 400 && answer.status < 500),
        "an answer that is not 200 or 4xx:", what);
  Json body;
  try {
    body = parse_json(answer.body);
  } catch (const Error&) {
    fail("an answer that is not JSON:", what);
  }
  const std::string before = f.state;
  f.state = f.read_state();
  const Json* accepted = body.is_object() ? body.find("accepted") : nullptr;
  const bool took = answer.status == 200 && req.method == "POST" &&
                    (!peer || (accepted != nullptr && *accepted == Json(true)));
  const bool took_block = took && req.path == (peer ? "/p2p/block" : "/mining/submit");
  const bool took_tx = took && req.path == (peer ? "/p2p/tx" : "/tx");
  if (answer.status >= 400) {
    const Json* sentence = body.find("error");
    check(body.is_object() && body.as_object().size() == 1 && sentence != nullptr && sentence->is_string(),
          "a refusal that is not the error object:", what);
    const std::string& s = sentence->as_string();
    check(!s.empty() && s.front() >= 'A' && s.front() <= 'Z' && s.back() == '.', "a refusal without a sentence:",
          what);
  }
  if (took_block) {
    check(member(f.state, "height") == member(before, "height") + 1, "an accepted block did not add one block", what);
  } else if (took_tx) {
    check(member(f.state, "height") == member(before, "height") &&
              member(f.state, "mempool_transactions") == member(before, "mempool_transactions") + 1,
          "an accepted transaction did not add one pool entry", what);
  } else {
    check(f.state == before, "a request that was not an accepted block or transaction changed the chain:",
          what + "\nbefore: " + before + "\nafter: " + f.state);
  }
  if (member(f.state, "height") > f.start_height + kGrowth) f.reset();
  return 0;
}
