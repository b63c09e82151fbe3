#include "lumora/wallet_core/signing.h"

#include <map>
#include <optional>
#include <unordered_map>

#include "lumora/rules.h"
#include "lumora/wallet_core/documents.h"
#include "lumora/wallet_core/format.h"

namespace lumora {

std::string public_key_for_address(const Json& wallet, std::string_view address) {
  return _record_for_address(wallet, address).at("public_key").as_string();
}

namespace {

// The signing key of a record, checked against its public key.
Ed25519PrivateKey key_from_seed(const SecureBytes& seed, const Json& record) {
  const SecureBytes private_seed =
      _derive_private_seed(seed, record.at("branch").as_string(), record.at("index").as_bigint());
  Ed25519PrivateKey key(private_seed);
  if (hex_encode(key.public_key()) != record.at("public_key").as_string()) {
    throw InvalidValueError("Derived signing key does not match wallet public key");
  }
  return key;
}

// Step list C on a document that is already normalized.
Ed25519PrivateKey key_for_record(const Json& normalized, const Json& record) {
  return key_from_seed(_master_seed_bytes(normalized), record);
}

std::string address_of_input(const Json& tx, const BigInt& input_index) {
  const Json& input = transaction_input(tx, input_index);
  const Json* pubkey = input.is_object() ? input.find("pubkey") : nullptr;
  Bytes key;
  if (pubkey == nullptr || !pubkey->is_string() || !parse_lenient_hex(pubkey->as_string(), key)) {
    throw InvalidValueError("Cannot determine signing address for transaction input");
  }
  return address_from_pubkey(key);
}

std::string sign_message(const Ed25519PrivateKey& key, const std::string& message) {
  return hex_encode(key.sign(as_bytes(message)));
}

}  // namespace

namespace {

// Signing the inputs of a transaction one call at a time hands the same
// wallet to every call, and normalizing a wallet of thousands of addresses
// costs more than the signature. Each thread therefore remembers the last
// wallet it normalized for signing: a copy of the document without its secret
// members, a one-way fingerprint of those, and the public records by address.
// A call whose wallet is identical to that copy (same members in the same
// order, same values bit for bit, same secrets) would normalize to the same
// result, so it takes the record from the memo and derives only its key. No
// private material is kept: the seed is read from the wallet on every call.
constexpr std::string_view SECRET_MEMBERS[] = {"master_seed", "private_key"};

bool is_secret_member(std::string_view name) {
  return name == SECRET_MEMBERS[0] || name == SECRET_MEMBERS[1];
}

constexpr std::string_view SECRET_FINGERPRINT_DOMAIN = "Lumora signing memo fingerprint v1";

// The fingerprint of the wallet's secret members, or nothing when one of them
// is not text (such a wallet is always normalized afresh).
std::optional<Digest> secret_fingerprint(const Json& wallet) {
  if (!wallet.is_object()) return std::nullopt;
  SecureBytes input(SECRET_FINGERPRINT_DOMAIN.begin(), SECRET_FINGERPRINT_DOMAIN.end());
  for (std::string_view name : SECRET_MEMBERS) {
    const Json* v = wallet.find(name);
    if (v != nullptr && !v->is_string()) return std::nullopt;
    // Present or not, then the length and the text.
    input.push_back(v == nullptr ? 0 : 1);
    const std::string_view text = v == nullptr ? std::string_view() : std::string_view(v->as_string());
    for (int shift = 56; shift >= 0; shift -= 8)
      input.push_back(static_cast<std::uint8_t>(text.size() >> shift));
    input.insert(input.end(), text.begin(), text.end());
  }
  return sha256(input);
}

Json without_secrets(const Json& wallet) {
  JsonObject copy;
  copy.reserve(wallet.as_object().size());
  for (const auto& [name, value] : wallet.as_object()) {
    if (!is_secret_member(name)) copy.set(name, value);
  }
  return Json(std::move(copy));
}

bool identical_without_secrets(const Json& wallet, const Json& copy) {
  const JsonObject& x = wallet.as_object();
  const JsonObject& y = copy.as_object();
  auto it = y.begin();
  for (const auto& [name, value] : x) {
    if (is_secret_member(name)) continue;
    if (it == y.end() || name != it->first || !identical(value, it->second)) return false;
    ++it;
  }
  return it == y.end();
}

struct SigningMemo {
  std::uint64_t generation = 0;
  Digest secrets{};
  Json document;
  std::unordered_map<std::string, Json> records;

  [[nodiscard]] bool holds(const Json& wallet, const Digest& fingerprint) const {
    return !document.is_null() && generation == record_cache_generation() && fingerprint == secrets &&
           identical_without_secrets(wallet, document);
  }
};

SigningMemo& signing_memo() {
  thread_local SigningMemo memo;
  return memo;
}

// Remembers a wallet that normalized cleanly, when its seed is read straight
// from the document (so the seed of a later identical document is too).
void remember(const Json& wallet, const Json& normalized, const Digest& fingerprint) {
  SigningMemo& memo = signing_memo();
  memo = SigningMemo{};
  try {
    if (_master_seed_bytes(wallet) != _master_seed_bytes(normalized)) return;
  } catch (const Error&) {
    return;
  }
  std::unordered_map<std::string, Json> records;
  for (const Branch& b : BRANCHES) {
    for (const Json& record : normalized.at(b.list).as_array())
      records.emplace(record.at("address").as_string(), record);
  }
  memo.generation = record_cache_generation();
  memo.secrets = fingerprint;
  memo.document = without_secrets(wallet);
  memo.records = std::move(records);
}

}  // namespace

Ed25519PrivateKey private_key_for_address(const Json& wallet, std::string_view address) {
  const std::optional<Digest> fingerprint = secret_fingerprint(wallet);
  if (fingerprint) {
    const SigningMemo& memo = signing_memo();
    if (memo.holds(wallet, *fingerprint)) {
      const auto it = memo.records.find(std::string(address));
      if (it == memo.records.end()) throw InvalidValueError("Address is not owned by this wallet");
      return key_from_seed(_master_seed_bytes(wallet), it->second);
    }
  }
  Json normalized = normalize_wallet(wallet);
  const WalletSecretsGuard guard(normalized);
  const Json record = record_for_address_normalized(normalized, address);
  Ed25519PrivateKey key = key_for_record(normalized, record);
  if (fingerprint) remember(wallet, normalized, *fingerprint);
  return key;
}

std::string sign_transaction_input(const Json& tx, const BigInt& input_index, const Json& wallet,
                                   std::optional<std::string_view> address) {
  const std::string owner = address ? std::string(*address) : address_of_input(tx, input_index);
  const Ed25519PrivateKey key = private_key_for_address(wallet, owner);
  return sign_message(key, signing_message(tx, input_index));
}

std::vector<std::string> sign_transaction_inputs(const Json& tx, const Json& wallet,
                                                 const std::vector<std::string>& addresses) {
  Json normalized = normalize_wallet(wallet);
  const WalletSecretsGuard guard(normalized);
  std::map<std::string, Ed25519PrivateKey, std::less<>> keys;
  std::vector<std::string> signatures;
  signatures.reserve(addresses.size());
  // Built after the first key, so a wallet error still comes before an error
  // in the transaction, as when the inputs are signed one at a time.
  std::optional<SigningMessages> messages;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    auto it = keys.find(addresses[i]);
    if (it == keys.end()) {
      const Json record = record_for_address_normalized(normalized, addresses[i]);
      it = keys.emplace(addresses[i], key_for_record(normalized, record)).first;
    }
    if (!messages) messages.emplace(tx);
    signatures.push_back(sign_message(it->second, messages->for_input(i)));
  }
  return signatures;
}

}  // namespace lumora
