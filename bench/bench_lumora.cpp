// Protocol library benchmarks. Each one runs beside its floor: the raw work no
// implementation can skip, measured in the same run.
#include <benchmark/benchmark.h>

#include "lumora/utils.h"

namespace {

using lumora::Json;

Json typical_block() {
  return Json::object({{"version", 2},
                       {"height", 123456},
                       {"prev_hash", "0007a3c2f1e4d5b6a7980102030405060708090a0b0c0d0e0f10111213141516"},
                       {"timestamp", 1767312345},
                       {"difficulty", 1873421},
                       {"merkle_root", "4d68ebc7c2ed84842fa2cedf33941b489dc58f0c903ff72b86b73a3492ead0db"},
                       {"nonce", 8812345},
                       {"hash", "0001"},
                       {"transactions", Json::array()}});
}

Json transaction_128() {
  Json inputs = Json::array();
  Json outputs = Json::array();
  for (int i = 0; i < 128; ++i) {
    inputs.push_back(Json::object({{"txid", lumora::hex_encode(lumora::sha256(lumora::as_bytes(std::to_string(i))))},
                                   {"index", i % 3},
                                   {"pubkey", std::string(64, 'a')},
                                   {"signature", std::string(128, 'b')}}));
    outputs.push_back(Json::object({{"address", "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY"}, {"amount", 100000 + i}}));
  }
  return Json::object({{"timestamp", 1767312345}, {"inputs", inputs}, {"outputs", outputs}, {"txid", ""}});
}

void BM_BlockHash(benchmark::State& state) {
  const Json block = typical_block();
  for (auto _ : state) benchmark::DoNotOptimize(lumora::block_hash(block));
}
BENCHMARK(BM_BlockHash);

void BM_BlockHashFloor(benchmark::State& state) {
  const std::string bytes = lumora::canonical_json(lumora::block_header(typical_block()));
  for (auto _ : state) benchmark::DoNotOptimize(lumora::sha256d(lumora::as_bytes(bytes)));
}
BENCHMARK(BM_BlockHashFloor);

void BM_TxId128(benchmark::State& state) {
  const Json tx = transaction_128();
  for (auto _ : state) benchmark::DoNotOptimize(lumora::tx_id(tx));
}
BENCHMARK(BM_TxId128);

void BM_TxId128Floor(benchmark::State& state) {
  Json tx = transaction_128();
  tx.erase("txid");
  const std::string bytes = lumora::canonical_json(tx);
  for (auto _ : state) benchmark::DoNotOptimize(lumora::sha256d(lumora::as_bytes(bytes)));
}
BENCHMARK(BM_TxId128Floor);

void BM_ValidateAddress(benchmark::State& state) {
  const std::string address = "MA2kRvxBczeWf3h6rfesnakFfgqJks1rdo";
  for (auto _ : state) benchmark::DoNotOptimize(lumora::validate_address(address));
}
BENCHMARK(BM_ValidateAddress);

}  // namespace
