// Node and miner benchmarks beside their floors.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <thread>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "lumora/genesis.h"
#include "lumora/wallet_core.h"
#include "miner/work.h"
#include "node/chain.h"
#include "node/chainstate.h"
#include "node/wallet_api.h"
#include "node/server.h"
#include "../tests/support/net.h"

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

lumora::node::ChainSettings trivial_settings() {
  lumora::node::ChainSettings settings;
  settings.initial_difficulty = 1;
  settings.minimum_difficulty = 1;
  settings.max_adjust_up = 1.0;
  return settings;
}

// The chain's next block paying `address`, a second after its parent, with
// a nonce that meets its (trivial) target.
Json mined_on(const lumora::node::Chain& chain, const std::string& address, const std::string& tag = "") {
  Json block = chain.block_template(address, tag, chain.tip().at("timestamp").as_int64() + 1);
  lumora::miner::HeaderWork work(block);
  std::uint64_t nonce = 0;
  while (!work.meets(nonce)) ++nonce;
  block.set("nonce", Json(nonce));
  return block;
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
  const Json utxos = lumora::node::utxos_answer(chain, address).at("utxos");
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


// ---- Restart, catching up and switching branch.

// A chain of trivial work, `length` blocks each paying one of two addresses,
// written once into the build folder (beside bin/) and kept for later runs.
std::filesystem::path generated_chain(int length) {
  const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::filesystem::path folder = bin.parent_path() / "bench-data" / ("chain-" + std::to_string(length));
  const std::filesystem::path file = folder / "blocks.jsonl";
  if (std::filesystem::exists(file)) return folder;
  std::filesystem::create_directories(folder);
  lumora::node::Chain chain(trivial_settings());
  lumora::Bytes seed(32, 9);
  const std::string a = lumora::_record(seed, "receive", 1).at("address").as_string();
  const std::string b = lumora::_record(seed, "receive", 2).at("address").as_string();
  const std::filesystem::path partial = folder / "blocks.jsonl.partial";
  {
    std::ofstream out(partial, std::ios::binary);
    for (int i = 1; i <= length; ++i) {
      Json stored = chain.validate_block(mined_on(chain, i % 2 == 0 ? a : b), lumora::GENESIS_TIMESTAMP + i);
      out << lumora::canonical_json(stored) << '\n';
      chain.connect_block(std::move(stored));
    }
  }
  std::filesystem::rename(partial, file);
  return folder;
}

// A node's start on a 200,000-block chain: the block file read back and the
// chain rebuilt, ready to answer.
void BM_Restart200000(benchmark::State& state) {
  const std::filesystem::path source = generated_chain(200000);
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lumora-bench-restart-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  std::filesystem::remove_all(root / "data");
  std::filesystem::copy(source, root / "data");
  lumora::node::NodeConfig config;
  config.chain = trivial_settings();
  lumora::node::Logger log(root / "node.log");
  // A first start as the node leaves its folder after a run.
  {
    lumora::node::NodeServer first(config, root / "data", log);
    first.load_chain();
    first.close_chain();
  }
  for (auto _ : state) {
    auto server = std::make_unique<lumora::node::NodeServer>(config, root / "data", log);
    server->load_chain();
    benchmark::DoNotOptimize(server);
    // The previous run's end is not part of the start.
    state.PauseTiming();
    server.reset();
    state.ResumeTiming();
  }
  state.counters["blocks"] = 200000;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_Restart200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the same block file and parsing each record once.
void BM_Restart200000Floor(benchmark::State& state) {
  const std::filesystem::path file = generated_chain(200000) / "blocks.jsonl";
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t count = 0;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      benchmark::DoNotOptimize(lumora::parse_json(std::string_view(text).substr(start, end - start)));
      ++count;
      start = end + 1;
    }
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_Restart200000Floor)->Unit(benchmark::kMillisecond)->Iterations(3);

// The blocks of a generated chain, parsed.
std::vector<Json> blocks_of(const std::filesystem::path& folder) {
  std::vector<Json> blocks;
  std::ifstream in(folder / "blocks.jsonl", std::ios::binary);
  for (std::string line; std::getline(in, line);) blocks.push_back(lumora::parse_json(line));
  return blocks;
}

std::filesystem::path fresh_folder(const std::string& name) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lumora-bench-" + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "data");
  return root;
}


// A node program in process: its folders, its log and its serving thread.
struct RunningNode {
  std::filesystem::path root;
  std::unique_ptr<lumora::node::Logger> log;
  std::unique_ptr<lumora::node::NodeServer> server;
  std::thread thread;

  RunningNode(const std::filesystem::path& folder, const lumora::node::NodeConfig& config) : root(folder) {
    log = std::make_unique<lumora::node::Logger>(root / "node.log");
    server = std::make_unique<lumora::node::NodeServer>(config, root / "data", *log);
    server->load_chain();
    thread = std::thread([this] {
      std::string failure;
      if (!server->serve(failure)) std::fprintf(stderr, "%s\n", failure.c_str());
    });
  }
  ~RunningNode() {
    server->stop();
    thread.join();
  }
  std::int64_t height() {
    lumora::node::HttpRequest ask{"GET", "/status", {}, "", "127.0.0.1"};
    return lumora::parse_json(server->handle(ask).body).at("height").as_int64();
  }
  // Mines the node's next block paying `address` (trivial work) and gives it back.
  Json next_block(const std::string& address) { return mined_by(*server, address); }
  static Json mined_by(lumora::node::NodeServer& node, const std::string& address) {
    lumora::node::HttpRequest ask{"GET", "/mining/template", {{"address", address}}, "", "127.0.0.1"};
    Json block = lumora::parse_json(node.handle(ask).body).at("block");
    lumora::miner::HeaderWork work(block);
    std::uint64_t nonce = 0;
    while (!work.meets(nonce)) ++nonce;
    block.set("nonce", Json(nonce));
    return block;
  }
  static bool submit(lumora::node::NodeServer& node, const Json& block) {
    lumora::node::HttpRequest post{"POST", "/mining/submit", {},
                                   lumora::write_json(Json::object({{"block", block}}), lumora::JsonLayout::Compact),
                                             "127.0.0.1"};
    return node.handle(post).status == 200;
  }
};

// A fresh node pulling 10,000 blocks from a peer on loopback until it holds
// them all.
void BM_CatchUp10000(benchmark::State& state) {
  const std::filesystem::path chain = generated_chain(10000);
  const std::filesystem::path source_root = fresh_folder("catchup-source");
  std::filesystem::copy(chain / "blocks.jsonl", source_root / "data" / "blocks.jsonl");
  lumora::node::NodeConfig source_config;
  source_config.chain = trivial_settings();
  source_config.rpc_port = lumora::testing::unused_loopback_port();
  source_config.p2p_port = lumora::testing::unused_loopback_port();
  RunningNode source(source_root, source_config);
  lumora::node::NodeConfig config;
  config.chain = trivial_settings();
  config.seed_mode = false;
  config.peers = {"http://127.0.0.1:" + std::to_string(source_config.p2p_port)};
  config.peer.poll_seconds = 0.05;
  // One peer only: the source's book lists the followers of earlier rounds,
  // long gone, which a fresh node would otherwise try as well.
  config.peer.max_outbound = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path root = fresh_folder("catchup");
    config.rpc_port = lumora::testing::unused_loopback_port();
    config.p2p_port = lumora::testing::unused_loopback_port();
    state.ResumeTiming();
    {
      RunningNode follower(root, config);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (follower.height() < 10000) {
        if (std::chrono::steady_clock::now() > give_up) {
          state.SkipWithError("the follower did not catch up within a minute");
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      state.PauseTiming();
    }
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.counters["blocks"] = 10000;
  std::filesystem::remove_all(source_root);
}
BENCHMARK(BM_CatchUp10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same blocks, already parsed, checked and appended locally, in runs of
// 256 with one sync each, as the node writes what it takes from peers: each
// block checked once, its stored line written once.
void BM_CatchUp10000Floor(benchmark::State& state) {
  const std::vector<Json> blocks = blocks_of(generated_chain(10000));
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path root = fresh_folder("catchup-floor");
    std::vector<Json> copies = blocks;
    state.ResumeTiming();
    {
      lumora::node::Chain chain(trivial_settings());
      lumora::node::BlockStore store(root / "data" / "blocks.jsonl");
      bool dropped = false;
      store.load(dropped);
      std::vector<std::string> run;
      for (Json& block : copies) {
        lumora::node::CheckedBlock checked = chain.check_block(std::move(block), lumora::GENESIS_TIMESTAMP + 20000);
        chain.connect_block_keeping_pool(std::move(checked.block));
        run.push_back(std::move(checked.record));
        if (run.size() == 256) {
          store.append_records(run);
          run.clear();
        }
      }
      store.append_records(run);
      state.PauseTiming();
    }
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.counters["blocks"] = 10000;
}
BENCHMARK(BM_CatchUp10000Floor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// ---- Relay

constexpr int LINE = 5;

// A block mined on the first of five nodes in a line (each a peer of its
// neighbours, on loopback) until the fifth holds it: four pushes, each taken
// in, stored and relayed on.
void BM_RelayLatency(benchmark::State& state) {
  const std::filesystem::path chain = generated_chain(1000);
  std::vector<int> p2p_ports;
  for (int i = 0; i < LINE; ++i) p2p_ports.push_back(lumora::testing::unused_loopback_port());
  std::vector<std::unique_ptr<RunningNode>> nodes;
  for (int i = 0; i < LINE; ++i) {
    const std::filesystem::path root = fresh_folder("relay-" + std::to_string(i));
    std::filesystem::copy(chain / "blocks.jsonl", root / "data" / "blocks.jsonl");
    lumora::node::NodeConfig config;
    config.chain = trivial_settings();
    config.rpc_port = lumora::testing::unused_loopback_port();
    config.p2p_port = p2p_ports[static_cast<std::size_t>(i)];
    // Blocks travel by relay alone: the followers greet once and then wait.
    config.peer.poll_seconds = 600;
    if (i > 0) config.peers.push_back("http://127.0.0.1:" + std::to_string(p2p_ports[static_cast<std::size_t>(i - 1)]));
    if (i + 1 < LINE) config.peers.push_back("http://127.0.0.1:" + std::to_string(p2p_ports[static_cast<std::size_t>(i + 1)]));
    nodes.push_back(std::make_unique<RunningNode>(root, config));
  }
  const std::string address = lumora::_record(lumora::Bytes(32, 9), "receive", 3).at("address").as_string();
  // The first greetings go out before the first block.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto _ : state) {
    state.PauseTiming();
    const Json block = nodes.front()->next_block(address);
    const std::int64_t target = block.at("height").as_int64();
    state.ResumeTiming();
    if (!RunningNode::submit(*nodes.front()->server, block)) state.SkipWithError("the first node refused its block");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (nodes.back()->height() < target) {
      if (std::chrono::steady_clock::now() > give_up) {
        state.SkipWithError("the block did not reach the fifth node");
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  for (int i = 0; i < LINE; ++i) {
    const std::filesystem::path root = nodes[static_cast<std::size_t>(i)]->root;
    nodes[static_cast<std::size_t>(i)].reset();
    std::filesystem::remove_all(root);
  }
}
BENCHMARK(BM_RelayLatency)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// The same block connected on five nodes directly, one after another: each
// checks it, stores it (one sync) and connects it, with no peer between.
void BM_RelayLatencyFloor(benchmark::State& state) {
  const std::filesystem::path chain = generated_chain(1000);
  std::vector<std::filesystem::path> roots;
  std::vector<std::unique_ptr<lumora::node::Logger>> logs;
  std::vector<std::unique_ptr<lumora::node::NodeServer>> nodes;
  lumora::node::NodeConfig config;
  config.chain = trivial_settings();
  for (int i = 0; i < LINE; ++i) {
    roots.push_back(fresh_folder("relay-floor-" + std::to_string(i)));
    std::filesystem::copy(chain / "blocks.jsonl", roots.back() / "data" / "blocks.jsonl");
    logs.push_back(std::make_unique<lumora::node::Logger>(roots.back() / "node.log"));
    nodes.push_back(std::make_unique<lumora::node::NodeServer>(config, roots.back() / "data", *logs.back()));
    nodes.back()->load_chain();
  }
  const std::string address = lumora::_record(lumora::Bytes(32, 9), "receive", 3).at("address").as_string();
  for (auto _ : state) {
    state.PauseTiming();
    const Json block = RunningNode::mined_by(*nodes.front(), address);
    state.ResumeTiming();
    for (auto& node : nodes) {
      if (!RunningNode::submit(*node, block)) state.SkipWithError("a node refused the block");
    }
  }
  nodes.clear();
  logs.clear();
  for (const auto& root : roots) std::filesystem::remove_all(root);
}
BENCHMARK(BM_RelayLatencyFloor)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// A chain of 1,000 common blocks and 100 of its own, in memory and in its
// file, and a branch from the same 1,000 of 101 blocks.
struct ForkedChains {
  lumora::node::Chain base{trivial_settings()};
  std::vector<Json> stored;
  std::vector<Json> branch;

  ForkedChains() {
    lumora::Bytes seed(32, 11);
    const std::string a = lumora::_record(seed, "receive", 1).at("address").as_string();
    const std::string b = lumora::_record(seed, "receive", 2).at("address").as_string();
    for (int i = 0; i < 1000; ++i) {
      Json s = base.validate_block(mined_on(base, a), lumora::GENESIS_TIMESTAMP + 5000);
      base.connect_block(s);
      stored.push_back(std::move(s));
    }
    lumora::node::Chain other = base;
    for (int i = 0; i < 101; ++i) {
      Json s = other.validate_block(mined_on(other, b, "branch"), lumora::GENESIS_TIMESTAMP + 5000);
      other.connect_block(s);
      branch.push_back(std::move(s));
    }
    for (int i = 0; i < 100; ++i) {
      Json s = base.validate_block(mined_on(base, a, "own"), lumora::GENESIS_TIMESTAMP + 5000);
      base.connect_block(s);
      stored.push_back(std::move(s));
    }
  }
};

// Switching to the branch: 100 blocks off, 101 on, the file switched.
void BM_Reorg100(benchmark::State& state) {
  ForkedChains forked;
  std::vector<const Json*> branch;
  for (const Json& b : forked.branch) branch.push_back(&b);
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path root = fresh_folder("reorg");
    lumora::node::Chain chain = forked.base;
    lumora::node::BlockStore store(root / "data" / "blocks.jsonl");
    bool dropped = false;
    store.load(dropped);
    store.append_many(forked.stored);
    state.ResumeTiming();
    const auto outcome = lumora::node::switch_to_branch(chain, store, 1000, branch, lumora::GENESIS_TIMESTAMP + 5000);
    if (outcome.refused) state.SkipWithError(outcome.reason.c_str());
    state.PauseTiming();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Reorg100)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Connecting 100 blocks on the tip and appending them with one sync.
void BM_Reorg100Floor(benchmark::State& state) {
  ForkedChains forked;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path root = fresh_folder("reorg-floor");
    lumora::node::Chain chain = forked.base;
    while (chain.height() > 1000) chain.disconnect_tip();
    lumora::node::BlockStore store(root / "data" / "blocks.jsonl");
    bool dropped = false;
    store.load(dropped);
    store.append_many(std::vector<Json>(forked.stored.begin(), forked.stored.begin() + 1000));
    state.ResumeTiming();
    std::vector<Json> run;
    for (std::size_t i = 0; i < 100; ++i) {
      Json s = chain.validate_block(forked.branch[i], lumora::GENESIS_TIMESTAMP + 5000);
      chain.connect_block_keeping_pool(s);
      run.push_back(std::move(s));
    }
    store.append_many(run);
    state.PauseTiming();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Reorg100Floor)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
