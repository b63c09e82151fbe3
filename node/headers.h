#pragma once
// The header tree: every checked header that is not (yet) on the active
// chain, and the choice of the best checked chain. Pure: it reads the active
// chain it is given and keeps no thread, no socket and no file, so every rule
// here is tested as a table in process. Not thread-safe: the chain's owner
// holds it under its lock.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "node/chain.h"

namespace lumora::node {

// Headers one answer carries at most.
inline constexpr std::size_t MAX_HEADERS_PER_ANSWER = 2000;
// Invalid headers kept as markers, so a peer cannot make the node fetch the
// same bad branch again.
inline constexpr std::size_t INVALID_MARKERS_KEPT = 1000;

struct HeaderEntry {
  // The header as checked: its numbers, in the order of HEADER_NUMBERS, and
  // its two texts. (Kept as values, not as the header's JSON, so a tree of
  // many thousand headers holds a few allocations per header.)
  std::array<Json, std::size(HEADER_NUMBERS)> numbers;
  std::string prev;
  std::string merkle_root;
  std::int64_t height = 0;
  std::int64_t timestamp = 0;
  BigInt difficulty;
  BigInt work;  // cumulative, from the genesis block
  bool invalid = false;
  // Order of arrival: among equal work the first seen leads.
  std::uint64_t seq = 0;
  // The peers (one bit each) that sent this header.
  std::uint64_t shown_by = 0;

  // True when the block carries exactly this header's members, so that its
  // hash is this header's without hashing it again.
  [[nodiscard]] bool carried_by(const Json& block) const;
};

class HeaderTree {
 public:
  explicit HeaderTree(ChainSettings settings, std::size_t max_headers);

  enum class Taken {
    Added,        // checked and held
    Known,        // held already, or on the active chain
    Full,         // the tree holds its most; the header was not checked
    Unconnected,  // its parent is neither on the chain nor held
    Invalid,      // it breaks a rule, or builds on a header that does
  };
  struct Outcome {
    Taken taken = Taken::Added;
    std::string hash;
    std::string sentence;  // the refusal, for an answer
    std::string blame;     // what the peer that sent it did, for the log
  };
  // Checks one header against its parent (on the active chain or held here)
  // and holds it, noting `peer_bit` as one of the peers that showed it.
  // `worked`, when given, is the hash check_header_work gave for it: that
  // part of the checks is not done again.
  Outcome add(const Chain& chain, Json header, std::int64_t now, std::uint64_t peer_bit = 0,
              const std::string* worked = nullptr);

  [[nodiscard]] const HeaderEntry* find(const std::string& hash) const;
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] std::size_t max_headers() const { return max_headers_; }
  [[nodiscard]] bool full() const { return entries_.size() >= max_headers_; }

  // The valid header with the most cumulative work, the first seen among
  // equals; nothing when none is held.
  [[nodiscard]] std::optional<std::string> best() const;
  // True when a checked header chain has more work than the active chain.
  [[nodiscard]] bool outweighs(const Chain& chain) const;
  // The hashes from the fork with the active chain (exclusive) up to `leaf`,
  // lowest first, and the fork's height; empty when `leaf` does not reach
  // the active chain through the tree.
  [[nodiscard]] std::vector<std::string> branch_to(const Chain& chain, const std::string& leaf,
                                                   std::int64_t& fork_height) const;
  // The branch to the best header (branch_to of best()), the part not yet
  // on the active chain, with `shown` the peers that showed each header or
  // one built on it. Kept between calls while the best header stays and its
  // front joins the chain; empty when nothing is held.
  struct Branch {
    const std::string* hashes = nullptr;
    const std::uint64_t* shown = nullptr;
    std::size_t size = 0;
    std::int64_t fork_height = -1;
  };
  [[nodiscard]] Branch best_branch(const Chain& chain) const;

  // The first position in `branch` (as branch_to gives it) whose cumulative
  // work is more than `active_work`: where a switch to the branch first pays.
  [[nodiscard]] std::optional<std::size_t> switch_point(const std::vector<std::string>& branch,
                                                        const BigInt& active_work) const;

  // Notes that a peer (its bit) holds a header already held here.
  void note_shown(const std::string& hash, std::uint64_t peer_bit);
  // A peer's bit passes to another peer: nothing held counts as shown by it.
  void forget_peer(std::uint64_t peer_bit);
  // Marks a header, and every header built on it, invalid.
  void mark_invalid(const std::string& hash);
  // Lets go of a header that joined the active chain.
  void erase(const std::string& hash);
  // Lets go of headers no longer of use: those on the active chain, and
  // branches that end with no more work than it (invalid ones stay as
  // markers, up to INVALID_MARKERS_KEPT).
  void prune(const Chain& chain);
  // Lets go of the valid headers that none of the peers in `live` (their
  // bits) has shown, neither themselves nor through a header built on them,
  // unless `keep` says otherwise (a block of theirs is held). Returns how many.
  std::size_t drop_unbacked(std::uint64_t live, const std::function<bool(const std::string&)>& keep);

  // Block hashes a peer reads to find where its chain and ours part: from
  // the best header held back to the active chain, then the chain's hashes
  // at doubling steps down to the genesis block.
  [[nodiscard]] std::vector<std::string> locator(const Chain& chain) const;

 private:
  // Height, timestamp and difficulty of a block on the chain or held.
  std::optional<HeaderInfo> info_of(const Chain& chain, const std::string& hash, std::int64_t& height) const;
  BigInt difficulty_after(const Chain& chain, const std::string& parent_hash, std::int64_t parent_height) const;

  ChainSettings settings_;
  std::size_t max_headers_;
  std::unordered_map<std::string, HeaderEntry> entries_;
  std::uint64_t next_seq_ = 0;
  // best()'s answer while the tree only grows; worked out afresh after
  // headers leave it or turn out invalid.
  mutable std::optional<std::optional<std::string>> best_cache_;
  // best_branch()'s path, from its first header not on the chain (`start`).
  struct BranchCache {
    std::string leaf;
    std::vector<std::string> path;
    std::vector<std::uint64_t> shown;
    std::size_t start = 0;
    std::int64_t fork_height = -1;
    bool valid = false;
  };
  mutable BranchCache branch_;
  // difficulty_after()'s last window, the blocks below and at `parent`, so
  // a run of headers each on the one before reads one more block each, not
  // the whole window again. Its chain part holds while the chain's tip is
  // still `chain_tip`; what it read from the tree holds for good (a hash
  // names its block and its ancestors).
  struct WindowCache {
    std::string parent;
    std::int64_t parent_height = -1;
    std::string chain_tip;
    std::deque<HeaderInfo> infos;  // infos[k]: height parent_height - k
  };
  mutable WindowCache window_;
};

}  // namespace lumora::node
