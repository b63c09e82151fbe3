#pragma once
// Deterministic keys: the master seed of a wallet, the derivation of every
// address key from it, address records and the fresh-wallet template.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lumora/json.h"
#include "lumora/rules.h"
#include "lumora/utils.h"
#include "lumora/wallet_core/secure.h"

namespace lumora {

inline constexpr std::string_view HD_DOMAIN = "Lumora-HD-Wallet-v1";
inline constexpr std::int64_t MAX_ADDRESS_INDEX = 2147483647;
inline constexpr std::string_view WALLET_FORMAT = "lumora-mainnet-wallet";
inline constexpr std::int64_t WALLET_VERSION = 3;
inline constexpr std::int64_t PLAINTEXT_WALLET_VERSION = 2;
inline constexpr std::string_view PLAINTEXT_WALLET_WARNING =
    "ZAZADOD LEGACY-PLAINTEXT WALLET. Private seed is plaintext until this wallet is encrypted.";
inline constexpr std::string_view LOCKED_WALLET_WARNING =
    "ZAZADOD ENCRYPTED WALLET. Password required for signing and deterministic address generation.";
inline constexpr std::string_view UNLOCKED_WALLET_WARNING =
    "ZAZADOD ENCRYPTED WALLET. Private seed is decrypted only in memory for this operation.";
inline constexpr std::string_view WALLET_LOCKED_MESSAGE =
    "Wallet is locked. Enter the wallet password to use private keys.";

// The three branches: name, list member, next-index member, branch byte.
struct Branch {
  std::string_view name;
  std::string_view list;
  std::string_view next_index;
  std::uint8_t code;
};
inline constexpr Branch BRANCHES[] = {
    {"receive", "receive_addresses", "next_receive_index", 0},
    {"change", "change_addresses", "next_change_index", 1},
    {"mining", "mining_addresses", "next_mining_index", 2},
};
// The branch of that name, or nullptr.
const Branch* find_branch(std::string_view name);

// Lenient hexadecimal: either letter case; ASCII whitespace before, between
// and after two-digit pairs but not inside one. false when invalid.
bool parse_lenient_hex(std::string_view text, SecureBytes& out);
bool parse_lenient_hex(std::string_view text, Bytes& out);

// A wallet label as text: absent and null are empty; text stays as it is;
// any other value is written as its compact JSON text.
std::string label_text(const Json* value);

// ---- Ed25519 -------------------------------------------------------------------

using PublicKey = std::array<std::uint8_t, 32>;

// An Ed25519 private key; OpenSSL wipes its material when it is freed.
class Ed25519PrivateKey {
 public:
  explicit Ed25519PrivateKey(ByteView seed32);
  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept = default;
  ~Ed25519PrivateKey();
  [[nodiscard]] PublicKey public_key() const;
  // Pure Ed25519 signature (64 bytes).
  [[nodiscard]] std::array<std::uint8_t, 64> sign(ByteView message) const;

 private:
  struct Deleter {
    void operator()(void* key) const;
  };
  std::unique_ptr<void, Deleter> key_;
};

// The public key of the Ed25519 key whose private seed is seed32.
PublicKey ed25519_public_key(ByteView seed32);
// Verification is a rule of the network: ed25519_verify in lumora/rules.h.

// HMAC-SHA-512.
std::array<std::uint8_t, 64> hmac_sha512(ByteView key, ByteView message);

// Bytes from the cryptographically secure random source.
SecureBytes random_bytes(std::size_t n);

// ---- Derivation -------------------------------------------------------------------

// Step list A: the 32-byte master seed of a document.
SecureBytes _master_seed_bytes(const Json& wallet);
// Step list B: the 32-byte private seed of one address.
SecureBytes _derive_private_seed(ByteView master_seed, std::string_view branch, const BigInt& index);
// Step list C: a new KeyRecord.
Json _record(ByteView master_seed, std::string_view branch, const BigInt& index, std::string_view label = "");
// Step list D: the fresh-wallet template.
Json _base_wallet(ByteView master_seed, std::string_view label = "");
// A new plaintext wallet from a random master seed.
Json create_wallet(std::string_view label = "");

// Derives records of one master seed, reusing the public parts (address and
// public key) derived before for the same seed, branch and index. The cache is
// keyed by a one-way fingerprint of the seed and bounded in size; it holds no
// private material.
struct SeedRecordCache;
class RecordDeriver {
 public:
  explicit RecordDeriver(ByteView master_seed);
  // As _record, with the same errors in the same order.
  Json record(std::string_view branch, const BigInt& index, std::string_view label) const;

 private:
  ByteView seed_;
  std::shared_ptr<SeedRecordCache> cache_;
};

// Empties the derived-record cache (for benchmarks that start cold).
void clear_record_cache();
// Changes whenever the cache is emptied, so memos built on it can tell.
std::uint64_t record_cache_generation();

}  // namespace lumora
