#pragma once
// The active chain in memory: blocks from the genesis block on, their
// cumulative work, the unspent outputs, the memory pool, and the network's
// rules applied against them. Not thread-safe: only the chain's owner
// (chainstate.h) holds one, under its lock; tests and benchmarks build their
// own.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumora/consensus.h"
#include "lumora/errors.h"
#include "lumora/json.h"
#include "lumora/rules.h"
#include "node/config.h"

namespace lumora::node {

inline constexpr std::string_view DIFFICULTY_ALGORITHM = "adaptive-window-v0.6";

// The largest request body: a block of MAX_BLOCK_BYTES in its canonical form
// may take up to three times as many bytes when its non-ASCII text is sent
// escaped (a two-byte character becomes a six-byte escape), plus room for the
// envelope around it.
inline constexpr std::size_t MAX_REQUEST_BODY_BYTES = 3 * static_cast<std::size_t>(MAX_BLOCK_BYTES) + 65536;

using lumora::Coin;
using lumora::Outpoint;
using lumora::Rejection;
using lumora::block_work;
using lumora::body_matches_header;
using lumora::header_of;
using Unspent = Coin;

// What the difficulty rule reads of an earlier block.
struct HeaderInfo {
  std::int64_t timestamp = 0;
  BigInt difficulty;
};

// The difficulty units the block after `parent_height` must carry, reading
// earlier blocks of the same branch through `at` (heights 1 to parent_height).
BigInt required_difficulty(const ChainSettings& settings, std::int64_t parent_height,
                           const std::function<HeaderInfo(std::int64_t)>& at);

// Checks a header that would follow a parent already known (see
// lumora::check_header). Returns its hash; Rejection with the reason otherwise.
inline std::string check_header(const Json& header, std::int64_t parent_height, const std::string& parent_hash,
                                std::int64_t parent_timestamp, const BigInt& required, std::int64_t now) {
  return lumora::check_header(header, {parent_height, parent_hash, parent_timestamp, required, now});
}

// A block that passed every check against the tip: its stored form (with its
// `hash`), the line the block file keeps for it (its canonical form), its
// hash and height.
struct CheckedBlock {
  Json block;
  std::string record;
  std::string hash;
  std::int64_t height = 0;
};

// Blocks mined by an address and the rewards they paid it.
struct MiningFigures {
  std::int64_t blocks = 0;
  BigInt rewards = 0;
};

class Chain {
 public:
  explicit Chain(ChainSettings settings);

  [[nodiscard]] const ChainSettings& settings() const { return settings_; }
  [[nodiscard]] std::int64_t height() const { return static_cast<std::int64_t>(blocks_.size()) - 1; }
  [[nodiscard]] const Json& tip() const { return blocks_.back(); }
  [[nodiscard]] const std::string& tip_hash() const { return hashes_.back(); }
  [[nodiscard]] const std::vector<Json>& blocks() const { return blocks_; }
  [[nodiscard]] const std::vector<Json>& mempool() const { return mempool_; }
  // Cumulative work of the active chain up to its tip, and up to a height.
  [[nodiscard]] const BigInt& work() const { return work_.back(); }
  [[nodiscard]] const BigInt& work_at(std::int64_t h) const { return work_[static_cast<std::size_t>(h)]; }
  // The height of an active-chain block, by hash.
  [[nodiscard]] std::optional<std::int64_t> height_of(const std::string& hash) const;
  [[nodiscard]] const Json& block_at(std::int64_t h) const { return blocks_[static_cast<std::size_t>(h)]; }
  [[nodiscard]] const std::string& hash_at(std::int64_t h) const { return hashes_[static_cast<std::size_t>(h)]; }
  [[nodiscard]] HeaderInfo info_at(std::int64_t h) const;

  // The difficulty units the next block must carry.
  [[nodiscard]] BigInt next_difficulty() const;

  // Checks a block that would extend the tip and returns it as it is stored.
  // The block must come in its one exact form: header numbers as JSON whole
  // numbers, texts as texts, no members beyond the header, `transactions` and
  // `hash`. When `known_hash` is given, the caller matched the block's header
  // members to a header already checked against the same ancestors (its
  // required difficulty and proof of work included), whose hash that is:
  // neither is worked out again. Rejection with the reason otherwise.
  [[nodiscard]] CheckedBlock check_block(Json block, std::int64_t now, const std::string* known_hash = nullptr) const;
  // The same on a block the caller keeps: on success it is left in its
  // stored form (the result's `block` is empty), on a refusal as it was but
  // for its `hash` member. `facts`, when given, were taken from this block
  // as it is now (see block_facts); their text is moved into the result.
  [[nodiscard]] CheckedBlock check_block_in_place(Json& block, std::int64_t now, const std::string* known_hash,
                                                  BlockFacts* facts = nullptr) const;
  // The same for a record read back from the block file: exactly the members
  // the node writes, its stored hash that of its header, and every rule a new
  // block meets except the one about the clock (the clock may have stepped
  // back since the block was taken in).
  [[nodiscard]] CheckedBlock check_stored_block(Json record) const;
  // check_block's stored form alone.
  [[nodiscard]] Json validate_block(const Json& block, std::int64_t now) const { return check_block(block, now).block; }
  [[nodiscard]] Json validate_stored_block(const Json& record) const { return check_stored_block(record).block; }

  // Appends a checked block. Transactions it confirms leave the pool, and so
  // do pool entries it invalidates.
  void connect_block(Json stored);
  void accept_block(const Json& block, std::int64_t now) { connect_block(validate_block(block, now)); }
  // Connects without the pool pass, for many blocks in a row; call
  // restore_mempool({}) after the last.
  void connect_block_keeping_pool(Json stored);
  // Takes the tip block off the chain (never the genesis block), giving back
  // the outputs it spent, and returns it. The pool is left as it is.
  Json disconnect_tip();
  // After a change of branch or a run of blocks: the transactions given, then
  // the pool as it was, each kept when still valid on the chain. Returns the
  // transactions that were let go, each with its reason.
  std::vector<std::pair<Json, std::string>> restore_mempool(std::vector<Json> returning);
  // Validates and pools a transaction; returns its id. Rejection otherwise.
  std::string accept_transaction(const Json& tx);
  // The pooled transaction with this id, or nullptr.
  [[nodiscard]] const Json* pooled(const std::string& txid) const;
  // Changes whenever the pool does.
  [[nodiscard]] std::uint64_t pool_generation() const { return pool_generation_; }

  // A block to mine: header, coinbase paying reward_address (subsidy plus
  // fees, the pool tag inside), then pool transactions that fit.
  [[nodiscard]] Json block_template(const std::string& reward_address, const std::string& pool_tag,
                                    std::int64_t now) const;

  // What the wallet's answers read.
  [[nodiscard]] const Coin* coin(const Outpoint& point) const;
  // The outpoints of an address's unspent outputs, in order; nullptr when none.
  [[nodiscard]] const std::set<Outpoint>* outpoints_of(const std::string& address) const;
  [[nodiscard]] bool pool_spends(const Outpoint& point) const { return mempool_spent_.count(point) != 0; }
  [[nodiscard]] MiningFigures mining_of(const std::string& address) const;

 private:
  // The checks behind check_block and check_stored_block; `now` is absent
  // for a stored record.
  [[nodiscard]] CheckedBlock check(Json& block, std::optional<std::int64_t> now, bool stored,
                                   const std::string* known_hash, BlockFacts* facts = nullptr) const;
  // True when some output of the transaction with this id is still unspent.
  [[nodiscard]] bool has_unspent_outputs(const std::string& txid) const;
  // Checks a non-coinbase transaction against the unspent set and outputs
  // already spent in `spent`; returns its fee.
  std::int64_t check_transaction(const Json& tx, std::int64_t spend_height, const std::set<Outpoint>& spent) const;
  // Applies a checked block's transactions to the unspent set.
  void apply(const Json& block);
  // Keeps the pool entries still valid; returns those let go with the reason.
  std::vector<std::pair<Json, std::string>> prune_mempool();
  void index_pool();

  ChainSettings settings_;
  std::vector<Json> blocks_;
  std::vector<std::string> hashes_;
  std::vector<BigInt> work_;
  std::unordered_map<std::string, std::int64_t> height_of_hash_;
  // Per block, the outputs its transactions spent, in spending order.
  std::vector<std::vector<std::pair<Outpoint, Unspent>>> undo_;
  std::map<Outpoint, Unspent> unspent_;
  std::map<std::string, std::set<Outpoint>> unspent_by_address_;
  std::vector<Json> mempool_;
  std::unordered_map<std::string, std::size_t> pool_index_;
  std::set<Outpoint> mempool_spent_;
  std::uint64_t pool_generation_ = 0;
  std::map<std::string, MiningFigures> mining_;
};

}  // namespace lumora::node
