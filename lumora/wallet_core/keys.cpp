/*
 * Derives a wallet's keys and addresses from its master seed and builds the records and new
 * documents that hold them. A branch and index are checked first, then HMAC-SHA-512 gives a
 * private seed, Ed25519 its public key, and that key the address. RecordDeriver puts a
 * process-wide cache in front of this path, keyed by a fingerprint of the seed and holding public
 * parts only. A shared lock guards the map of seeds, and each seed's entries have a lock of their
 * own.
 */
#include "lumora/wallet_core/keys.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "lumora/lenient_hex.h"
#include "lumora/network.h"
#include "lumora/wallet_core/format.h"

namespace lumora {

// Matches the exact name and gives null for an unknown one, which checked_branch turns into an
// error.
const Branch* find_branch(std::string_view name) {
  for (const Branch& b : BRANCHES) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// ---- Hexadecimal and labels ----------------------------------------------------

bool parse_lenient_hex(std::string_view text, SecureBytes& out) {
  return detail::lenient_hex_into(text, out);
}
bool parse_lenient_hex(std::string_view text, Bytes& out) {
  return detail::lenient_hex_into(text, out);
}

// A missing or null label becomes empty text, and a value of another type its compact JSON, so the
// number 5 gives "5".
std::string label_text(const Json* value) {
  if (value == nullptr || value->is_null()) return "";
  if (value->is_string()) return value->as_string();
  return write_json(*value, JsonLayout::Compact);
}

// ---- Ed25519, HMAC, random -----------------------------------------------------------

void Ed25519PrivateKey::Deleter::operator()(void* key) const {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key));
}

// The 32 bytes are the raw Ed25519 private key. key_ takes ownership only after OpenSSL has
// returned a key, so a failure leaves nothing to free.
Ed25519PrivateKey::Ed25519PrivateKey(ByteView seed32) {
  if (seed32.size() != 32) throw InvalidValueError("Ed25519 private key must be 32 bytes");
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed32.data(), seed32.size());
  if (key == nullptr) throw RuntimeError("Could not create an Ed25519 key");
  key_.reset(key);
}

Ed25519PrivateKey::~Ed25519PrivateKey() = default;

PublicKey Ed25519PrivateKey::public_key() const {
  PublicKey out{};
  // OpenSSL reads len as the buffer size and writes back the number of bytes stored, hence the
  // test afterwards.
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(static_cast<EVP_PKEY*>(key_.get()), out.data(), &len) != 1 || len != 32) {
    throw RuntimeError("Could not read an Ed25519 public key");
  }
  return out;
}

std::array<std::uint8_t, 64> Ed25519PrivateKey::sign(ByteView message) const {
  std::array<std::uint8_t, 64> signature{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) throw RuntimeError("Could not create a signing context");
  std::size_t len = signature.size();
  // Ed25519 does its own hashing, so no digest is named and the message is signed in a single
  // call. The result is kept in ok so that the context is freed before any error is thrown.
  const bool ok =
      EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_.get())) == 1 &&
      EVP_DigestSign(ctx, signature.data(), &len, message.data(), message.size()) == 1 && len == 64;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw RuntimeError("Ed25519 signing failed");
  return signature;
}

PublicKey ed25519_public_key(ByteView seed32) {
  return Ed25519PrivateKey(seed32).public_key();
}

namespace {

// Lets unique_ptr free the context when its thread ends or when setup fails halfway.
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// One HMAC-SHA-512 context per thread, its digest chosen once: choosing it on
// every call costs a digest fetch.
EVP_MAC_CTX* hmac_ctx() {
  // If the setup throws, the variable counts as not initialized and the next call on this thread
  // tries again.
  thread_local std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac == nullptr) throw RuntimeError("HMAC is not available from OpenSSL");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> made(EVP_MAC_CTX_new(mac));
    // The context holds its own reference to the algorithm, so the fetched one is released here,
    // before the null test, on both outcomes.
    EVP_MAC_free(mac);
    if (!made) throw RuntimeError("Could not create an HMAC context");
    // A writable array because the OpenSSL parameter takes a non-const pointer; the length 0 tells
    // it to measure the text itself.
    char digest[] = "SHA512";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(made.get(), params) != 1)
      throw RuntimeError("Could not select SHA-512 for HMAC");
    return made;
  }();
  return ctx.get();
}

}  // namespace

// Sets a new key on the thread's context for each call; the digest chosen in hmac_ctx stays in
// place.
std::array<std::uint8_t, 64> hmac_sha512(ByteView key, ByteView message) {
  EVP_MAC_CTX* ctx = hmac_ctx();
  std::array<std::uint8_t, 64> out{};
  std::size_t len = 0;
  const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), nullptr) == 1 &&
                  EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &len, out.size()) == 1 && len == 64;
  // Re-key with zeros so the keyed state of this secret does not stay behind.
  static const std::uint8_t zeros[32] = {};
  // Runs before ok is tested, so the context is re-keyed after a failed computation too.
  EVP_MAC_init(ctx, zeros, sizeof zeros, nullptr);
  if (!ok) throw RuntimeError("HMAC-SHA-512 computation failed");
  return out;
}

// Throws when the generator fails, so a caller never receives a partly filled buffer. For n = 0
// the generator is not called.
SecureBytes random_bytes(std::size_t n) {
  SecureBytes out(n);
  if (n != 0 && RAND_priv_bytes(out.data(), static_cast<int>(n)) != 1) {
    throw RuntimeError("The secure random source failed");
  }
  return out;
}

// ---- Derivation ----------------------------------------------------------------------

namespace {

// The range is tested on the BigInt, before callers narrow the index to 32 bits; narrowing first
// could turn a huge index into a valid one.
const Branch& checked_branch(std::string_view branch, const BigInt& index) {
  const Branch* b = find_branch(branch);
  if (b == nullptr) throw InvalidValueError("Unknown wallet branch: " + std::string(branch));
  if (index < 0 || index > MAX_ADDRESS_INDEX) throw InvalidValueError("Wallet address index is out of range");
  return *b;
}

// Expects a branch and index that checked_branch has accepted. The result depends only on the
// seed, branch code and index, and changing the message layout would change the addresses of
// existing wallets.
SecureBytes derive_checked(ByteView master_seed, const Branch& branch, std::uint32_t index) {
  // The first record of branch code 0 uses the master seed unchanged. _upgrade_legacy_wallet
  // depends on this to keep a legacy wallet's address.
  if (branch.code == 0 && index == 0) return SecureBytes(master_seed.begin(), master_seed.end());
  // The 9 extra bytes are one for the branch code and eight for the index.
  std::array<std::uint8_t, HD_DOMAIN.size() + 9> message{};
  std::copy(HD_DOMAIN.begin(), HD_DOMAIN.end(), message.begin());
  message[HD_DOMAIN.size()] = branch.code;
  // Writes the index with its highest byte first: 258 becomes six zero bytes, then 1 and 2.
  for (int i = 0; i < 8; ++i) {
    message[HD_DOMAIN.size() + 1 + i] =
        static_cast<std::uint8_t>(static_cast<std::uint64_t>(index) >> (56 - 8 * i));
  }
  auto mac = hmac_sha512(master_seed, message);
  // The first half of the 64-byte result is the private seed; the whole array is then wiped, as it
  // is not a SecureBytes.
  SecureBytes seed(mac.begin(), mac.begin() + 32);
  OPENSSL_cleanse(mac.data(), mac.size());
  return seed;
}

// Stores the index as a signed 64-bit number, the type that record_index in format.cpp reads back.
Json make_record(const Branch& branch, std::uint32_t index, std::string_view label, std::string address,
                 std::string public_key) {
  JsonObject record;
  record.reserve(5);
  record.append_new("branch", Json(branch.name));
  record.append_new("index", Json(static_cast<std::int64_t>(index)));
  record.append_new("label", Json(label));
  record.append_new("address", Json(std::move(address)));
  record.append_new("public_key", Json(std::move(public_key)));
  return Json(std::move(record));
}

// Holds no private data, which is why the cache can keep it beyond the life of a wallet document.
struct DerivedPublic {
  std::string address;
  std::string public_key;
};

DerivedPublic derive_public(ByteView master_seed, const Branch& branch, std::uint32_t index) {
  // The private seed stays within this call; only the address and the hexadecimal public key leave
  // it.
  const SecureBytes seed = derive_checked(master_seed, branch, index);
  const PublicKey pk = ed25519_public_key(seed);
  return {address_from_pubkey(pk), hex_encode(pk)};
}

}  // namespace

// Reads master_seed, or private_key when the first is missing or falsy. If neither gives text, an
// encrypted wallet reports that it is locked and any other that its seed is missing, so callers
// can tell the two apart.
SecureBytes _master_seed_bytes(const Json& wallet) {
  const Json* value = wallet.find("master_seed");
  if (value == nullptr || !json_truthy(*value)) value = wallet.find("private_key");
  if (value == nullptr || !value->is_string()) {
    if (is_encrypted_wallet(wallet)) throw WalletLockedError(std::string(WALLET_LOCKED_MESSAGE));
    throw InvalidValueError("Wallet master seed is missing");
  }
  SecureBytes seed;
  if (!parse_lenient_hex(value->as_string(), seed)) {
    throw InvalidValueError("Wallet master seed is not valid hexadecimal");
  }
  if (seed.size() != 32) throw InvalidValueError("Wallet master seed must be 32 bytes");
  return seed;
}

SecureBytes _derive_private_seed(ByteView master_seed, std::string_view branch, const BigInt& index) {
  // Must come before convert_to, which relies on the range check.
  const Branch& b = checked_branch(branch, index);
  return derive_checked(master_seed, b, index.convert_to<std::uint32_t>());
}

// Derives directly without the cache; RecordDeriver::record gives the same record through it.
Json _record(ByteView master_seed, std::string_view branch, const BigInt& index, std::string_view label) {
  const Branch& b = checked_branch(branch, index);
  const auto i = index.convert_to<std::uint32_t>();
  DerivedPublic pub = derive_public(master_seed, b, i);
  return make_record(b, i, label, std::move(pub.address), std::move(pub.public_key));
}

// Builds a complete plaintext document with one receive and one mining record. The change list
// starts empty, so its next index is 0 while the other two are 1. A seed that is not 32 bytes
// fails in the Ed25519 step.
Json _base_wallet(ByteView master_seed, std::string_view label) {
  const RecordDeriver deriver(master_seed);
  const Json receive = deriver.record("receive", 0, "Default");
  const Json mining = deriver.record("mining", 0, "Mining rewards");
  // The seed texts are moved in after the object is built: the members listed
  // below are copies, and those copies are freed without being wiped.
  Json wallet = Json::object({
      {"format", WALLET_FORMAT},
      {"version", PLAINTEXT_WALLET_VERSION},
      {"network", NETWORK_NAME},
      {"label", label},
      {"master_seed", Json()},
      {"receive_addresses", Json::array({receive})},
      {"change_addresses", Json::array()},
      {"mining_addresses", Json::array({mining})},
      {"next_receive_index", 1},
      {"next_change_index", 0},
      {"next_mining_index", 1},
      {"current_receive_index", 0},
      {"current_mining_index", 0},
      {"warning", PLAINTEXT_WALLET_WARNING},
      {"address", receive.at("address")},
      {"public_key", receive.at("public_key")},
      {"private_key", Json()},
  });
  // Both members hold the same hexadecimal text, and _normalize_plain_wallet relies on private_key
  // being filled here.
  wallet.set("master_seed", Json(hex_encode(master_seed)));
  wallet.set("private_key", Json(hex_encode(master_seed)));
  return wallet;
}

Json create_wallet(std::string_view label) {
  const SecureBytes seed = random_bytes(32);
  return _base_wallet(seed, label);
}

// ---- The derived-record cache ---------------------------------------------------------

// The public parts derived for one seed, by branch and index.
struct SeedRecordCache {
  // A lock for each seed, so lookups for different wallets do not wait for one another.
  std::mutex mutex;
  std::unordered_map<std::uint64_t, DerivedPublic> entries;
};

namespace {

// The key is already a SHA-256 digest, so its leading bytes are spread evenly enough to serve as
// the hash. memcpy avoids reading the bytes through a misaligned pointer.
struct FingerprintHash {
  std::size_t operator()(const Digest& d) const noexcept {
    std::size_t h = 0;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// Bounded: when the total passes the limit it starts over, which keeps the
// bound simple and the common case (the few wallets of one user) warm.
constexpr std::size_t RECORD_CACHE_LIMIT = 50000;

// The mutex guards the seeds map. total is atomic because RecordDeriver::record raises it while
// holding only the lock of one seed.
struct RecordCache {
  std::mutex mutex;
  std::unordered_map<Digest, std::shared_ptr<SeedRecordCache>, FingerprintHash> seeds;
  std::atomic<std::size_t> total{0};
};

RecordCache& record_cache() {
  // Created on first use, and the language makes that safe when several threads arrive together.
  static RecordCache cache;
  return cache;
}

constexpr std::string_view FINGERPRINT_DOMAIN = "Lumora record cache fingerprint v1";

// Puts the branch code above the 32 index bits so that no two records share a slot: code 2 with
// index 5 gives 8589934597.
std::uint64_t cache_slot(const Branch& b, std::uint32_t index) {
  return (static_cast<std::uint64_t>(b.code) << 32) | index;
}

}  // namespace

namespace {
// Rises by one with each clear_record_cache call; the reset in the RecordDeriver constructor
// leaves it alone.
std::atomic<std::uint64_t> cache_generation{1};
}  // namespace

// Derivers that already exist share ownership of their entries, so they go on working after the
// map is emptied.
void clear_record_cache() {
  RecordCache& cache = record_cache();
  std::lock_guard lock(cache.mutex);
  cache.seeds.clear();
  cache.total = 0;
  ++cache_generation;
}

std::uint64_t record_cache_generation() {
  return cache_generation.load();
}

RecordDeriver::RecordDeriver(ByteView master_seed) : seed_(master_seed) {
  // The fingerprint covers a fixed prefix and the seed, so the map is keyed by a hash and not by
  // the seed itself. The input contains the seed and is therefore a SecureBytes.
  SecureBytes input(FINGERPRINT_DOMAIN.begin(), FINGERPRINT_DOMAIN.end());
  input.insert(input.end(), master_seed.begin(), master_seed.end());
  const Digest fingerprint = sha256(input);
  RecordCache& cache = record_cache();
  std::lock_guard lock(cache.mutex);
  // The limit is tested only when a deriver is made, so the total can pass 50000 until the next
  // one is constructed.
  if (cache.total >= RECORD_CACHE_LIMIT) {
    cache.seeds.clear();
    cache.total = 0;
  }
  // The lookup inserts an empty pointer for a new fingerprint. Derivers for the same seed then
  // share one set of entries.
  auto& slot = cache.seeds[fingerprint];
  if (!slot) slot = std::make_shared<SeedRecordCache>();
  cache_ = slot;
}

// Looks in the cache, derives on a miss, then stores the result. The label is not cached, so one
// entry serves records with different labels.
Json RecordDeriver::record(std::string_view branch, const BigInt& index, std::string_view label) const {
  const Branch& b = checked_branch(branch, index);
  const auto i = index.convert_to<std::uint32_t>();
  const std::uint64_t slot = cache_slot(b, i);
  {
    std::lock_guard lock(cache_->mutex);
    auto it = cache_->entries.find(slot);
    if (it != cache_->entries.end())
      return make_record(b, i, label, it->second.address, it->second.public_key);
  }
  // Derived with no lock held, so slow key work does not block other threads. Two threads may
  // derive the same slot, but the results are equal, and emplace reports success only to the
  // first, so total counts the entry once.
  DerivedPublic pub = derive_public(seed_, b, i);
  {
    std::lock_guard lock(cache_->mutex);
    // Stores a copy, because pub is moved into the returned record below.
    if (cache_->entries.emplace(slot, pub).second) ++record_cache().total;
  }
  return make_record(b, i, label, std::move(pub.address), std::move(pub.public_key));
}

void wipe_wallet_secrets(Json& wallet) noexcept {
  // Members that are missing or not text are skipped, so locked documents pass through unchanged.
  // Only this document's texts are wiped, not copies made from it earlier.
  for (const char* name : {"master_seed", "private_key"}) {
    Json* v = wallet.find(name);
    if (v != nullptr && v->is_string()) wipe_string(v->as_string());
  }
}

}  // namespace lumora
