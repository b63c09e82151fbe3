// Node and miner benchmarks beside their floors.
#include <benchmark/benchmark.h>

#include "lumora/genesis.h"
#include "lumora/wallet_core.h"
#include "miner/work.h"
#include "node/chain.h"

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

}  // namespace
