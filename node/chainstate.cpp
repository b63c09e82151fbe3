/*
 * Takes blocks, headers and transactions into the node's chain, keeping the in-memory chain, the
 * files on disk, the header tree and the held block bodies in step under one mutex. load()
 * rebuilds the chain and pool from disk before anything else is taken in, and close() leaves a
 * mark that shortens the next load. A block on the tip is checked and connected at once; any other
 * goes through the header tree, and its body waits in held_ until connect_best() can extend the
 * tip or switch branch. Methods that change the chain collect events while locked and pass them to
 * the listener after unlocking.
 */
#include "node/chainstate.h"

#include <algorithm>
#include <ctime>

#include "lumora/genesis.h"
#include "lumora/utils.h"

namespace lumora::node {

namespace fs = std::filesystem;

ChainState::ChainState(const NodeConfig& config, const fs::path& data_dir, Logger& log)
    : config_(config),
      log_(log),
      chain_(config.chain),
      store_(data_dir / "blocks.jsonl"),
      tree_(config.chain, config.peer.max_pending_headers) {}

std::int64_t ChainState::now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Runs without mutex_ held, once the work that filled the events is done. Blame goes out before
// the new tip, so the listener hears of a bad peer before it hears of the block that was
// connected.
void ChainState::notify(Events& events) {
  if (listener_ == nullptr) return;
  for (const auto& [peer, reason] : events.blamed) listener_->peer_misbehaved(peer, reason);
  if (events.failed) listener_->best_chain_failed(*events.failed);
  for (const auto& [tx, origin] : events.txs) listener_->transaction_pooled(tx, origin);
  if (events.tip) listener_->block_connected(events.tip->first, events.tip->second);
}

// ---- Start and stop ------------------------------------------------------------------

void ChainState::load() {
  MutexLock lock(mutex_);
  bool dropped = false;
  std::string raw;
  std::vector<Json> blocks = store_.load(dropped, &raw);
  if (dropped) log_.line("Dropped an incomplete last block record (an interrupted write)");
  const CheckedMark mark = store_.read_checked_mark(raw, blocks.size());
  if (mark.mismatch) log_.line("The mark of checked blocks does not match the block file; checking every block");
  // The first `trusted` records skip the full check in the loop below; the records after them go
  // through check_stored_block. With 900 marked out of 1000 loaded, records 901 to 1000 are
  // checked in full.
  const std::size_t trusted = mark.records;
  // raw holds the bytes of the whole block file and is needed only for the mark. clear() alone
  // keeps the buffer, so shrink_to_fit asks for the memory back before the chain grows.
  raw.clear();
  raw.shrink_to_fit();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    try {
      if (i < trusted) {
        // Checked before; its place in the chain still must hold.
        const Json& record = blocks[i];
        // With the chain at height 4, the next record must state height 5 and name the hash of
        // block 4 as its parent. The bytes matching the mark does not replace this test of the
        // order.
        if (!(record.at("prev_hash") == Json(chain_.tip_hash())) || !(record.at("height") == Json(chain_.height() + 1))) {
          throw Rejection("Block does not link to the chain tip.");
        }
        chain_.connect_block_keeping_pool(std::move(blocks[i]));
      } else {
        chain_.connect_block_keeping_pool(chain_.check_stored_block(std::move(blocks[i])).block);
      }
    } catch (const Error& e) {
      // Line i + 1 holds block i + 1: the genesis block is not stored.
      throw RuntimeError("Block file " + store_.path().string() + " is damaged at line " + std::to_string(i + 1) + ": " +
                         e.what());
    }
  }
  blocks.clear();
  blocks.shrink_to_fit();
  // Blocks were connected without a pool pass, so the one pass they owe is made here, before kept
  // transactions are put back.
  chain_.restore_mempool({});
  log_.line("Loaded chain at height " + std::to_string(chain_.height()) +
            (trusted > 0 ? " (" + std::to_string(chain_.height() - static_cast<std::int64_t>(trusted)) +
                               " block(s) checked again)"
                         : ""));
  // A long check is not repeated at the next start even after a crash.
  if (static_cast<std::size_t>(chain_.height()) - trusted >= 10000) {
    try {
      store_.write_checked_mark(static_cast<std::size_t>(chain_.height()), chain_.tip_hash());
    } catch (const std::exception& e) {
      log_.line(std::string("Could not leave the mark of checked blocks: ") + e.what());
    }
  }

  // The kept pool, each transaction checked again on the chain as it is now.
  std::size_t unreadable = 0;
  std::vector<Json> kept = store_.load_pool(unreadable);
  if (unreadable > 0) log_.line("Dropped " + std::to_string(unreadable) + " unreadable record(s) of the kept pool");
  std::size_t back = 0;
  std::size_t refused = 0;
  // Each transaction passes the same validation as a new one, because blocks stored since it was
  // pooled may have confirmed it or spent its inputs. A refusal drops that transaction alone and
  // the start goes on.
  for (const Json& tx : kept) {
    try {
      chain_.accept_transaction(tx);
      ++back;
    } catch (const Rejection& e) {
      ++refused;
      const Json* id = tx.is_object() ? tx.find("txid") : nullptr;
      log_.line("Dropped transaction " + (id != nullptr && id->is_string() ? id->as_string() : std::string("without an id")) +
                " from the kept pool: " + e.what());
    }
  }
  if (back > 0) log_.line("Kept pool: " + std::to_string(back) + " transaction(s) back in the pool");
  // The file is rewritten only when it holds lines the pool did not take; otherwise it already
  // matches the pool.
  if (refused > 0 || unreadable > 0) {
    try {
      store_.rewrite_pool(chain_.mempool());
    } catch (const Error& e) {
      log_.line(std::string("Could not rewrite the kept pool: ") + e.what());
    }
  }
  // Marks the pool as saved, so the first save_pool_if_changed() does not rewrite a file for
  // changes made while loading.
  saved_pool_ = chain_.pool_generation();
}

// The genesis block is not in the file, so the chain's height is also its record count. Without
// known record offsets no mark can be made, and a failed write is only logged, since the mark
// saves checking time and holds no chain data.
void ChainState::close() {
  MutexLock lock(mutex_);
  const auto records = static_cast<std::size_t>(chain_.height());
  if (!store_.bytes_through(records)) return;
  try {
    store_.write_checked_mark(records, chain_.tip_hash());
  } catch (const std::exception& e) {
    log_.line(std::string("Could not leave the mark of checked blocks: ") + e.what());
  }
}

// ---- Blocks ---------------------------------------------------------------------------

void set_block_hash(Json& block, const std::string& hash) {
  // Writes the member only when it is missing, is not text or differs, so a block that already
  // states the right hash is left untouched.
  const Json* stated = block.find("hash");
  if (stated == nullptr || !stated->is_string() || stated->as_string() != hash) block.set("hash", Json(hash));
}

// The first copy under a hash wins; a later one is ignored and adds nothing to the count. The
// figure stored includes the record text in `facts`: a share of 400 bytes with a 300-byte record
// counts 700. held_bytes_ must stay the sum of these stored figures, which is why removal
// subtracts the entry's own `bytes` and does not measure the block again.
void ChainState::hold(const std::string& hash, Json block, const std::string& peer, std::size_t bytes, BlockFacts facts) {
  auto [it, fresh] = held_.try_emplace(hash);
  if (!fresh) return;
  bytes += facts.record.size();
  it->second = Held{std::move(block), peer, bytes, std::move(facts)};
  held_bytes_ += bytes;
}

void ChainState::forget_held(const std::string& hash) {
  const auto it = held_.find(hash);
  if (it == held_.end()) return;
  // The min stops the unsigned total from wrapping round to a huge value, which would look like a
  // full store and halt downloads.
  held_bytes_ -= std::min(held_bytes_, it->second.bytes);
  held_.erase(it);
}

// Decides who and what is to blame for a refused held block. `hash` must not refer to the key
// inside held_, because it is used again after forget_held() has erased that entry.
void ChainState::refused_held(const std::string& hash, const std::string& reason, Events& events) {
  const auto it = held_.find(hash);
  if (it == held_.end()) return;
  // The peer and the body comparison are taken before the entry is erased. The comparison still
  // works after a failed check, which leaves the block as it was apart from its `hash` member.
  const std::string peer = it->second.peer;
  const bool altered = !body_matches_header(it->second.block);
  forget_held(hash);
  if (altered) {
    // Altered on its way: the block itself may be sound, so only the copy
    // and the peer that sent it are dropped.
    events.blamed.emplace_back(peer, "it served a block whose transactions do not match its header");
  } else {
    const HeaderEntry* entry = tree_.find(hash);
    log_.line("Block " + (entry != nullptr ? std::to_string(entry->height) + " " : std::string()) + hash +
              " is invalid: " + reason);
    // Only this branch condemns the header. The body matches it, so another copy from another peer
    // would fail in the same way.
    tree_.mark_invalid(hash);
    events.blamed.emplace_back(peer, "it served an invalid block: " + reason);
    events.failed = reason;
  }
  // Whatever else that peer sent is not taken either.
  for (auto other = held_.begin(); other != held_.end();) {
    const HeaderEntry* entry = tree_.find(other->first);
    if (other->second.peer == peer || (entry != nullptr && entry->invalid)) {
      held_bytes_ -= std::min(held_bytes_, other->second.bytes);
      other = held_.erase(other);
    } else {
      ++other;
    }
  }
}

// Compares generation numbers instead of pool contents. The generation is recorded even after a
// failed write, so the file is tried again at the next pool change and not on every call.
void ChainState::save_pool_if_changed() {
  if (chain_.pool_generation() == saved_pool_) return;
  try {
    store_.rewrite_pool(chain_.mempool());
  } catch (const Error& e) {
    log_.line(std::string("Could not rewrite the kept pool: ") + e.what());
  }
  saved_pool_ = chain_.pool_generation();
}

namespace {

// Stores the records of the last `count` blocks connected in memory, with
// one sync; when the file cannot take them, memory follows it back.
void store_run(Chain& chain, BlockStore& store, Logger& log, const std::vector<std::string>& records) {
  // The caller must already have connected exactly one block per record, as the last blocks of the
  // chain, because the undo counts records. If blocks 101 to 103 cannot be written, three
  // disconnects bring memory back to height 100, where the file ends. The pool is then checked
  // against that tip and the error goes on to the caller.
  try {
    store.append_records(records);
  } catch (const Error& e) {
    for (std::size_t i = 0; i < records.size(); ++i) chain.disconnect_tip();
    chain.restore_mempool({});
    log.line(std::string("Could not store block(s): ") + e.what());
    throw;
  }
}

}  // namespace

// Makes one step towards the best header's branch, either a run of blocks on the tip or one switch
// of branch. True means another call may get further; callers repeat it and release the lock
// between steps so that other threads get their turn. Needs mutex_ held.
bool ChainState::connect_best(Events& events) {
  const auto leaf = tree_.best();
  if (!leaf) return false;
  const HeaderEntry* best = tree_.find(*leaf);
  // The comparison is strict: a branch of equal work does not displace the active chain, so the
  // one followed first stays.
  if (best == nullptr || best->work <= chain_.work()) return false;
  const HeaderTree::Branch branch_to_best = tree_.best_branch(chain_);
  if (branch_to_best.size == 0) {
    tree_.prune(chain_);  // a branch whose fork left the active chain
    return false;
  }
  const std::int64_t fork = branch_to_best.fork_height;
  // One reading of the clock serves every block of the step.
  const std::int64_t t = now();
  if (fork == chain_.height()) {
    // Plain extension of the tip, written in one run with one sync. The
    // branch's hashes are copied first: connecting moves its front.
    std::vector<std::string> path;
    // Collects the held blocks in order and then one more hash, either the first one missing or
    // the one past a full run. That extra hash lets the return value below tell whether to go on:
    // held, held, missing gives a path of three, the loop stops at the third, and the answer is
    // false.
    for (std::size_t k = 0; k < branch_to_best.size && k < CONNECT_RUN + 1; ++k) {
      if (held_.count(branch_to_best.hashes[k]) == 0) {
        path.push_back(branch_to_best.hashes[k]);
        break;
      }
      path.push_back(branch_to_best.hashes[k]);
    }
    std::vector<std::string> records;
    std::string origin;
    std::size_t i = 0;
    for (; i < path.size() && records.size() < CONNECT_RUN; ++i) {
      const auto it = held_.find(path[i]);
      if (it == held_.end()) break;
      CheckedBlock checked;
      try {
        // The header was checked when it entered the tree, so its hash is passed in and neither
        // the hash nor the proof of work is worked out again. Checking in place avoids copying the
        // block.
        checked = chain_.check_block_in_place(it->second.block, t, &path[i], &it->second.facts);
      } catch (const Rejection& e) {
        // Earlier blocks of this run are in memory but not yet on disk. They are stored before the
        // refusal is dealt with, so the good part of the run is kept.
        if (!records.empty()) {
          store_run(chain_, store_, log_, records);
          chain_.restore_mempool({});
          events.tip = {chain_.tip(), origin};
        }
        refused_held(path[i], e.what(), events);
        return true;  // another branch may be best now, its blocks held already
      }
      records.push_back(std::move(checked.record));
      // The record and the block are moved out, but the held entry still has its peer, which is
      // read before forget_held() makes `it` invalid. The next block is then checked against this
      // one as the tip.
      chain_.connect_block_keeping_pool(std::move(it->second.block));
      origin = it->second.peer;
      forget_held(path[i]);
      tree_.erase(path[i]);
    }
    // Nothing connected because the first block after the tip has not arrived yet.
    if (records.empty()) return false;
    store_run(chain_, store_, log_, records);
    chain_.restore_mempool({});
    log_.line("Connected " + std::to_string(records.size()) + " block(s) from peers; height " +
              std::to_string(chain_.height()));
    events.tip = {chain_.tip(), origin};
    // True only when the run stopped at its size limit with the next block already held.
    return i < path.size() && held_.count(path[i]) != 0;
  }
  // Another branch: only once the blocks held give more work than the
  // active chain.
  const std::vector<std::string> path(branch_to_best.hashes, branch_to_best.hashes + branch_to_best.size);
  // `point` is the index of the last block needed for the switch: 4 means the first five blocks of
  // the path are used, and all five must be held.
  const auto point = tree_.switch_point(path, chain_.work());
  if (!point) return false;
  std::vector<const Json*> branch;
  std::vector<std::string> hashes(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(*point + 1));
  for (const std::string& hash : hashes) {
    const auto it = held_.find(hash);
    if (it == held_.end()) return false;  // still downloading
    // These pointers lead into held_, so nothing may be added to or erased from it until
    // switch_to_branch() has returned.
    branch.push_back(&it->second.block);
  }
  BranchSwitch outcome;
  try {
    outcome = switch_to_branch(chain_, store_, fork, branch, t, &hashes);
  } catch (const Error& e) {
    log_.line(std::string("Could not store the switch of branch: ") + e.what());
    throw;
  }
  if (outcome.refused) {
    log_.line("Staying on the current chain: a block of the branch with more work was refused");
    // The old chain is already back in place here. switch_to_branch() checks copies, so the held
    // body is still whole for the comparison in refused_held().
    refused_held(hashes[*outcome.refused], outcome.reason, events);
    return true;  // another branch may be best now, its blocks held already
  }
  const std::string origin = held_.at(hashes.back()).peer;
  for (const std::string& hash : hashes) {
    forget_held(hash);
    tree_.erase(hash);
  }
  log_.line("Switched to a branch with more work: left " + std::to_string(outcome.left) + " block(s) after height " +
            std::to_string(fork) + ", now at height " + std::to_string(chain_.height()) + " " + chain_.tip_hash());
  events.tip = {chain_.tip(), origin};
  // Blocks above the switch point may be held too; the next call takes them as a plain extension
  // of the new tip.
  return true;
}

BlockOutcome ChainState::take_block(Json block, const BlockSource& source) {
  Events events;
  BlockOutcome out;
  const bool mined = source.kind == BlockSource::Kind::Mined;
  bool more = false;
  {
    MutexLock lock(mutex_);
    const std::int64_t t = now();
    const Json* stated = block.is_object() ? block.find("hash") : nullptr;
    // A block already on the chain or held is answered before any costly check. Mined blocks skip
    // this and get the full check below.
    if (!mined && stated != nullptr && stated->is_string()) {
      out.hash = stated->as_string();
      if (const auto h = chain_.height_of(out.hash); h || held_.count(out.hash) != 0) {
        out.kind = BlockOutcome::Kind::Known;
        out.height = h.value_or(0);
        return out;
      }
    }
    const Json* prev = block.is_object() ? block.find("prev_hash") : nullptr;
    // A mined block is always treated as following the tip. If the tip moved while it was being
    // mined, check_block refuses it, and it never waits as a branch.
    const bool on_tip = mined || (prev != nullptr && prev->is_string() && prev->as_string() == chain_.tip_hash());
    if (on_tip) {
      // Every check first, then the disk, then memory: a block is in the
      // chain only once it is safely in the file.
      CheckedBlock checked;
      try {
        checked = chain_.check_block(std::move(block), t);
      } catch (const Rejection& e) {
        log_.line(std::string(mined ? "Refused block: " : "Refused a block from a peer: ") + e.what());
        out.kind = BlockOutcome::Kind::Refused;
        out.reason = e.what();
        return out;
      }
      out.hash = checked.hash;
      out.height = checked.height;
      const std::size_t count = checked.block.at("transactions").size();
      // Memory goes first and the file second, both under the lock, so no other holder of the lock
      // sees the block before it is stored. If the write fails, store_run takes the block off
      // again and throws.
      chain_.connect_block_keeping_pool(std::move(checked.block));
      store_run(chain_, store_, log_, {std::move(checked.record)});
      chain_.restore_mempool({});
      tree_.erase(out.hash);
      log_.line("Accepted block " + std::to_string(out.height) + " " + out.hash +
                (mined ? " with " + std::to_string(count) + " transaction(s)" : " from a peer"));
      events.tip = {chain_.tip(), source.origin.empty() ? source.peer : source.origin};
      out.kind = BlockOutcome::Kind::Connected;
      // The new tip may be the parent of blocks already held, or a heavier branch may be waiting,
      // so a first step is tried at once.
      more = connect_best(events);
    } else {
      // A branch or a gap: its header goes to the tree first, checked as any
      // other, then the block waits there until its chain can connect.
      Json header;
      try {
        check_block_form(block, false);
        header = Json::object();
        // Only the header members are copied, since the tree keeps headers without transactions.
        // The hash is worked out from the block, and a stated one must agree with it.
        for (std::string_view name : HEADER_NUMBERS) header.set(std::string(name), block.at(name));
        for (std::string_view name : HEADER_TEXTS) header.set(std::string(name), block.at(name));
        out.hash = block_hash(block);
        header.set("hash", Json(out.hash));
        if (stated != nullptr && !(*stated == Json(out.hash))) throw Rejection("Block hash does not match its header.");
      } catch (const Rejection& e) {
        out.kind = BlockOutcome::Kind::Refused;
        out.reason = e.what();
        return out;
      } catch (const Error& e) {
        out.kind = BlockOutcome::Kind::Refused;
        out.reason = std::string("Block is malformed: ") + e.what();
        // Ends the sentence with one full stop whether or not the error text had its own. The
        // fixed words in front mean the text is never empty when back() is called.
        if (out.reason.back() != '.') out.reason += '.';
        return out;
      }
      const HeaderTree::Outcome added = tree_.add(chain_, std::move(header), t, source.peer_bit);
      switch (added.taken) {
        case HeaderTree::Taken::Invalid:
          out.kind = BlockOutcome::Kind::Refused;
          out.reason = added.sentence;
          return out;
        case HeaderTree::Taken::Unconnected:
        // Without a known parent, or with no room in the tree, nothing is kept: neither the header
        // nor the body.
        case HeaderTree::Taken::Full:
          out.kind = BlockOutcome::Kind::Orphan;
          return out;
        case HeaderTree::Taken::Added:
        case HeaderTree::Taken::Known:
          break;
      }
      // Held only when its branch would be followed: more work than the
      // active chain. A side branch stays a header, let go with the others.
      const HeaderEntry* entry = tree_.find(out.hash);
      // Held is also the answer when only the header stays in the tree and the body is let go. The
      // byte limit is tested before adding, so the total may pass it by the last block taken.
      if (entry == nullptr || entry->work <= chain_.work() || held_bytes_ >= HELD_BLOCK_BYTES) {
        out.kind = BlockOutcome::Kind::Held;
        return out;
      }
      Json stored = std::move(block);
      stored.set("hash", Json(out.hash));
      hold(out.hash, std::move(stored), source.peer, 0);
      more = connect_best(events);
      // connect_best() may have connected this block, left it waiting or taken another branch, so
      // the chain itself is asked where the block ended up.
      if (const auto h = chain_.height_of(out.hash)) {
        out.kind = BlockOutcome::Kind::Connected;
        out.height = *h;
      } else {
        out.kind = BlockOutcome::Kind::Held;
      }
    }
    save_pool_if_changed();
  }
  // Each further step takes the lock anew, so a long catch-up does not shut out other callers. The
  // returns above leave before any event has been recorded, so they skip notify() without losing
  // one.
  while (more) {
    MutexLock lock(mutex_);
    more = connect_best(events);
    save_pool_if_changed();
  }
  notify(events);
  return out;
}

DownloadOutcome ChainState::take_downloaded(JsonArray blocks, const std::vector<std::string>& asked,
                                            std::size_t answer_bytes, const BlockSource& source,
                                            std::vector<BlockFacts> facts) {
  // Blocks are matched to hashes by position: blocks[i] must answer asked[i]. A shorter answer is
  // accepted, a longer one is a fault. Blocks taken before a fault stay held. Nothing is connected
  // here; connect_held() does that.
  DownloadOutcome out;
  {
    MutexLock lock(mutex_);
    if (blocks.size() > asked.size()) {
      out.fault = "its blocks answer is not a list of the blocks asked for";
      return out;
    }
    // The answer's size is split evenly instead of measuring each block: 1000 bytes for 3 blocks
    // counts 333 for each.
    const std::size_t share = blocks.empty() ? 0 : answer_bytes / blocks.size();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::string& hash = asked[i];
      Json& block = blocks[i];
      const HeaderEntry* entry = tree_.find(hash);
      if (entry == nullptr) {
        // Connected or let go meanwhile: nothing to hold, nobody at fault
        // unless it is not the block asked for.
        if (!chain_.height_of(hash) && !block.is_object()) {
          out.fault = "it served a block that does not match the hash asked for";
          break;
        }
        ++out.taken;
        continue;
      }
      // Its header must be the one checked: then its hash is the one asked
      // for without hashing it again.
      if (!entry->carried_by(block)) {
        out.fault = "it served a block that does not match the hash asked for";
        break;
      }
      ++out.taken;
      // A duplicate, or a block whose header has been marked invalid since it was asked for,
      // counts as taken but is not stored.
      if (held_.count(hash) != 0 || entry->invalid) continue;
      set_block_hash(block, hash);
      hold(hash, std::move(block), source.peer, share, i < facts.size() ? std::move(facts[i]) : BlockFacts{});
    }
  }
  return out;
}

bool ChainState::connect_held() {
  Events events;
  std::string tip_before;
  bool more = true;
  {
    MutexLock lock(mutex_);
    tip_before = chain_.tip_hash();
  }
  while (more) {
    MutexLock lock(mutex_);
    more = connect_best(events);
    save_pool_if_changed();
  }
  bool advanced = false;
  {
    MutexLock lock(mutex_);
    // Compares tips instead of counting steps, so a change made by another thread between two
    // steps also counts as an advance.
    advanced = chain_.tip_hash() != tip_before;
  }
  notify(events);
  return advanced;
}

HeadersOutcome ChainState::take_headers(JsonArray headers, const BlockSource& source) {
  HeadersOutcome out;
  // Their proof of work first, without the lock: it needs no chain, and it
  // is most of the checking.
  std::vector<std::string> worked;
  worked.reserve(headers.size());
  std::string refused;
  // Stops at the first bad header but keeps the good ones before it. If the third of five fails,
  // `worked` has two hashes, those two are offered to the tree, and the fault is reported after
  // them.
  for (const Json& header : headers) {
    try {
      worked.push_back(check_header_work(header));
    } catch (const Rejection& e) {
      refused = std::string("it served an invalid header: ") + e.what();
      break;
    }
  }
  MutexLock lock(mutex_);
  const std::int64_t t = now();
  for (std::size_t i = 0; i < worked.size(); ++i) {
    // The hash found without the lock is passed along, so the proof of work is not repeated while
    // other threads wait.
    const HeaderTree::Outcome added = tree_.add(chain_, std::move(headers[i]), t, source.peer_bit, &worked[i]);
    switch (added.taken) {
      case HeaderTree::Taken::Added:
        ++out.added;
        out.last = added.hash;
        break;
      case HeaderTree::Taken::Known:
        ++out.known;
        out.last = added.hash;
        break;
      case HeaderTree::Taken::Full:
        // A full tree is the node's own limit, so the rest is left and the peer is not blamed.
        out.full = true;
        return out;
      case HeaderTree::Taken::Unconnected:
      case HeaderTree::Taken::Invalid:
        out.fault = added.blame;
        return out;
    }
  }
  out.fault = refused;
  return out;
}

// ---- Transactions ----------------------------------------------------------------------

ChainState::TxOutcome ChainState::take_transaction(const Json& tx, bool from_peer, const std::string& origin) {
  Events events;
  TxOutcome out;
  {
    MutexLock lock(mutex_);
    const Json* stated = tx.is_object() ? tx.find("txid") : nullptr;
    // Peers often send what is already pooled, so for them a matching stated id is enough to stop
    // early. A transaction from elsewhere goes on to accept_transaction() and gets its verdict.
    if (from_peer && stated != nullptr && stated->is_string() && chain_.pooled(stated->as_string()) != nullptr) {
      out.kind = TxOutcome::Kind::Known;
      out.txid = stated->as_string();
      return out;
    }
    try {
      out.txid = chain_.accept_transaction(tx);
    } catch (const Rejection& e) {
      if (!from_peer) log_.line(std::string("Refused transaction: ") + e.what());
      out.kind = TxOutcome::Kind::Refused;
      out.reason = e.what();
      return out;
    }
    // The transaction is already in the pool, so a failed write is only logged: it can still be
    // mined, but may be missing from the pool after a restart.
    try {
      store_.append_pool(tx);
    } catch (const Error& e) {
      log_.line(std::string("Could not keep transaction ") + out.txid + " in the pool file: " + e.what());
    }
    // The appended line covers this change, so the next save need not rewrite the whole file.
    saved_pool_ = chain_.pool_generation();
    log_.line("Accepted transaction " + out.txid + (from_peer ? " from a peer" : ""));
    events.txs.emplace_back(tx, origin);
  }
  notify(events);
  return out;
}

// ---- Reads ---------------------------------------------------------------------------

DownloadPlan ChainState::plan(std::size_t window, const std::unordered_set<std::string>* asked) const {
  // Everything is read under one lock, so the heights, works and wanted hashes describe the same
  // moment. A plan that returns early lists nothing to fetch.
  DownloadPlan out;
  MutexLock lock(mutex_);
  out.own_height = chain_.height();
  out.own_work = chain_.work();
  const auto leaf = tree_.best();
  if (!leaf) return out;
  const HeaderEntry& best = *tree_.find(*leaf);
  if (best.work <= chain_.work()) return out;
  // A peer that showed a header has every header below it: `shown` is
  // cumulative from the best header down.
  const HeaderTree::Branch branch = tree_.best_branch(chain_);
  if (branch.size == 0) return out;
  out.outweighs = true;
  out.leaf = *leaf;
  out.leaf_height = best.height;
  out.leaf_work = best.work;
  out.leaf_shown_by = best.shown_by;
  // With the held bodies at their limit, the heavier branch is still reported, but no more blocks
  // are asked for until some connect or are dropped.
  if (held_bytes_ >= HELD_BLOCK_BYTES) return out;
  // The window counts places on the branch, starting just after the fork, and not blocks to fetch.
  // With a window of 4 and the first two held, at most two are wanted. This keeps downloads close
  // to what can connect next.
  for (std::size_t i = 0; i < branch.size && i < window; ++i) {
    if (held_.count(branch.hashes[i]) != 0 || (asked != nullptr && asked->count(branch.hashes[i]) != 0)) continue;
    out.wanted.push_back({branch.hashes[i], branch.shown[i]});
  }
  return out;
}

ClaimCheck ChainState::check_claim(const std::string& tip, const BigInt& work, std::uint64_t peer_bit) {
  ClaimCheck out;
  MutexLock lock(mutex_);
  // A claim is weighed against work this node has counted itself. If a peer claims 500 for a tip
  // whose known work is 450, the tip is known but does not deliver the claim, and the peer is not
  // noted as having shown it.
  out.ahead = work > chain_.work();
  if (const auto h = chain_.height_of(tip)) {
    out.known = true;
    out.delivers = chain_.work_at(*h) >= work;
  } else if (const HeaderEntry* entry = tree_.find(tip); entry != nullptr && !entry->invalid) {
    out.known = true;
    out.delivers = entry->work >= work;
    if (out.delivers) tree_.note_shown(tip, peer_bit);
  }
  return out;
}

std::vector<std::string> ChainState::locator() const {
  MutexLock lock(mutex_);
  return tree_.locator(chain_);
}

std::size_t ChainState::drop_unbacked(std::uint64_t live) {
  MutexLock lock(mutex_);
  // The callback tells the tree which headers have a body waiting. It runs under the lock taken
  // above, which the static analysis cannot see from inside a lambda, hence the annotation.
  return tree_.drop_unbacked(live, [this](const std::string& hash) LUMORA_NO_THREAD_SAFETY_ANALYSIS {
    return held_.count(hash) != 0;
  });
}

void ChainState::forget_peer(std::uint64_t peer_bit) {
  MutexLock lock(mutex_);
  tree_.forget_peer(peer_bit);
}

void ChainState::prune_headers() {
  MutexLock lock(mutex_);
  tree_.prune(chain_);
  // A held body without a header in the tree could never be reached by connect_best(), yet would
  // go on using the byte limit, so it goes with its header.
  for (auto it = held_.begin(); it != held_.end();) {
    if (tree_.find(it->first) == nullptr) {
      held_bytes_ -= std::min(held_bytes_, it->second.bytes);
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t ChainState::held_headers() const {
  MutexLock lock(mutex_);
  return tree_.size();
}

std::string ChainState::stored_blocks(const JsonArray& hashes, std::size_t budget, std::size_t& count) const {
  // Returns the blocks joined by commas, without the brackets of a list. `count` says how many of
  // the leading hashes were answered, so the caller can tell where the answer stopped.
  count = 0;
  MutexLock lock(mutex_);
  std::vector<std::int64_t> heights;
  std::size_t bytes = 0;
  for (const Json& hash : hashes) {
    if (!hash.is_string()) break;
    const auto h = chain_.height_of(hash.as_string());
    if (!h) break;  // not on this node's chain: the answer ends here
    std::size_t size = 0;
    if (*h > 0) {
      const auto end = store_.bytes_through(static_cast<std::size_t>(*h));
      const auto start = store_.bytes_through(static_cast<std::size_t>(*h - 1));
      // A record's size is the gap between two end offsets and includes its line end, which stands
      // for the comma. When the offsets are unknown, the canonical text plus one gives the same
      // measure.
      size = end && start ? static_cast<std::size_t>(*end - *start) : canonical_json(chain_.block_at(*h)).size() + 1;
    } else {
      size = canonical_json(chain_.block_at(0)).size() + 1;
    }
    // The first block goes out even when it alone is over the budget, so a large block can still
    // be served. With a budget of 1000 and sizes 600, 300 and 200, the third would make 1100 and
    // is left for another request.
    if (!heights.empty() && bytes + size > budget) break;
    bytes += size;
    heights.push_back(*h);
  }
  std::string out;
  out.reserve(bytes);
  // Runs of consecutive heights are read from the file at once; the file's
  // line ends become the list's commas.
  std::size_t i = 0;
  while (i < heights.size()) {
    // Heights 5, 6, 7, 9 give two reads, 5 to 7 and then 9. The genesis block at height 0 is not
    // in the file, so it forms a run of its own and is written from memory.
    std::size_t j = i + 1;
    while (j < heights.size() && heights[j] == heights[j - 1] + 1 && heights[i] > 0) ++j;
    if (!out.empty()) out += ',';
    std::string run;
    if (heights[i] > 0 && store_.bytes_through(static_cast<std::size_t>(heights[j - 1]))) {
      run = store_.read_records(static_cast<std::size_t>(heights[i]), j - i);
      // Drops the last line end so that no comma trails. Replacing the others is exact because
      // JSON escapes line breaks inside texts, so a raw one can only end a record.
      run.pop_back();
      std::replace(run.begin(), run.end(), '\n', ',');
    } else {
      for (std::size_t k = i; k < j; ++k) {
        if (k > i) run += ',';
        run += canonical_json(chain_.block_at(heights[k]));
      }
    }
    out += run;
    i = j;
  }
  count = heights.size();
  return out;
}

std::vector<std::string> ChainState::pool_ids() const {
  MutexLock lock(mutex_);
  std::vector<std::string> ids;
  ids.reserve(chain_.mempool().size());
  for (const Json& tx : chain_.mempool()) ids.push_back(tx.at("txid").as_string());
  return ids;
}

std::vector<Json> ChainState::pooled(const std::vector<std::string>& ids) const {
  MutexLock lock(mutex_);
  std::vector<Json> txs;
  // Ids no longer in the pool are passed over, so the result may be shorter than the request.
  // Copies are returned because the pool may change once the lock is released.
  for (const std::string& id : ids) {
    if (const Json* tx = chain_.pooled(id)) txs.push_back(*tx);
  }
  return txs;
}

bool ChainState::in_pool(const std::string& txid) const {
  MutexLock lock(mutex_);
  return chain_.pooled(txid) != nullptr;
}

// ---- Branch switches ---------------------------------------------------------------------

BranchSwitch switch_to_branch(Chain& chain, BlockStore& store, std::int64_t fork_height,
                              const std::vector<const Json*>& branch, std::int64_t now,
                              const std::vector<std::string>* known_hashes) {
  // Tries the new branch in memory first, so every block has passed the rules before the file is
  // touched. A refused block or a failed write puts the old blocks back, and chain and file agree
  // again.
  BranchSwitch outcome;
  std::vector<Json> old_blocks;
  while (chain.height() > fork_height) old_blocks.push_back(chain.disconnect_tip());
  // Blocks come off tip first, say 12, 11, 10, but must go back on as 10, 11, 12.
  std::reverse(old_blocks.begin(), old_blocks.end());
  outcome.left = old_blocks.size();
  std::vector<std::string> records;
  for (std::size_t i = 0; i < branch.size(); ++i) {
    try {
      CheckedBlock checked =
          chain.check_block(*branch[i], now, known_hashes != nullptr ? &(*known_hashes)[i] : nullptr);
      chain.connect_block_keeping_pool(std::move(checked.block));
      records.push_back(std::move(checked.record));
    } catch (const Rejection& e) {
      outcome.refused = i;
      outcome.reason = e.what();
      break;
    }
  }
  const auto back_to_old = [&] {
    while (chain.height() > fork_height) chain.disconnect_tip();
    // The old blocks go back without being checked, as they were on this chain a moment ago. They
    // are moved, so old_blocks must not be read after this runs.
    for (Json& block : old_blocks) chain.connect_block_keeping_pool(std::move(block));
    chain.restore_mempool({});
  };
  if (outcome.refused) {
    back_to_old();
    return outcome;
  }
  try {
    // Records are numbered from block 1, so a fork at height 7 keeps exactly the first 7 records.
    store.replace_tail(static_cast<std::size_t>(fork_height), records);
  } catch (const Error&) {
    back_to_old();
    throw;
  }
  std::vector<Json> returning;
  for (const Json& block : old_blocks) {
    const JsonArray& txs = block.at("transactions").as_array();
    // Starts at 1 to skip the coinbase, whose reward exists only in the block that was left. The
    // other transactions are offered to the pool again, and those that no longer hold on the new
    // branch come back in `dropped`.
    for (std::size_t t = 1; t < txs.size(); ++t) returning.push_back(txs[t]);
  }
  outcome.dropped = chain.restore_mempool(std::move(returning));
  return outcome;
}

}  // namespace lumora::node
