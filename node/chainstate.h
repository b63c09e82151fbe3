#pragma once
// The owner of the chain. Everything the node knows of blocks lives here,
// behind one lock: the active chain with its unspent outputs and pool, the
// block file, the header tree, and the blocks held until they can connect.
// Every block, whatever its source (mined and submitted, pushed by a peer,
// downloaded, loaded at start), takes one road: checked, stored, connected,
// the best chain chosen, the relay told. Nothing else touches the chain, the
// tree or the files; the other parts ask through the calls below.
//
// Lock rules of the node, stated once:
// - ChainState::mutex_ guards everything of the chain. Every public call
//   takes it for its own length and never calls out of the owner while
//   holding it: what the relay and the follower must hear is handed to the
//   listener after it is released.
// - The follower's, the relay's and each server's own mutexes guard only
//   their own state, and none of them is held while asking the owner.
// So no thread ever holds two of the node's locks at once, and no lock is
// held during a call to a peer. clang's -Wthread-safety checks the marks
// (node_thread_safety test).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "node/block_store.h"
#include "node/chain.h"
#include "node/headers.h"
#include "node/log.h"
#include "node/thread_safety.h"

namespace lumora::node {

// Blocks held downloaded (or pushed) ahead of the active chain, at most.
inline constexpr std::size_t HELD_BLOCK_BYTES = 64u * 1024 * 1024;
// Blocks connected in one hold of the lock, so the wallet's calls get the
// chain in between.
inline constexpr std::size_t CONNECT_RUN = 256;

// Where a block comes from.
struct BlockSource {
  enum class Kind { Mined, Peer };
  Kind kind = Kind::Mined;
  // A followed peer that served it (blamed if it lies), and its bit.
  std::string peer;
  std::uint64_t peer_bit = 0;
  // Who a push says it comes from: its word alone, so only used to not send
  // the block back there.
  std::string origin;
};

// What became of a block.
struct BlockOutcome {
  enum class Kind {
    Connected,  // on the active chain now
    Held,       // on a branch or ahead of the tip: held until it can connect
    Known,      // on the active chain already, or held already
    Orphan,     // its parent is not known: the follower fetches its chain
    Refused,    // it breaks a rule (`reason`)
  };
  Kind kind = Kind::Connected;
  std::string reason;
  std::string hash;
  std::int64_t height = 0;
};

// What became of a batch of headers from one peer.
struct HeadersOutcome {
  std::size_t added = 0;
  std::size_t known = 0;
  bool full = false;          // the tree holds its most: asking for more waits
  std::string fault;          // the peer is to blame for this
  std::string last;           // the hash of the last header taken or known
};

// What became of an answer of blocks from one peer.
struct DownloadOutcome {
  std::size_t taken = 0;  // blocks that matched what was asked, in order
  std::string fault;      // the peer is to blame for this
};

// What the follower needs to plan downloads.
struct DownloadPlan {
  // A checked header chain with more work than the active chain.
  bool outweighs = false;
  std::string leaf;
  std::int64_t leaf_height = 0;
  BigInt leaf_work = 0;
  std::uint64_t leaf_shown_by = 0;
  // The next blocks of that chain to fetch, lowest first: not held, not
  // asked, within the window; with the peers that showed it or a header
  // built on it.
  struct Wanted {
    std::string hash;
    std::uint64_t shown_by = 0;
  };
  std::vector<Wanted> wanted;
  std::int64_t own_height = 0;
  BigInt own_work = 0;
};

// A peer's greeting read against what is checked.
struct ClaimCheck {
  bool known = false;     // its tip is on the chain or held
  bool delivers = false;  // known, with at least the work claimed
  bool ahead = false;     // it claims more work than the active chain has
};

// Gives a block `hash` as its `hash` member, unless that is what it carries
// already (a peer's block does: its stored line has it).
void set_block_hash(Json& block, const std::string& hash);

// Events handed out after the lock is released.
class ChainListener {
 public:
  virtual ~ChainListener() = default;
  // The new tip after blocks were connected; `origin` the peer it came from.
  virtual void block_connected(const Json& block, const std::string& origin) = 0;
  virtual void transaction_pooled(const Json& tx, const std::string& origin) = 0;
  // A peer served a block that breaks a rule or is not what it claims.
  virtual void peer_misbehaved(const std::string& peer, const std::string& reason) = 0;
  // The best checked chain turned out invalid: it cannot be connected.
  virtual void best_chain_failed(const std::string& reason) = 0;
};

class ChainState {
 public:
  ChainState(const NodeConfig& config, const std::filesystem::path& data_dir, Logger& log);
  ChainState(const ChainState&) = delete;
  ChainState& operator=(const ChainState&) = delete;

  // Set before anything else runs.
  void set_listener(ChainListener* listener) { listener_ = listener; }

  // Loads the stored chain and the kept pool; RuntimeError naming the line
  // when the block file is damaged. Records this node already checked, up to
  // the mark close() left (its size and digest must still match the file's
  // bytes), are taken without checking each again; every later record is
  // checked in full. Kept transactions are checked again; those no longer
  // valid are dropped and logged.
  void load() LUMORA_EXCLUDES(mutex_);
  // Leaves the mark of the records checked so far, for a fast next start.
  void close() LUMORA_EXCLUDES(mutex_);

  // The one entry for a block (see the top of this file).
  BlockOutcome take_block(Json block, const BlockSource& source) LUMORA_EXCLUDES(mutex_);
  // Blocks a peer sent for `asked` (hashes of checked headers), in order:
  // held until connect_held() connects them. `facts`, one per block or none,
  // were taken from each block after its `hash` was set to the one asked.
  DownloadOutcome take_downloaded(JsonArray blocks, const std::vector<std::string>& asked, std::size_t answer_bytes,
                                  const BlockSource& source, std::vector<BlockFacts> facts = {}) LUMORA_EXCLUDES(mutex_);
  // Connects the held blocks that are ready, in runs of CONNECT_RUN with one
  // sync each and the lock let go between runs; true when the chain moved on.
  bool connect_held() LUMORA_EXCLUDES(mutex_);
  // Checks headers a peer sent, in order, into the tree.
  HeadersOutcome take_headers(JsonArray headers, const BlockSource& source) LUMORA_EXCLUDES(mutex_);

  // What became of a transaction.
  struct TxOutcome {
    enum class Kind { Accepted, Known, Refused };
    Kind kind = Kind::Accepted;
    std::string txid;
    std::string reason;
  };
  // A transaction from the wallet or pushed by a peer (`origin`: whom the
  // push says it comes from, if anyone).
  TxOutcome take_transaction(const Json& tx, bool from_peer, const std::string& origin) LUMORA_EXCLUDES(mutex_);

  // ---- What the others read.

  template <typename F>
  auto read(F&& f) const LUMORA_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return f(static_cast<const Chain&>(chain_));
  }
  // The same, but nothing when the chain is busy.
  template <typename F>
  auto try_read(F&& f) const -> std::optional<decltype(f(std::declval<const Chain&>()))> {
    if (!mutex_.try_lock()) return std::nullopt;
    MutexLock lock(mutex_, std::adopt_lock);
    return f(static_cast<const Chain&>(chain_));
  }

  // The plan for the next `window` blocks of the best checked chain; the
  // blocks in `asked` (requests under way) are not wanted again.
  [[nodiscard]] DownloadPlan plan(std::size_t window, const std::unordered_set<std::string>* asked = nullptr) const
      LUMORA_EXCLUDES(mutex_);
  // A greeting read against what is checked; when it names a held header
  // with the work claimed, the peer (`peer_bit`) counts as having shown it.
  ClaimCheck check_claim(const std::string& tip, const BigInt& work, std::uint64_t peer_bit = 0) LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] std::vector<std::string> locator() const LUMORA_EXCLUDES(mutex_);
  // Lets go of held headers no peer in `live` backs (their bits); how many.
  std::size_t drop_unbacked(std::uint64_t live) LUMORA_EXCLUDES(mutex_);
  // A followed peer left: its bit is free for the next one.
  void forget_peer(std::uint64_t peer_bit) LUMORA_EXCLUDES(mutex_);
  // Lets go of headers no longer of use.
  void prune_headers() LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] std::size_t held_headers() const LUMORA_EXCLUDES(mutex_);

  // The stored lines of the active-chain blocks asked for, in the order
  // asked, stopping at the first not on the chain or once `budget` bytes are
  // reached (the first block always), joined with ",".
  [[nodiscard]] std::string stored_blocks(const JsonArray& hashes, std::size_t budget, std::size_t& count) const
      LUMORA_EXCLUDES(mutex_);
  // The ids of the pool, oldest first, and the transactions of some of them.
  [[nodiscard]] std::vector<std::string> pool_ids() const LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] std::vector<Json> pooled(const std::vector<std::string>& ids) const LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] bool in_pool(const std::string& txid) const LUMORA_EXCLUDES(mutex_);

 private:
  struct Held {
    Json block;
    std::string peer;
    std::size_t bytes = 0;
    BlockFacts facts;  // taken from `block` as held
  };
  struct Events {
    std::optional<std::pair<Json, std::string>> tip;  // block, origin
    std::vector<std::pair<Json, std::string>> txs;
    std::vector<std::pair<std::string, std::string>> blamed;  // peer, reason
    std::optional<std::string> failed;
  };
  void notify(Events& events);
  static std::int64_t now();

  // Stores and connects checked blocks on top of the tip, one sync for all;
  // on a failure to store, memory follows the file back. RuntimeError then.
  void connect_checked(std::vector<CheckedBlock>& blocks) LUMORA_REQUIRES(mutex_);
  // Connects held blocks of the best checked chain, switching branch once
  // they give more work than the active chain; at most CONNECT_RUN blocks.
  // Returns true when more may be ready (a refused block may leave another
  // branch best).
  bool connect_best(Events& events) LUMORA_REQUIRES(mutex_);
  // A held block the chain refused: marked invalid when it is the block its
  // header names, else only its sender is at fault.
  void refused_held(const std::string& hash, const std::string& reason, Events& events) LUMORA_REQUIRES(mutex_);
  void hold(const std::string& hash, Json block, const std::string& peer, std::size_t bytes, BlockFacts facts = {})
      LUMORA_REQUIRES(mutex_);
  void forget_held(const std::string& hash) LUMORA_REQUIRES(mutex_);
  // Keeps the pool file in step with the pool after blocks moved the chain.
  void save_pool_if_changed() LUMORA_REQUIRES(mutex_);

  const NodeConfig& config_;
  Logger& log_;
  ChainListener* listener_ = nullptr;

  mutable Mutex mutex_;
  Chain chain_ LUMORA_GUARDED_BY(mutex_);
  BlockStore store_ LUMORA_GUARDED_BY(mutex_);
  HeaderTree tree_ LUMORA_GUARDED_BY(mutex_);
  std::unordered_map<std::string, Held> held_ LUMORA_GUARDED_BY(mutex_);
  std::size_t held_bytes_ LUMORA_GUARDED_BY(mutex_) = 0;
  std::uint64_t saved_pool_ LUMORA_GUARDED_BY(mutex_) = 0;
};

// Leaves the active chain after `fork_height` for `branch` (the blocks that
// follow the fork, lowest first), in memory and in the block file: the
// blocks above the fork are disconnected, the branch's blocks are checked as
// new ones and connected, and only then is the file changed (crash-safe, see
// BlockStore::replace_tail). Transactions of the blocks left behind return to
// the pool when still valid. When a branch block breaks a rule, its index and
// the reason are returned and the chain is as it was; a failure to store
// raises RuntimeError, the chain as it was too. `known_hashes`, when given,
// are the branch's checked header hashes.
struct BranchSwitch {
  std::optional<std::size_t> refused;
  std::string reason;
  // Blocks left behind.
  std::size_t left = 0;
  // Pool entries let go, with the reason.
  std::vector<std::pair<Json, std::string>> dropped;
};
BranchSwitch switch_to_branch(Chain& chain, BlockStore& store, std::int64_t fork_height,
                              const std::vector<const Json*>& branch, std::int64_t now,
                              const std::vector<std::string>* known_hashes = nullptr);

}  // namespace lumora::node
