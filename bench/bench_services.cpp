// Wallet-services benchmarks beside their floors.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "../tests/services/fake_node.h"
#include "../tests/support/net.h"
#include "lumora/genesis.h"
#include "lumora/wallet_core.h"
#include "miner/work.h"
#include "node/server.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/process.h"

namespace {

using lumora::Json;
using lumora::testing::FakeNode;

// A wallet of 100 addresses: 98 receive, 1 change, 1 mining.
Json wallet_100() {
  // A fixed seed gives the same addresses, and so the same request targets, in each run.
  lumora::Bytes seed(32, 9);
  Json wallet = lumora::_base_wallet(seed);
  Json receive = Json::array();
  for (int i = 0; i < 98; ++i) receive.push_back(lumora::_record(seed, "receive", i));
  // Setting the list replaces the one from the base wallet. The mining address is not set here, so
  // the total of 100 also counts on the one that the wallet functions supply.
  wallet.set("receive_addresses", receive);
  wallet.set("change_addresses", Json::array({lumora::_record(seed, "change", 0)}));
  return lumora::normalize_wallet(wallet);
}

// An instant node: fixed answers, 20 pool transactions, 100 one-coinbase blocks.
struct InstantNode {
  FakeNode node;
  Json wallet = wallet_100();
  explicit InstantNode() {
    // The handler is registered for a path prefix, so one fixed answer serves all 100 addresses.
    node.json_prefix("GET", "/balance/", [](const std::string&) {
      return Json::object({{"balance", 5}, {"spendable_balance", 4}, {"immature_balance", 1}});
    });
    node.json_prefix("GET", "/walletstats/", [](const std::string&) {
      return Json::object({{"mined_blocks", 1}, {"mining_rewards", 500000000}});
    });
    // The pool transactions and the coinbases all pay this one wallet address, so the activity
    // query finds entries that belong to the wallet.
    const std::string paid = wallet.at("address").as_string();
    Json pool = Json::array();
    for (int i = 0; i < 20; ++i) {
      pool.push_back(Json::object({{"txid", std::string(64, 'a')}, {"timestamp", 1767312345}, {"inputs", Json::array()},
                                   {"outputs", Json::array({Json::object({{"address", paid}, {"amount", 5}})})}}));
    }
    // The query string is part of the registered target, so the answer is tied to this exact
    // limit. The floor asks for the same two targets.
    node.json("GET", "/mempool?limit=250", Json::object({{"transactions", pool}}));
    Json blocks = Json::array();
    // Blocks differ in height and time but share one hash and one coinbase id. Block 100, for
    // example, has the timestamp 1767312345 + 100 = 1767312445.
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

// Runs the three wallet queries one after another against the instant node, so the time is mostly
// the client's work and the HTTP exchange. The node and wallet are built before the clock starts.
void BM_RefreshQueries100(benchmark::State& state) {
  InstantNode instant;
  const lumora::services::NodeEndpoint endpoint{instant.node.url(), 10.0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::services::wallet_balance_details(instant.wallet, endpoint));
    benchmark::DoNotOptimize(lumora::services::wallet_stats(instant.wallet, endpoint));
    benchmark::DoNotOptimize(lumora::services::recent_activity(instant.wallet, 100, 100, endpoint));
  }
  // Requests the node really received, averaged over the iterations. The floor reports its number
  // of URLs under the same name, so the two can be compared.
  state.counters["requests"] = static_cast<double>(instant.node.requests().size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RefreshQueries100)->Unit(benchmark::kMillisecond);

// libcurl treats a return value other than the number of bytes offered as a write error and ends
// the transfer, so the full size is reported. Without a callback it would print the bodies to
// standard output.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void BM_RefreshQueries100Floor(benchmark::State& state) {
  InstantNode instant;
  // The same 202 requests, bare: one reused handle, bodies discarded.
  std::vector<std::string> urls;
  // One balance and one statistics request per key record, then the pool and the blocks: 100 + 100
  // + 2 = 202. The strings are built here so that the loop times just the transfers.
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

// ---- The refresh of a wallet of thousands of addresses, against the real node.

// A wallet of `count` addresses: count - 2 receive, 1 change, 1 mining.
// Made once per size (each address is a key derivation).
const Json& wallet_of(int count) {
  // The map lives until the program ends, and inserting into a std::map does not move its other
  // entries, so a returned reference stays valid when another size is added. A benchmark and its
  // floor thus share one wallet.
  static std::map<int, Json> wallets;
  Json& wallet = wallets[count];
  // Indexing the map has just inserted a null entry if this size is new; null therefore means not
  // built yet.
  if (wallet.is_null()) {
    lumora::Bytes seed(32, 11);
    wallet = lumora::_base_wallet(seed);
    Json receive = Json::array();
    // Two places are left for the change and the mining address: a count of 1000 gives 998 receive
    // addresses.
    for (int i = 0; i < count - 2; ++i) receive.push_back(lumora::_record(seed, "receive", i));
    wallet.set("receive_addresses", receive);
    wallet.set("change_addresses", Json::array({lumora::_record(seed, "change", 0)}));
    wallet = lumora::normalize_wallet(wallet);
  }
  return wallet;
}

// The node program's server in this process, on a free loopback port, over a
// chain of 120 blocks with trivial work whose rewards went to the wallet's
// first 40 receive addresses.
class LocalNode {
 public:
  // Mines the whole chain through direct calls to the request handler, then starts the serving
  // thread, and returns once the node answers over HTTP or the tries run out. The wallet needs at
  // least 40 receive addresses.
  explicit LocalNode(const Json& wallet)
      : root_(std::filesystem::temp_directory_path() / ("lumora-bench-refresh-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(root_ / "data");
    lumora::node::NodeConfig config;
    config.rpc_port = lumora::testing::unused_loopback_port();
    config.p2p_port = lumora::testing::unused_loopback_port();
    // The constructor searches for a nonce 120 times, so the chain is set up for trivial work.
    config.chain.initial_difficulty = 1;
    config.chain.minimum_difficulty = 1;
    config.chain.max_adjust_up = 1.0;
    url_ = "http://127.0.0.1:" + std::to_string(config.rpc_port);
    // The server is given a reference to this logger, so the logger is created first and destroyed
    // last.
    log_ = std::make_unique<lumora::node::Logger>(root_ / "node.log");
    server_ = std::make_unique<lumora::node::NodeServer>(config, root_ / "data", *log_);
    server_->load_chain();
    const lumora::JsonArray& receive = wallet.at("receive_addresses").as_array();
    // The index modulo 40 spreads the rewards evenly, three blocks to an address: blocks 0, 40 and
    // 80 pay the first one.
    for (std::size_t i = 0; i < 120; ++i) {
      lumora::node::HttpRequest ask{"GET", "/mining/template", {}, "", "127.0.0.1"};
      ask.query = {{"address", receive[i % 40].at("address").as_string()}, {"pool_tag", ""}};
      // A template is fetched anew in each round, after the last block was submitted, because each
      // block has to build on the one before it.
      Json block = lumora::parse_json(server_->handle(ask).body).at("block");
      lumora::miner::HeaderWork work(block);
      std::uint64_t nonce = 0;
      while (!work.meets(nonce)) ++nonce;
      // The search leaves the first nonce that meets the target, counting from 0. It must be
      // written into the block before the block is serialized for submission.
      block.set("nonce", Json(nonce));
      const lumora::node::HttpRequest submit{"POST", "/mining/submit", {},
                                             lumora::write_json(Json::object({{"block", block}}), lumora::JsonLayout::Compact),
                                             "127.0.0.1"};
      (void)server_->handle(submit);
    }
    // serve occupies its thread until stop is called, so it gets one of its own.
    thread_ = std::thread([this] {
      std::string failure;
      server_->serve(failure);
    });
    // The thread may not be listening yet, so the status is asked until one call succeeds. Failed
    // tries sleep 5 ms each, about two seconds in total over 400 tries.
    for (int i = 0; i < 400; ++i) {
      try {
        lumora::services::node_status({url_, 10.0});
        break;
      } catch (const lumora::Error&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  // The order matters: stop lets serve return, join waits for that, and just then can the server
  // go, followed by the logger it refers to. The folder with their files is removed last.
  ~LocalNode() {
    server_->stop();
    thread_.join();
    server_.reset();
    log_.reset();
    std::filesystem::remove_all(root_);
  }
  // The serving thread holds this object's address, so the object must stay where it is. Deleting
  // the copies also leaves it without implicit moves.
  LocalNode(const LocalNode&) = delete;
  LocalNode& operator=(const LocalNode&) = delete;
  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  std::filesystem::path root_;
  std::string url_;
  std::unique_ptr<lumora::node::Logger> log_;
  std::unique_ptr<lumora::node::NodeServer> server_;
  std::thread thread_;
};

// The refresh worker's queries, as it makes them: every balance, every
// statistics request, then the activity (pool and newest blocks).
void refresh_queries(benchmark::State& state, int count) {
  const Json& wallet = wallet_of(count);
  LocalNode node(wallet);
  const lumora::services::NodeEndpoint endpoint{node.url(), 10.0};
  // The height comes from the node itself, so the activity query starts at the real tip.
  const std::int64_t height = lumora::services::node_status(endpoint).at("height").as_int64();
  for (auto _ : state) {
    benchmark::DoNotOptimize(lumora::services::wallet_balance_details(wallet, endpoint));
    benchmark::DoNotOptimize(lumora::services::wallet_stats(wallet, endpoint));
    benchmark::DoNotOptimize(lumora::services::recent_activity(wallet, height, 100, endpoint));
  }
  state.counters["addresses"] = count;
  // Computed, not counted as for the wallet of 100: two requests per address plus the pool and the
  // blocks, so 1000 addresses give 2002.
  state.counters["requests"] = 2.0 * count + 2;
}

// A server that answers every request with the same small JSON body and closes
// the connection, as the node does; nothing is parsed beyond the end of the
// request's head.
class BareServer {
 public:
  // The port is left at 0, so the system picks a free one at bind, and getsockname reads it back.
  // The thread starts last, when the socket already listens; a client that connects before the
  // first accept waits in the backlog.
  BareServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 128);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the shutdown, which wakes a blocked accept, so the loop sees it on its
  // next check. The descriptor is closed after the join, so the thread cannot use a number that
  // was already released.
  ~BareServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  BareServer(const BareServer&) = delete;
  BareServer& operator=(const BareServer&) = delete;
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    // The declared length of 2 is that of the body "{}", and must change with it.
    static constexpr std::string_view answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    std::string head;
    char buffer[4096];
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept goes back to the loop condition. This is also the way out after the
      // destructor shuts the listener down.
      if (client < 0) continue;
      head.clear();
      // The blank line that ends a head can be split between two reads, so the search covers all
      // the text gathered so far and not just the last piece. The requests are GETs, so no body
      // follows.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      (void)!::write(client, answer.data(), answer.size());
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  // Written by the destroying thread and read by the serving one, hence atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The floor: as many bare loopback HTTP round trips, each on a new
// connection, to the same targets in the same order, bodies discarded.
void refresh_queries_floor(benchmark::State& state, int count) {
  const Json& wallet = wallet_of(count);
  BareServer server;
  std::vector<std::string> urls;
  // The route is the outer loop, so all balance targets come before all statistics targets, the
  // order in which the refresh makes its queries.
  for (const char* route : {"/balance/", "/walletstats/"}) {
    for (const Json& record : lumora::all_wallet_key_records(wallet)) {
      urls.push_back(server.url() + route + record.at("address").as_string());
    }
  }
  urls.push_back(server.url() + "/mempool?limit=250");
  urls.push_back(server.url() + "/blocks?limit=100");
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  // The first option makes each transfer open a new connection, the second closes it afterwards.
  // Together they keep libcurl from reusing one, whatever the server does.
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  for (auto _ : state) {
    for (const std::string& url : urls) {
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_perform(curl);
    }
  }
  curl_easy_cleanup(curl);
  state.counters["addresses"] = count;
  state.counters["requests"] = static_cast<double>(urls.size());
}

void BM_RefreshQueries1000(benchmark::State& state) { refresh_queries(state, 1000); }
void BM_RefreshQueries1000Floor(benchmark::State& state) { refresh_queries_floor(state, 1000); }
void BM_RefreshQueries10000(benchmark::State& state) { refresh_queries(state, 10000); }
void BM_RefreshQueries10000Floor(benchmark::State& state) { refresh_queries_floor(state, 10000); }
BENCHMARK(BM_RefreshQueries1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshQueries1000Floor)->Unit(benchmark::kMillisecond);
// About 20,000 connections an iteration: a few iterations are plenty.
BENCHMARK(BM_RefreshQueries10000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshQueries10000Floor)->Iterations(3)->Unit(benchmark::kMillisecond);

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
  // The cut leaves 47 whole lines and the first 54 bytes of a 48th. Since the chunk is fed
  // repeatedly, that rest joins the first line of the next read, which exercises lines that cross
  // a read boundary.
  chunk.resize(4096);
  return chunk;
}

// Feeds the chunk again and again to a new splitter in each iteration and takes out the finished
// lines after each read, so they do not pile up.
void split(benchmark::State& state, bool with_lines) {
  const std::string chunk = output_chunk(with_lines);
  // 256 reads of 4 KiB make one MiB, so an argument of 20 means 5120 reads.
  const std::int64_t reads = state.range(0) * 256;
  for (auto _ : state) {
    lumora::services::LineSplitter splitter;
    std::size_t lines = 0;
    for (std::int64_t i = 0; i < reads; ++i) {
      splitter.feed(chunk);
      while (auto line = splitter.next()) lines += 1 + line->size();
    }
    // Text after the last line break is still held by the splitter; finish releases it, and the
    // loop after it collects it.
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
  // A carriage return ends a line just as a line feed does.
  const auto line_end = [](char c) { return c == '\n' || c == '\r'; };
  for (auto _ : state) {
    std::size_t lines = 0;
    // Bytes already copied of the current line. It is declared outside the loop over the reads
    // because a line can continue in the next chunk.
    std::size_t kept = 0;
    for (std::int64_t i = 0; i < reads; ++i) {
      const char* at = chunk.data();
      const char* const stop = chunk.data() + chunk.size();
      for (;;) {
        const char* end = std::find_if(at, stop, line_end);
        const auto length = static_cast<std::size_t>(end - at);
        // kept cannot exceed the cap, so the subtraction does not wrap below zero. Once a line has
        // reached the cap, this gives 0 and the rest of it is scanned but not copied.
        const std::size_t copied = std::min(length, lumora::services::LineSplitter::MAX_LINE_BYTES - kept);
        std::string piece(at, copied);
        benchmark::DoNotOptimize(piece);
        kept += copied;
        // The chunk ran out before a break, so kept is carried into the next read. After a break,
        // the line is counted as its length plus one, as in split, and the scan resumes behind the
        // break.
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
