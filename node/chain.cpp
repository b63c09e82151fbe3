/*
 * Holds blocks and transactions to the network's rules against the current tip and keeps the
 * chain's state in step. A block passes through check, which changes no chain state, then
 * connect_block_keeping_pool, where apply moves coins and records the ones spent; disconnect_tip
 * reads that record to step back one block. blocks_, hashes_, work_ and undo_ share one index, the
 * height, so they grow and shrink together. Pool entries are judged against the tip's unspent
 * outputs, so after a disconnect or a connect without the pool pass, restore_mempool must run
 * before block_template relies on the pool.
 */
#include "node/chain.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumora/consensus.h"
#include "lumora/genesis.h"
#include "lumora/policy.h"
#include "lumora/utils.h"

namespace lumora::node {

namespace {

[[noreturn]] void reject(const std::string& sentence) { throw Rejection(sentence); }

// Turns the ratio into whole thousandths so that the big number is multiplied and divided as an
// integer, never as a double. A value of 1001 at ratio 1.25 gives 1001 * 1250 / 1000 = 1251, the
// fraction dropped; digits of the ratio beyond the third decimal are rounded away.
BigInt scaled(const BigInt& value, double ratio) {
  const auto thousandths = static_cast<std::int64_t>(std::llround(ratio * 1000.0));
  return value * thousandths / 1000;
}

}  // namespace

// Here h is the parent's height, not that of the block being judged. With h = 5 and a window of 3,
// first is 2: the work is that of blocks 3, 4 and 5, and the span runs from block 2's timestamp to
// block 5's. If each carries 100 units, the span is 90 seconds and the target 60, the proposal is
// 300 * 60 / 90 = 200, which the limits below may still pull back.
BigInt required_difficulty(const ChainSettings& settings, std::int64_t h,
                           const std::function<HeaderInfo(std::int64_t)>& at) {
  if (h < 1) return std::max(settings.initial_difficulty, settings.minimum_difficulty);
  const HeaderInfo last = at(h);
  const BigInt& previous = last.difficulty;
  // The work of the last blocks after genesis over the time they took is the
  // network's rate; the next difficulty asks that rate for one target spacing.
  // (Scaling the tip's difficulty by the spacing alone compounds each block's
  // luck and settles well short of the target.)
  const std::int64_t first = std::max<std::int64_t>(1, h - settings.difficulty_window);
  // With block 1 as the parent there is no interval to measure yet, so its difficulty carries over
  // unchanged.
  if (h - first < 1) return previous;
  std::int64_t span = last.timestamp - at(first).timestamp;
  // A block may carry the same timestamp as its parent, so the span can be zero; one second is the
  // least that keeps the division below defined.
  if (span < 1) span = 1;
  // The sum starts with the parent's own difficulty and the loop adds those after first. Block
  // first itself is left out because its timestamp only opens the span, which leaves as many
  // blocks as intervals.
  BigInt work = previous;
  for (std::int64_t i = first + 1; i < h; ++i) work += at(i).difficulty;
  BigInt proposed = work * settings.target_block_seconds / span;
  const BigInt ceiling = scaled(previous, settings.max_adjust_up);
  const BigInt floor = scaled(previous, settings.max_adjust_down);
  if (proposed > ceiling) proposed = ceiling;
  if (proposed < floor) proposed = floor;
  // The minimum is applied last, so it wins even where it lies above the ceiling taken from the
  // parent's difficulty.
  if (proposed < settings.minimum_difficulty) proposed = settings.minimum_difficulty;
  return proposed;
}

// The genesis block is placed directly, without check or apply, so its transactions add nothing to
// the unspent set or the mining figures. Its empty undo entry keeps undo_ aligned with the other
// per-height vectors.
Chain::Chain(ChainSettings settings) : settings_(std::move(settings)) {
  const Json& genesis = genesis_block();
  blocks_.push_back(genesis);
  hashes_.push_back(genesis.at("hash").as_string());
  work_.push_back(block_work(genesis.at("difficulty").as_bigint()));
  height_of_hash_.emplace(hashes_.back(), 0);
  undo_.emplace_back();
}

// The index is not checked: h must lie between 0 and height().
HeaderInfo Chain::info_at(std::int64_t h) const {
  const Json& block = blocks_[static_cast<std::size_t>(h)];
  return {block.at("timestamp").as_int64(), block.at("difficulty").as_bigint()};
}

std::optional<std::int64_t> Chain::height_of(const std::string& hash) const {
  const auto it = height_of_hash_.find(hash);
  if (it == height_of_hash_.end()) return std::nullopt;
  return it->second;
}

BigInt Chain::next_difficulty() const {
  return required_difficulty(settings_, height(), [this](std::int64_t h) { return info_at(h); });
}

// Starts the search at the lowest possible vout for this id, so the first entry found belongs to
// the transaction if any output of it is left. This relies on Outpoint ordering by txid before
// vout.
bool Chain::has_unspent_outputs(const std::string& txid) const {
  const auto it = unspent_.lower_bound(Outpoint{txid, std::numeric_limits<std::int64_t>::min()});
  return it != unspent_.end() && it->first.txid == txid;
}

// The pointer refers into the map, so it holds only until that output is spent or its block is
// disconnected.
const Coin* Chain::coin(const Outpoint& point) const {
  const auto it = unspent_.find(point);
  return it == unspent_.end() ? nullptr : &it->second;
}

const std::set<Outpoint>* Chain::outpoints_of(const std::string& address) const {
  const auto it = unspent_by_address_.find(address);
  return it == unspent_by_address_.end() ? nullptr : &it->second;
}

MiningFigures Chain::mining_of(const std::string& address) const {
  const auto it = mining_.find(address);
  return it == mining_.end() ? MiningFigures{} : it->second;
}

std::int64_t Chain::check_transaction(const Json& tx, std::int64_t spend_height, const std::set<Outpoint>& spent) const {
  return lumora::check_transaction(
      tx, spend_height, [this](const Outpoint& point) { return coin(point); }, spent,
      [this](const std::string& id) { return has_unspent_outputs(id); });
}

// check writes the hash into the block it is given, so this works on its own copy and moves it
// into the result only once the checks have passed.
CheckedBlock Chain::check_block(Json block, std::int64_t now, const std::string* known_hash) const {
  CheckedBlock out = check(block, now, false, known_hash);
  out.block = std::move(block);
  return out;
}

CheckedBlock Chain::check_block_in_place(Json& block, std::int64_t now, const std::string* known_hash,
                                         BlockFacts* facts) const {
  return check(block, now, false, known_hash, facts);
}

CheckedBlock Chain::check_stored_block(Json record) const {
  CheckedBlock out = check(record, std::nullopt, true, nullptr);
  out.block = std::move(record);
  return out;
}

// Cheap checks of form, height and parent link come before the difficulty and hash work, and the
// body comes last. A mismatch with the tip is refused here, so a block of another branch can be
// checked only after the chain has been brought back to its parent.
CheckedBlock Chain::check(Json& block, std::optional<std::int64_t> now, bool stored, const std::string* known_hash,
                          BlockFacts* facts) const {
  CheckedBlock out;
  try {
    check_block_form(block, stored);
    if (block.at("version").as_bigint() != 2) reject("Block version must be 2.");
    const std::int64_t h = whole_field(block, "height", "Block height is out of range.");
    if (h != height() + 1) reject("Block height does not extend the chain.");
    if (block.at("prev_hash").as_string() != tip_hash()) reject("Block does not link to the chain tip.");
    const std::int64_t timestamp = whole_field(block, "timestamp", "Block timestamp is out of range.");
    if (timestamp < tip().at("timestamp").as_int64()) reject("Block timestamp is before its parent's.");
    // An equal parent timestamp passes, and so does one exactly 7200 seconds ahead of now. Stored
    // records come without a clock and skip this test.
    if (now && timestamp > *now + 7200) reject("Block timestamp is more than two hours ahead.");
    if (known_hash != nullptr) {
      // Its header was checked when it arrived, against these same
      // ancestors (its hash names its parent): the required difficulty and
      // the proof of work are not worked out again.
      out.hash = *known_hash;
    } else {
      const BigInt difficulty = block.at("difficulty").as_bigint();
      if (difficulty != next_difficulty()) reject("Block difficulty is not the required difficulty.");
      out.hash = block_hash(block);
      if (!meets_work(out.hash, difficulty, 2)) reject("Block hash does not meet the required work.");
    }
    if (const Json* stated = block.find("hash"); stated != nullptr && stated->as_string() != out.hash) {
      reject("Block hash does not match its header.");
    }
    const JsonArray& txs = block.at("transactions").as_array();
    if (txs.empty()) reject("Block must hold a coinbase transaction.");
    if (txs.size() > static_cast<std::size_t>(MAX_BLOCK_TRANSACTIONS)) reject("Block holds too many transactions.");
    // The stored form and its one line in the block file, written once: its
    // size less the hash member is the block's size.
    block.set("hash", Json(out.hash));
    // Facts count only when taken from this block with this same hash.
    if (facts != nullptr && facts->hash != out.hash) facts = nullptr;
    // The text is moved out of the facts before the body is checked, so a caller whose block is
    // then refused no longer has it there.
    out.record = facts != nullptr && !facts->record.empty() ? std::move(facts->record) : canonical_json(block);
    check_block_body(
        block, h, out.record.size() - HASH_MEMBER_BYTES, [this](const Outpoint& point) { return coin(point); },
        [this](const std::string& id) { return has_unspent_outputs(id); }, facts);
    out.height = h;
  } catch (const Rejection&) {
    throw;
  } catch (const Error& e) {
    reject_malformed("Block", e);
  }
  return out;
}

void Chain::connect_block(Json stored) {
  connect_block_keeping_pool(std::move(stored));
  prune_mempool();
}

// Takes a block that check has passed and repeats none of its rules. The block is moved into
// blocks_ last, since the steps before still read it, and since blocks_.size() is the new height
// only until then: with heights 0 to 2 held, the size is 3 and the new block is recorded at 3.
void Chain::connect_block_keeping_pool(Json stored) {
  apply(stored);
  work_.push_back(work_.back() + block_work(stored.at("difficulty").as_bigint()));
  hashes_.push_back(stored.at("hash").as_string());
  height_of_hash_.emplace(hashes_.back(), static_cast<std::int64_t>(blocks_.size()));
  blocks_.push_back(std::move(stored));
}

void Chain::apply(const Json& block) {
  const std::int64_t h = block.at("height").as_int64();
  const JsonArray& txs = block.at("transactions").as_array();
  std::vector<std::pair<Outpoint, Unspent>> spent;
  for (std::size_t t = 0; t < txs.size(); ++t) {
    const Json& tx = txs[t];
    for (const Json& input : tx.at("inputs").as_array()) {
      Outpoint point{input.at("txid").as_string(), input.at("vout").as_int64()};
      auto it = unspent_.find(point);
      if (it != unspent_.end()) {
        // The address index is updated while the coin and the outpoint are still intact; the next
        // line moves both into the undo list, after which the map entry can go.
        unspent_by_address_[it->second.address].erase(point);
        spent.emplace_back(std::move(point), std::move(it->second));
        unspent_.erase(it);
      }
    }
    const std::string& id = tx.at("txid").as_string();
    const JsonArray& outputs = tx.at("outputs").as_array();
    std::set<std::string> paid_addresses;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const Outpoint point{id, static_cast<std::int64_t>(i)};
      const std::string& address = outputs[i].at("address").as_string();
      const std::int64_t amount = outputs[i].at("amount").as_int64();
      // The coin keeps its block's height and whether it came from the first transaction, the
      // coinbase.
      unspent_[point] = Unspent{address, amount, h, t == 0};
      unspent_by_address_[address].insert(point);
      if (t == 0) {
        mining_[address].rewards += amount;
        // An address paid by several outputs of one coinbase is credited with one block: outputs
        // of 30 and 20 to the same address add 50 to its rewards and 1 to its blocks.
        if (paid_addresses.insert(address).second) mining_[address].blocks += 1;
      }
    }
  }
  undo_.push_back(std::move(spent));
}

// Reverses apply: removes the block's outputs and mining figures, then puts back the coins from
// its undo entry. The transactions stay in the returned block, so a caller that wants them pooled
// again passes them to restore_mempool.
Json Chain::disconnect_tip() {
  if (height() < 1) throw RuntimeError("The genesis block cannot be disconnected.");
  Json block = std::move(blocks_.back());
  blocks_.pop_back();
  work_.pop_back();
  height_of_hash_.erase(hashes_.back());
  hashes_.pop_back();
  std::vector<std::pair<Outpoint, Unspent>> spent = std::move(undo_.back());
  undo_.pop_back();
  const JsonArray& txs = block.at("transactions").as_array();
  for (std::size_t t = txs.size(); t-- > 0;) {
    const Json& tx = txs[t];
    const std::string& id = tx.at("txid").as_string();
    const JsonArray& outputs = tx.at("outputs").as_array();
    std::set<std::string> paid_addresses;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const Outpoint point{id, static_cast<std::int64_t>(i)};
      const std::string& address = outputs[i].at("address").as_string();
      unspent_.erase(point);
      if (auto it = unspent_by_address_.find(address); it != unspent_by_address_.end()) {
        it->second.erase(point);
        if (it->second.empty()) unspent_by_address_.erase(it);
      }
      if (t == 0) {
        MiningFigures& figures = mining_[address];
        figures.rewards -= outputs[i].at("amount").as_int64();
        if (paid_addresses.insert(address).second) figures.blocks -= 1;
        // An address with nothing left is removed, as if it had never mined. For a coinbase paying
        // it 30 and 20, the first pass leaves 0 blocks but 20 in rewards, so the entry survives
        // until the second pass takes off the 20.
        if (figures.blocks == 0 && figures.rewards == 0) mining_.erase(address);
      }
    }
  }
  for (auto& [point, coin] : spent) {
    // The address index is filled first because the next line moves the outpoint and the coin
    // away.
    unspent_by_address_[coin.address].insert(point);
    unspent_.emplace(std::move(point), std::move(coin));
  }
  return block;
}

// Maps each id to its position in mempool_, so it must run again whenever entries are removed or
// reordered.
void Chain::index_pool() {
  pool_index_.clear();
  for (std::size_t i = 0; i < mempool_.size(); ++i) pool_index_.emplace(mempool_[i].at("txid").as_string(), i);
  ++pool_generation_;
}

// Order decides who stays: the returning transactions go in front, so they win over a pool entry
// spending the same output, and the cut at the size limit falls on the end of the list.
std::vector<std::pair<Json, std::string>> Chain::restore_mempool(std::vector<Json> returning) {
  for (Json& tx : mempool_) returning.push_back(std::move(tx));
  mempool_ = std::move(returning);
  std::vector<std::pair<Json, std::string>> dropped = prune_mempool();
  if (mempool_.size() > static_cast<std::size_t>(MAX_MEMPOOL_TRANSACTIONS)) {
    for (std::size_t i = static_cast<std::size_t>(MAX_MEMPOOL_TRANSACTIONS); i < mempool_.size(); ++i) {
      dropped.emplace_back(std::move(mempool_[i]), "Memory pool is full.");
    }
    mempool_.resize(static_cast<std::size_t>(MAX_MEMPOOL_TRANSACTIONS));
    // prune_mempool counted the inputs of the entries just cut, so the set is rebuilt from those
    // that remain; otherwise their outputs would still look spent by the pool.
    mempool_spent_.clear();
    for (const Json& tx : mempool_) {
      for (Outpoint& point : inputs_of(tx)) mempool_spent_.insert(std::move(point));
    }
    index_pool();
  }
  return dropped;
}

// Empties the pool and readmits its entries one by one in their old order, checking each against
// the outputs claimed by those already back. Of two that spend the same output, the earlier stays.
// Errors are caught per transaction, so one bad entry does not end the pass with the rest still
// outside the pool.
std::vector<std::pair<Json, std::string>> Chain::prune_mempool() {
  std::vector<std::pair<Json, std::string>> dropped;
  if (mempool_.empty()) return dropped;
  std::vector<Json> old = std::move(mempool_);
  mempool_.clear();
  mempool_spent_.clear();
  for (Json& tx : old) {
    try {
      check_transaction(tx, height() + 1, mempool_spent_);
    } catch (const Rejection& e) {
      dropped.emplace_back(std::move(tx), e.what());  // confirmed, or no longer valid
      continue;
    } catch (const Error& e) {
      dropped.emplace_back(std::move(tx), e.what());
      continue;
    }
    for (Outpoint& point : inputs_of(tx)) mempool_spent_.insert(std::move(point));
    mempool_.push_back(std::move(tx));
  }
  index_pool();
  return dropped;
}

const Json* Chain::pooled(const std::string& txid) const {
  const auto it = pool_index_.find(txid);
  return it == pool_index_.end() ? nullptr : &mempool_[it->second];
}

// The pool is changed only after the checks have passed, so a refusal leaves it as it was. The id
// is looked up with care for its type because the transaction has not been checked yet at that
// point.
std::string Chain::accept_transaction(const Json& tx) {
  if (mempool_.size() >= static_cast<std::size_t>(MAX_MEMPOOL_TRANSACTIONS)) reject("Memory pool is full.");
  try {
    const Json* id = tx.find("txid");
    if (id != nullptr && id->is_string() && pooled(id->as_string()) != nullptr) {
      reject("Transaction is already in the memory pool.");
    }
    check_transaction(tx, height() + 1, mempool_spent_);
  } catch (const Rejection&) {
    throw;
  } catch (const Error& e) {
    reject_malformed("Transaction", e);
  }
  for (Outpoint& point : inputs_of(tx)) mempool_spent_.insert(std::move(point));
  mempool_.push_back(tx);
  // Appending moves no other entry, so one new index entry is enough and no rebuild is needed.
  pool_index_.emplace(tx.at("txid").as_string(), mempool_.size() - 1);
  ++pool_generation_;
  return tx.at("txid").as_string();
}

// Takes pool transactions in pool order and stops at the first that does not fit, even if a later,
// smaller one would.
Json Chain::block_template(const std::string& reward_address, const std::string& pool_tag, std::int64_t now) const {
  if (!validate_address(reward_address)) reject("Reward address is not a valid Lumora address.");
  if (pool_tag.size() > 128) reject("Pool tag is too long.");
  const std::int64_t h = height() + 1;
  // A clock behind the tip's timestamp would give a block that check refuses, so the later of the
  // two is used.
  const std::int64_t timestamp = std::max(now, tip().at("timestamp").as_int64());
  JsonArray txs;
  std::int64_t fees = 0;
  // Starts above zero to leave 1000 bytes of the limit for what is not counted in the loop, the
  // header and the coinbase.
  std::size_t bytes = 1000;
  for (const Json& tx : mempool_) {
    const std::size_t size = canonical_json(tx).size();
    // The 2 stands for the coinbase and the transaction being considered. With a limit of 100, the
    // 99th pool transaction still fits (98 + 2) and the next one does not.
    if (txs.size() + 2 > static_cast<std::size_t>(MAX_BLOCK_TRANSACTIONS) ||
        bytes + size > static_cast<std::size_t>(MAX_BLOCK_BYTES)) {
      break;
    }
    std::int64_t in = 0;
    std::int64_t out = 0;
    for (const Json& input : tx.at("inputs").as_array()) {
      in += unspent_.at({input.at("txid").as_string(), input.at("vout").as_int64()}).amount;
    }
    for (const Json& output : tx.at("outputs").as_array()) out += output.at("amount").as_int64();
    fees += in - out;
    bytes += size;
    txs.push_back(tx);
  }
  const std::int64_t reward = block_subsidy(h) + fees;
  Json coinbase = Json::object({
      {"coinbase", Json::object({{"height", h}, {"pool_tag", pool_tag}})},
      {"inputs", Json::array()},
      {"outputs", reward > 0 ? Json::array({Json::object({{"address", reward_address}, {"amount", reward}})})
                             : Json::array()},
      {"timestamp", timestamp},
  });
  // The id is computed before the member holding it is added. The coinbase then goes to the front,
  // where apply expects it, before the ids are collected, so that the merkle root follows the
  // final order.
  coinbase.set("txid", tx_id(coinbase));
  txs.insert(txs.begin(), coinbase);
  std::vector<std::string> ids;
  for (const Json& tx : txs) ids.push_back(tx.at("txid").as_string());
  return Json::object({
      {"version", 2},
      {"height", h},
      {"prev_hash", tip_hash()},
      {"timestamp", timestamp},
      {"difficulty", next_difficulty()},
      {"merkle_root", merkle_root(ids)},
      {"nonce", 0},
      {"transactions", Json(std::move(txs))},
  });
}

}  // namespace lumora::node
