#pragma once
// The network's rules for transactions and blocks, as every node applies
// them: what a signature covers and how it is verified, the one form a block
// or header is taken in, the checks of a transaction against the coins it
// spends, and the checks of a block's body. Pure functions; the coins and the
// chain they are checked against are the caller's.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/errors.h"
#include "lumora/json.h"
#include "lumora/utils.h"

namespace lumora {

// A transaction or block that breaks a rule: what() is the one sentence a
// node answers with.
class Rejection : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// ---- Signatures ------------------------------------------------------------------

// Pure Ed25519 verification; false for a bad key, signature or mismatch.
bool ed25519_verify(ByteView public_key, ByteView signature, ByteView message) noexcept;

// The canonical signing messages of one transaction: the text every input's
// signature covers, which differs between inputs only in `signing_input`, so
// the rest is written once whatever the number of inputs.
class SigningMessages {
 public:
  // InvalidValueError / MissingMemberError when the transaction lacks the
  // members a message is made of.
  explicit SigningMessages(const Json& tx);
  [[nodiscard]] std::string for_input(const BigInt& input_index) const;

 private:
  std::string head_;
  std::string tail_;
};

// The input of `tx` at `index`; raises when the transaction has no inputs
// list or no input at that position.
const Json& transaction_input(const Json& tx, const BigInt& index);

// The whole number `name` of `object` as a 64-bit value; a Rejection with
// `sentence` when it is absent, not a whole number or out of range.
std::int64_t whole_field(const Json& object, std::string_view name, const std::string& sentence);

// The canonical signing message of one input.
std::string signing_message(const Json& tx, const BigInt& input_index);
// Raises only when the transaction has no inputs list or no input at that
// position; every other problem is false.
bool verify_signature(const Json& tx, const BigInt& input_index);

// ---- Coins ------------------------------------------------------------------------

struct Outpoint {
  std::string txid;
  std::int64_t vout = 0;
  auto operator<=>(const Outpoint&) const = default;
};

// An unspent output as the rules read it.
struct Coin {
  std::string address;
  std::int64_t amount = 0;
  std::int64_t height = 0;
  bool coinbase = false;
};

// Finds the unspent output at an outpoint; nullptr when there is none.
using CoinLookup = std::function<const Coin*(const Outpoint&)>;

// ---- Transactions --------------------------------------------------------------------

// Checks a transaction that is not a coinbase, to be confirmed at
// `spend_height`: its form, its id, its size and counts, every output, and
// every input against the coin it spends (owner, signature, maturity), none
// spent twice here or in `spent`. `has_unspent_outputs` says whether an id
// already has unspent outputs (an id may not repeat while it does). Returns
// the fee; Rejection with the reason otherwise.
std::int64_t check_transaction(const Json& tx, std::int64_t spend_height, const CoinLookup& coin_at,
                               const std::set<Outpoint>& spent,
                               const std::function<bool(const std::string&)>& has_unspent_outputs);

// The outpoints a transaction's inputs name (its form already checked).
std::vector<Outpoint> inputs_of(const Json& tx);

// ---- Blocks and headers ------------------------------------------------------------

// The five header members taken as JSON whole numbers, and the two texts.
inline constexpr std::string_view HEADER_NUMBERS[] = {"version", "height", "timestamp", "difficulty", "nonce"};
inline constexpr std::string_view HEADER_TEXTS[] = {"prev_hash", "merkle_root"};
// The bytes of the `"hash":"<64 digits>",` member inside a stored record.
inline constexpr std::size_t HASH_MEMBER_BYTES = 74;

// The one form a block is taken in: header numbers as JSON whole numbers,
// header hashes and `hash` as texts, `transactions` as a list, no other
// member, every header member present; a stored record must also carry its
// `hash`. Rejection naming the first fault.
void check_block_form(const Json& block, bool stored);

// A block header as peers exchange it: the seven header members and `hash`.
Json header_of(const Json& block);

// What a header must meet given its parent: the required difficulty (the
// chain's adjustment rule, which is the node's) and the clock.
struct HeaderContext {
  std::int64_t parent_height = 0;
  std::string parent_hash;
  std::int64_t parent_timestamp = 0;
  BigInt required_difficulty;
  std::int64_t now = 0;
};

// Checks a header that would follow a known parent: its form, version,
// height, link, time rules, the required difficulty and its proof of work,
// and its stated hash. Returns the hash; Rejection with the reason otherwise.
std::string check_header(const Json& header, const HeaderContext& context);
// The same in two parts. What needs no chain: the form, version 2, the proof
// of work against the difficulty the header states, and its stated hash;
// returns the hash. Then its place after the parent: height, link, time
// rules, and the stated difficulty being the required one.
std::string check_header_work(const Json& header);
void check_header_place(const Json& header, const HeaderContext& context);

// True when a block's body is the one its header commits to: the block's
// form, each transaction's stated id its content's, and the merkle root of
// those ids the header's. A block that fails this was altered on its way (the
// sender's fault), unlike one that matches and breaks a rule (the block's).
bool body_matches_header(const Json& block) noexcept;

// The work a block adds to its chain: its difficulty units.
inline BigInt block_work(const BigInt& difficulty) { return difficulty < 1 ? BigInt(1) : difficulty; }

// What the checks of a block work out from the block alone, worked out ahead
// (on the thread that read it from a peer, say) so that the chain's owner,
// which checks blocks one at a time, does not: each fact is exactly what the
// check would compute from the same block, and a fact left empty is worked
// out by the check itself. They hold only for the block they were taken from,
// unchanged since.
struct BlockFacts {
  std::vector<std::string> tx_ids;         // each transaction's id, in order
  std::string merkle_root;                 // of those ids
  std::vector<bool> coinbase_addresses;    // whether each coinbase output pays a valid address
  std::string hash;                        // the `hash` member the block carried
  std::string record;                      // and its canonical text with it
};
// The facts of `block`, as far as its form lets them be taken; never throws.
BlockFacts block_facts(const Json& block) noexcept;

// Checks the body of a block of height `height` whose header already passed:
// the transaction count, the size of its canonical form without `hash`
// (`content_bytes`), every transaction's id, the merkle root, the coinbase
// (first, carrying the height, no inputs, valid outputs, paying no more than
// the subsidy and the fees), and every other transaction against the coins.
// Rejection with the reason otherwise. `facts`, when given, are this block's.
void check_block_body(const Json& block, std::int64_t height, std::size_t content_bytes, const CoinLookup& coin_at,
                      const std::function<bool(const std::string&)>& has_unspent_outputs,
                      const BlockFacts* facts = nullptr);

// A document the library could not read is refused with a whole sentence:
// "<what> is malformed: <reason>."
[[noreturn]] void reject_malformed(std::string_view what, const Error& e);

}  // namespace lumora
