#pragma once
// The local node's chain: blocks from the genesis block on, the unspent
// outputs, the memory pool, and every rule a block or transaction must meet.
// Not thread-safe; the server serializes access.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumora/errors.h"
#include "lumora/json.h"

namespace lumora::node {

inline constexpr std::string_view DIFFICULTY_ALGORITHM = "adaptive-window-v0.6";

// A refusal: what() is the one sentence the node answers with.
class Rejection : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

struct ChainSettings {
  std::int64_t target_block_seconds = 150;
  // Difficulty units of the first blocks after genesis, and the floor.
  BigInt initial_difficulty = 1000000;
  BigInt minimum_difficulty = 1000;
  // Blocks whose spacing steers the next difficulty.
  std::int64_t difficulty_window = 20;
  // Largest rise and fall of the difficulty from one block to the next.
  double max_adjust_up = 1.25;
  double max_adjust_down = 0.5;
};

struct Outpoint {
  std::string txid;
  std::int64_t vout = 0;
  auto operator<=>(const Outpoint&) const = default;
};

struct Unspent {
  std::string address;
  std::int64_t amount = 0;
  std::int64_t height = 0;
  bool coinbase = false;
};

class Chain {
 public:
  explicit Chain(ChainSettings settings);

  [[nodiscard]] const ChainSettings& settings() const { return settings_; }
  [[nodiscard]] std::int64_t height() const { return static_cast<std::int64_t>(blocks_.size()) - 1; }
  [[nodiscard]] const Json& tip() const { return blocks_.back(); }
  [[nodiscard]] const std::vector<Json>& blocks() const { return blocks_; }
  [[nodiscard]] const std::vector<Json>& mempool() const { return mempool_; }

  // The difficulty units the next block must carry.
  [[nodiscard]] BigInt next_difficulty() const;

  // Validates a submitted block that would extend the tip; returns it as
  // stored (with its hash). The block must come in its one exact form: header
  // numbers as JSON whole numbers, texts as texts, no members beyond the header,
  // `transactions` and `hash`. Rejection with the reason otherwise.
  [[nodiscard]] Json validate_block(const Json& block, std::int64_t now) const;
  // Validates a record read back from the block file: exactly the members the
  // node writes, its stored hash that of its header, and every rule a new
  // block meets except the one about the clock (the clock may have stepped
  // back since the block was taken in).
  [[nodiscard]] Json validate_stored_block(const Json& record) const;
  // Appends a block validate_block returned. Transactions it confirms leave
  // the pool, and so do pool entries it invalidates.
  void connect_block(Json stored);
  void accept_block(const Json& block, std::int64_t now) { connect_block(validate_block(block, now)); }
  // Validates and pools a transaction; returns its id.
  std::string accept_transaction(const Json& tx);

  // A block to mine: header, coinbase paying reward_address (subsidy plus
  // fees, the pool tag inside), then pool transactions that fit.
  [[nodiscard]] Json block_template(const std::string& reward_address, const std::string& pool_tag,
                                    std::int64_t now) const;

  // Answers of the node interface.
  [[nodiscard]] Json status(bool seed_mode) const;
  [[nodiscard]] Json balance(const std::string& address) const;
  [[nodiscard]] Json wallet_stats(const std::string& address) const;
  [[nodiscard]] Json utxos(const std::string& address) const;

 private:
  // The checks behind validate_block and validate_stored_block; `now` is
  // absent for a stored record.
  [[nodiscard]] Json check_block(const Json& block, std::optional<std::int64_t> now, bool stored) const;
  // True when some output of the transaction with this id is still unspent.
  [[nodiscard]] bool has_unspent_outputs(const std::string& txid) const;
  // Applies a validated block's transactions to the unspent set.
  void apply(const Json& block);
  // Checks a non-coinbase transaction against the unspent set (and outputs
  // already spent in `spent`); returns its fee.
  std::int64_t check_transaction(const Json& tx, std::int64_t spend_height, const std::set<Outpoint>& spent,
                                 const std::map<Outpoint, Unspent>* extra) const;
  void prune_mempool();

  ChainSettings settings_;
  std::vector<Json> blocks_;
  std::map<Outpoint, Unspent> unspent_;
  std::map<std::string, std::set<Outpoint>> unspent_by_address_;
  std::vector<Json> mempool_;
  std::set<Outpoint> mempool_spent_;
  struct MiningFigures {
    std::int64_t blocks = 0;
    BigInt rewards = 0;
  };
  std::map<std::string, MiningFigures> mining_;
};

// The block file of a data folder: one canonical JSON block per line, each
// appended and synced to disk.
class BlockStore {
 public:
  explicit BlockStore(std::filesystem::path path) : path_(std::move(path)) {}
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Every complete record in order. A last record cut short (a crash while
  // writing) is dropped and the file trimmed; `dropped` says so. Any other
  // damage raises RuntimeError naming the line.
  std::vector<Json> load(bool& dropped);
  // Appends one record and syncs it. A write or sync that fails (a full disk)
  // cuts the file back to its last complete record before raising
  // RuntimeError, so the file stays loadable.
  void append(const Json& block);

 private:
  std::filesystem::path path_;
  // Bytes of complete records, once known (after load or the first append).
  std::optional<std::uintmax_t> end_;
};

// Bytes a transaction or block takes: its canonical JSON.
std::size_t serialized_size(const Json& value);

}  // namespace lumora::node
