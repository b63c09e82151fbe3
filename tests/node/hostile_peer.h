/*
 * Runs an HTTP server on its own thread and answers greeting, header and block requests from a
 * fixed list of blocks. A handler builds its answer, bends the content where its act asks for
 * that, and usually leaves the sending to respond(), which may delay or withhold it. The blocks,
 * settings and acts are set before the server starts and are read without a lock; the claim and
 * the push records share mutex_, and the counters are atomic. The destructor raises stopping_
 * before it stops the server, so handlers waiting in pause() return and the thread can be joined.
 */
#pragma once
// A peer on loopback that serves a chain the test holds, speaking the peer
// protocol, and misbehaves in the ways a test asks: per request kind, an
// honest answer or one of the lies below. It records what is pushed to it.
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "../support/net.h"
#include "lumora/genesis.h"
#include "lumora/network.h"
#include "node/chain.h"
#include "node/config.h"

namespace lumora::testing {

class HostilePeer {
 public:
  // An act that means nothing to a request kind gives the honest answer: respond() knows Silent
  // and Drip, and the handlers test for the others themselves. Withhold set for headers, for
  // example, changes nothing.
  enum class Act {
    Honest,
    // The answer is sent a byte a second.
    Drip,
    // The request is taken and never answered.
    Silent,
    // Greeting: a tip and work of the test's choosing (claim()).
    FalseClaim,
    // Blocks: an empty list, whatever was asked.
    Withhold,
    // Blocks: half the answer, then nothing for 15 seconds.
    Stall,
    // Blocks: the block after the one asked for.
    Mismatched,
    // Blocks: the coinbase's amount changed, its id and the header not.
    Tampered,
    // Pushes: the first answered 503 (busy), the others taken.
    BusyOnce,
  };
  struct Acts {
    Act hello = Act::Honest;
    Act headers = Act::Honest;
    Act blocks = Act::Honest;
    // Answers to pushed blocks and transactions (Honest: taken at once).
    Act pushes = Act::Honest;
  };
  // Goes into the greeting unchecked, so height and work need not fit the tip or the blocks
  // served.
  struct Claim {
    std::string tip;
    std::int64_t height = 0;
    BigInt work;
  };

  // `blocks`: the chain above the genesis block, lowest first.
  HostilePeer(std::vector<Json> blocks, Acts acts, node::ChainSettings settings)
      : acts_(acts), settings_(std::move(settings)), port_(unused_loopback_port()) {
    // With the genesis block first, a block's index equals its height, which is why the greeting
    // gives the size less one as the height.
    blocks_.push_back(genesis_block());
    for (Json& b : blocks) blocks_.push_back(std::move(b));
    // A silent or dripping answer holds its worker thread the whole time, so the pool is large
    // enough to keep serving other requests meanwhile.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    const std::string identity = node::chain_identity(settings_);
    server_.Get("/p2p/hello", [this, identity](const httplib::Request&, httplib::Response& res) {
      ++hellos_;
      BigInt work = 0;
      for (const Json& b : blocks_) work += node::block_work(b.at("difficulty").as_bigint());
      Json hello = Json::object({{"network", Json(NETWORK_NAME)},
                                 {"genesis_hash", Json(GENESIS_HASH)},
                                 {"settings", node::chain_settings_json(settings_)},
                                 {"chain", Json(identity)},
                                 {"height", Json(static_cast<std::int64_t>(blocks_.size()) - 1)},
                                 {"hash", blocks_.back().at("hash")},
                                 {"work", Json(work)}});
      // The lock is needed because a test may call claim() while the server is already answering.
      if (acts_.hello == Act::FalseClaim) {
        std::lock_guard lock(mutex_);
        hello.set("hash", Json(claim_.tip));
        hello.set("height", Json(claim_.height));
        hello.set("work", Json(claim_.work));
      }
      respond(acts_.hello, res, write_json(hello, JsonLayout::Compact));
    });
    server_.Post("/p2p/headers", [this](const httplib::Request& req, httplib::Response& res) {
      ++header_requests_;
      const Json body = parse_json(req.body);
      std::size_t from = 0;
      // The first locator hash found here decides, so the asker's order matters. If none is known,
      // `from` stays 0 and the headers start at block 1.
      for (const Json& h : body.at("locator").as_array()) {
        const auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Json& b) { return b.at("hash") == h; });
        if (it != blocks_.end()) {
          from = static_cast<std::size_t>(it - blocks_.begin());
          break;
        }
      }
      Json headers = Json::array();
      for (std::size_t i = from + 1; i < blocks_.size() && headers.size() < 2000; ++i) {
        headers.push_back(node::header_of(blocks_[i]));
      }
      respond(acts_.headers, res, write_json(Json::object({{"headers", headers}}), JsonLayout::Compact));
    });
    server_.Post("/p2p/blocks", [this](const httplib::Request& req, httplib::Response& res) {
      ++block_requests_;
      const Json body = parse_json(req.body);
      Json list = Json::array();
      if (acts_.blocks != Act::Withhold) {
        for (const Json& h : body.at("hashes").as_array()) {
          auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Json& b) { return b.at("hash") == h; });
          // An unknown hash ends the list, so the asker gets the blocks before it and nothing
          // after.
          if (it == blocks_.end()) break;
          Json block = *it;
          // The highest block has no successor and is therefore sent as itself.
          if (acts_.blocks == Act::Mismatched && it + 1 != blocks_.end()) block = *(it + 1);
          if (acts_.blocks == Act::Tampered) {
            // `block` is a copy, so the chain held here stays intact for later requests.
            block.at("transactions").as_array()[0].at("outputs").as_array()[0].set("amount", Json(50 * COIN));
          }
          list.push_back(block);
        }
      }
      const std::string text = write_json(Json::object({{"blocks", list}}), JsonLayout::Compact);
      if (acts_.blocks == Act::Stall) {
        // Half the answer, then nothing until long after the asker's deadline.
        res.set_content_provider(text.size(), "application/json",
                                 [this, text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) {
                                     sink.write(text.data(), text.size() / 2);
                                     return true;
                                   }
                                   pause(std::chrono::seconds(15));
                                   return false;
                                 });
        return;
      }
      respond(acts_.blocks, res, text);
    });
    for (const char* path : {"/p2p/block", "/p2p/tx"}) {
      const bool block = std::string(path) == "/p2p/block";
      server_.Post(path, [this, block](const httplib::Request& req, httplib::Response& res) {
        const Json body = parse_json(req.body);
        // The exchange turns away exactly one push across both paths, even if two arrive together,
        // and that push is not recorded.
        if (acts_.pushes == Act::BusyOnce && !turned_away_.exchange(true)) {
          res.status = 503;
          res.set_content(R"({"error":"The node is busy with other requests; try again shortly."})", "application/json");
          return;
        }
        {
          // The lock ends with this block, before respond(): a silent answer would otherwise hold
          // it for minutes and block the test's reads of the records.
          std::lock_guard lock(mutex_);
          (block ? pushed_blocks_ : pushed_txs_).push_back(body.at(block ? "block" : "tx").at(block ? "hash" : "txid").as_string());
        }
        respond(acts_.pushes, res, R"({"accepted":true})");
      });
    }
    thread_ = std::thread([this] { server_.listen("127.0.0.1", port_); });
    // Waits up to two seconds (200 times 10 ms) so that a test can use url() as soon as the
    // constructor returns.
    for (int i = 0; i < 200 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~HostilePeer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  HostilePeer(const HostilePeer&) = delete;
  HostilePeer& operator=(const HostilePeer&) = delete;

  void claim(Claim c) {
    std::lock_guard lock(mutex_);
    claim_ = std::move(c);
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int hellos() const { return hellos_; }
  [[nodiscard]] int header_requests() const { return header_requests_; }
  [[nodiscard]] int block_requests() const { return block_requests_; }
  [[nodiscard]] std::vector<std::string> pushed_txs() const {
    std::lock_guard lock(mutex_);
    return pushed_txs_;
  }
  [[nodiscard]] std::vector<std::string> pushed_blocks() const {
    std::lock_guard lock(mutex_);
    return pushed_blocks_;
  }

 private:
  // Waits up to `span`, less once the peer is stopping.
  void pause(std::chrono::milliseconds span) const {
    // Sleeping in steps of 20 ms lets a long wait notice stopping_ quickly.
    const auto end = std::chrono::steady_clock::now() + span;
    while (!stopping_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  void respond(Act act, httplib::Response& res, const std::string& text) {
    if (act == Act::Silent) {
      pause(std::chrono::minutes(10));
      res.status = 500;
      return;
    }
    if (act == Act::Drip) {
      // Each call sends the one byte at `offset`, so an answer of 60 bytes takes about a minute.
      res.set_content_provider(text.size(), "application/json",
                               [this, text](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 pause(std::chrono::seconds(1));
                                 if (stopping_) return false;
                                 return sink.write(text.data() + offset, 1);
                               });
      return;
    }
    res.set_content(text, "application/json");
  }

  Acts acts_;
  node::ChainSettings settings_;
  std::vector<Json> blocks_;
  int port_;
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> hellos_{0};
  std::atomic<int> header_requests_{0};
  std::atomic<int> block_requests_{0};
  std::atomic<bool> turned_away_{false};
  mutable std::mutex mutex_;
  Claim claim_;
  std::vector<std::string> pushed_txs_;
  std::vector<std::string> pushed_blocks_;
};

}  // namespace lumora::testing
