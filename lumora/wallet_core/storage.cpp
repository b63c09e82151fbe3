/*
 * Converts wallet documents between JSON in memory and files on disk, sealing the master seed
 * under a password while addresses and indexes stay readable. Encrypting hashes the public
 * metadata, puts that hash beside the seed in the sealed payload, and stores the salt, nonce and
 * cost needed to open it again. Unlocking derives the key, decrypts, and accepts the public part
 * when its recomputed hash equals the sealed one. The member "_encrypted_storage" carries the
 * wallet id and cost from an unlock to the next encrypted save and is dropped from the file by its
 * underscore. Writes go through _write_json_atomic, and operations that read before writing hold
 * the path's lock throughout.
 */
#include "lumora/wallet_core/storage.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "lumora/fileio.h"
#include "lumora/network.h"
#include "lumora/platform.h"
#include "lumora/wallet_core/format.h"
#include "lumora/wallet_core/keys.h"

namespace lumora {

namespace fs = std::filesystem;

// ---- Passwords ---------------------------------------------------------------------

void validate_new_password(std::string_view password) {
  // The minimum counts code points and the maximum counts bytes: twelve two-byte letters are 24
  // bytes and meet both limits, while eleven of them are refused although they fill 22 bytes.
  std::size_t characters = 0;
  if (!utf8_code_points(password, characters)) throw InvalidValueError("Wallet password must be text");
  if (characters < MIN_PASSWORD_LENGTH) throw InvalidValueError("Wallet password must be at least 12 characters");
  if (password.size() > MAX_PASSWORD_BYTES) throw InvalidValueError("Wallet password is too long");
}

// ---- Metadata, associated data, key derivation ---------------------------------------

namespace {

// The default stands in for a missing member only; a member that is present, even as null, goes to
// whole_number.
BigInt whole_or(const Json& wallet, std::string_view name, std::int64_t absent) {
  const Json* v = wallet.find(name);
  if (v == nullptr) return absent;
  return whole_number(*v, "Wallet " + std::string(name) + " must be a whole number");
}

// Returns a reference, so the result must not outlive the wallet. The empty list is static because
// a local one would be gone by the time the caller read it.
const Json& list_or_empty(const Json& wallet, std::string_view name) {
  static const Json empty = Json::array();
  const Json* v = wallet.find(name);
  return v != nullptr ? *v : empty;
}

// Missing, null and empty text all become NETWORK_NAME, so these three forms give the same
// metadata hash.
std::string network_text(const Json& wallet) {
  const Json* v = wallet.find("network");
  if (v == nullptr || v->is_null() || (v->is_string() && v->as_string().empty())) return std::string(NETWORK_NAME);
  return display_text(*v);
}

}  // namespace

// The fields listed here are the ones bound to the seed by the hash. Adding, dropping or renaming
// one changes the hash, and files already encrypted would then fail to unlock. The current_*
// indexes are left out, which lets save_locked_wallet update them without the password.
Json _public_metadata(const Json& wallet) {
  return Json::object({
      {"format", WALLET_FORMAT},
      {"network", network_text(wallet)},
      {"label", label_text(wallet.find("label"))},
      {"receive_addresses", list_or_empty(wallet, "receive_addresses")},
      {"change_addresses", list_or_empty(wallet, "change_addresses")},
      {"mining_addresses", list_or_empty(wallet, "mining_addresses")},
      {"next_receive_index", whole_or(wallet, "next_receive_index", 0)},
      {"next_change_index", whole_or(wallet, "next_change_index", 0)},
      {"next_mining_index", whole_or(wallet, "next_mining_index", 0)},
  });
}

// Encrypting hashes the new file object and unlocking hashes the normalized locked document, so
// both must yield the same metadata. The canonical form gives them one text to hash.
std::string _public_metadata_hash(const Json& wallet) {
  return hex_encode(sha256(as_bytes(canonical_json(_public_metadata(wallet)))));
}

// This text is authenticated with the ciphertext but not encrypted. It is rebuilt both when
// sealing and when opening, so a wallet id that differs by one character makes the tag check fail
// even with the right password.
std::string _aad(std::string_view wallet_id) {
  return canonical_json(Json::object({
      {"format", WALLET_FORMAT},
      {"version", WALLET_VERSION},
      {"network", NETWORK_NAME},
      {"wallet_id", wallet_id},
      {"scheme", ENCRYPTION_SCHEME},
  }));
}

// The same password, salt and cost must be supplied again to obtain the same key. Each cost value
// has to fit in 32 bits, since the casts below would drop higher bits without an error.
SecureBytes _derive_encryption_key(std::string_view password, ByteView salt, const KdfCost& cost) {
  if (password.empty()) throw WalletPasswordError("Wallet password is required");
  SecureBytes key(KDF_KEY_BYTES);
  // Argon2 takes iterations, memory, then lanes, whereas KdfCost declares lanes before memory. All
  // are plain integers, so swapped arguments would still compile and derive a different key.
  const int rc = argon2id_hash_raw(static_cast<std::uint32_t>(cost.iterations),
                                   static_cast<std::uint32_t>(cost.memory_cost_kib),
                                   static_cast<std::uint32_t>(cost.lanes), password.data(), password.size(),
                                   salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) {
    throw RuntimeError(std::string("Argon2id key derivation failed: ") + argon2_error_message(rc));
  }
  return key;
}

// ---- AES-256-GCM -------------------------------------------------------------------------

namespace {

// The cipher is fetched once and kept for the life of the process. Initialization of the static is
// thread-safe, and if the fetch throws, the next call tries again.
const EVP_CIPHER* aes_gcm() {
  static const EVP_CIPHER* cipher = [] {
    EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    if (fetched == nullptr) throw RuntimeError("AES-256-GCM is not available from OpenSSL");
    return fetched;
  }();
  return cipher;
}

// Owns one OpenSSL context and frees it on every way out, exceptions included. Copying is disabled
// because two owners would free the same context twice.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherCtx() {
    if (ctx == nullptr) throw RuntimeError("Could not create a cipher context");
  }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Ciphertext with the 16-byte tag appended.
Bytes gcm_encrypt(ByteView key, ByteView nonce, std::string_view aad, std::string_view plaintext) {
  CipherCtx c;
  // GCM ciphertext is as long as its plaintext, so the tag starts at plaintext.size(): 174 bytes
  // of text give 190 bytes of output.
  Bytes out(plaintext.size() + GCM_TAG_BYTES);
  int len = 0;
  int total = 0;
  // The order matters: cipher first, then the nonce length, then key and nonce, then the
  // associated data (passed with a null output), then the text. The tag can be read only after the
  // final call. The chain stops at the first step that fails, and len is saved in total because
  // the final call overwrites it.
  const bool ok =
      EVP_EncryptInit_ex2(c.ctx, aes_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_EncryptInit_ex2(c.ctx, nullptr, key.data(), nonce.data(), nullptr) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(c.ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) == 1 &&
      (total = len, EVP_EncryptFinal_ex(c.ctx, out.data() + total, &len) == 1) &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, GCM_TAG_BYTES, out.data() + plaintext.size()) == 1;
  if (!ok) throw RuntimeError("AES-256-GCM encryption failed");
  return out;
}

// The plaintext, or false when the tag does not verify.
bool gcm_decrypt(ByteView key, ByteView nonce, std::string_view aad, ByteView sealed, SecretString& plaintext) {
  // Without this test the subtraction below would wrap around for input shorter than a tag, such
  // as 15 bytes.
  if (sealed.size() < GCM_TAG_BYTES) return false;
  const std::size_t body = sealed.size() - GCM_TAG_BYTES;
  CipherCtx c;
  SecureBytes out(body + 16);
  int len = 0;
  int total = 0;
  std::uint8_t tag[GCM_TAG_BYTES];
  // The tag is copied because the OpenSSL control call takes a non-const pointer, while sealed is
  // a read-only view.
  std::memcpy(tag, sealed.data() + body, GCM_TAG_BYTES);
  // Mirrors gcm_encrypt, except that the expected tag is set before the final call, which is the
  // step that verifies it. Until that call succeeds the bytes in out are unauthenticated, so they
  // are handed over only afterwards.
  const bool ok =
      EVP_DecryptInit_ex2(c.ctx, aes_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
      EVP_DecryptInit_ex2(c.ctx, nullptr, key.data(), nonce.data(), nullptr) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(c.ctx, out.data(), &len, sealed.data(), static_cast<int>(body)) == 1 &&
      (total = len, EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, GCM_TAG_BYTES, tag) == 1) &&
      EVP_DecryptFinal_ex(c.ctx, out.data() + total, &len) > 0;
  // A failed setup call and a tag mismatch both end here, with the caller's plaintext left
  // unchanged.
  if (!ok) return false;
  plaintext = SecretString(std::string_view(reinterpret_cast<const char*>(out.data()), body));
  return true;
}

}  // namespace

// ---- Files ----------------------------------------------------------------------------------

namespace {

Json read_wallet_json(const fs::path& path) {
  const SecretString text = platform::read_file(path, "wallet file");
  return parse_json(text.view());
}

// The version as load and save test it: absent, null, false and 0 count as 0.
bool is_version_three_with_encryption(const Json& content) {
  // A document without an encryption object is treated as plaintext whatever its version says, and
  // its version is not examined.
  const Json* encryption = content.find("encryption");
  if (encryption == nullptr || !encryption->is_object()) return false;
  const Json* version = content.find("version");
  if (version == nullptr || !json_truthy(*version)) return false;
  return whole_number(*version, "Wallet version must be a whole number") == WALLET_VERSION;
}

void create_parent_folders(const fs::path& path) {
  const fs::path parent = path.parent_path();
  // A bare file name such as "wallet.json" has an empty parent and needs no folder.
  if (parent.empty()) return;
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) throw RuntimeError("Could not create folder " + parent.string() + ": " + ec.message());
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_wallet_file(const WalletPath& path) {
  static std::mutex registry_mutex;
  static std::unordered_map<std::string, std::unique_ptr<std::recursive_mutex>> registry;
  std::error_code ec;
  // Relative paths and symbolic links are resolved so that different spellings of one file share a
  // mutex. The weak form also accepts a file that does not exist yet, as on a first save.
  fs::path key = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) key = path.lexically_normal();
  std::recursive_mutex* mutex = nullptr;
  {
    // The registry is locked just for the lookup. Entries are never erased, so the mutex pointer
    // stays valid after this block, and waiting for one wallet does not hold up callers of
    // another.
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[key.string()];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    mutex = slot.get();
  }
  return std::unique_lock<std::recursive_mutex>(*mutex);
}

namespace {
// A template so that the ordinary string and the wiped one receive identical text from the same
// layout and filter.
template <typename Text>
void append_wallet_file_text(const Json& data, Text& text) {
  TopLevelFilter in_memory_only;
  in_memory_only.skip_underscored = true;
  write_json(data, JsonLayout::Indented, text, in_memory_only);
  text.push_back('\n');
}
}  // namespace

std::string _wallet_file_text(const Json& data) {
  std::string text;
  append_wallet_file_text(data, text);
  return text;
}

void _write_json_atomic(const Json& data, const WalletPath& path) {
  // The text of a plaintext wallet holds its seed: every buffer it grows
  // through is wiped when given up, and the last one when it is freed.
  WipedString text;
  // The text is complete before the lock is taken, so a document that cannot be serialized leaves
  // the file untouched. Callers already holding this lock simply enter it again.
  append_wallet_file_text(data, text);
  auto lock = lock_wallet_file(path);
  create_parent_folders(path);
  platform::write_file_atomic(path, std::string_view(text.data(), text.size()), true, "wallet file");
}

// ---- Encryption ---------------------------------------------------------------------------

Json _storage_from_plain(const Json& wallet, std::string_view wallet_id, const Json& encryption) {
  // Members are picked by name rather than copied from the wallet, which keeps master_seed and
  // anything unlisted out of the readable part. The wallet must already be normalized, because the
  // indexes, address and public key are read with at().
  return Json::object({
      {"format", WALLET_FORMAT},
      {"version", WALLET_VERSION},
      {"network", NETWORK_NAME},
      {"wallet_id", wallet_id},
      {"label", label_text(wallet.find("label"))},
      {"receive_addresses", list_or_empty(wallet, "receive_addresses")},
      {"change_addresses", list_or_empty(wallet, "change_addresses")},
      {"mining_addresses", list_or_empty(wallet, "mining_addresses")},
      {"next_receive_index", wallet.at("next_receive_index")},
      {"next_change_index", wallet.at("next_change_index")},
      {"next_mining_index", wallet.at("next_mining_index")},
      {"current_receive_index", wallet.at("current_receive_index")},
      {"current_mining_index", wallet.at("current_mining_index")},
      {"warning", LOCKED_WALLET_WARNING},
      {"address", wallet.at("address")},
      {"public_key", wallet.at("public_key")},
      {"encryption", encryption},
  });
}

Json _encrypt_storage(const Json& plain, std::string_view password, std::string_view wallet_id,
                      const KdfCost& cost, ByteView salt, ByteView nonce) {
  // The encryption block starts empty because the hash must exist before the payload can be
  // sealed. Filling it in later does not alter the hash, since the block is not part of the public
  // metadata.
  Json file = _storage_from_plain(plain, wallet_id, Json::object());
  const std::string digest = _public_metadata_hash(file);
  // Canonical JSON of {master_seed, public_metadata_sha256}, written directly
  // into a wiped buffer; both values are plain lowercase hexadecimal.
  SecretString payload;
  // A 32-byte seed gives 64 digits and the hash another 64; with 46 characters of names and
  // punctuation that makes 174, so the buffer does not need to grow while the seed is in it.
  payload.reserve(192);
  payload.append(R"({"master_seed":")");
  payload.append(plain.at("master_seed").as_string());
  payload.append(R"(","public_metadata_sha256":")");
  payload.append(digest);
  payload.append(R"("})");
  const SecureBytes key = _derive_encryption_key(password, salt, cost);
  const Bytes sealed = gcm_encrypt(key, nonce, _aad(wallet_id), payload.view());
  // Cost, salt and nonce are stored in the clear because unlocking needs them before it can
  // decrypt anything.
  file.set("encryption", Json::object({
                             {"scheme", ENCRYPTION_SCHEME},
                             {"kdf", KDF_NAME},
                             {"cipher", CIPHER_NAME},
                             {"iterations", cost.iterations},
                             {"lanes", cost.lanes},
                             {"memory_cost_kib", cost.memory_cost_kib},
                             {"salt", base64_encode(salt)},
                             {"nonce", base64_encode(nonce)},
                             {"ciphertext", base64_encode(sealed)},
                         }));
  return file;
}

// Encrypts under the given password, keeping the id and cost of a wallet that was unlocked
// earlier. A wallet without that record gets a new id and the default cost.
void save_encrypted_wallet(const Json& wallet, const WalletPath& path, std::string_view password) {
  validate_new_password(password);
  Json plain = _normalize_plain_wallet(wallet);
  const WalletSecretsGuard guard(plain);
  std::string wallet_id;
  KdfCost cost;
  if (const Json* storage = plain.find("_encrypted_storage"); storage != nullptr && storage->is_object()) {
    if (const Json* id = storage->find("wallet_id"); id != nullptr) wallet_id = display_text(*id);
    // The identity and cost are written into the file and must read back:
    // an id that loading refuses would strand the seed, and a cost outside
    // the accepted ranges would be recorded as something other than was used.
    if (!wallet_id.empty()) _validate_stored_wallet_id(wallet_id);
    const auto cost_member = [&](std::string_view name, std::int64_t fallback) {
      const Json* v = storage->find(name);
      if (v == nullptr) return BigInt(fallback);
      return whole_number(*v, "Encrypted wallet " + std::string(name) + " must be a whole number");
    };
    // The values stay BigInt until their ranges have been checked, so a huge number is refused
    // rather than cut down to 64 bits first. A missing member takes the default.
    const BigInt iterations = cost_member("iterations", KDF_ITERATIONS);
    const BigInt lanes = cost_member("lanes", KDF_LANES);
    const BigInt memory = cost_member("memory_cost_kib", KDF_MEMORY_KIB);
    _validate_kdf_cost(iterations, lanes, memory);
    cost = {iterations.convert_to<std::int64_t>(), lanes.convert_to<std::int64_t>(),
            memory.convert_to<std::int64_t>()};
  }
  // Sixteen random bytes become an id of 32 hexadecimal digits. Absent and empty ids both lead
  // here.
  if (wallet_id.empty()) wallet_id = hex_encode(random_bytes(16));
  // Salt and nonce are drawn anew on every save. Reusing a nonce under one key would break GCM,
  // and the new salt also changes the key when the password stays the same.
  const SecureBytes salt = random_bytes(SALT_BYTES);
  const SecureBytes nonce = random_bytes(NONCE_BYTES);
  const Json file = _encrypt_storage(plain, password, wallet_id, cost, salt, nonce);
  _write_json_atomic(file, path);
}

Json unlock_wallet(const Json& wallet, std::string_view password) {
  const Json locked = _normalize_encrypted_wallet(wallet);
  const Json& block = locked.at("encryption");
  Bytes salt;
  Bytes nonce;
  Bytes sealed;
  base64_decode_strict(block.at("salt").as_string(), salt);
  base64_decode_strict(block.at("nonce").as_string(), nonce);
  base64_decode_strict(block.at("ciphertext").as_string(), sealed);
  const std::string& wallet_id = locked.at("wallet_id").as_string();
  const KdfCost cost{block.at("iterations").as_int64(), block.at("lanes").as_int64(),
                     block.at("memory_cost_kib").as_int64()};
  constexpr std::string_view wrong = "Incorrect wallet password or encrypted wallet data is corrupted";
  // Tested here so that an empty password gives the same message as a wrong one;
  // _derive_encryption_key would throw a different text.
  if (password.empty()) throw WalletPasswordError(std::string(wrong));
  const SecureBytes key = _derive_encryption_key(password, salt, cost);
  SecretString plaintext;
  if (!gcm_decrypt(key, nonce, _aad(wallet_id), sealed, plaintext)) throw WalletPasswordError(std::string(wrong));

  Json payload;
  try {
    // A parse failure is rethrown as a password error, the type the other payload checks below use
    // too.
    payload = parse_json(plaintext.view());
  } catch (const InvalidValueError&) {
    throw WalletPasswordError("Encrypted wallet payload is corrupted");
  }
  const WalletSecretsGuard payload_guard(payload);
  if (!payload.is_object()) throw WalletPasswordError("Encrypted wallet payload is invalid");
  const Json* seed_text = payload.find("master_seed");
  if (seed_text == nullptr || !seed_text->is_string()) throw WalletPasswordError("Encrypted wallet seed is missing");
  SecureBytes seed;
  if (!parse_lenient_hex(seed_text->as_string(), seed)) throw WalletPasswordError("Encrypted wallet seed is invalid");
  // The seed must be exactly 32 bytes, that is 64 hexadecimal digits.
  if (seed.size() != 32) throw WalletPasswordError("Encrypted wallet seed has invalid length");
  const Json* stored_digest = payload.find("public_metadata_sha256");
  const std::string stored = stored_digest == nullptr ? std::string() : display_text(*stored_digest);
  const std::string expected = _public_metadata_hash(locked);
  // Lengths are compared first because CRYPTO_memcmp reads expected.size() bytes from both sides.
  // A missing hash becomes empty text and fails here, 0 against 64. The comparison takes the same
  // time wherever the first difference lies.
  if (stored.size() != expected.size() || CRYPTO_memcmp(stored.data(), expected.data(), expected.size()) != 0) {
    throw WalletPasswordError("Wallet public metadata was modified or is corrupted");
  }

  // The document is rebuilt from the decrypted seed, and the public members are copied over it
  // only after their hash has matched. The current_* indexes are copied too, though the hash does
  // not cover them.
  Json draft = _base_wallet(seed, locked.at("label").as_string());
  const WalletSecretsGuard draft_guard(draft);
  for (const char* name : {"receive_addresses", "change_addresses", "mining_addresses", "next_receive_index",
                           "next_change_index", "next_mining_index", "current_receive_index",
                           "current_mining_index"}) {
    draft.set(name, locked.at(name));
  }
  Json unlocked = _normalize_plain_wallet(draft);
  // Saved for the next save_encrypted_wallet, which reuses the id and cost. Salt and nonce are
  // left out because that save draws new ones.
  unlocked.set("_encrypted_storage", Json::object({
                                         {"wallet_id", wallet_id},
                                         {"iterations", cost.iterations},
                                         {"lanes", cost.lanes},
                                         {"memory_cost_kib", cost.memory_cost_kib},
                                     }));
  unlocked.set("warning", Json(UNLOCKED_WALLET_WARNING));
  return unlocked;
}

// ---- Load and save -------------------------------------------------------------------------

Json load_wallet(const WalletPath& path, std::optional<std::string_view> password) {
  Json content = read_wallet_json(path);
  const WalletSecretsGuard guard(content);
  if (!content.is_object()) throw InvalidValueError("Wallet file must contain a JSON object");
  // An encrypted file opened without a password comes back locked, its seed still sealed. For a
  // plaintext file a supplied password is ignored.
  if (is_version_three_with_encryption(content)) {
    if (!password) return _normalize_encrypted_wallet(content);
    return unlock_wallet(content, *password);
  }
  return _normalize_plain_wallet(content);
}

void save_wallet(const Json& wallet, const WalletPath& path) {
  if (is_version_three_with_encryption(wallet)) {
    save_locked_wallet(wallet, path);
    return;
  }
  const Json* storage = wallet.find("_encrypted_storage");
  // An unlocked document holds its seed in the clear, so falling through to the plaintext save
  // would write the seed of an encrypted wallet to disk unprotected.
  if (storage != nullptr && storage->is_object()) {
    throw WalletPasswordError("Encrypted wallet changes must be saved with its password");
  }
  Json plain = _normalize_plain_wallet(wallet);
  const WalletSecretsGuard guard(plain);
  _write_json_atomic(plain, path);
}

// Updates the two current_* indexes of an existing encrypted file without its password; any other
// change to the public metadata is refused.
void save_locked_wallet(const Json& wallet, const WalletPath& path) {
  const Json given = _normalize_encrypted_wallet(wallet);
  // Taken before the existence test and held until the write, so another thread using this lock
  // cannot change the file between the comparison and the update.
  auto lock = lock_wallet_file(path);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    throw InvalidValueError("Cannot create an encrypted wallet without encrypting its private seed");
  }
  Json raw = read_wallet_json(path);
  const Json on_disk = _normalize_encrypted_wallet(raw);
  // The sealed hash cannot be renewed without the password, so writing changed metadata would
  // leave a file that no longer unlocks. A next_receive_index of 5 against 4 on disk is enough to
  // throw.
  if (!(_public_metadata(on_disk) == _public_metadata(given))) {
    throw WalletLockedError("Unlock the wallet before changing derived addresses or wallet metadata");
  }
  // The indexes are set on the document as read, not on its normalized copy, so the encryption
  // block goes back as it was found.
  raw.set("current_receive_index", given.at("current_receive_index"));
  raw.set("current_mining_index", given.at("current_mining_index"));
  _write_json_atomic(raw, path);
}

std::string migrate_wallet_file_to_encrypted(const WalletPath& path, std::string_view password,
                                             const std::optional<WalletPath>& backup_path) {
  validate_new_password(password);
  // An empty backup path counts as no backup.
  const bool backup = backup_path && !backup_path->empty();
  // A backup onto the wallet itself (the same path, a link or a hard link to
  // it) would be no backup at all: refuse it before anything is opened.
  if (backup && same_file(path, *backup_path)) {
    throw InvalidValueError("The plaintext backup must be a different file from the wallet");
  }
  // Held across load, backup and save, so the file that is backed up is the one that was checked
  // and gets replaced. The save takes the lock again, which the recursive mutex allows.
  auto lock = lock_wallet_file(path);
  Json wallet = load_wallet(path);
  const WalletSecretsGuard guard(wallet);
  if (is_encrypted_wallet(wallet)) throw InvalidValueError("Wallet is already encrypted");
  // The copy is made before the encrypted save replaces the plaintext file, and it is taken from
  // the file itself rather than from the normalized document.
  if (backup) {
    create_parent_folders(*backup_path);
    platform::copy_file_atomic(path, *backup_path, false);
  }
  save_encrypted_wallet(wallet, path, password);
  return path.string();
}

void change_wallet_password(const WalletPath& path, std::string_view old_password, std::string_view new_password) {
  validate_new_password(new_password);
  auto lock = lock_wallet_file(path);
  Json wallet = load_wallet(path, old_password);
  const WalletSecretsGuard guard(wallet);
  // load_wallet ignores the old password for a plaintext file, so the absence of this member is
  // what shows that there is no password to change.
  const Json* storage = wallet.find("_encrypted_storage");
  if (storage == nullptr || !storage->is_object()) throw InvalidValueError("Wallet is not encrypted");
  // The id, cost and seed carry over, while the new password and a new salt give a new key.
  save_encrypted_wallet(wallet, path, new_password);
}

}  // namespace lumora
