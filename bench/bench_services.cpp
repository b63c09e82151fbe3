// Wallet-services benchmarks beside their floors.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>

#include "../tests/services/fake_node.h"
#include "lumora/wallet_core.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/process.h"

namespace {

using lumora::Json;
using lumora::testing::FakeNode;

// A wallet of 100 addresses: 98 receive, 1 change, 1 mining.
Json wallet_100() {
  lumora::Bytes seed(32, 9);
  Json wallet = lumora::_base_wallet(seed);
  Json receive = Json::array();
  for (int i = 0; i < 98; ++i) receive.push_back(lumora::_record(seed, "receive", i));
  wallet.set("receive_addresses", receive);
  wallet.set("change_addresses", Json::array({lumora::_record(seed, "change", 0)}));
  return lumora::normalize_wallet(wallet);
}

// An instant node: fixed answers, 20 pool transactions, 100 one-coinbase blocks.
struct InstantNode {
  FakeNode node;
  Json wallet = wallet_100();
  explicit InstantNode() {
    node.json_prefix("GET", "/balance/", [](const std::string&) {
      return Json::object({{"balance", 5}, {"spendable_balance", 4}, {"immature_balance", 1}});
    });
    node.json_prefix("GET", "/walletstats/", [](const std::string&) {
      return Json::object({{"mined_blocks", 1}, {"mining_rewards", 500000000}});
    });
    const std::string paid = wallet.at("address").as_string();
    Json pool = Json::array();
    for (int i = 0; i < 20; ++i) {
      pool.push_back(Json::object({{"txid", std::string(64, 'a')}, {"timestamp", 1767312345}, {"inputs", Json::array()},
                                   {"outputs", Json::array({Json::object({{"address", paid}, {"amount", 5}})})}}));
    }
    node.json("GET", "/mempool?limit=250", Json::object({{"transactions", pool}}));
    Json blocks = Json::array();
    for (int h = 1; h <= 100; ++h) {
      Json coinbase = Json::object({{"txid", std::string(64, 'c')}, {"timestamp", 1767312345 + h}, {"coinbase", Json::object()},
                                    {"inputs", Json::array()},
                                    {"outputs", Json::array({Json::object({{"address", paid}, {"amount", 500000000}})})}});
      blocks.push_back(Json::object({{"height", h}, {"timestamp", 1767312345 + h}, {"hash", std::string(64, 'b')},
                                     {"transactions", Json::array({coinbase})}}));
    }
    node.json("GET", "/blocks?limit=100", Json::object({{"blocks", blocks}}));
  }
};

void BM_RefreshQueries100(benchmark::State& state) {
  InstantNode instant;
  const lumora::services::NodeEndpoint endpoint{instant.node.url(), 10.0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::services::wallet_balance_details(instant.wallet, endpoint));
    benchmark::DoNotOptimize(lumora::services::wallet_stats(instant.wallet, endpoint));
    benchmark::DoNotOptimize(lumora::services::recent_activity(instant.wallet, 100, 100, endpoint));
  }
  state.counters["requests"] = static_cast<double>(instant.node.requests().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RefreshQueries100)->Unit(benchmark::kMillisecond);

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_RefreshQueries100Floor(benchmark::State& state) {
  InstantNode instant;
  // The same 202 requests, bare: one reused handle, bodies discarded.
  std::vector<std::string> urls;
  for (const Json& record : lumora::all_wallet_key_records(instant.wallet)) {
    urls.push_back(instant.node.url() + "/balance/" + record.at("address").as_string());
  }
  for (const Json& record : lumora::all_wallet_key_records(instant.wallet)) {
    urls.push_back(instant.node.url() + "/walletstats/" + record.at("address").as_string());
  }
  urls.push_back(instant.node.url() + "/mempool?limit=250");
  urls.push_back(instant.node.url() + "/blocks?limit=100");
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  for (auto _ : state) {
    for (const std::string& url : urls) {
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_perform(curl);
    }
  }
  curl_easy_cleanup(curl);
  state.counters["requests"] = static_cast<double>(urls.size());
}
BENCHMARK(BM_RefreshQueries100Floor)->Unit(benchmark::kMillisecond);

// ---- Splitting a child's output into lines: linear in the bytes read.

// What a child writes, as the reader gets it: 4 KiB reads of the same
// chunk, repeated to the argument's number of MiB. Either one line without a
// break, or the miner's progress lines (88 bytes each) back to back.
std::string output_chunk(bool with_lines) {
  if (!with_lines) return std::string(4096, 'a');
  const std::string line =
      "Mining stats: block 1234 | attempts 120,000 | hash rate 45,210.55 H/s | elapsed 2.71s\n";
  std::string chunk;
  while (chunk.size() < 4096) chunk += line;
  chunk.resize(4096);
  return chunk;
}

void split(benchmark::State& state, bool with_lines) {
  const std::string chunk = output_chunk(with_lines);
  const std::int64_t reads = state.range(0) * 256;
  for (auto _ : state) {
    lumora::services::LineSplitter splitter;
    std::size_t lines = 0;
    for (std::int64_t i = 0; i < reads; ++i) {
      splitter.feed(chunk);
      while (auto line = splitter.next()) lines += 1 + line->size();
    }
    splitter.finish();
    while (auto line = splitter.next()) lines += 1 + line->size();
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * reads * static_cast<std::int64_t>(chunk.size()));
}

// Floor: every byte looked at once for a line end, every line copied out once
// (a line without a break is copied up to the splitter's cap).
void split_floor(benchmark::State& state, bool with_lines) {
  const std::string chunk = output_chunk(with_lines);
  const std::int64_t reads = state.range(0) * 256;
  const auto line_end = [](char c) { return c == '\n' || c == '\r'; };
  for (auto _ : state) {
    std::size_t lines = 0;
    std::size_t kept = 0;
    for (std::int64_t i = 0; i < reads; ++i) {
      const char* at = chunk.data();
      const char* const stop = chunk.data() + chunk.size();
      for (;;) {
        const char* end = std::find_if(at, stop, line_end);
        const auto length = static_cast<std::size_t>(end - at);
        const std::size_t copied = std::min(length, lumora::services::LineSplitter::MAX_LINE_BYTES - kept);
        std::string piece(at, copied);
        benchmark::DoNotOptimize(piece);
        kept += copied;
        if (end == stop) break;
        lines += 1 + kept;
        kept = 0;
        at = end + 1;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * reads * static_cast<std::int64_t>(chunk.size()));
}

void BM_SplitUnbrokenLine(benchmark::State& state) {
  split(state, false);
}
void BM_SplitUnbrokenLineFloor(benchmark::State& state) {
  split_floor(state, false);
}
void BM_SplitProgressLines(benchmark::State& state) {
  split(state, true);
}
void BM_SplitProgressLinesFloor(benchmark::State& state) {
  split_floor(state, true);
}
// 20 and 200 MiB: a linear splitter takes ten times as long for the second.
BENCHMARK(BM_SplitUnbrokenLine)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitUnbrokenLineFloor)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitProgressLines)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitProgressLinesFloor)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
