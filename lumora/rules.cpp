/*
 * Decides whether transactions, headers and blocks keep the network's rules, and throws a
 * Rejection with a full sentence at the first broken one. Form checks come first, because later
 * steps read members without testing for them again. check_header joins form, place after the
 * parent, and work; check_block_body checks the transactions, handing each one after the coinbase
 * to check_transaction. SigningMessages writes the exact text that signatures cover. No chain
 * state is kept here: it comes in through the context, the sets and the callbacks.
 */
#include "lumora/rules.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>
#include <span>

#include "lumora/consensus.h"
#include "lumora/lenient_hex.h"
#include "lumora/policy.h"

namespace lumora {

namespace {

// Being noreturn, it lets callers use a pointer or value right after the test that guards it,
// without an else branch.
[[noreturn]] void reject(const std::string& sentence) { throw Rejection(sentence); }

// Throws errors about the shape of the data, not a Rejection; the public checks turn them into a
// refusal or into false. The result points into object and must not outlive it.
const Json& required(const Json& object, std::string_view name, std::string_view what) {
  if (!object.is_object()) throw InvalidValueError(std::string(what) + " must be a JSON object");
  const Json* v = object.find(name);
  if (v == nullptr) throw MissingMemberError(std::string(what) + " is missing " + std::string(name));
  return *v;
}

const JsonArray& input_list(const Json& tx) {
  const Json& inputs = required(tx, "inputs", "Transaction");
  if (!inputs.is_array()) throw InvalidValueError("Transaction inputs must be a list");
  return inputs.as_array();
}

void append_whole(std::string& out, const BigInt& v) { write_json(Json(v), JsonLayout::Canonical, out); }

// A missing member and one of the wrong type give the same sentence. The list is returned by
// reference, so object must stay alive while it is used.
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

}  // namespace

const Json& transaction_input(const Json& tx, const BigInt& index) {
  const JsonArray& inputs = input_list(tx);
  // The range is tested on the BigInt itself, before the conversion, so a huge index cannot wrap
  // into a valid one. With two inputs, 0 and 1 pass while -1 and 2 are refused.
  if (index < 0 || index >= inputs.size()) throw InvalidValueError("Transaction has no input at that position");
  return inputs[index.convert_to<std::size_t>()];
}

std::int64_t whole_field(const Json& object, std::string_view name, const std::string& sentence) {
  const Json* v = object.find(name);
  if (v == nullptr || !v->is_integer()) reject(sentence);
  try {
    return v->as_int64();
  } catch (const Error&) {
    // A whole number that does not fit 64 bits gets the same sentence as a value that is not a
    // whole number.
    reject(sentence);
  }
}

void reject_malformed(std::string_view what, const Error& e) {
  std::string sentence = std::string(what) + " is malformed: " + e.what();
  // Error texts may come with or without a full stop; the sentence ends with one either way. It
  // always holds the fixed words, so back() has a character to read.
  if (sentence.back() != '.') sentence += '.';
  throw Rejection(sentence);
}

// ---- Signatures ------------------------------------------------------------------

bool ed25519_verify(ByteView public_key, ByteView signature, ByteView message) noexcept {
  // Ed25519 keys are 32 bytes and signatures 64. Other lengths end here, before OpenSSL is given
  // the pointers.
  if (public_key.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  if (ctx != nullptr) {
    // Ed25519 hashes the message itself, so no digest is named and the message goes in with one
    // call. A result other than 1, an OpenSSL error included, counts as a bad signature.
    ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
         EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(key);
  return ok;
}

// The members of both objects are fixed, so the canonical text is written
// directly in sorted order: inputs, outputs, signing_input, timestamp; and per
// input pubkey, signature, txid, vout.
SigningMessages::SigningMessages(const Json& tx) {
  // Builds the text in two parts around the one value that differs between inputs. head_ ends
  // right after "signing_input": and tail_ starts with the comma before the timestamp, so for
  // input 1 the whole text is head_, then 1, then tail_.
  const BigInt timestamp =
      whole_number(required(tx, "timestamp", "Transaction"), "Transaction timestamp must be a whole number");
  const JsonArray& inputs = input_list(tx);
  std::string& out = head_;
  out.reserve(64 + inputs.size() * 200);
  out.append(R"({"inputs":[)");
  bool first = true;
  for (const Json& input : inputs) {
    if (!first) out.push_back(',');
    first = false;
    const Json& txid = required(input, "txid", "Transaction input");
    const Json& vout = required(input, "vout", "Transaction input");
    const Json& pubkey = required(input, "pubkey", "Transaction input");
    out.append(R"({"pubkey":)");
    write_json(pubkey, JsonLayout::Canonical, out);
    // Every signature is written as an empty text, this input's own included, so an input can be
    // signed without knowing the signatures of the others.
    out.append(R"(,"signature":"","txid":)");
    write_json(txid, JsonLayout::Canonical, out);
    out.append(R"(,"vout":)");
    // A JSON whole number is written as it stands; another kind of value goes through
    // whole_number, which gives the number to write or ends the build with an error.
    if (vout.is_integer()) {
      write_json(vout, JsonLayout::Canonical, out);
    } else {
      append_whole(out, whole_number(vout, "Transaction input vout must be a whole number"));
    }
    out.push_back('}');
  }
  out.append(R"(],"outputs":)");
  write_json(required(tx, "outputs", "Transaction"), JsonLayout::Canonical, out);
  out.append(R"(,"signing_input":)");
  tail_.append(R"(,"timestamp":)");
  append_whole(tail_, timestamp);
  tail_.push_back('}');
}

std::string SigningMessages::for_input(const BigInt& input_index) const {
  std::string out;
  // The extra 24 bytes leave room for the digits of the index, so the text is normally built with
  // one allocation.
  out.reserve(head_.size() + tail_.size() + 24);
  out.append(head_);
  append_whole(out, input_index);
  out.append(tail_);
  return out;
}

std::string signing_message(const Json& tx, const BigInt& input_index) {
  // Builds both parts anew on each call. To check several inputs of one transaction, keep a
  // SigningMessages object, as check_transaction does.
  return SigningMessages(tx).for_input(input_index);
}

bool verify_signature(const Json& tx, const BigInt& input_index) {
  // This stands outside the try block, so a position the transaction does not have is thrown to
  // the caller, while a malformed key, signature or text gives false. The answer says only that
  // the key in the input signed the text, not that this key owns the coin.
  const Json& input = transaction_input(tx, input_index);
  try {
    const Json* pubkey = input.find("pubkey");
    const Json* signature = input.find("signature");
    if (pubkey == nullptr || signature == nullptr || !pubkey->is_string() || !signature->is_string()) return false;
    Bytes key;
    Bytes sig;
    if (!detail::lenient_hex_into(pubkey->as_string(), key) || !detail::lenient_hex_into(signature->as_string(), sig)) {
      return false;
    }
    const std::string message = signing_message(tx, input_index);
    return ed25519_verify(key, sig, as_bytes(message));
  } catch (const Error&) {
    return false;
  }
}

// ---- Transactions --------------------------------------------------------------------

std::int64_t check_transaction(const Json& tx, std::int64_t spend_height, const CoinLookup& coin_at,
                               const std::set<Outpoint>& spent,
                               const std::function<bool(const std::string&)>& has_unspent_outputs) {
  if (!tx.is_object()) reject("Transaction must be a JSON object.");
  if (tx.contains("coinbase")) reject("Only the first transaction of a block may be a coinbase.");
  const std::string id = text_field(tx, "txid", "Transaction has no txid.");
  // The id is computed from the content and compared before it is used for a lookup, so the
  // callback never sees a made-up id.
  if (id != tx_id(tx)) reject("Transaction id does not match its content.");
  if (has_unspent_outputs(id)) reject("Transaction id already has unspent outputs.");
  // The size is that of the canonical text, not of the bytes as received, so spacing in the
  // sender's JSON does not count. Exactly 100000 bytes pass.
  if (canonical_json(tx).size() > static_cast<std::size_t>(MAX_TX_BYTES)) {
    reject("Transaction is larger than 100000 bytes.");
  }
  // The value is not needed here; the call refuses a timestamp that is missing, not a whole number
  // or outside 64 bits.
  whole_field(tx, "timestamp", "Transaction timestamp must be a whole number.");
  const JsonArray& inputs = list_field(tx, "inputs", "Transaction inputs must be a list.");
  const JsonArray& outputs = list_field(tx, "outputs", "Transaction outputs must be a list.");
  if (inputs.empty() || inputs.size() > static_cast<std::size_t>(MAX_TX_INPUTS)) {
    reject("Transaction must have 1 to 128 inputs.");
  }
  if (outputs.empty() || outputs.size() > static_cast<std::size_t>(MAX_TX_OUTPUTS)) {
    reject("Transaction must have 1 to 128 outputs.");
  }
  // The sums are BigInt because each amount may be close to the 64-bit limit: two outputs of
  // 9223372036854775807 would already overflow a std::int64_t.
  BigInt paid = 0;
  for (const Json& output : outputs) {
    if (!output.is_object()) reject("Transaction output must be a JSON object.");
    if (!validate_address(output.find("address") ? *output.find("address") : Json())) {
      reject("Transaction output address is not a valid Lumora address.");
    }
    const std::int64_t amount =
        whole_field(output, "amount", "Transaction output amount must be a positive whole number.");
    if (amount <= 0) reject("Transaction output amount must be a positive whole number.");
    paid += amount;
  }
  BigInt received = 0;
  std::set<Outpoint> own;
  std::optional<SigningMessages> messages;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Json& input = inputs[i];
    if (!input.is_object()) reject("Transaction input must be a JSON object.");
    const Outpoint point{text_field(input, "txid", "Transaction input has no txid."),
                         whole_field(input, "vout", "Transaction input vout must be a whole number.")};
    const Coin* coin = coin_at(point);
    if (coin == nullptr) reject("Transaction input is not an unspent output.");
    // spent holds what earlier transactions of the block have used, and own what earlier inputs of
    // this one have. Without own, a transaction could list one coin twice and count its amount
    // twice.
    if (spent.count(point) != 0 || !own.insert(point).second) reject("Transaction input is already spent.");
    Bytes key;
    const std::string pubkey = text_field(input, "pubkey", "Transaction input has no public key.");
    // The key must hash to the address of the coin, and the same decoded key then checks the
    // signature. Both steps are needed: the first ties the key to the coin, the second ties the
    // signer to the key.
    if (!detail::lenient_hex_into(pubkey, key) || address_from_pubkey(key) != coin->address) {
      reject("Transaction input public key does not own the spent output.");
    }
    // The signed text is written once for all the inputs.
    bool signed_ok = false;
    try {
      // Built at the first input that gets this far and then reused. If the build throws, messages
      // stays empty and the input is refused for its signature, so no parse error leaves this
      // loop.
      if (!messages) messages.emplace(tx);
      const Json* signature = input.find("signature");
      Bytes sig;
      signed_ok = signature != nullptr && signature->is_string() &&
                  detail::lenient_hex_into(signature->as_string(), sig) &&
                  ed25519_verify(key, sig, as_bytes(messages->for_input(i)));
    } catch (const Error&) {
      signed_ok = false;
    }
    if (!signed_ok) reject("Transaction signature is not valid.");
    if (coin->coinbase && !coinbase_is_mature(coin->height, spend_height)) {
      reject("Transaction spends an immature coinbase output.");
    }
    received += coin->amount;
  }
  if (received < paid) reject("Transaction outputs exceed its inputs.");
  const BigInt fee = received - paid;
  // Equal sums give a fee of 0 and fail here. A fee of exactly DEFAULT_TRANSACTION_FEE passes, and
  // one unit less does not.
  if (fee < DEFAULT_TRANSACTION_FEE) reject("Transaction fee is too low.");
  return fee.convert_to<std::int64_t>();
}

// Makes no checks of its own, so it is for transactions whose inputs are known to be well formed;
// check_block_body calls it only after check_transaction has accepted the transaction.
std::vector<Outpoint> inputs_of(const Json& tx) {
  std::vector<Outpoint> points;
  for (const Json& input : tx.at("inputs").as_array()) {
    points.push_back({input.at("txid").as_string(), input.at("vout").as_int64()});
  }
  return points;
}

// ---- Blocks and headers ------------------------------------------------------------

namespace {

// The members of a block or a header: header numbers as JSON whole numbers,
// header hashes and `hash` as texts, `transactions` (a block's only) as a
// list, nothing else, and every header member present.
struct MemberForm {
  std::string_view noun;     // "Block"
  std::string_view article;  // "a block"
  std::string_view missing;  // "Block header member"
  bool transactions = false;
};

bool is_one_of(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Works in two passes: the first refuses unknown or mistyped members, the second finds absent
// ones. "hash" is accepted but not demanded, since that depends on the caller. doc must already be
// known to be an object.
void check_members(const Json& doc, const MemberForm& form) {
  const std::string noun(form.noun);
  for (const auto& [name, value] : doc.as_object()) {
    if (is_one_of(HEADER_NUMBERS, name)) {
      if (!value.is_integer()) reject(noun + " " + name + " must be a JSON whole number.");
    } else if (is_one_of(HEADER_TEXTS, name) || name == "hash") {
      if (!value.is_string()) reject(noun + " " + name + " must be a text.");
    } else if (form.transactions && name == "transactions") {
      if (!value.is_array()) reject("Block transactions must be a list.");
    } else {
      reject(noun + " has a member that is not part of " + std::string(form.article) + ".");
    }
  }
  for (const auto names : {std::span<const std::string_view>(HEADER_NUMBERS), std::span<const std::string_view>(HEADER_TEXTS)}) {
    for (std::string_view name : names) {
      if (!doc.contains(name)) reject(std::string(form.missing) + " is missing: " + std::string(name) + ".");
    }
  }
}

}  // namespace

void check_block_form(const Json& block, bool stored) {
  if (!block.is_object()) reject("Block must be a JSON object.");
  check_members(block, {"Block", "a block", "Block header member", true});
  if (!block.contains("transactions")) reject("Block transactions must be a list.");
  // Only a stored block has to state its hash; body_matches_header passes false and so also takes
  // a block without one.
  if (stored && !block.contains("hash")) reject("Stored block has no hash member.");
}

// Copies the header members and the hash and leaves the transactions out, which is the one set of
// members check_header_form accepts. The block must already have them all, hash included.
Json header_of(const Json& block) {
  JsonObject header;
  header.reserve(8);
  for (std::string_view name : HEADER_NUMBERS) header.append_new(std::string(name), block.at(name));
  for (std::string_view name : HEADER_TEXTS) header.append_new(std::string(name), block.at(name));
  header.append_new("hash", block.at("hash"));
  return Json(std::move(header));
}

namespace {

// A header's one form: its members and version.
void check_header_form(const Json& header) {
  if (!header.is_object()) reject("Header must be a JSON object.");
  check_members(header, {"Header", "a header", "Header member", false});
  if (!header.contains("hash")) reject("Header has no hash member.");
  // Compared as a BigInt, so a number of any size is refused with this sentence and not with a
  // conversion error. check_members has already shown that the member exists and is a whole
  // number.
  if (header.at("version").as_bigint() != 2) reject("Block version must be 2.");
}

// Reads members without testing for them, so the header's form must have been checked before.
void check_place(const Json& header, const HeaderContext& c) {
  if (whole_field(header, "height", "Block height is out of range.") != c.parent_height + 1) {
    reject("Block height does not follow its parent's.");
  }
  if (header.at("prev_hash").as_string() != c.parent_hash) reject("Block does not link to its parent.");
  const std::int64_t timestamp = whole_field(header, "timestamp", "Block timestamp is out of range.");
  if (timestamp < c.parent_timestamp) reject("Block timestamp is before its parent's.");
  // Both ends of the range are allowed. With a parent at 1000 and now at 1000, the timestamps 1000
  // to 8200 pass, while 999 and 8201 are refused.
  if (timestamp > c.now + 7200) reject("Block timestamp is more than two hours ahead.");
  if (header.at("difficulty").as_bigint() != c.required_difficulty) {
    reject("Block difficulty is not the required difficulty.");
  }
}

// Its hash, meeting the difficulty it states, and the hash it states.
std::string hash_and_work(const Json& header) {
  // The hash is computed from the header, and the stated one is only compared with it. What the
  // callers get back is the computed value.
  std::string hash = block_hash(header);
  if (!meets_work(hash, header.at("difficulty").as_bigint(), 2)) reject("Block hash does not meet the required work.");
  if (header.at("hash").as_string() != hash) reject("Block hash does not match its header.");
  return hash;
}

}  // namespace

std::string check_header(const Json& header, const HeaderContext& c) {
  try {
    check_header_form(header);
    check_place(header, c);
    return hash_and_work(header);
  } catch (const Rejection&) {
    throw;
  } catch (const Error& e) {
    reject_malformed("Header", e);
  }
}

std::string check_header_work(const Json& header) {
  try {
    // Needs no parent, so it can run before the parent is known. Together with check_header_place
    // it covers the same ground as check_header.
    check_header_form(header);
    return hash_and_work(header);
  } catch (const Rejection&) {
    throw;
  } catch (const Error& e) {
    reject_malformed("Header", e);
  }
}

// Does not check the form again: call it for a header that check_header_work has accepted.
void check_header_place(const Json& header, const HeaderContext& c) {
  try {
    check_place(header, c);
  } catch (const Rejection&) {
    throw;
  } catch (const Error& e) {
    reject_malformed("Header", e);
  }
}

bool body_matches_header(const Json& block) noexcept {
  try {
    check_block_form(block, false);
    std::vector<std::string> ids;
    for (const Json& tx : block.at("transactions").as_array()) {
      if (!tx.is_object()) return false;
      ids.push_back(tx_id(tx));
      const Json* stated = tx.find("txid");
      // Compared as Json values, so a txid that is not a text simply differs and needs no type
      // test.
      if (stated == nullptr || !(*stated == Json(ids.back()))) return false;
    }
    // The list is tested for being empty first, so merkle_root always gets at least one id. A
    // match says that header and transactions belong together, not that the transactions keep the
    // rules.
    return !ids.empty() && merkle_root(ids) == block.at("merkle_root").as_string();
  } catch (...) {
    return false;
  }
}

// Does the work that needs no chain state ahead of check_block_body. It never throws: a block it
// cannot read gives empty facts, and check_block_body then computes the values itself.
BlockFacts block_facts(const Json& block) noexcept {
  BlockFacts facts;
  try {
    const Json* txs = block.find("transactions");
    if (txs == nullptr || !txs->is_array() || txs->size() == 0) return facts;
    std::vector<std::string> ids;
    ids.reserve(txs->size());
    for (const Json& tx : txs->as_array()) {
      if (!tx.is_object()) return facts;
      ids.push_back(tx_id(tx));
    }
    std::string root = merkle_root(ids);
    std::vector<bool> addresses;
    if (const Json* outputs = txs->as_array().front().find("outputs"); outputs != nullptr && outputs->is_array()) {
      for (const Json& output : outputs->as_array()) {
        const Json* address = output.is_object() ? output.find("address") : nullptr;
        // One flag is stored for each output, bad ones included, so that positions stay in step
        // with the outputs of the coinbase.
        addresses.push_back(address != nullptr && validate_address(*address));
      }
    }
    std::string hash;
    std::string record;
    if (const Json* stated = block.find("hash"); stated != nullptr && stated->is_string()) {
      // This is the hash as the block states it; nothing here compares it with the header.
      hash = stated->as_string();
      record = canonical_json(block);
    }
    // The results are moved over only after all of them exist, so the facts are never half filled.
    facts.tx_ids = std::move(ids);
    facts.merkle_root = std::move(root);
    facts.coinbase_addresses = std::move(addresses);
    facts.hash = std::move(hash);
    facts.record = std::move(record);
  } catch (...) {
    return BlockFacts{};
  }
  return facts;
}

// The block's form must have been checked, since the first line already reads a member by name.
// facts, when given, must come from block_facts on this same block: only the list lengths are
// compared here.
void check_block_body(const Json& block, std::int64_t h, std::size_t content_bytes, const CoinLookup& coin_at,
                      const std::function<bool(const std::string&)>& has_unspent_outputs, const BlockFacts* facts) {
  const JsonArray& txs = block.at("transactions").as_array();
  if (txs.empty()) reject("Block must hold a coinbase transaction.");
  if (txs.size() > static_cast<std::size_t>(MAX_BLOCK_TRANSACTIONS)) reject("Block holds too many transactions.");
  if (content_bytes > static_cast<std::size_t>(MAX_BLOCK_BYTES)) reject("Block is larger than 2000000 bytes.");
  const bool known_ids = facts != nullptr && facts->tx_ids.size() == txs.size();
  std::vector<std::string> ids;
  ids.reserve(txs.size());
  for (std::size_t i = 0; i < txs.size(); ++i) {
    const Json& tx = txs[i];
    if (!tx.is_object()) reject("Block transaction must be a JSON object.");
    ids.push_back(known_ids ? facts->tx_ids[i] : tx_id(tx));
    // The stated id is compared even when the ids were computed beforehand, because block_facts
    // does not look at it.
    if (const Json* stated = tx.find("txid"); stated == nullptr || !stated->is_string() || stated->as_string() != ids.back()) {
      reject("Transaction id does not match its content.");
    }
  }
  const std::string root = known_ids && !facts->merkle_root.empty() ? facts->merkle_root : merkle_root(ids);
  if (root != block.at("merkle_root").as_string()) reject("Block merkle root does not match its transactions.");

  const Json& coinbase = txs.front();
  const Json* coinbase_data = coinbase.find("coinbase");
  if (coinbase_data == nullptr) reject("The first transaction of a block must be its coinbase.");
  // The height makes every coinbase unique, so no coinbase can repeat an
  // earlier one and overwrite its outputs.
  const Json* coinbase_height = coinbase_data->find("height");
  if (coinbase_height == nullptr || !(*coinbase_height == Json(h))) reject("The coinbase must carry its block's height.");
  if (has_unspent_outputs(ids.front())) reject("Transaction id already has unspent outputs.");
  if (!list_field(coinbase, "inputs", "Coinbase inputs must be a list.").empty()) reject("A coinbase spends no inputs.");
  BigInt minted = 0;
  const JsonArray& outputs = list_field(coinbase, "outputs", "Coinbase outputs must be a list.");
  const bool known_addresses = facts != nullptr && facts->coinbase_addresses.size() == outputs.size();
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Json& output = outputs[i];
    // An output that is not an object has the flag false, so whichever way the flag was found,
    // whole_field below only ever reads from an object.
    const bool valid = known_addresses
                           ? facts->coinbase_addresses[i]
                           : output.is_object() && validate_address(output.find("address") ? *output.find("address") : Json());
    if (!valid) reject("Coinbase output address is not a valid Lumora address.");
    const std::int64_t amount = whole_field(output, "amount", "Coinbase output amount must be a positive whole number.");
    if (amount <= 0) reject("Coinbase output amount must be a positive whole number.");
    minted += amount;
  }
  std::set<Outpoint> spent;
  BigInt fees = 0;
  for (std::size_t i = 1; i < txs.size(); ++i) {
    // Inputs join spent only after their transaction has passed, so a later transaction of the
    // block that uses the same coin is refused. The loop starts at 1 because the coinbase has no
    // inputs and pays no fee.
    fees += check_transaction(txs[i], h, coin_at, spent, has_unspent_outputs);
    for (Outpoint& point : inputs_of(txs[i])) spent.insert(std::move(point));
  }
  // A coinbase may claim less than it is due, but not more. With a subsidy of 50 and fees of 3,
  // paying 40 or 53 passes and 54 is refused.
  if (minted > block_subsidy(h) + fees) reject("Coinbase pays more than the block reward and fees.");
}

}  // namespace lumora
