// Protocol library benchmarks. Each one runs beside its floor: the raw work no
// implementation can skip, measured in the same run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>

#include "lumora/utils.h"

// Heap bytes in use and their high-water mark, counted by this program's own
// operator new and delete, so a benchmark can report the peak memory of a call.
namespace heap {
std::atomic<std::size_t> in_use{0};
std::atomic<std::size_t> peak{0};
}  // namespace heap

// The replacements hand malloc's blocks to free; the compiler cannot see that
// they pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = heap::in_use += malloc_usable_size(p);
  std::size_t high = heap::peak.load();
  while (now > high && !heap::peak.compare_exchange_weak(high, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  heap::in_use -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept { operator delete(p); }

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

// About 4 MB of a dense array of small whole numbers: "[0,0,...,0]".
const std::string& dense_array_text() {
  static const std::string text = [] {
    std::string t = "[";
    for (int i = 0; i < 2000000; ++i) t += "0,";
    t += "0]";
    return t;
  }();
  return text;
}

// Runs parse once per iteration and reports its peak heap use per byte of text.
template <typename Parse>
void measure_parse(benchmark::State& state, Parse parse) {
  const std::string& text = dense_array_text();
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = heap::in_use;
    heap::peak = before;
    parse(text);
    peak = std::max(peak, heap::peak.load() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["peak_heap_per_text_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}

void BM_ParseDenseArray(benchmark::State& state) {
  measure_parse(state, [](const std::string& text) {
    lumora::Json value = lumora::parse_json(text);
    benchmark::DoNotOptimize(value);
  });
}
BENCHMARK(BM_ParseDenseArray)->Unit(benchmark::kMillisecond);

// nlohmann's own SAX pass over the same text, keeping no values: the lexing
// and checking no parser can skip.
struct NoValues {
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;
  bool null() { return true; }
  bool boolean(bool /*v*/) { return true; }
  bool number_integer(number_integer_t /*v*/) { return true; }
  bool number_unsigned(number_unsigned_t /*v*/) { return true; }
  bool number_float(number_float_t /*v*/, const string_t& /*raw*/) { return true; }
  bool string(string_t& /*v*/) { return true; }
  bool binary(binary_t& /*v*/) { return true; }
  bool start_object(std::size_t /*n*/) { return true; }
  bool key(string_t& /*k*/) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t /*n*/) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t /*at*/, const std::string& /*token*/, const nlohmann::detail::exception& /*e*/) {
    return false;
  }
};

void BM_ParseDenseArrayFloor(benchmark::State& state) {
  measure_parse(state, [](const std::string& text) {
    NoValues sax;
    benchmark::DoNotOptimize(nlohmann::json::sax_parse(text.begin(), text.end(), &sax));
  });
}
BENCHMARK(BM_ParseDenseArrayFloor)->Unit(benchmark::kMillisecond);

}  // namespace
