#pragma once
// Wallet files (versions 1, 2 and 3), the in-memory document in its three
// states, and normalization: the validation and repair that turns any accepted
// wallet content into one canonical document.

#include <string>
#include <string_view>

#include "lumora/json.h"
#include "lumora/utils.h"
#include "lumora/wallet_core/secure.h"

namespace lumora {

inline constexpr std::string_view ENCRYPTION_SCHEME = "argon2id-aes-256-gcm-v1";
inline constexpr std::string_view KDF_NAME = "argon2id";
inline constexpr std::string_view CIPHER_NAME = "aes-256-gcm";
inline constexpr std::size_t NONCE_BYTES = 12;

// Strict standard Base64: alphabet characters only, a length that is a
// multiple of 4, "=" only to complete the final group. Unused low bits of the
// final group are ignored. false when invalid.
bool base64_decode_strict(std::string_view text, Bytes& out);
std::string base64_encode(ByteView data);

// version 3 with an encryption object, or an _encrypted_storage object.
bool is_encrypted_wallet(const Json& wallet);
// Encrypted and without a text master_seed.
bool is_wallet_locked(const Json& wallet);

// The document of any accepted wallet content: plaintext, unlocked or locked.
Json normalize_wallet(const Json& wallet);

// The internal steps, reachable for tests and for storage.
void _validate_network(const Json& wallet);
Json _upgrade_legacy_wallet(const Json& wallet);
Json _normalize_plain_wallet(const Json& wallet);
Json _verify_record(ByteView master_seed, const Json& raw, std::string_view branch);
Json _normalize_encrypted_wallet(const Json& wallet);
Json _verify_public_record(const Json& raw, std::string_view branch);
Json _validate_encryption_block(const Json& block);
// The Argon2 cost ranges a wallet file may carry.
void _validate_kdf_cost(const BigInt& iterations, const BigInt& lanes, const BigInt& memory_cost_kib);
// A wallet id as it is written into a file: 32 lowercase hexadecimal digits.
void _validate_stored_wallet_id(std::string_view wallet_id);

// A value shown inside a message: text as it is, anything else as compact JSON.
std::string display_text(const Json& value);

}  // namespace lumora
