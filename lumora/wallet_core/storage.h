#pragma once
// Wallet files on disk: password rules, the encryption of the master seed
// (Argon2id + AES-256-GCM), the binding of public data to it, load, unlock,
// save, encrypt in place and re-key, and the one atomic write routine.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/json.h"
#include "lumora/utils.h"
#include "lumora/wallet_core/secure.h"

namespace lumora {

inline constexpr std::size_t MIN_PASSWORD_LENGTH = 12;
inline constexpr std::size_t MAX_PASSWORD_BYTES = 1024;
inline constexpr std::int64_t KDF_MEMORY_KIB = 65536;
inline constexpr std::int64_t KDF_ITERATIONS = 3;
inline constexpr std::int64_t KDF_LANES = 4;
inline constexpr std::size_t KDF_KEY_BYTES = 32;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::size_t GCM_TAG_BYTES = 16;

struct KdfCost {
  std::int64_t iterations = KDF_ITERATIONS;
  std::int64_t lanes = KDF_LANES;
  std::int64_t memory_cost_kib = KDF_MEMORY_KIB;
};

using WalletPath = std::filesystem::path;

void validate_new_password(std::string_view password);

// A plaintext document, a locked one (no password), or an unlocked one (with a
// password; any text counts, the empty text included).
Json load_wallet(const WalletPath& path, std::optional<std::string_view> password = std::nullopt);
Json unlock_wallet(const Json& wallet, std::string_view password);
void save_wallet(const Json& wallet, const WalletPath& path);
void save_locked_wallet(const Json& wallet, const WalletPath& path);
void save_encrypted_wallet(const Json& wallet, const WalletPath& path, std::string_view password);
std::string migrate_wallet_file_to_encrypted(const WalletPath& path, std::string_view password,
                                             const std::optional<WalletPath>& backup_path = std::nullopt);
void change_wallet_password(const WalletPath& path, std::string_view old_password, std::string_view new_password);

Json _public_metadata(const Json& wallet);
std::string _public_metadata_hash(const Json& wallet);
std::string _aad(std::string_view wallet_id);
SecureBytes _derive_encryption_key(std::string_view password, ByteView salt, const KdfCost& cost);
Json _storage_from_plain(const Json& wallet, std::string_view wallet_id, const Json& encryption);
// Encrypts a normalized plaintext document into a version-3 file object with
// the given identity, cost, salt and nonce (save_encrypted_wallet draws the
// salt and nonce at random).
Json _encrypt_storage(const Json& plain, std::string_view password, std::string_view wallet_id,
                      const KdfCost& cost, ByteView salt, ByteView nonce);
// The file form: two-space indentation, sorted names, ASCII only, one final
// line break; top-level members whose names begin with "_" are left out.
std::string _wallet_file_text(const Json& data);
void _write_json_atomic(const Json& data, const WalletPath& path);

// The in-process lock of one wallet file. Every read-modify-write of a wallet
// file holds it; it is recursive, so an operation that holds it may call
// others that take it again.
std::unique_lock<std::recursive_mutex> lock_wallet_file(const WalletPath& path);

}  // namespace lumora
