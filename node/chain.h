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
#include <unordered_map>
#include <utility>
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

// What the difficulty rule reads of an earlier block.
struct HeaderInfo {
  std::int64_t timestamp = 0;
  BigInt difficulty;
};

// The difficulty units the block after `parent_height` must carry, reading
// earlier blocks of the same branch through `at` (heights 1 to parent_height).
BigInt required_difficulty(const ChainSettings& settings, std::int64_t parent_height,
                           const std::function<HeaderInfo(std::int64_t)>& at);

// The work a block adds to its chain: its difficulty units.
inline BigInt block_work(const BigInt& difficulty) { return difficulty < 1 ? BigInt(1) : difficulty; }

// A block header as peers exchange it: the seven header members and `hash`.
Json header_of(const Json& block);

// True when a block's body is the one its header commits to: the block's
// form, each transaction's stated id its content's, and the merkle root of
// those ids the header's. A block that fails this was altered on its way (the
// sender's fault), unlike one that matches and breaks a rule (the block's).
bool body_matches_header(const Json& block) noexcept;

// Checks a header that would follow a parent already known: its one form,
// version, height, link, time rules, the required difficulty and its proof of
// work. Returns its hash; Rejection with the reason otherwise.
std::string check_header(const Json& header, std::int64_t parent_height, const std::string& parent_hash,
                         std::int64_t parent_timestamp, const BigInt& required, std::int64_t now);

class Chain {
 public:
  explicit Chain(ChainSettings settings);

  [[nodiscard]] const ChainSettings& settings() const { return settings_; }
  [[nodiscard]] std::int64_t height() const { return static_cast<std::int64_t>(blocks_.size()) - 1; }
  [[nodiscard]] const Json& tip() const { return blocks_.back(); }
  [[nodiscard]] const std::vector<Json>& blocks() const { return blocks_; }
  [[nodiscard]] const std::vector<Json>& mempool() const { return mempool_; }
  // Cumulative work of the active chain up to its tip, and up to a height.
  [[nodiscard]] const BigInt& work() const { return work_.back(); }
  [[nodiscard]] const BigInt& work_at(std::int64_t h) const { return work_[static_cast<std::size_t>(h)]; }
  // The height of an active-chain block, by hash.
  [[nodiscard]] std::optional<std::int64_t> height_of(const std::string& hash) const;
  [[nodiscard]] const Json& block_at(std::int64_t h) const { return blocks_[static_cast<std::size_t>(h)]; }
  [[nodiscard]] HeaderInfo info_at(std::int64_t h) const;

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
  // Takes the tip block off the chain (never the genesis block), giving back
  // the outputs it spent, and returns it. The pool is left as it is.
  Json disconnect_tip();
  // After a change of branch: the transactions of disconnected blocks, then
  // the pool as it was, each kept when still valid on the new chain.
  void restore_mempool(std::vector<Json> returning);
  // Connects without the pool pass, for many blocks in a row; call
  // restore_mempool({}) after the last.
  void connect_block_keeping_pool(Json stored);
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
  std::vector<BigInt> work_;
  std::unordered_map<std::string, std::int64_t> height_of_hash_;
  // Per block, the outputs its transactions spent, in spending order.
  std::vector<std::vector<std::pair<Outpoint, Unspent>>> undo_;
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
  std::vector<Json> load(bool& dropped, std::string* raw = nullptr);
  // Bytes of the file up to the end of record `count` (1-based), once loaded.
  [[nodiscard]] std::optional<std::uintmax_t> bytes_through(std::size_t count) const;
  // Appends one record and syncs it. A write or sync that fails (a full disk)
  // cuts the file back to its last complete record before raising
  // RuntimeError, so the file stays loadable.
  void append(const Json& block);
  // Appends several records with one sync at the end; on failure the file is
  // cut back to where it was.
  void append_many(const std::vector<Json>& blocks);
  // Keeps the first `keep` records and puts `blocks` after them, so that a
  // crash at any moment leaves either the old records or the new ones: the
  // new tail is first written whole to a journal beside the file, which
  // load() finishes when it finds one.
  void replace_tail(std::size_t keep, const std::vector<Json>& blocks);
  [[nodiscard]] std::filesystem::path journal_path() const { return path_.string() + ".switch"; }

 private:
  std::filesystem::path path_;
  // Finishes a switch of branch a crash interrupted (see replace_tail).
  void finish_interrupted_switch();
  // Writes records at *end_ and syncs; cuts back on failure.
  void write_records(const std::string& records);
  // Bytes of complete records, once known (after load or the first append).
  std::optional<std::uintmax_t> end_;
  // The end offset of each record, once loaded; empty when unknown.
  std::vector<std::uintmax_t> record_ends_;
  bool ends_known_ = false;
};

// Leaves the active chain after `fork_height` for `branch` (the blocks that
// follow the fork, lowest first), in memory and in the block file: the
// blocks above the fork are disconnected, the branch's blocks are checked as
// new ones and connected, and only then is the file changed (crash-safe, see
// BlockStore::replace_tail). Transactions of the blocks left behind return to
// the pool when still valid. When a branch block breaks a rule, its index and
// the reason are returned and the chain is as it was; a failure to store
// raises RuntimeError, the chain as it was too.
struct BranchSwitch {
  std::optional<std::size_t> refused;
  std::string reason;
  // Blocks left behind.
  std::size_t left = 0;
};
BranchSwitch switch_to_branch(Chain& chain, BlockStore& store, std::int64_t fork_height,
                              const std::vector<const Json*>& branch, std::int64_t now);

// Bytes a transaction or block takes: its canonical JSON.
std::size_t serialized_size(const Json& value);

}  // namespace lumora::node
