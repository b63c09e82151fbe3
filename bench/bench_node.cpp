// Node and miner benchmarks beside their floors.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "lumora/genesis.h"
#include "lumora/wallet_core.h"
#include "miner/work.h"
#include "node/chain.h"
#include "node/server.h"

namespace {

using lumora::Json;

Json typical_template() {
  return Json::object({{"version", 2},
                       {"height", 123456},
                       {"prev_hash", "0007a3c2f1e4d5b6a7980102030405060708090a0b0c0d0e0f10111213141516"},
                       {"timestamp", 1767312345},
                       {"difficulty", 1873421000},
                       {"merkle_root", "4d68ebc7c2ed84842fa2cedf33941b489dc58f0c903ff72b86b73a3492ead0db"},
                       {"nonce", 0}});
}

// One nonce tried: splice, sha256d, compare with the target.
void BM_MinerHash(benchmark::State& state) {
  lumora::miner::HeaderWork work(typical_template());
  std::uint64_t nonce = 1000000000;
  for (auto _ : state) benchmark::DoNotOptimize(work.meets(nonce++));
}
BENCHMARK(BM_MinerHash);

void BM_MinerHashFloor(benchmark::State& state) {
  Json block = typical_template();
  block.set("nonce", 1000000000);
  const std::string bytes = lumora::canonical_json(lumora::block_header(block));
  for (auto _ : state) benchmark::DoNotOptimize(lumora::sha256d(lumora::as_bytes(bytes)));
}
BENCHMARK(BM_MinerHashFloor);

// Validate and admit one transaction spending two mature coinbase outputs.
void BM_NodeAcceptTx(benchmark::State& state) {
  lumora::node::ChainSettings settings;
  settings.initial_difficulty = 1;
  settings.minimum_difficulty = 1;
  settings.max_adjust_up = 1.0;
  lumora::node::Chain chain(settings);
  const Json wallet = lumora::create_wallet();
  const std::string address = lumora::current_mining_record(wallet).at("address").as_string();
  std::int64_t t = lumora::GENESIS_TIMESTAMP + 10;
  for (int i = 0; i < 103; ++i, ++t) {
    Json block = chain.block_template(address, "", t);
    lumora::miner::HeaderWork work(block);
    std::uint64_t nonce = 0;
    while (!work.meets(nonce)) ++nonce;
    block.set("nonce", Json(nonce));
    chain.accept_block(block, t);
  }
  const Json utxos = chain.utxos(address).at("utxos");
  Json inputs = Json::array();
  for (const Json& u : utxos.as_array()) {
    if (!u.at("spendable").as_bool() || inputs.size() == 2) continue;
    inputs.push_back(Json::object({{"txid", u.at("txid")}, {"vout", u.at("vout")},
                                   {"pubkey", lumora::public_key_for_address(wallet, address)}, {"signature", ""}}));
  }
  Json tx = Json::object({{"timestamp", t}, {"inputs", inputs},
                          {"outputs", Json::array({Json::object({{"address", address}, {"amount", 999900000}})})}});
  const auto signatures = lumora::sign_transaction_inputs(tx, wallet, {address, address});
  for (int i = 0; i < 2; ++i) tx.at("inputs").as_array()[static_cast<std::size_t>(i)].set("signature", signatures[static_cast<std::size_t>(i)]);
  tx.set("txid", lumora::tx_id(tx));
  for (auto _ : state) {
    state.PauseTiming();
    lumora::node::Chain copy = chain;
    state.ResumeTiming();
    benchmark::DoNotOptimize(copy.accept_transaction(tx));
    state.PauseTiming();
    {
      lumora::node::Chain discard = std::move(copy);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NodeAcceptTx)->Unit(benchmark::kMicrosecond);

// ---- The node's answers about one address, on a short and a long chain.

// A node over a chain of `length` blocks, loaded from its block file as at a
// start, with trivial work. The first 10 blocks pay the asked address and every
// later one another address, so the asked address holds the same coins
// whatever the length: only the length differs between the two chains.
struct LoadedNode {
  std::filesystem::path root;
  std::unique_ptr<lumora::node::Logger> log;
  std::unique_ptr<lumora::node::NodeServer> server;
  std::string asked;

  explicit LoadedNode(int length) {
    root = std::filesystem::temp_directory_path() /
           ("lumora-bench-node-" + std::to_string(getpid()) + "-" + std::to_string(length));
    std::filesystem::create_directories(root / "data");
    lumora::node::NodeConfig config;
    config.chain.initial_difficulty = 1;
    config.chain.minimum_difficulty = 1;
    config.chain.max_adjust_up = 1.0;
    lumora::Bytes seed(32, 7);
    const lumora::Json wallet = lumora::_base_wallet(seed);
    asked = lumora::_record(seed, "receive", 1).at("address").as_string();
    const std::string other = lumora::current_mining_record(wallet).at("address").as_string();
    {
      // Generated once with a chain in memory; written without a sync per
      // block, as the node's own file would read back.
      lumora::node::Chain chain(config.chain);
      std::ofstream out(root / "data" / "blocks.jsonl", std::ios::binary);
      std::int64_t t = lumora::GENESIS_TIMESTAMP + 10;
      for (int i = 1; i <= length; ++i, ++t) {
        lumora::Json block = chain.block_template(i <= 10 ? asked : other, "", t);
        lumora::miner::HeaderWork work(block);
        std::uint64_t nonce = 0;
        while (!work.meets(nonce)) ++nonce;
        block.set("nonce", lumora::Json(nonce));
        lumora::Json stored = chain.validate_block(block, t);
        out << lumora::canonical_json(stored) << '\n';
        chain.connect_block(std::move(stored));
      }
    }
    log = std::make_unique<lumora::node::Logger>(root / "node.log");
    server = std::make_unique<lumora::node::NodeServer>(config, root / "data", *log);
    server->load_chain();
  }
  ~LoadedNode() {
    server.reset();
    log.reset();
    std::filesystem::remove_all(root);
  }
};

LoadedNode& loaded_node(int length) {
  static std::map<int, std::unique_ptr<LoadedNode>> nodes;
  auto& node = nodes[length];
  if (!node) node = std::make_unique<LoadedNode>(length);
  return *node;
}

// What a refresh and a send ask the node about one address: its balance, its
// mining figures and its unspent outputs, each answered as the HTTP server
// would (routing, the chain's indexes, the JSON text).
void node_answers(benchmark::State& state, int length) {
  LoadedNode& node = loaded_node(length);
  std::vector<lumora::node::HttpRequest> requests(3);
  requests[0].path = "/balance/" + node.asked;
  requests[1].path = "/walletstats/" + node.asked;
  requests[2].path = "/utxos/" + node.asked;
  for (auto& r : requests) r.method = "GET";
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& r : requests) {
      const lumora::node::HttpResponse answer = node.server->handle(r);
      bytes += answer.body.size();
      benchmark::DoNotOptimize(answer);
    }
  }
  state.counters["blocks"] = length;
  state.counters["answer_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// On a chain of 100,000 blocks, beside the same answers on one of 100.
void BM_NodeBalanceAnswer(benchmark::State& state) { node_answers(state, 100000); }
void BM_NodeBalanceAnswerFloor(benchmark::State& state) { node_answers(state, 100); }
BENCHMARK(BM_NodeBalanceAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeBalanceAnswerFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
