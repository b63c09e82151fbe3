/*
 * Turns wallet content of any supported version into one canonical document, or throws
 * InvalidValueError at the first rule it breaks. normalize_wallet checks format and network, then
 * hands the content to the encrypted or the plaintext path. Both paths build a new document, check
 * each branch's records through verified_list, and finish with repair_indices and
 * set_default_record, which need sorted lists and at least one receive and one mining record. The
 * plaintext path re-derives records from the seed, while the encrypted path can only match each
 * address to its public key. The Base64 and text helpers serve these checks.
 */
#include "lumora/wallet_core/format.h"

#include <algorithm>
#include <unordered_set>

#include "lumora/network.h"
#include "lumora/wallet_core/keys.h"

namespace lumora {

// ---- Base64 ----------------------------------------------------------------------

namespace {
// A character's position here is its 6-bit value, so b64_value must keep the same order for
// decoding to reverse encoding.
constexpr char B64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a character outside the alphabet. That includes '=', which the decoder handles
// before it calls this.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Decodes four characters at a time into a local buffer and assigns out only on success, so a
// failed call leaves out as it was. Empty text succeeds with no bytes. For example "TWE=" gives
// the values 19, 22, 4, 0, which join to 0x4D6100; with one padding character the bytes 0x4D and
// 0x61 are kept.
bool base64_decode_strict(std::string_view text, Bytes& out) {
  if (text.size() % 4 != 0) return false;
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t g = 0; g < text.size(); g += 4) {
    const bool last = g + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[g + k];
      if (c == '=') {
        // Only the last one or two characters of the final group.
        if (!last || k < 2) return false;
        ++padding;
        // Padding counts as zero bits so that the group still joins to 24 bits; the padding count
        // then decides how many bytes are kept.
        v[k] = 0;
        continue;
      }
      if (padding != 0) return false;  // data after padding
      v[k] = b64_value(c);
      if (v[k] < 0) return false;
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    bytes.push_back(static_cast<std::uint8_t>(n >> 16));
    // No padding keeps three bytes, one "=" keeps two and two "=" keep one.
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(n));
  }
  out = std::move(bytes);
  return true;
}

// Encodes whole groups of three bytes first, then one padded group for what remains, so the output
// length is a multiple of 4 and base64_decode_strict accepts it.
std::string base64_encode(ByteView data) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 3 <= size because size - 3 would wrap around for inputs shorter than three
  // bytes.
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(B64_ALPHABET[(n >> 18) & 63]);
    out.push_back(B64_ALPHABET[(n >> 12) & 63]);
    out.push_back(B64_ALPHABET[(n >> 6) & 63]);
    out.push_back(B64_ALPHABET[n & 63]);
  }
  const std::size_t rest = data.size() - i;
  if (rest != 0) {
    // Missing bytes count as zero. The single byte 0x4D gives n = 0x4D0000, whose top two 6-bit
    // values are 19 and 16, so the result is "TQ==".
    const std::uint32_t n = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    out.push_back(B64_ALPHABET[(n >> 18) & 63]);
    out.push_back(B64_ALPHABET[(n >> 12) & 63]);
    out.push_back(rest == 2 ? B64_ALPHABET[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// ---- Helpers ---------------------------------------------------------------------

std::string display_text(const Json& value) {
  if (value.is_string()) return value.as_string();
  return write_json(value, JsonLayout::Compact);
}

namespace {


// The absent value stands in only for a missing member. A member that is present goes through
// whole_number, with an error text that names it.
BigInt member_whole_number(const Json& wallet, std::string_view name, const BigInt& absent) {
  const Json* v = wallet.find(name);
  if (v == nullptr) return absent;
  return whole_number(*v, "Wallet " + std::string(name) + " must be a whole number");
}

// Meant for records that have passed verification: their index was checked against 0 and
// MAX_ADDRESS_INDEX before it was stored.
std::int64_t record_index(const Json& record) { return record.at("index").as_int64(); }

// Lists are usually in order already, so the check avoids moving records for nothing. Later steps
// rely on the order: they read the highest index from back() and the lowest from front().
void sort_by_index(JsonArray& records) {
  const auto by_index = [](const Json& a, const Json& b) { return record_index(a) < record_index(b); };
  if (!std::is_sorted(records.begin(), records.end(), by_index)) {
    std::stable_sort(records.begin(), records.end(), by_index);
  }
}

// Compares as BigInt, so a stored index too large for 64 bits simply matches no record instead of
// being narrowed first.
bool has_index(const JsonArray& records, const BigInt& index) {
  return std::any_of(records.begin(), records.end(), [&](const Json& r) { return index == record_index(r); });
}

// Step list I: next and current indices from the final lists and the source.
void repair_indices(Json& result, const Json& source) {
  // Highest index of each branch, in BRANCHES order, or -1 for an empty list. Slot 0 is used below
  // as the receive maximum, so receive has to stay the first branch.
  BigInt max_of[3];
  for (int b = 0; b < 3; ++b) {
    const JsonArray& list = result.at(BRANCHES[b].list).as_array();
    max_of[b] = list.empty() ? BigInt(-1) : BigInt(record_index(list.back()));
  }
  for (int b = 0; b < 3; ++b) {
    // The next index may run ahead of the list but never points at or below a used one. With
    // records 0, 1 and 4 the floor is 5: a stored 3 becomes 5, a stored 9 stays 9. An empty list
    // has floor 0.
    const BigInt floor = max_of[b] + 1;
    const BigInt stored = member_whole_number(source, BRANCHES[b].next_index, floor);
    result.set(std::string(BRANCHES[b].next_index), Json(stored > floor ? stored : floor));
  }
  const JsonArray& receive = result.at("receive_addresses").as_array();
  const JsonArray& mining = result.at("mining_addresses").as_array();
  // A missing or unknown current receive index falls back to the highest record, while mining
  // falls back to the lowest. With receive records 0 to 2, a stored 7 becomes 2. The mining list
  // must not be empty here, because front() is read.
  BigInt current_receive = member_whole_number(source, "current_receive_index", max_of[0]);
  BigInt current_mining = member_whole_number(source, "current_mining_index", 0);
  if (!has_index(receive, current_receive)) current_receive = max_of[0];
  if (!has_index(mining, current_mining)) current_mining = record_index(mining.front());
  result.set("current_receive_index", Json(current_receive));
  result.set("current_mining_index", Json(current_mining));
}

// Step list J: the default record's address and public key.
void set_default_record(Json& result) {
  // Prefers the receive record with index 0 and otherwise takes the first one, which is the lowest
  // as the list is sorted. The caller must make sure that the list is not empty.
  const JsonArray& receive = result.at("receive_addresses").as_array();
  const Json* chosen = &receive.front();
  for (const Json& r : receive) {
    if (record_index(r) == 0) {
      chosen = &r;
      break;
    }
  }
  // Both values are copied out before anything is set, because chosen points into result and the
  // set calls change result.
  const Json address = chosen->at("address");
  const Json public_key = chosen->at("public_key");
  result.set("address", address);
  result.set("public_key", public_key);
}

// Runs verify on each entry of a branch's list and returns the resulting records sorted by index,
// with duplicates refused. A missing list counts as empty, but a member that is not a list is an
// error. With bad_entry null, the check that an entry is an object is left to verify.
template <typename Verify>
JsonArray verified_list(const Json& wallet, const Branch& branch, const char* bad_entry, Verify verify) {
  JsonArray records;
  const Json* list = wallet.find(branch.list);
  if (list == nullptr) return records;
  if (!list->is_array()) throw InvalidValueError("Wallet " + std::string(branch.list) + " must be a list");
  records.reserve(list->size());
  // Files list records in ascending order, so a set of the indices seen is
  // only built once an index does not exceed every earlier one.
  std::int64_t highest = -1;
  // For indices 0, 2, 1, 2 the set stays empty until 1 arrives, is then filled with 0 and 2, takes
  // in 1, and catches the second 2.
  std::unordered_set<std::int64_t> seen;
  for (const Json& entry : list->as_array()) {
    if (bad_entry != nullptr && !entry.is_object()) throw InvalidValueError(bad_entry + std::string(branch.list));
    Json record = verify(entry, branch);
    const std::int64_t index = record_index(record);
    if (index <= highest) {
      // An empty set means it was not built yet: an index at or below highest implies at least one
      // earlier record, as verified indices are not negative.
      if (seen.empty()) {
        for (const Json& earlier : records) seen.insert(record_index(earlier));
      }
      if (seen.count(index) != 0) {
        throw InvalidValueError("Duplicate " + std::string(branch.name) + " address index");
      }
    }
    // Once the set exists it must receive ascending indices too, or a later repeat of one of them
    // would go unnoticed.
    if (!seen.empty()) seen.insert(index);
    highest = std::max(highest, index);
    records.push_back(std::move(record));
  }
  sort_by_index(records);
  return records;
}

// Derives the record again from the seed and compares it with the stored address and public key.
// The derived record is returned, so only the label is taken from raw and other members are
// dropped. A missing branch is accepted, a different one is not.
Json verify_with(const RecordDeriver& deriver, const Json& raw, std::string_view branch) {
  const Json* b = raw.find("branch");
  if (b != nullptr && (!b->is_string() || b->as_string() != branch)) {
    throw InvalidValueError("Wallet address branch mismatch");
  }
  // A missing index becomes -1, which the deriver refuses as out of range.
  const BigInt index = member_whole_number(raw, "index", -1);
  Json record = deriver.record(branch, index, label_text(raw.find("label")));
  const Json* address = raw.find("address");
  if (address == nullptr || !(*address == record.at("address"))) {
    throw InvalidValueError("Wallet derived address mismatch");
  }
  const Json* public_key = raw.find("public_key");
  if (public_key == nullptr || !(*public_key == record.at("public_key"))) {
    throw InvalidValueError("Wallet derived public key mismatch");
  }
  return record;
}

// Changes only A to Z, whatever the locale; other bytes stay as they are.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A null member becomes its JSON text here, unlike in label_text, which treats null like a missing
// member.
std::string text_or_empty(const Json* value) {
  if (value == nullptr) return "";
  return display_text(*value);
}

}  // namespace

// ---- State tests -------------------------------------------------------------------

bool is_encrypted_wallet(const Json& wallet) {
  // An unlocked document carries this object next to its plaintext seed, so it counts as encrypted
  // whatever its version says.
  const Json* storage = wallet.find("_encrypted_storage");
  if (storage != nullptr && storage->is_object()) return true;
  const Json* encryption = wallet.find("encryption");
  if (encryption == nullptr || !encryption->is_object()) return false;
  const Json* version = wallet.find("version");
  if (version == nullptr || !json_truthy(*version)) return false;
  // This is a yes or no test, so a version that is not a whole number answers false instead of
  // raising an error.
  try {
    return whole_number(*version, "") == WALLET_VERSION;
  } catch (const InvalidValueError&) {
    return false;
  }
}

bool is_wallet_locked(const Json& wallet) {
  if (!is_encrypted_wallet(wallet)) return false;
  // A text seed means the document has been unlocked, even though it still counts as encrypted.
  const Json* seed = wallet.find("master_seed");
  return seed == nullptr || !seed->is_string();
}

// ---- Normalization -------------------------------------------------------------------

void _validate_network(const Json& wallet) {
  // The format member must be present and match exactly, whereas a missing or falsy network is
  // accepted below.
  const Json* format = wallet.find("format");
  if (format == nullptr || !format->is_string() || format->as_string() != WALLET_FORMAT) {
    throw InvalidValueError("Not a Lumora mainnet wallet file");
  }
  const Json* network = wallet.find("network");
  if (network == nullptr || !json_truthy(*network)) return;
  const std::string name = display_text(*network);
  if (name != NETWORK_NAME) throw InvalidValueError("Wallet belongs to an unsupported Lumora network: " + name);
}

// Checks that the stored private key, public key and address belong together before building a
// current document from the key. The old private key becomes the master seed. Only the label is
// carried over; the other members come from _base_wallet.
Json _upgrade_legacy_wallet(const Json& wallet) {
  const Json* key_text = wallet.find("private_key");
  if (key_text == nullptr || !key_text->is_string()) throw InvalidValueError("Legacy wallet private key is missing");
  SecureBytes key;
  if (!parse_lenient_hex(key_text->as_string(), key)) {
    throw InvalidValueError("Legacy wallet private key is not valid hexadecimal");
  }
  if (key.size() != 32) throw InvalidValueError("Legacy wallet private key must be 32 bytes");
  const PublicKey public_key = ed25519_public_key(key);
  const Json* stored_public = wallet.find("public_key");
  if (stored_public == nullptr || !(*stored_public == Json(hex_encode(public_key)))) {
    throw InvalidValueError("Wallet private/public key mismatch");
  }
  const std::string address = address_from_pubkey(public_key);
  const Json* stored_address = wallet.find("address");
  if (stored_address == nullptr || !(*stored_address == Json(address))) {
    throw InvalidValueError("Wallet address does not match public key");
  }
  Json result = _base_wallet(key, label_text(wallet.find("label")));
  // Receive index 0 uses the master seed itself as its private seed, so the address should survive
  // the upgrade. Checking it here stops a change in derivation from silently moving the user to
  // another address.
  if (result.at("receive_addresses").as_array().front().at("address").as_string() != address) {
    throw InvalidValueError("Legacy wallet migration would change the original address");
  }
  return result;
}

// Builds a deriver for a single record. Code that checks many records should share one, as
// _normalize_plain_wallet does, because each construction hashes the seed and locks the shared
// cache.
Json _verify_record(ByteView master_seed, const Json& raw, std::string_view branch) {
  const RecordDeriver deriver(master_seed);
  return verify_with(deriver, raw, branch);
}

// Starts from a fresh _base_wallet and replaces its lists, indices and default record with
// verified ones, so members not handled here do not reach the result. The lists must be set before
// repair_indices and set_default_record, which read them from result.
Json _normalize_plain_wallet(const Json& wallet) {
  _validate_network(wallet);
  const BigInt version = member_whole_number(wallet, "version", 1);
  // A missing version counts as 1, so such content is treated as a legacy wallet.
  if (version <= 1) return _upgrade_legacy_wallet(wallet);
  if (version != PLAINTEXT_WALLET_VERSION) {
    throw InvalidValueError("Unsupported plaintext Lumora wallet version: " + version.str());
  }
  const SecureBytes seed = _master_seed_bytes(wallet);
  const RecordDeriver deriver(seed);
  Json result = _base_wallet(seed, label_text(wallet.find("label")));
  for (const Branch& branch : BRANCHES) {
    JsonArray records = verified_list(wallet, branch, "Invalid entry in ", [&](const Json& entry, const Branch& b) {
      return verify_with(deriver, entry, b.name);
    });
    // Receive and mining must have a record for the later steps, so an empty list gets index 0
    // derived anew. The branch with code 1 may stay empty.
    if (records.empty() && branch.code != 1) {
      records.push_back(deriver.record(branch.name, 0, branch.code == 0 ? "Default" : "Mining rewards"));
    }
    result.set(std::string(branch.list), Json(std::move(records)));
  }
  repair_indices(result, wallet);
  set_default_record(result);
  // Without a stored warning, the one written by _base_wallet remains.
  const Json* warning = wallet.find("warning");
  if (warning != nullptr && !warning->is_null()) result.set("warning", Json(display_text(*warning)));
  // private_key already holds the seed, as _base_wallet wrote it.
  const Json* storage = wallet.find("_encrypted_storage");
  // Keeping this object is what lets an unlocked wallet still be recognised as encrypted after
  // normalization.
  if (storage != nullptr && storage->is_object()) result.set("_encrypted_storage", *storage);
  return result;
}

// Checks a record without the seed: the address must be the one its public key gives, and the
// index must be in range. Whether the key comes from the wallet's seed cannot be seen here, only
// in verify_with.
Json _verify_public_record(const Json& raw, std::string_view branch) {
  if (!raw.is_object()) throw InvalidValueError("Invalid wallet address entry");
  const Json* b = raw.find("branch");
  if (b != nullptr && (!b->is_string() || b->as_string() != branch)) {
    throw InvalidValueError("Wallet address branch mismatch");
  }
  const BigInt index = member_whole_number(raw, "index", -1);
  if (index < 0 || index > MAX_ADDRESS_INDEX) throw InvalidValueError("Wallet address index is out of range");
  const std::string address = text_or_empty(raw.find("address"));
  const std::string public_key = text_or_empty(raw.find("public_key"));
  Bytes key;
  const bool key_ok = parse_lenient_hex(public_key, key) && key.size() == 32;
  // An address that public key derives is valid by construction, so the
  // checks below only run in full (and in their order) when this fails.
  if (!key_ok || address_from_pubkey(key) != address) {
    if (!validate_address(address)) throw InvalidValueError("Wallet contains an invalid Lumora address");
    if (!parse_lenient_hex(public_key, key)) throw InvalidValueError("Wallet public key is not valid hexadecimal");
    if (key.size() != 32) throw InvalidValueError("Wallet public key must be 32 bytes");
    throw InvalidValueError("Wallet address does not match public key");
  }
  // Uses the same members in the same order as make_record in keys.cpp, so locked and unlocked
  // documents hold records of the same shape.
  JsonObject record;
  record.reserve(5);
  record.set("branch", Json(branch));
  record.set("index", Json(index));
  record.set("label", Json(label_text(raw.find("label"))));
  record.set("address", Json(address));
  record.set("public_key", Json(ascii_lower(public_key)));
  return Json(std::move(record));
}

// The bounds are inclusive: 1 to 20 iterations, 1 to 16 lanes, and 8192 to 2097152 KiB, which is 8
// MiB to 2 GiB. Comparing as BigInt means that oversized numbers are refused before anything
// narrows them.
void _validate_kdf_cost(const BigInt& iterations, const BigInt& lanes, const BigInt& memory_cost_kib) {
  if (iterations < 1 || iterations > 20) {
    throw InvalidValueError("Encrypted wallet Argon2 iteration count is out of range");
  }
  if (lanes < 1 || lanes > 16) throw InvalidValueError("Encrypted wallet Argon2 lane count is out of range");
  if (memory_cost_kib < 8192 || memory_cost_kib > 2097152) {
    throw InvalidValueError("Encrypted wallet Argon2 memory cost is out of range");
  }
}

void _validate_stored_wallet_id(std::string_view wallet_id) {
  // The associated data binds the text as written, and loading lower-cases
  // it: only lowercase digits read back as the same id.
  const bool hex = std::all_of(wallet_id.begin(), wallet_id.end(),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  // Empty text passes the digit test, since all_of holds for no characters, and is then refused by
  // the length test.
  if (!hex) throw InvalidValueError("Encrypted wallet ID is invalid");
  if (wallet_id.size() != 32) throw InvalidValueError("Encrypted wallet ID must be 16 bytes");
}

// Checks the metadata without decrypting anything and returns a new object holding just the nine
// members listed at the end. Scheme, KDF and cipher come first, so an unknown scheme is reported
// as such and not as a bad cost or length.
Json _validate_encryption_block(const Json& block) {
  if (!block.is_object()) throw InvalidValueError("Encrypted wallet is missing its encryption metadata");
  const Json* scheme = block.find("scheme");
  if (scheme == nullptr || !(*scheme == Json(ENCRYPTION_SCHEME))) {
    throw InvalidValueError("Unsupported wallet encryption scheme: " +
                            (scheme == nullptr ? std::string("null") : display_text(*scheme)));
  }
  const Json* kdf = block.find("kdf");
  const Json* cipher = block.find("cipher");
  if (kdf == nullptr || !(*kdf == Json(KDF_NAME)) || cipher == nullptr || !(*cipher == Json(CIPHER_NAME))) {
    throw InvalidValueError("Unsupported wallet KDF or cipher");
  }
  const auto cost = [&](std::string_view name) {
    const Json* v = block.find(name);
    // A missing cost becomes 0, which is below the minimum of all three ranges and so is refused.
    if (v == nullptr) return BigInt(0);
    return whole_number(*v, "Encrypted wallet " + std::string(name) + " must be a whole number");
  };
  const BigInt iterations = cost("iterations");
  const BigInt lanes = cost("lanes");
  const BigInt memory = cost("memory_cost_kib");
  _validate_kdf_cost(iterations, lanes, memory);
  const std::string salt_text = text_or_empty(block.find("salt"));
  const std::string nonce_text = text_or_empty(block.find("nonce"));
  const std::string ciphertext_text = text_or_empty(block.find("ciphertext"));
  Bytes salt;
  Bytes nonce;
  Bytes ciphertext;
  if (!base64_decode_strict(salt_text, salt) || !base64_decode_strict(nonce_text, nonce) ||
      !base64_decode_strict(ciphertext_text, ciphertext)) {
    throw InvalidValueError("Encrypted wallet contains invalid base64 data");
  }
  if (salt.size() < 16 || salt.size() > 64) throw InvalidValueError("Encrypted wallet salt length is invalid");
  if (nonce.size() != NONCE_BYTES) throw InvalidValueError("Encrypted wallet AES-GCM nonce must be 12 bytes");
  if (ciphertext.size() < 16) throw InvalidValueError("Encrypted wallet ciphertext is too short");
  // Salt, nonce and ciphertext keep their original text. The decoder ignores unused low bits, so
  // encoding the bytes again could give different text.
  return Json::object({
      {"scheme", ENCRYPTION_SCHEME},
      {"kdf", KDF_NAME},
      {"cipher", CIPHER_NAME},
      {"iterations", iterations},
      {"lanes", lanes},
      {"memory_cost_kib", memory},
      {"salt", salt_text},
      {"nonce", nonce_text},
      {"ciphertext", ciphertext_text},
  });
}

// Builds the locked document from public data. Records are checked without the seed, and only the
// members set here reach the result.
Json _normalize_encrypted_wallet(const Json& wallet) {
  _validate_network(wallet);
  const BigInt version = member_whole_number(wallet, "version", 0);
  if (version != WALLET_VERSION) {
    const Json* v = wallet.find("version");
    throw InvalidValueError("Unsupported encrypted Lumora wallet version: " +
                            (v == nullptr ? version.str() : display_text(*v)));
  }
  // The mere presence of either member is refused, whatever its value.
  if (wallet.contains("master_seed") || wallet.contains("private_key")) {
    throw InvalidValueError("Encrypted wallet must not contain plaintext private key material");
  }
  const std::string wallet_id = ascii_lower(text_or_empty(wallet.find("wallet_id")));
  Bytes id_bytes;
  if (!parse_lenient_hex(wallet_id, id_bytes)) throw InvalidValueError("Encrypted wallet ID is invalid");
  if (id_bytes.size() != 16) throw InvalidValueError("Encrypted wallet ID must be 16 bytes");
  const Json* encryption_member = wallet.find("encryption");
  Json encryption = _validate_encryption_block(encryption_member != nullptr ? *encryption_member : Json());

  Json result = Json::object({
      {"format", WALLET_FORMAT},
      {"version", WALLET_VERSION},
      {"network", NETWORK_NAME},
      {"wallet_id", wallet_id},
      {"label", label_text(wallet.find("label"))},
  });
  for (const Branch& branch : BRANCHES) {
    // No bad_entry text is passed because _verify_public_record tests for an object itself.
    JsonArray records = verified_list(wallet, branch, nullptr, [](const Json& entry, const Branch& b) {
      return _verify_public_record(entry, b.name);
    });
    result.set(std::string(branch.list), Json(std::move(records)));
  }
  result.set("encryption", std::move(encryption));
  // Without the seed a missing record cannot be derived, so this is an error here. It must come
  // before the next two calls, which read the front of these lists.
  if (result.at("receive_addresses").size() == 0 || result.at("mining_addresses").size() == 0) {
    throw InvalidValueError("Encrypted wallet must contain public receive and mining addresses");
  }
  repair_indices(result, wallet);
  set_default_record(result);
  // Replaces whatever warning the file carried.
  result.set("warning", Json(LOCKED_WALLET_WARNING));
  result.set("_locked", Json(true));
  return result;
}

// Only WALLET_VERSION together with an encryption object takes the encrypted path. An unlocked
// document has the plaintext version and goes through the plaintext path, where its
// _encrypted_storage is kept.
Json normalize_wallet(const Json& wallet) {
  _validate_network(wallet);
  const BigInt version = member_whole_number(wallet, "version", 1);
  const Json* encryption = wallet.find("encryption");
  if (version == WALLET_VERSION && encryption != nullptr && encryption->is_object()) {
    return _normalize_encrypted_wallet(wallet);
  }
  return _normalize_plain_wallet(wallet);
}

}  // namespace lumora
