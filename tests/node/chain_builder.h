#pragma once
// Chains built in process with the node's own rules, written as a node's
// block file, so tests and benchmarks start real nodes on long chains without
// mining them over HTTP.

#include <filesystem>
#include <string>
#include <vector>

#include "miner/work.h"
#include "node/block_store.h"
#include "node/chain.h"

namespace lumora::testing {

// The settings of NodeProcess::trivial_config: every hash meets the
// difficulty, which never rises.
inline node::ChainSettings trivial_settings() {
  node::ChainSettings settings;
  settings.initial_difficulty = 1;
  settings.minimum_difficulty = 1;
  settings.max_adjust_up = 1.0;
  return settings;
}

class ChainBuilder {
 public:
  explicit ChainBuilder(node::ChainSettings settings = trivial_settings()) : chain_(std::move(settings)) {}

  // Mines `count` blocks paying `address`, the pool's transactions in the
  // first; each block `spacing` seconds after its parent.
  void mine(const std::string& address, int count, const std::string& tag = "", std::int64_t spacing = 1) {
    for (int i = 0; i < count; ++i) {
      const std::int64_t t = chain_.tip().at("timestamp").as_int64() + spacing;
      Json block = chain_.block_template(address, tag, t);
      seal(std::move(block), t);
    }
  }
  // Finds the block's nonce, then checks, connects and keeps it.
  void seal(Json block, std::int64_t t) {
    miner::HeaderWork work(block);
    std::uint64_t nonce = 0;
    while (!work.meets(nonce)) ++nonce;
    block.set("nonce", Json(nonce));
    Json stored = chain_.validate_block(block, t);
    chain_.connect_block(stored);
    blocks_.push_back(std::move(stored));
  }
  // Mines `count` blocks whose coinbase carries a message of `pad` bytes, so
  // each block takes about that much room.
  void mine_padded(const std::string& address, int count, std::size_t pad) {
    for (int i = 0; i < count; ++i) {
      const std::int64_t t = chain_.tip().at("timestamp").as_int64() + 1;
      Json block = chain_.block_template(address, "", t);
      Json& coinbase = block.at("transactions").as_array()[0];
      coinbase.at("coinbase").set("message", Json(std::string(pad, 'p')));
      coinbase.set("txid", tx_id(coinbase));
      block.set("merkle_root", merkle_root({coinbase.at("txid").as_string()}));
      seal(std::move(block), t);
    }
  }
  void pool(const Json& tx) { chain_.accept_transaction(tx); }

  [[nodiscard]] node::Chain& chain() { return chain_; }
  [[nodiscard]] const node::Chain& chain() const { return chain_; }
  [[nodiscard]] const std::vector<Json>& blocks() const { return blocks_; }
  [[nodiscard]] std::string hash_at(std::int64_t height) const { return chain_.block_at(height).at("hash").as_string(); }

  // The block file of a node's data folder holding this chain.
  void write_to(const std::filesystem::path& data_dir) const {
    std::filesystem::create_directories(data_dir);
    std::filesystem::remove(data_dir / "blocks.jsonl");
    node::BlockStore store(data_dir / "blocks.jsonl");
    store.append_many(blocks_);
  }

 private:
  node::Chain chain_;
  std::vector<Json> blocks_;
};

}  // namespace lumora::testing
