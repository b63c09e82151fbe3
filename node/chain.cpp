#include "node/chain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>

#include "lumora/consensus.h"
#include "lumora/fileio.h"
#include "lumora/genesis.h"
#include "lumora/network.h"
#include "lumora/platform.h"
#include "lumora/policy.h"
#include "lumora/utils.h"
#include "lumora/wallet_core.h"

namespace lumora::node {

namespace {

[[noreturn]] void reject(const std::string& sentence) { throw Rejection(sentence); }

// A refusal for a document the library could not read: its reason, which the
// library words without a closing full stop, completes the sentence.
[[noreturn]] void reject_malformed(std::string_view what, const Error& e) {
  std::string sentence = std::string(what) + " is malformed: " + e.what();
  if (sentence.back() != '.') sentence += '.';
  throw Rejection(sentence);
}

std::int64_t whole_field(const Json& object, std::string_view name, const std::string& sentence) {
  const Json* v = object.find(name);
  if (v == nullptr || !v->is_integer()) reject(sentence);
  try {
    return v->as_int64();
  } catch (const Error&) {
    reject(sentence);
  }
}

const JsonArray& list_field(const Json& object, std::string_view name, const std::string& sentence) {
  const Json* v = object.find(name);
  if (v == nullptr || !v->is_array()) reject(sentence);
  return v->as_array();
}

std::string text_field(const Json& object, std::string_view name, const std::string& sentence) {
  const Json* v = object.find(name);
  if (v == nullptr || !v->is_string()) reject(sentence);
  return v->as_string();
}

BigInt scaled(const BigInt& value, double ratio) {
  const auto thousandths = static_cast<std::int64_t>(std::llround(ratio * 1000.0));
  return value * thousandths / 1000;
}

double factor_of(const BigInt& units) { return difficulty_factor(units); }

}  // namespace

std::size_t serialized_size(const Json& value) { return canonical_json(value).size(); }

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
  if (h - first < 1) return previous;
  std::int64_t span = last.timestamp - at(first).timestamp;
  if (span < 1) span = 1;
  BigInt work = previous;
  for (std::int64_t i = first + 1; i < h; ++i) work += at(i).difficulty;
  BigInt proposed = work * settings.target_block_seconds / span;
  const BigInt ceiling = scaled(previous, settings.max_adjust_up);
  const BigInt floor = scaled(previous, settings.max_adjust_down);
  if (proposed > ceiling) proposed = ceiling;
  if (proposed < floor) proposed = floor;
  if (proposed < settings.minimum_difficulty) proposed = settings.minimum_difficulty;
  return proposed;
}

Chain::Chain(ChainSettings settings) : settings_(std::move(settings)) {
  const Json& genesis = genesis_block();
  blocks_.push_back(genesis);
  work_.push_back(block_work(genesis.at("difficulty").as_bigint()));
  height_of_hash_.emplace(genesis.at("hash").as_string(), 0);
  undo_.emplace_back();
}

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

std::int64_t Chain::check_transaction(const Json& tx, std::int64_t spend_height, const std::set<Outpoint>& spent,
                                      const std::map<Outpoint, Unspent>* extra) const {
  if (!tx.is_object()) reject("Transaction must be a JSON object.");
  if (tx.contains("coinbase")) reject("Only the first transaction of a block may be a coinbase.");
  const std::string id = text_field(tx, "txid", "Transaction has no txid.");
  if (id != tx_id(tx)) reject("Transaction id does not match its content.");
  if (has_unspent_outputs(id)) reject("Transaction id already has unspent outputs.");
  if (serialized_size(tx) > static_cast<std::size_t>(MAX_TX_BYTES)) reject("Transaction is larger than 100000 bytes.");
  whole_field(tx, "timestamp", "Transaction timestamp must be a whole number.");
  const JsonArray& inputs = list_field(tx, "inputs", "Transaction inputs must be a list.");
  const JsonArray& outputs = list_field(tx, "outputs", "Transaction outputs must be a list.");
  if (inputs.empty() || inputs.size() > static_cast<std::size_t>(MAX_TX_INPUTS)) {
    reject("Transaction must have 1 to 128 inputs.");
  }
  if (outputs.empty() || outputs.size() > static_cast<std::size_t>(MAX_TX_OUTPUTS)) {
    reject("Transaction must have 1 to 128 outputs.");
  }
  BigInt paid = 0;
  for (const Json& output : outputs) {
    if (!output.is_object()) reject("Transaction output must be a JSON object.");
    if (!validate_address(output.find("address") ? *output.find("address") : Json())) {
      reject("Transaction output address is not a valid Lumora address.");
    }
    const std::int64_t amount = whole_field(output, "amount", "Transaction output amount must be a positive whole number.");
    if (amount <= 0) reject("Transaction output amount must be a positive whole number.");
    paid += amount;
  }
  BigInt received = 0;
  std::set<Outpoint> own;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Json& input = inputs[i];
    if (!input.is_object()) reject("Transaction input must be a JSON object.");
    const Outpoint point{text_field(input, "txid", "Transaction input has no txid."),
                         whole_field(input, "vout", "Transaction input vout must be a whole number.")};
    const Unspent* coin = nullptr;
    if (auto it = unspent_.find(point); it != unspent_.end()) coin = &it->second;
    if (coin == nullptr && extra != nullptr) {
      if (auto it = extra->find(point); it != extra->end()) coin = &it->second;
    }
    if (coin == nullptr) reject("Transaction input is not an unspent output.");
    if (spent.count(point) != 0 || !own.insert(point).second) reject("Transaction input is already spent.");
    Bytes key;
    const std::string pubkey = text_field(input, "pubkey", "Transaction input has no public key.");
    if (!parse_lenient_hex(pubkey, key) || address_from_pubkey(key) != coin->address) {
      reject("Transaction input public key does not own the spent output.");
    }
    if (!verify_signature(tx, i)) reject("Transaction signature is not valid.");
    if (coin->coinbase && !coinbase_is_mature(coin->height, spend_height)) {
      reject("Transaction spends an immature coinbase output.");
    }
    received += coin->amount;
  }
  if (received < paid) reject("Transaction outputs exceed its inputs.");
  const BigInt fee = received - paid;
  if (fee < DEFAULT_TRANSACTION_FEE) reject("Transaction fee is too low.");
  return fee.convert_to<std::int64_t>();
}

namespace {

constexpr std::array<std::string_view, 5> HEADER_NUMBERS = {"version", "height", "timestamp", "difficulty", "nonce"};
constexpr std::array<std::string_view, 2> HEADER_TEXTS = {"prev_hash", "merkle_root"};

// The one form a block is taken in: header numbers as JSON whole numbers,
// header hashes and `hash` as texts, `transactions` as a list, and no other
// member. A stored record must also carry its `hash`.
// The members of a block or a header: header numbers as JSON whole numbers,
// header hashes and `hash` as texts, `transactions` (a block's only) as a
// list, nothing else, and every header member present.
struct MemberForm {
  std::string_view noun;     // "Block"
  std::string_view article;  // "a block"
  std::string_view missing;  // "Block header member"
  bool transactions = false;
};

void check_members(const Json& doc, const MemberForm& form) {
  const std::string noun(form.noun);
  for (const auto& [name, value] : doc.as_object()) {
    if (std::find(HEADER_NUMBERS.begin(), HEADER_NUMBERS.end(), name) != HEADER_NUMBERS.end()) {
      if (!value.is_integer()) reject(noun + " " + name + " must be a JSON whole number.");
    } else if (std::find(HEADER_TEXTS.begin(), HEADER_TEXTS.end(), name) != HEADER_TEXTS.end() || name == "hash") {
      if (!value.is_string()) reject(noun + " " + name + " must be a text.");
    } else if (form.transactions && name == "transactions") {
      if (!value.is_array()) reject("Block transactions must be a list.");
    } else {
      reject(noun + " has a member that is not part of " + std::string(form.article) + ".");
    }
  }
  for (const auto& names : {std::span<const std::string_view>(HEADER_NUMBERS), std::span<const std::string_view>(HEADER_TEXTS)}) {
    for (std::string_view name : names) {
      if (!doc.contains(name)) reject(std::string(form.missing) + " is missing: " + std::string(name) + ".");
    }
  }
}

void check_block_form(const Json& block, bool stored) {
  if (!block.is_object()) reject("Block must be a JSON object.");
  check_members(block, {"Block", "a block", "Block header member", true});
  if (!block.contains("transactions")) reject("Block transactions must be a list.");
  if (stored && !block.contains("hash")) reject("Stored block has no hash member.");
}

}  // namespace

bool body_matches_header(const Json& block) noexcept {
  try {
    check_block_form(block, false);
    std::vector<std::string> ids;
    for (const Json& tx : block.at("transactions").as_array()) {
      if (!tx.is_object()) return false;
      ids.push_back(tx_id(tx));
      const Json* stated = tx.find("txid");
      if (stated == nullptr || !(*stated == Json(ids.back()))) return false;
    }
    return !ids.empty() && merkle_root(ids) == block.at("merkle_root").as_string();
  } catch (...) {
    return false;
  }
}

Json header_of(const Json& block) {
  Json header = Json::object();
  for (std::string_view name : HEADER_NUMBERS) header.set(std::string(name), block.at(name));
  for (std::string_view name : HEADER_TEXTS) header.set(std::string(name), block.at(name));
  header.set("hash", block.at("hash"));
  return header;
}

std::string check_header(const Json& header, std::int64_t parent_height, const std::string& parent_hash,
                         std::int64_t parent_timestamp, const BigInt& required, std::int64_t now) {
  try {
    if (!header.is_object()) reject("Header must be a JSON object.");
    check_members(header, {"Header", "a header", "Header member", false});
    if (!header.contains("hash")) reject("Header has no hash member.");
    if (header.at("version").as_bigint() != 2) reject("Block version must be 2.");
    if (whole_field(header, "height", "Block height is out of range.") != parent_height + 1) {
      reject("Block height does not follow its parent's.");
    }
    if (header.at("prev_hash").as_string() != parent_hash) reject("Block does not link to its parent.");
    const std::int64_t timestamp = whole_field(header, "timestamp", "Block timestamp is out of range.");
    if (timestamp < parent_timestamp) reject("Block timestamp is before its parent's.");
    if (timestamp > now + 7200) reject("Block timestamp is more than two hours ahead.");
    const BigInt difficulty = header.at("difficulty").as_bigint();
    if (difficulty != required) reject("Block difficulty is not the required difficulty.");
    std::string hash = block_hash(header);
    if (!meets_work(hash, difficulty, 2)) reject("Block hash does not meet the required work.");
    if (header.at("hash").as_string() != hash) reject("Block hash does not match its header.");
    return hash;
  } catch (const Rejection&) {
    throw;
  } catch (const Error& e) {
    reject_malformed("Header", e);
  }
}

bool Chain::has_unspent_outputs(const std::string& txid) const {
  const auto it = unspent_.lower_bound(Outpoint{txid, std::numeric_limits<std::int64_t>::min()});
  return it != unspent_.end() && it->first.txid == txid;
}

Json Chain::validate_block(const Json& block, std::int64_t now) const { return check_block(block, now, false); }

Json Chain::validate_stored_block(const Json& record) const { return check_block(record, std::nullopt, true); }

Json Chain::check_block(const Json& block, std::optional<std::int64_t> now, bool stored) const {
  std::string hash;
  try {
    check_block_form(block, stored);
    if (block.at("version").as_bigint() != 2) reject("Block version must be 2.");
    const std::int64_t h = whole_field(block, "height", "Block height is out of range.");
    if (h != height() + 1) reject("Block height does not extend the chain.");
    if (block.at("prev_hash").as_string() != tip().at("hash").as_string()) reject("Block does not link to the chain tip.");
    const std::int64_t timestamp = whole_field(block, "timestamp", "Block timestamp is out of range.");
    if (timestamp < tip().at("timestamp").as_int64()) reject("Block timestamp is before its parent's.");
    if (now && timestamp > *now + 7200) reject("Block timestamp is more than two hours ahead.");
    const BigInt difficulty = block.at("difficulty").as_bigint();
    if (difficulty != next_difficulty()) reject("Block difficulty is not the required difficulty.");
    hash = block_hash(block);
    if (!meets_work(hash, difficulty, 2)) reject("Block hash does not meet the required work.");
    if (const Json* stated = block.find("hash"); stated != nullptr && stated->as_string() != hash) {
      reject("Block hash does not match its header.");
    }
    const JsonArray& txs = block.at("transactions").as_array();
    if (txs.empty()) reject("Block must hold a coinbase transaction.");
    if (txs.size() > static_cast<std::size_t>(MAX_BLOCK_TRANSACTIONS)) reject("Block holds too many transactions.");
    if (serialized_size(block) > static_cast<std::size_t>(MAX_BLOCK_BYTES)) reject("Block is larger than 2000000 bytes.");
    std::vector<std::string> ids;
    for (const Json& tx : txs) {
      if (!tx.is_object()) reject("Block transaction must be a JSON object.");
      ids.push_back(tx_id(tx));
      if (const Json* stated = tx.find("txid"); stated == nullptr || !(*stated == Json(ids.back()))) {
        reject("Transaction id does not match its content.");
      }
    }
    if (merkle_root(ids) != block.at("merkle_root").as_string()) reject("Block merkle root does not match its transactions.");

    const Json& coinbase = txs.front();
    const Json* coinbase_data = coinbase.find("coinbase");
    if (coinbase_data == nullptr) reject("The first transaction of a block must be its coinbase.");
    // The height makes every coinbase unique, so no coinbase can repeat an
    // earlier one and overwrite its outputs.
    const Json* coinbase_height = coinbase_data->find("height");
    if (coinbase_height == nullptr || !(*coinbase_height == Json(h))) {
      reject("The coinbase must carry its block's height.");
    }
    if (has_unspent_outputs(ids.front())) reject("Transaction id already has unspent outputs.");
    if (!list_field(coinbase, "inputs", "Coinbase inputs must be a list.").empty()) reject("A coinbase spends no inputs.");
    BigInt minted = 0;
    for (const Json& output : list_field(coinbase, "outputs", "Coinbase outputs must be a list.")) {
      if (!output.is_object() || !validate_address(output.find("address") ? *output.find("address") : Json())) {
        reject("Coinbase output address is not a valid Lumora address.");
      }
      const std::int64_t amount = whole_field(output, "amount", "Coinbase output amount must be a positive whole number.");
      if (amount <= 0) reject("Coinbase output amount must be a positive whole number.");
      minted += amount;
    }
    std::set<Outpoint> spent;
    BigInt fees = 0;
    for (std::size_t i = 1; i < txs.size(); ++i) {
      fees += check_transaction(txs[i], h, spent, nullptr);
      for (const Json& input : txs[i].at("inputs").as_array()) {
        spent.insert({input.at("txid").as_string(), input.at("vout").as_int64()});
      }
    }
    if (minted > block_subsidy(h) + fees) reject("Coinbase pays more than the block reward and fees.");
  } catch (const Rejection&) {
    throw;
  } catch (const Error& e) {
    reject_malformed("Block", e);
  }
  Json stored_form = block;
  stored_form.set("hash", hash);
  return stored_form;
}

void Chain::connect_block(Json stored) {
  connect_block_keeping_pool(std::move(stored));
  prune_mempool();
}

void Chain::connect_block_keeping_pool(Json stored) {
  apply(stored);
  work_.push_back(work_.back() + block_work(stored.at("difficulty").as_bigint()));
  height_of_hash_.emplace(stored.at("hash").as_string(), static_cast<std::int64_t>(blocks_.size()));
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
        unspent_by_address_[it->second.address].erase(point);
        spent.emplace_back(std::move(point), std::move(it->second));
        unspent_.erase(it);
      }
    }
    const std::string id = tx.at("txid").as_string();
    const JsonArray& outputs = tx.at("outputs").as_array();
    std::set<std::string> paid_addresses;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const Outpoint point{id, static_cast<std::int64_t>(i)};
      const std::string address = outputs[i].at("address").as_string();
      const std::int64_t amount = outputs[i].at("amount").as_int64();
      unspent_[point] = Unspent{address, amount, h, t == 0};
      unspent_by_address_[address].insert(point);
      if (t == 0) {
        mining_[address].rewards += amount;
        if (paid_addresses.insert(address).second) mining_[address].blocks += 1;
      }
    }
  }
  undo_.push_back(std::move(spent));
}

Json Chain::disconnect_tip() {
  if (height() < 1) throw RuntimeError("The genesis block cannot be disconnected.");
  Json block = std::move(blocks_.back());
  blocks_.pop_back();
  work_.pop_back();
  height_of_hash_.erase(block.at("hash").as_string());
  std::vector<std::pair<Outpoint, Unspent>> spent = std::move(undo_.back());
  undo_.pop_back();
  const JsonArray& txs = block.at("transactions").as_array();
  for (std::size_t t = txs.size(); t-- > 0;) {
    const Json& tx = txs[t];
    const std::string id = tx.at("txid").as_string();
    const JsonArray& outputs = tx.at("outputs").as_array();
    std::set<std::string> paid_addresses;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      const Outpoint point{id, static_cast<std::int64_t>(i)};
      const std::string address = outputs[i].at("address").as_string();
      unspent_.erase(point);
      if (auto it = unspent_by_address_.find(address); it != unspent_by_address_.end()) {
        it->second.erase(point);
        if (it->second.empty()) unspent_by_address_.erase(it);
      }
      if (t == 0) {
        MiningFigures& figures = mining_[address];
        figures.rewards -= outputs[i].at("amount").as_int64();
        if (paid_addresses.insert(address).second) figures.blocks -= 1;
        if (figures.blocks == 0 && figures.rewards == 0) mining_.erase(address);
      }
    }
  }
  for (auto& [point, coin] : spent) {
    unspent_by_address_[coin.address].insert(point);
    unspent_.emplace(std::move(point), std::move(coin));
  }
  return block;
}

void Chain::restore_mempool(std::vector<Json> returning) {
  for (Json& tx : mempool_) returning.push_back(std::move(tx));
  mempool_ = std::move(returning);
  prune_mempool();
  if (mempool_.size() > static_cast<std::size_t>(MAX_MEMPOOL_TRANSACTIONS)) {
    mempool_.resize(static_cast<std::size_t>(MAX_MEMPOOL_TRANSACTIONS));
    mempool_spent_.clear();
    for (const Json& tx : mempool_) {
      for (const Json& input : tx.at("inputs").as_array()) {
        mempool_spent_.insert({input.at("txid").as_string(), input.at("vout").as_int64()});
      }
    }
  }
}

void Chain::prune_mempool() {
  std::vector<Json> old = std::move(mempool_);
  mempool_.clear();
  mempool_spent_.clear();
  for (Json& tx : old) {
    try {
      check_transaction(tx, height() + 1, mempool_spent_, nullptr);
    } catch (const Rejection&) {
      continue;  // confirmed, or no longer valid
    }
    for (const Json& input : tx.at("inputs").as_array()) {
      mempool_spent_.insert({input.at("txid").as_string(), input.at("vout").as_int64()});
    }
    mempool_.push_back(std::move(tx));
  }
}

std::string Chain::accept_transaction(const Json& tx) {
  if (mempool_.size() >= static_cast<std::size_t>(MAX_MEMPOOL_TRANSACTIONS)) reject("Memory pool is full.");
  try {
    const Json* id = tx.find("txid");
    for (const Json& pooled : mempool_) {
      if (id != nullptr && pooled.at("txid") == *id) reject("Transaction is already in the memory pool.");
    }
    check_transaction(tx, height() + 1, mempool_spent_, nullptr);
  } catch (const Rejection&) {
    throw;
  } catch (const Error& e) {
    reject_malformed("Transaction", e);
  }
  for (const Json& input : tx.at("inputs").as_array()) {
    mempool_spent_.insert({input.at("txid").as_string(), input.at("vout").as_int64()});
  }
  mempool_.push_back(tx);
  return tx.at("txid").as_string();
}

Json Chain::block_template(const std::string& reward_address, const std::string& pool_tag, std::int64_t now) const {
  if (!validate_address(reward_address)) reject("Reward address is not a valid Lumora address.");
  if (pool_tag.size() > 128) reject("Pool tag is too long.");
  const std::int64_t h = height() + 1;
  const std::int64_t timestamp = std::max(now, tip().at("timestamp").as_int64());
  JsonArray txs;
  std::int64_t fees = 0;
  std::size_t bytes = 1000;
  for (const Json& tx : mempool_) {
    const std::size_t size = serialized_size(tx);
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
  coinbase.set("txid", tx_id(coinbase));
  txs.insert(txs.begin(), coinbase);
  std::vector<std::string> ids;
  for (const Json& tx : txs) ids.push_back(tx.at("txid").as_string());
  return Json::object({
      {"version", 2},
      {"height", h},
      {"prev_hash", tip().at("hash")},
      {"timestamp", timestamp},
      {"difficulty", next_difficulty()},
      {"merkle_root", merkle_root(ids)},
      {"nonce", 0},
      {"transactions", Json(std::move(txs))},
  });
}

Json Chain::status(bool seed_mode) const {
  const std::int64_t h = height();
  const BigInt current = tip().at("difficulty").as_bigint();
  const BigInt next = next_difficulty();
  // Spacing over the last 20 blocks and over the adjustment window, both
  // after genesis.
  const auto average = [&](std::int64_t count) -> Json {
    const std::int64_t first = std::max<std::int64_t>(1, h - count);
    if (h - first < 1) return Json();
    return Json(static_cast<double>(blocks_[h].at("timestamp").as_int64() - blocks_[first].at("timestamp").as_int64()) /
                static_cast<double>(h - first));
  };
  Json hashrate;
  Json needed = Json(factor_of(next));
  {
    const std::int64_t first = std::max<std::int64_t>(1, h - settings_.difficulty_window);
    if (h - first >= 1) {
      double work = 0;
      for (std::int64_t i = first + 1; i <= h; ++i) work += expected_hashes_for_block(blocks_[i]);
      const auto span = std::max<std::int64_t>(
          1, blocks_[h].at("timestamp").as_int64() - blocks_[first].at("timestamp").as_int64());
      const double rate = work / static_cast<double>(span);
      hashrate = Json(rate);
      needed = Json(std::max(rate * static_cast<double>(settings_.target_block_seconds) / BASE_EXPECTED_HASHES,
                             factor_of(settings_.minimum_difficulty)));
    }
  }
  const auto until_halving = blocks_until_halving(h);
  JsonObject s;
  s.set("network", Json(NETWORK_NAME));
  s.set("node_version", Json(LIBRARY_VERSION));
  s.set("difficulty_algorithm", Json(DIFFICULTY_ALGORITHM));
  s.set("height", Json(h));
  s.set("network_height", Json(h));
  s.set("sync_lag", Json(0));
  s.set("peer_count", Json(0));
  s.set("seed_mode", Json(seed_mode));
  s.set("sync_status", Json(seed_mode ? "SEED" : "NO PEERS"));
  s.set("primary_peer", Json());
  s.set("tip_hash", tip().at("hash"));
  s.set("genesis_hash", Json(GENESIS_HASH));
  s.set("difficulty", Json(next));
  s.set("difficulty_factor", Json(factor_of(next)));
  s.set("current_difficulty_factor", Json(factor_of(current)));
  s.set("next_difficulty_factor", Json(factor_of(next)));
  s.set("estimated_needed_difficulty_factor", needed);
  s.set("difficulty_status", Json(next > current ? "rising" : next < current ? "falling" : "steady"));
  s.set("max_adjust_up", Json(settings_.max_adjust_up));
  s.set("expected_hashes", Json(static_cast<double>(BASE_EXPECTED_HASHES) * factor_of(next)));
  s.set("estimated_hashrate", hashrate);
  s.set("target_block_seconds", Json(settings_.target_block_seconds));
  s.set("average_block_seconds", average(20));
  s.set("active_average_block_seconds", average(settings_.difficulty_window));
  s.set("last_block_seconds", h >= 2 ? Json(blocks_[h].at("timestamp").as_int64() - blocks_[h - 1].at("timestamp").as_int64())
                                     : Json());
  s.set("block_reward", Json(block_subsidy(h + 1)));
  s.set("circulating_supply", Json(circulating_supply(h)));
  s.set("max_supply", Json(MAX_SUPPLY));
  s.set("blocks_until_halving", until_halving ? Json(*until_halving) : Json());
  s.set("mempool_transactions", Json(static_cast<std::int64_t>(mempool_.size())));
  return Json(std::move(s));
}

Json Chain::balance(const std::string& address) const {
  std::int64_t total = 0;
  std::int64_t spendable = 0;
  std::int64_t immature = 0;
  if (auto it = unspent_by_address_.find(address); it != unspent_by_address_.end()) {
    for (const Outpoint& point : it->second) {
      const Unspent& coin = unspent_.at(point);
      total += coin.amount;
      const bool mature = !coin.coinbase || coinbase_is_mature(coin.height, height() + 1);
      if (!mature) {
        immature += coin.amount;
      } else if (mempool_spent_.count(point) == 0) {
        spendable += coin.amount;
      }
    }
  }
  return Json::object({{"address", address},
                       {"balance", total},
                       {"spendable_balance", spendable},
                       {"immature_balance", immature}});
}

Json Chain::wallet_stats(const std::string& address) const {
  MiningFigures figures;
  if (auto it = mining_.find(address); it != mining_.end()) figures = it->second;
  return Json::object({{"address", address}, {"mined_blocks", figures.blocks}, {"mining_rewards", figures.rewards}});
}

Json Chain::utxos(const std::string& address) const {
  Json list = Json::array();
  if (auto it = unspent_by_address_.find(address); it != unspent_by_address_.end()) {
    for (const Outpoint& point : it->second) {
      const Unspent& coin = unspent_.at(point);
      const bool mature = !coin.coinbase || coinbase_is_mature(coin.height, height() + 1);
      list.push_back(Json::object({{"txid", point.txid},
                                   {"vout", point.vout},
                                   {"amount", coin.amount},
                                   {"height", coin.height},
                                   {"coinbase", coin.coinbase},
                                   {"spendable", mature && mempool_spent_.count(point) == 0}}));
    }
  }
  return Json::object({{"address", address}, {"utxos", list}});
}

BranchSwitch switch_to_branch(Chain& chain, BlockStore& store, std::int64_t fork_height,
                              const std::vector<const Json*>& branch, std::int64_t now) {
  BranchSwitch outcome;
  std::vector<Json> old_blocks;
  while (chain.height() > fork_height) old_blocks.push_back(chain.disconnect_tip());
  std::reverse(old_blocks.begin(), old_blocks.end());
  outcome.left = old_blocks.size();
  std::vector<Json> new_blocks;
  for (std::size_t i = 0; i < branch.size(); ++i) {
    try {
      Json stored = chain.validate_block(*branch[i], now);
      chain.connect_block_keeping_pool(stored);
      new_blocks.push_back(std::move(stored));
    } catch (const Rejection& e) {
      outcome.refused = i;
      outcome.reason = e.what();
      break;
    }
  }
  const auto back_to_old = [&] {
    while (chain.height() > fork_height) chain.disconnect_tip();
    for (Json& block : old_blocks) chain.connect_block_keeping_pool(std::move(block));
    chain.restore_mempool({});
  };
  if (outcome.refused) {
    back_to_old();
    return outcome;
  }
  try {
    store.replace_tail(static_cast<std::size_t>(fork_height), new_blocks);
  } catch (const Error&) {
    back_to_old();
    throw;
  }
  std::vector<Json> returning;
  for (const Json& block : old_blocks) {
    const JsonArray& txs = block.at("transactions").as_array();
    for (std::size_t t = 1; t < txs.size(); ++t) returning.push_back(txs[t]);
  }
  chain.restore_mempool(std::move(returning));
  return outcome;
}

// ---- Block file -------------------------------------------------------------------

std::optional<std::uintmax_t> BlockStore::bytes_through(std::size_t count) const {
  if (!ends_known_ || count > record_ends_.size()) return std::nullopt;
  return count == 0 ? 0 : record_ends_[count - 1];
}

std::vector<Json> BlockStore::load(bool& dropped, std::string* raw) {
  dropped = false;
  finish_interrupted_switch();
  std::vector<Json> blocks;
  record_ends_.clear();
  ends_known_ = true;
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    if (!std::filesystem::exists(path_)) end_ = 0;
    return blocks;
  }
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = std::move(content).str();
  std::size_t start = 0;
  std::size_t line = 1;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // A record without its line end: the write of it never finished.
      dropped = true;
      std::filesystem::resize_file(path_, start);
      end_ = start;
      return blocks;
    }
    try {
      blocks.push_back(parse_json(std::string_view(text).substr(start, end - start)));
    } catch (const Error& e) {
      throw RuntimeError("Block file " + path_.string() + " is damaged at line " + std::to_string(line) + ": " + e.what());
    }
    start = end + 1;
    record_ends_.push_back(start);
    ++line;
  }
  end_ = text.size();
  if (raw != nullptr) *raw = std::move(text);
  return blocks;
}

namespace {

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void BlockStore::write_records(const std::string& records) {
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw RuntimeError("Could not open block file " + path_.string() + ": " + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    throw RuntimeError("Could not read the size of block file " + path_.string() + ": " + std::strerror(error));
  }
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (!end_) end_ = size;
  if (size < *end_) {
    ::close(fd);
    throw RuntimeError("Block file " + path_.string() + " is shorter than the records written to it.");
  }
  // Cuts the file back to its last complete record: after a failed append,
  // the next record must not follow a fragment.
  const auto cut_back = [&] { return ::ftruncate(fd, static_cast<off_t>(*end_)) == 0 && ::fsync(fd) == 0; };
  const auto fail = [&](const std::string& what, int error) {
    const bool cut = cut_back();
    ::close(fd);
    throw RuntimeError("Could not " + what + " block file " + path_.string() + ": " + std::strerror(error) +
                       (cut ? "" : " (its unfinished record could not be removed yet)"));
  };
  if (size > *end_ && !cut_back()) fail("repair", errno);
  if (::lseek(fd, static_cast<off_t>(*end_), SEEK_SET) < 0) fail("seek in", errno);
  if (const int error = write_fully(fd, records); error != 0) fail("write", error);
  if (::fsync(fd) != 0) fail("sync", errno);
  ::close(fd);
}

void BlockStore::append(const Json& block) { append_many({block}); }

void BlockStore::append_many(const std::vector<Json>& blocks) {
  if (blocks.empty()) return;
  std::string records;
  std::vector<std::uintmax_t> ends;
  const std::uintmax_t base = end_.value_or(0);
  for (const Json& block : blocks) {
    records += canonical_json(block);
    records += '\n';
    ends.push_back(base + records.size());
  }
  write_records(records);
  *end_ += records.size();
  if (ends_known_) record_ends_.insert(record_ends_.end(), ends.begin(), ends.end());
}

void BlockStore::replace_tail(std::size_t keep, const std::vector<Json>& blocks) {
  if (!ends_known_ || keep > record_ends_.size()) {
    throw RuntimeError("Block file " + path_.string() + " has no record " + std::to_string(keep) + " to keep.");
  }
  // The journal: how many records stay, then the new ones, written whole
  // under a temporary name and renamed, so it exists only complete.
  std::string journal = canonical_json(Json::object({{"keep", static_cast<std::int64_t>(keep)},
                                                      {"records", static_cast<std::int64_t>(blocks.size())}})) +
                        "\n";
  for (const Json& block : blocks) journal += canonical_json(block) + "\n";
  lumora::platform::write_file_atomic(journal_path(), journal, true, "block file journal");
  finish_interrupted_switch();
}

void BlockStore::finish_interrupted_switch() {
  const std::filesystem::path journal = journal_path();
  std::error_code ec;
  if (!std::filesystem::exists(journal, ec)) return;
  std::ifstream in(journal, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  const std::size_t head_end = text.find('\n');
  std::size_t keep = 0;
  std::size_t count = 0;
  try {
    if (head_end == std::string::npos) throw InvalidValueError("no first line");
    const Json head = parse_json(std::string_view(text).substr(0, head_end));
    keep = static_cast<std::size_t>(head.at("keep").as_int64());
    count = static_cast<std::size_t>(head.at("records").as_int64());
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) != count + 1 || text.back() != '\n') {
      throw InvalidValueError("its record count does not match");
    }
  } catch (const Error& e) {
    throw RuntimeError("Block file journal " + journal.string() + " is damaged: " + e.what());
  }
  // Where record `keep` ends in the block file.
  std::uintmax_t cut = 0;
  {
    std::ifstream blocks_in(path_, std::ios::binary);
    std::string line;
    for (std::size_t i = 0; i < keep; ++i) {
      if (!std::getline(blocks_in, line) || blocks_in.eof()) {
        throw RuntimeError("Block file " + path_.string() + " is shorter than its journal " + journal.string() + " says.");
      }
      cut += line.size() + 1;
    }
  }
  end_ = cut;
  write_records(text.substr(head_end + 1));
  end_ = cut + (text.size() - head_end - 1);
  if (ends_known_ && keep <= record_ends_.size()) {
    record_ends_.resize(keep);
    std::uintmax_t at = cut;
    std::size_t from = head_end + 1;
    while (from < text.size()) {
      const std::size_t nl = text.find('\n', from);
      at += nl + 1 - from;
      record_ends_.push_back(at);
      from = nl + 1;
    }
  } else {
    ends_known_ = false;
  }
  // write_records left the file at the old length or longer; the tail past
  // the new records is the old branch's.
  std::filesystem::resize_file(path_, *end_);
  {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  std::filesystem::remove(journal);
  sync_folder(path_.parent_path());
}

}  // namespace lumora::node
