/*
 * Takes headers one at a time, checks each against its parent and holds those that pass in one
 * hash map, from which the heaviest valid branch is worked out. Parents are linked by hash only,
 * so every walk follows `prev` downwards until a hash is no longer in the map, which is where a
 * connected branch meets the active chain. The best header, its path and the last difficulty
 * window are cached in mutable members, so even const calls write to the object. Code that changes
 * the map has to keep these caches true: the best header when it may leave or turn invalid, the
 * path when `shown_by` bits change.
 */
#include "node/headers.h"

#include <algorithm>
#include <unordered_set>

#include "lumora/genesis.h"

namespace lumora::node {

HeaderTree::HeaderTree(ChainSettings settings, std::size_t max_headers)
    : settings_(std::move(settings)), max_headers_(max_headers) {}

// Compares the parsed values, not the text, and a missing member counts as a mismatch. A "hash"
// member in the block is not looked at.
bool HeaderEntry::carried_by(const Json& block) const {
  if (!block.is_object()) return false;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const Json* mine = block.find(HEADER_NUMBERS[i]);
    if (mine == nullptr || !(*mine == numbers[i])) return false;
  }
  const Json* prev_hash = block.find("prev_hash");
  const Json* root = block.find("merkle_root");
  return prev_hash != nullptr && prev_hash->is_string() && prev_hash->as_string() == prev && root != nullptr &&
         root->is_string() && root->as_string() == merkle_root;
}

const HeaderEntry* HeaderTree::find(const std::string& hash) const {
  const auto it = entries_.find(hash);
  return it == entries_.end() ? nullptr : &it->second;
}

// The active chain is asked before the tree, so a header that is in both is answered from the
// chain. `height` is written only when the block is found.
std::optional<HeaderInfo> HeaderTree::info_of(const Chain& chain, const std::string& hash, std::int64_t& height) const {
  if (const auto h = chain.height_of(hash)) {
    height = *h;
    return chain.info_at(*h);
  }
  if (auto it = entries_.find(hash); it != entries_.end()) {
    height = it->second.height;
    return HeaderInfo{it->second.timestamp, it->second.difficulty};
  }
  return std::nullopt;
}

BigInt HeaderTree::difficulty_after(const Chain& chain, const std::string& parent_hash, std::int64_t parent_height) const {
  // The branch's last blocks, walked back from the parent through the tree
  // and then read from the active chain.
  const std::int64_t first = std::max<std::int64_t>(1, parent_height - settings_.difficulty_window);
  // With a window of 60 and a parent at height 100 the blocks are 40 to 100, so 61 of them. With
  // the parent at height 0, `first` is 1 and the size is 0: the genesis block is never part of the
  // window.
  const std::size_t size = parent_height >= first ? static_cast<std::size_t>(parent_height - first + 1) : 0;
  WindowCache& w = window_;
  const auto parent = entries_.find(parent_hash);
  // The tip must be unchanged because part of the window was read from the chain by height, and
  // after a tip change those heights may belong to other blocks.
  if (parent != entries_.end() && w.parent_height >= 0 && w.parent_height + 1 == parent_height &&
      w.parent == parent->second.prev && w.chain_tip == chain.tip_hash()) {
    // The parent sits on the last window's parent: one more block.
    w.infos.push_front({parent->second.timestamp, parent->second.difficulty});
  } else {
    w.infos.clear();
    const std::string* at = &parent_hash;
    // Newest first, so that infos[0] is the parent. The walk ends at once when the parent itself
    // is on the chain.
    for (std::int64_t h = parent_height; h >= first; --h) {
      auto it = entries_.find(*at);
      if (it == entries_.end()) break;
      w.infos.push_back({it->second.timestamp, it->second.difficulty});
      at = &it->second.prev;
    }
    // Goes on where the tree ended: with the parent at 100 and three headers taken from the tree
    // (100, 99, 98), the chain is read from 97 down.
    for (std::int64_t h = parent_height - static_cast<std::int64_t>(w.infos.size()); h >= first; --h) {
      w.infos.push_back(chain.info_at(h));
    }
    w.chain_tip = chain.tip_hash();
  }
  while (w.infos.size() > size) w.infos.pop_back();
  w.parent = parent_hash;
  w.parent_height = parent_height;
  // The callback is given a height and turns it into a distance from the parent, so it can only
  // serve heights inside the window built above.
  return required_difficulty(settings_, parent_height, [&](std::int64_t i) {
    return w.infos[static_cast<std::size_t>(parent_height - i)];
  });
}

// The cheap answers come first: known hashes, an unknown or invalid parent, and a full tree are
// all settled before the header's own rules are checked. A header that fails those rules is
// refused without being stored, so it leaves no marker in the tree.
HeaderTree::Outcome HeaderTree::add(const Chain& chain, Json header, std::int64_t now, std::uint64_t peer_bit,
                                    const std::string* worked) {
  Outcome out;
  const Json* prev = header.is_object() ? header.find("prev_hash") : nullptr;
  const Json* stated = header.is_object() ? header.find("hash") : nullptr;
  // The stated hash is used only to look the header up. A header that gets stored is filed under
  // the hash that check_header or `worked` gave.
  if (stated != nullptr && stated->is_string()) {
    out.hash = stated->as_string();
    if (chain.height_of(out.hash)) {
      out.taken = Taken::Known;
      return out;
    }
    if (auto it = entries_.find(out.hash); it != entries_.end()) {
      if (it->second.invalid) {
        out.taken = Taken::Invalid;
        out.sentence = "Block is known to be invalid.";
        out.blame = "it offers a header of a block known to be invalid";
        return out;
      }
      // The cached path holds combined peer bits, so it is dropped only when this bit is new. With
      // the default `peer_bit` of 0 nothing changes.
      if ((it->second.shown_by & peer_bit) != peer_bit) {
        it->second.shown_by |= peer_bit;
        branch_.valid = false;
      }
      out.taken = Taken::Known;
      return out;
    }
  }
  std::int64_t parent_height = 0;
  const auto parent = prev != nullptr && prev->is_string() ? info_of(chain, prev->as_string(), parent_height) : std::nullopt;
  if (!parent) {
    out.taken = Taken::Unconnected;
    out.blame = "its headers do not connect to a known block";
    return out;
  }
  const std::string& parent_hash = prev->as_string();
  const auto parent_entry = entries_.find(parent_hash);
  if (parent_entry != entries_.end() && parent_entry->second.invalid) {
    out.taken = Taken::Invalid;
    out.sentence = "Block builds on a block known to be invalid.";
    out.blame = "it offers headers on top of an invalid block";
    return out;
  }
  // Tested after the lookup above, so a full tree still notes which peers show the headers it
  // already holds.
  if (full()) {
    out.taken = Taken::Full;
    return out;
  }
  try {
    const HeaderContext context{parent_height, parent_hash, parent->timestamp,
                                difficulty_after(chain, parent_hash, parent_height), now};
    if (worked != nullptr) {
      check_header_place(header, context);
      out.hash = *worked;
    } else {
      out.hash = lumora::check_header(header, context);
    }
  } catch (const Rejection& e) {
    out.taken = Taken::Invalid;
    out.sentence = e.what();
    out.blame = std::string("it served an invalid header: ") + e.what();
    return out;
  }
  HeaderEntry entry;
  entry.prev = parent_hash;
  entry.height = parent_height + 1;
  entry.timestamp = header.at("timestamp").as_int64();
  entry.difficulty = header.at("difficulty").as_bigint();
  for (std::size_t i = 0; i < entry.numbers.size(); ++i) entry.numbers[i] = header.at(HEADER_NUMBERS[i]);
  entry.merkle_root = header.at("merkle_root").as_string();
  // Work adds up from either side of the fork: a parent with 500 and a block worth 20 give 520.
  const BigInt& parent_work =
      parent_entry != entries_.end() ? parent_entry->second.work : chain.work_at(parent_height);
  entry.work = parent_work + block_work(entry.difficulty);
  entry.seq = next_seq_++;
  entry.shown_by = peer_bit;
  // A new best only when it has more work than the best so far.
  if (best_cache_) {
    // The outer optional says whether the best was worked out, the inner one whether there is any.
    // While the outer is empty, nothing is done here and best() scans later. An equal amount of
    // work does not replace the best, which keeps the first seen in front.
    const auto best = *best_cache_ ? entries_.find(**best_cache_) : entries_.end();
    if (best == entries_.end() || entry.work > best->second.work) best_cache_ = std::optional<std::string>(out.hash);
  }
  entries_.emplace(out.hash, std::move(entry));
  out.taken = Taken::Added;
  return out;
}

std::optional<std::string> HeaderTree::best() const {
  if (best_cache_) return *best_cache_;
  // The valid header with the most work, the first seen among equals.
  const std::string* best = nullptr;
  const HeaderEntry* best_entry = nullptr;
  for (const auto& [hash, entry] : entries_) {
    if (entry.invalid) continue;
    // The map has no useful order, so ties must be settled by `seq` for the answer to be stable.
    if (best_entry == nullptr || entry.work > best_entry->work ||
        (entry.work == best_entry->work && entry.seq < best_entry->seq)) {
      best = &hash;
      best_entry = &entry;
    }
  }
  // "Nothing held" is cached too, as a filled outer optional with an empty inner one.
  best_cache_ = best == nullptr ? std::nullopt : std::optional<std::string>(*best);
  return *best_cache_;
}

bool HeaderTree::outweighs(const Chain& chain) const {
  const auto leaf = best();
  return leaf && entries_.at(*leaf).work > chain.work();
}

// An empty result has two meanings, told apart by `fork_height`: the leaf's own height when it is
// already on the chain, -1 when the walk ended at a hash that is neither held nor on the chain.
std::vector<std::string> HeaderTree::branch_to(const Chain& chain, const std::string& leaf,
                                               std::int64_t& fork_height) const {
  std::vector<std::string> path;
  std::string at = leaf;
  while (true) {
    if (const auto h = chain.height_of(at)) {
      fork_height = *h;
      break;
    }
    const auto it = entries_.find(at);
    if (it == entries_.end()) {
      fork_height = -1;
      return {};
    }
    path.push_back(at);
    at = it->second.prev;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// Tries three ways, cheapest first: move the start of the cached path forward, append to it, or
// rebuild it. The pointers returned lead into the cache's vectors, so they must not be used after
// a later call, which may resize or replace them.
HeaderTree::Branch HeaderTree::best_branch(const Chain& chain) const {
  const auto leaf = best();
  if (!leaf) return {};
  BranchCache& c = branch_;
  if (c.valid && c.leaf == *leaf) {
    // The front that joined the chain since, one block at a time.
    while (c.start < c.path.size()) {
      const auto h = chain.height_of(c.path[c.start]);
      if (!h) break;
      c.fork_height = *h;
      ++c.start;
    }
    // Still hanging from the chain where it did?
    bool joined = c.start < c.path.size() && c.fork_height >= 0 && c.fork_height <= chain.height();
    if (joined && c.start == 0) {
      const auto first = entries_.find(c.path[0]);
      joined = first != entries_.end() && chain.hash_at(c.fork_height) == first->second.prev;
    } else if (joined) {
      // The last header that joined must still be the chain's block at the fork height; if the
      // chain has switched away, the path is rebuilt.
      joined = chain.hash_at(c.fork_height) == c.path[c.start - 1];
    }
    if (joined) return {c.path.data() + c.start, c.shown.data() + c.start, c.path.size() - c.start, c.fork_height};
  } else if (c.valid && c.start < c.path.size()) {
    // A new best that grows the old one (headers arriving): only the new
    // part is walked.
    std::vector<std::string> grown;
    std::string at = *leaf;
    std::uint64_t bits = 0;
    while (at != c.leaf) {
      const auto it = entries_.find(at);
      if (it == entries_.end() || grown.size() > entries_.size()) break;
      grown.push_back(at);
      bits |= it->second.shown_by;
      at = it->second.prev;
    }
    if (at == c.leaf) {
      // Cumulative from the new leaf: the old entries gain the new bits.
      if ((bits & ~c.shown.back()) != 0) {
        for (std::uint64_t& shown : c.shown) shown |= bits;
      }
      std::uint64_t tail = 0;
      const std::size_t old_size = c.path.size();
      c.path.resize(old_size + grown.size());
      c.shown.resize(old_size + grown.size());
      // `grown` runs from the new leaf down and is written from the back: with an old path a, b
      // and grown d, c, the result is a, b, c, d. The bits are looked up before the hash is moved
      // out.
      for (std::size_t k = 0; k < grown.size(); ++k) {
        tail |= entries_.at(grown[k]).shown_by;
        c.path[c.path.size() - 1 - k] = std::move(grown[k]);
        c.shown[c.shown.size() - 1 - k] = tail;
      }
      c.leaf = *leaf;
      // The leaf now matches, so this call takes the first way and also checks that the path still
      // hangs from the chain.
      return best_branch(chain);
    }
  }
  c = BranchCache{};
  c.path = branch_to(chain, *leaf, c.fork_height);
  // The cache stays not valid here, so the next call starts afresh.
  if (c.path.empty()) return {};
  c.shown.resize(c.path.size());
  std::uint64_t acc = 0;
  // From the leaf down, each position gathers the bits of all headers above it: own bits 1, 2, 4
  // become 7, 6, 4.
  for (std::size_t i = c.path.size(); i-- > 0;) {
    acc |= entries_.at(c.path[i]).shown_by;
    c.shown[i] = acc;
  }
  c.leaf = *leaf;
  c.valid = true;
  return {c.path.data(), c.shown.data(), c.path.size(), c.fork_height};
}

// With cumulative work 90, 100, 110 and active work 100 the answer is 2, as equal work does not
// pay. Nothing is returned when no header is heavier or one is no longer held.
std::optional<std::size_t> HeaderTree::switch_point(const std::vector<std::string>& branch,
                                                    const BigInt& active_work) const {
  for (std::size_t i = 0; i < branch.size(); ++i) {
    const auto it = entries_.find(branch[i]);
    if (it == entries_.end()) return std::nullopt;
    if (it->second.work > active_work) return i;
  }
  return std::nullopt;
}

void HeaderTree::note_shown(const std::string& hash, std::uint64_t peer_bit) {
  if (auto it = entries_.find(hash); it != entries_.end() && (it->second.shown_by & peer_bit) != peer_bit) {
    it->second.shown_by |= peer_bit;
    branch_.valid = false;
  }
}

void HeaderTree::forget_peer(std::uint64_t peer_bit) {
  for (auto& [hash, entry] : entries_) entry.shown_by &= ~peer_bit;
  branch_.valid = false;
}

void HeaderTree::mark_invalid(const std::string& hash) {
  best_cache_.reset();
  branch_.valid = false;
  std::unordered_set<std::string> bad{hash};
  if (auto it = entries_.find(hash); it != entries_.end()) it->second.invalid = true;
  bool grew = true;
  // The map's order is arbitrary, so a child may be visited before its parent is marked; passes
  // repeat until one marks nothing. Children are found even when `hash` itself is not held.
  while (grew) {
    grew = false;
    for (auto& [h, entry] : entries_) {
      if (!entry.invalid && bad.count(entry.prev) != 0) {
        entry.invalid = true;
        bad.insert(h);
        grew = true;
      }
    }
  }
}

void HeaderTree::erase(const std::string& hash) {
  if (entries_.erase(hash) == 0) return;
  // The cached path is left alone, because best_branch steps over headers that have joined the
  // chain.
  if (best_cache_ && *best_cache_ && **best_cache_ == hash) best_cache_.reset();
}

void HeaderTree::prune(const Chain& chain) {
  // Headers on the active chain, and branches that end with no more work
  // than it, are let go.
  const BigInt& own = chain.work();
  std::unordered_set<std::string> needed;
  for (const auto& [hash, entry] : entries_) {
    if (entry.invalid || entry.work <= own) continue;
    std::string at = hash;
    // Ancestors are kept even when light, since the heavy header connects through them: with own
    // work 100, a branch of 90, 95, 105 stays whole. Stopping at a hash already noted avoids
    // walking shared parts twice.
    while (needed.count(at) == 0) {
      auto it = entries_.find(at);
      if (it == entries_.end()) break;
      needed.insert(at);
      at = it->second.prev;
    }
  }
  std::size_t invalid_kept = 0;
  best_cache_.reset();
  branch_.valid = false;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool on_chain = chain.height_of(it->first).has_value();
    // The counter is reached only for invalid headers off the chain, so others do not use up the
    // allowance. Which markers stay beyond the limit depends on the map's order.
    const bool keep_invalid = it->second.invalid && !on_chain && ++invalid_kept <= INVALID_MARKERS_KEPT;
    if ((needed.count(it->first) != 0 && !on_chain) || keep_invalid) {
      ++it;
    } else {
      it = entries_.erase(it);
    }
  }
}

std::size_t HeaderTree::drop_unbacked(std::uint64_t live, const std::function<bool(const std::string&)>& keep) {
  std::unordered_set<std::string> backed;
  for (const auto& [hash, entry] : entries_) {
    // Each header that is backed or wanted by `keep` carries its ancestors with it, so no kept
    // header loses the path below it.
    if (entry.invalid || ((entry.shown_by & live) == 0 && !keep(hash))) continue;
    std::string at = hash;
    while (backed.count(at) == 0) {
      auto it = entries_.find(at);
      if (it == entries_.end()) break;
      backed.insert(at);
      at = it->second.prev;
    }
  }
  std::size_t dropped = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Invalid headers are passed over here; only prune lets them go.
    if (!it->second.invalid && backed.count(it->first) == 0) {
      it = entries_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  if (dropped > 0) {
    best_cache_.reset();
    branch_.valid = false;
  }
  return dropped;
}

std::vector<std::string> HeaderTree::locator(const Chain& chain) const {
  std::vector<std::string> hashes;
  std::int64_t h = -1;
  if (auto leaf = best()) {
    std::string at = *leaf;
    std::int64_t step = 1;
    while (true) {
      auto it = entries_.find(at);
      if (it == entries_.end()) break;
      hashes.push_back(at);
      // Walk `step` parents (the tree's first steps one by one).
      for (std::int64_t i = 0; i < step && it != entries_.end(); ++i) {
        // Stops at the first hash outside the tree, even in the middle of a long step, so `at` is
        // then the block where the branch meets the chain.
        at = it->second.prev;
        it = entries_.find(at);
      }
      if (hashes.size() >= 10) step *= 2;
      if (it == entries_.end()) break;
    }
    if (const auto joined = chain.height_of(at)) h = *joined;
  }
  // No header is held, or its branch does not reach the chain: start from the active tip.
  if (h < 0) h = chain.height();
  std::int64_t step = 1;
  while (h > 0 && hashes.size() < 190) {
    hashes.push_back(chain.hash_at(h));
    // From height 100 with no headers held, this gives 100 down to 91, then 89, 85, 77, 61 and 29.
    // Height 0 is left out of the loop because the genesis hash is always added last.
    if (hashes.size() >= 10) step *= 2;
    h -= step;
  }
  hashes.push_back(std::string(GENESIS_HASH));
  return hashes;
}

}  // namespace lumora::node
