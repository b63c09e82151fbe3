/*
 * Exercises a wallet file's life on disk: writing it, encrypting it under a password, unlocking,
 * changing the password, migrating from plaintext and refusing damaged or unsuitable files.
 * Encryption is held against fixtures with known salt, nonce and cost, so results can be compared
 * byte for byte. Public metadata stays readable in a locked file, and a digest inside the
 * encrypted payload ties it to the seed. The tests that write work in a temporary folder, and
 * after a refused save or migration they often read the file again to show that it did not change.
 */
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>

#include "lumora/platform.h"
#include "wallet_test_support.h"

namespace lumora {
namespace {

using namespace lumora::testing;
namespace fs = std::filesystem;

const std::string& fixture_password() { return wallet_vectors().at("password").as_string(); }

KdfCost fixture_cost() {
  const Json& c = wallet_vectors().at("cost");
  return {c.at("iterations").as_int64(), c.at("lanes").as_int64(), c.at("memory_cost_kib").as_int64()};
}

Json plain_fixture_doc() { return normalize_wallet(parse_json(read_text(wallet_fixture_path("plain_v2.wallet.json")))); }

// The mask drops the file-type bits, so 0600 can be compared directly.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before a test compares them. A
  // temporary file left behind would show up in this list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Passwords, Rules) {
  EXPECT_NO_THROW(validate_new_password(std::string(12, 'a')));
  EXPECT_NO_THROW(validate_new_password(std::string(12, ' ')));
  std::string four_byte;
  for (int i = 0; i < 12; ++i) four_byte += "\xF0\x9F\x98\x80";
  EXPECT_NO_THROW(validate_new_password(four_byte));
  std::string three_byte_341;
  // 341 characters of three bytes are 1023 bytes and pass; one more makes 1026 and is refused as
  // too long.
  for (int i = 0; i < 341; ++i) three_byte_341 += "\xE4\xB8\xAD";
  EXPECT_NO_THROW(validate_new_password(three_byte_341));
  // The byte FF cannot occur in UTF-8, and ED A0 80 would encode a surrogate, which UTF-8 forbids;
  // both rows fail although 12 good characters stand before them.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {std::string(11, 'a'), "Wallet password must be at least 12 characters"},
      {"", "Wallet password must be at least 12 characters"},
      // Four CJK characters: twelve bytes, but only four characters.
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAF\x86\xE7\xA0\x81", "Wallet password must be at least 12 characters"},
      {three_byte_341 + "\xE4\xB8\xAD", "Wallet password is too long"},
      {std::string(12, 'a') + "\xFF", "Wallet password must be text"},
      {std::string(12, 'a') + "\xED\xA0\x80", "Wallet password must be text"},
  };
  for (const auto& [password, message] : bad) {
    EXPECT_EQ(error_of<InvalidValueError>([&] { validate_new_password(password); }), message);
  }
}

TEST(Encryption, AssociatedDataKeyAndDigestMatchIndependentRoute) {
  const Json& v = wallet_vectors();
  EXPECT_EQ(hex_encode(as_bytes(_aad(v.at("wallet_id").as_string()))), v.at("aad_hex").as_string());
  // This text is authenticated with the payload, so its member order, spacing and values are part
  // of the file format; a change would make existing files impossible to unlock.
  EXPECT_EQ(_aad("ab"), R"({"format":"lumora-mainnet-wallet","network":"lumora-mainnet","scheme":"argon2id-aes-256-gcm-v1","version":3,"wallet_id":"ab"})");
  const Bytes salt = hex_bytes(v.at("salt").as_string());
  EXPECT_EQ(hex_encode(_derive_encryption_key(fixture_password(), salt, fixture_cost())), v.at("kdf_key").as_string());
  const Json locked = load_wallet(wallet_fixture_path("locked_v3.wallet.json"));
  EXPECT_EQ(_public_metadata_hash(locked), v.at("public_metadata_sha256").as_string());
  // Key derivation refuses an empty password with its own message, while unlock_wallet reports it
  // like a wrong one.
  EXPECT_EQ(error_of<WalletPasswordError>([&] { _derive_encryption_key("", salt, fixture_cost()); }),
            "Wallet password is required");
}

TEST(Encryption, WritesTheIndependentFileByteForByte) {
  const Json& v = wallet_vectors();
  // Salt and nonce are passed in here to make the output repeatable; an ordinary save draws fresh
  // ones.
  const Json file = _encrypt_storage(plain_fixture_doc(), fixture_password(), v.at("wallet_id").as_string(),
                                     fixture_cost(), hex_bytes(v.at("salt").as_string()),
                                     hex_bytes(v.at("nonce").as_string()));
  EXPECT_EQ(_wallet_file_text(file), read_text(wallet_fixture_path("locked_v3.wallet.json")));
  // 174 bytes of payload and a 16-byte tag make 190 bytes, which base64 turns into 64 groups of
  // four characters, 256 in all.
  EXPECT_EQ(file.at("encryption").at("ciphertext").as_string().size(), 256u);
  EXPECT_EQ(v.at("payload_length"), Json(174));
}

TEST(Encryption, UnlocksTheIndependentFile) {
  const Json unlocked = load_wallet(wallet_fixture_path("locked_v3.wallet.json"), fixture_password());
  const Json plain = plain_fixture_doc();
  EXPECT_EQ(unlocked.at("master_seed"), plain.at("master_seed"));
  EXPECT_EQ(unlocked.at("receive_addresses"), plain.at("receive_addresses"));
  EXPECT_EQ(unlocked.at("current_receive_index"), Json(3));
  EXPECT_EQ(unlocked.at("warning").as_string(), UNLOCKED_WALLET_WARNING);
  // An unlocked wallet carries its ID and cost in memory, so a later save can keep them. The
  // leading underscore keeps the member out of the file.
  EXPECT_EQ(unlocked.at("_encrypted_storage"),
            Json::object({{"wallet_id", wallet_vectors().at("wallet_id")},
                          {"iterations", 2},
                          {"lanes", 2},
                          {"memory_cost_kib", 8192}}));
  // Encrypted tells how the wallet is stored, locked whether its seed is at hand, so an unlocked
  // wallet is the one and not the other.
  EXPECT_TRUE(is_encrypted_wallet(unlocked));
  EXPECT_FALSE(is_wallet_locked(unlocked));
  const Json locked = load_wallet(wallet_fixture_path("locked_v3.wallet.json"));
  EXPECT_TRUE(is_wallet_locked(locked));
  EXPECT_EQ(unlock_wallet(locked, fixture_password()), unlocked);
}

TEST(Encryption, TamperingIsDetected) {
  const Json original = parse_json(read_text(wallet_fixture_path("locked_v3.wallet.json")));
  const auto edited = [&](const std::function<void(Json&)>& change) {
    Json w = original;
    change(w);
    return w;
  };
  const auto flip_base64 = [&](const char* member, std::size_t byte) {
    return edited([=](Json& w) {
      Bytes raw;
      base64_decode_strict(w.at("encryption").at(member).as_string(), raw);
      // One flipped bit leaves valid base64 of the same length, so decoding succeeds and the
      // authentication has to catch it.
      raw[byte] ^= 0x01;
      w.at("encryption").set(member, base64_encode(raw));
    });
  };
  const std::string wrong = "Incorrect wallet password or encrypted wallet data is corrupted";
  const std::string modified = "Wallet public metadata was modified or is corrupted";
  // Salt and iterations change the derived key, and the nonce, ciphertext, tag and wallet ID enter
  // the authentication directly; these failures look the same as a wrong password. The other rows
  // still decrypt, because the edited members are not part of the associated data, and fail when
  // the digest inside the payload is compared with the public metadata.
  const std::vector<std::pair<Json, std::string>> cases = {
      {flip_base64("salt", 0), wrong},
      {flip_base64("nonce", 11), wrong},
      {flip_base64("ciphertext", 0), wrong},
      {flip_base64("ciphertext", 189), wrong},  // the tag
      {edited([](Json& w) { w.at("encryption").set("iterations", 3); }), wrong},
      {edited([](Json& w) { w.set("wallet_id", std::string(32, 'f')); }), wrong},
      {edited([](Json& w) { w.set("label", "other"); }), modified},
      {edited([](Json& w) { w.set("next_receive_index", 9); }), modified},
      {edited([](Json& w) { w.at("receive_addresses").as_array()[1].set("label", "x"); }), modified},
      {edited([](Json& w) { w.at("change_addresses").as_array().clear(); }), modified},
  };
  for (const auto& [w, message] : cases) {
    EXPECT_EQ(error_of<WalletPasswordError>([&] { unlock_wallet(w, fixture_password()); }), message);
  }
  EXPECT_EQ(error_of<WalletPasswordError>([&] { unlock_wallet(original, "wrong password here"); }), wrong);
  EXPECT_EQ(error_of<WalletPasswordError>([&] { unlock_wallet(original, ""); }), wrong);
  // The two current indices and the warning are outside the digest.
  Json fine = original;
  fine.set("current_receive_index", 1);
  fine.set("current_mining_index", 0);
  fine.set("warning", "edited");
  // The edited index survives unlocking, so it is taken from the public part of the file and not
  // from the payload.
  EXPECT_EQ(unlock_wallet(fine, fixture_password()).at("current_receive_index"), Json(1));
}

// Encrypts a payload of our choosing under the fixture's identity, to reach
// the unlock checks that follow decryption.
Json with_payload(const std::string& payload) {
  const Json& v = wallet_vectors();
  Json w = parse_json(read_text(wallet_fixture_path("locked_v3.wallet.json")));
  const Bytes salt = hex_bytes(v.at("salt").as_string());
  const Bytes nonce = hex_bytes(v.at("nonce").as_string());
  const SecureBytes key = _derive_encryption_key(fixture_password(), salt, fixture_cost());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const std::string aad = _aad(v.at("wallet_id").as_string());
  // The 16-byte tag is stored straight after the ciphertext, which in GCM is as long as the
  // payload.
  Bytes out(payload.size() + 16);
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  // A null output buffer marks the data as authenticated only; OpenSSL needs it before the
  // payload.
  EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size()));
  EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(payload.data()),
                    static_cast<int>(payload.size()));
  // GCM has no padding, so this adds no bytes, but it finishes the tag, which can be read only
  // afterwards.
  EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + payload.size());
  EVP_CIPHER_CTX_free(ctx);
  w.at("encryption").set("ciphertext", base64_encode(out));
  return w;
}

TEST(Encryption, PayloadFailures) {
  const std::string digest = wallet_vectors().at("public_metadata_sha256").as_string();
  const std::string seed = wallet_vectors().at("seed").as_string();
  // Each payload decrypts and then fails at a later point: JSON syntax, object, seed present,
  // hexadecimal, 32 bytes. The last one leaves out the digest and is reported like a mismatch.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{not json", "Encrypted wallet payload is corrupted"},
      {"[1]", "Encrypted wallet payload is invalid"},
      {R"({"public_metadata_sha256":")" + digest + "\"}", "Encrypted wallet seed is missing"},
      {R"({"master_seed":"zz","public_metadata_sha256":")" + digest + "\"}", "Encrypted wallet seed is invalid"},
      {R"({"master_seed":"0011","public_metadata_sha256":")" + digest + "\"}", "Encrypted wallet seed has invalid length"},
      {R"({"master_seed":")" + seed + "\"}", "Wallet public metadata was modified or is corrupted"},
  };
  for (const auto& [payload, message] : cases) {
    EXPECT_EQ(error_of<WalletPasswordError>([&] { unlock_wallet(with_payload(payload), fixture_password()); }), message);
  }
  // A seed that does not derive the stored records.
  const std::string other_seed(64, '1');
  // The payload is well formed and its digest is right, so only deriving the addresses again can
  // expose the seed. The password was correct, and the error type here is not WalletPasswordError.
  EXPECT_EQ(error_of<InvalidValueError>([&] {
              unlock_wallet(with_payload(R"({"master_seed":")" + other_seed + R"(","public_metadata_sha256":")" +
                                         digest + "\"}"),
                            fixture_password());
            }),
            "Wallet derived address mismatch");
}

TEST(Storage, SaveEncryptedKeepsIdentityAndCost) {
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  Json plain = with_cheap_cost(create_wallet("mine"));
  // Five iterations are set by hand, so finding 5 in the file shows that the save took its cost
  // from the wallet.
  plain.at("_encrypted_storage").set("iterations", 5);
  save_encrypted_wallet(plain, path, test_password());
  const Json first = parse_json(read_text(path));
  EXPECT_EQ(first.at("encryption").at("iterations"), Json(5));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"w.wallet.json"});

  const Json unlocked = load_wallet(path, test_password());
  save_encrypted_wallet(unlocked, path, test_password());
  const Json second = parse_json(read_text(path));
  for (const char* same : {"iterations", "lanes", "memory_cost_kib"}) {
    EXPECT_EQ(first.at("encryption").at(same), second.at("encryption").at(same));
  }
  EXPECT_EQ(first.at("wallet_id"), second.at("wallet_id"));
  // Salt and nonce are drawn anew on the second save, because a nonce used twice with one GCM key
  // gives away relations between the plaintexts.
  for (const char* fresh : {"salt", "nonce", "ciphertext"}) {
    EXPECT_NE(first.at("encryption").at(fresh), second.at("encryption").at(fresh));
  }
  change_wallet_password(path, test_password(), "another password 456");
  const Json third = parse_json(read_text(path));
  EXPECT_EQ(third.at("encryption").at("iterations"), Json(5));
  EXPECT_EQ(third.at("wallet_id"), first.at("wallet_id"));
  EXPECT_EQ(third.at("receive_addresses"), first.at("receive_addresses"));
  // The old password has to stop working, while the new one opens the same seed.
  EXPECT_THROW(load_wallet(path, test_password()), WalletPasswordError);
  EXPECT_EQ(load_wallet(path, std::string("another password 456")).at("master_seed"), plain.at("master_seed"));

  // Saved files: ASCII, sorted, two-space indentation, [] on the member line,
  // one final line break.
  const std::string text = read_text(path);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text[text.size() - 2], '\n');
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_NE(text.find("\"change_addresses\": [],"), std::string::npos);
  // A search from the end limited to position 0 asks whether the text begins this way; address is
  // the first member in sorted order.
  EXPECT_EQ(text.rfind("{\n  \"address\": ", 0), 0u);
}

TEST(Storage, SaveFailuresOfThePart) {
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  save_wallet(create_wallet(), path);
  const Json plain = load_wallet(path);
  EXPECT_EQ(load_wallet(path, std::string("")), plain);  // a password is ignored for plaintext
  EXPECT_EQ(error_of<InvalidValueError>([&] { change_wallet_password(path, "whatever", test_password()); }),
            "Wallet is not encrypted");
  EXPECT_EQ(error_of<InvalidValueError>([&] { migrate_wallet_file_to_encrypted(path, "short"); }),
            "Wallet password must be at least 12 characters");

  save_encrypted_wallet(with_cheap_cost(plain), path, test_password());
  const Json unlocked = load_wallet(path, test_password());
  // save_wallet takes no password and so has nothing to encrypt the seed with.
  EXPECT_EQ(error_of<WalletPasswordError>([&] { save_wallet(unlocked, path); }),
            "Encrypted wallet changes must be saved with its password");
  const Json locked = load_wallet(path);
  // A locked wallet still has version 3 and no seed to encrypt, so it is refused as a plaintext
  // source.
  EXPECT_EQ(error_of<InvalidValueError>([&] { save_encrypted_wallet(locked, path, test_password()); }),
            "Unsupported plaintext Lumora wallet version: 3");
  EXPECT_EQ(error_of<InvalidValueError>([&] { migrate_wallet_file_to_encrypted(path, test_password()); }),
            "Wallet is already encrypted");
  // For an encrypted file an empty password counts as an attempt and fails; leaving the password
  // out gives a locked wallet.
  EXPECT_EQ(error_of<WalletPasswordError>([&] { load_wallet(path, std::string("")); }),
            "Incorrect wallet password or encrypted wallet data is corrupted");
  EXPECT_EQ(error_of<InvalidValueError>([&] { save_wallet(locked, dir / "absent.wallet.json"); }),
            "Cannot create an encrypted wallet without encrypting its private seed");
  // The label is covered by the digest in the payload, which cannot be renewed without the
  // password; saving the new label would leave a file that no longer unlocks.
  Json relabelled = locked;
  relabelled.set("label", "renamed");
  const std::string before = read_text(path);
  EXPECT_EQ(error_of<WalletLockedError>([&] { save_wallet(relabelled, path); }),
            "Unlock the wallet before changing derived addresses or wallet metadata");
  EXPECT_EQ(read_text(path), before);
}

TEST(Storage, LockedSaveChangesOnlyTheCurrentIndices) {
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  Json raw = parse_json(read_text(wallet_fixture_path("locked_v3.wallet.json")));
  // A made-up member shows whether a save carries over what it does not use.
  raw.set("zz_unknown", Json::object({{"keep", Json::array({1, "two"})}}));
  _write_json_atomic(raw, path);
  const Json locked = load_wallet(path);
  const Json selected = set_current_receive_index(locked, 1);
  save_wallet(selected, path);
  Json after = parse_json(read_text(path));
  EXPECT_EQ(after.at("current_receive_index"), Json(1));
  // Putting the one index back must give the original document again, which proves that nothing
  // else was changed.
  after.set("current_receive_index", raw.at("current_receive_index"));
  EXPECT_EQ(after, raw);
  // The file still unlocks because the current index is outside the digest.
  EXPECT_EQ(load_wallet(path, fixture_password()).at("current_receive_index"), Json(1));
}

TEST(Storage, MigrateWithBackup) {
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  // Neither folder exists yet, so the migration has to create both.
  const fs::path backup = dir / "backups" / "nested" / "w.backup.json";
  save_wallet(create_wallet(), path);
  const std::string plaintext = read_text(path);
  // Taken before the migration, since the wallet file is replaced by it; the backup has to keep
  // the old time.
  const auto mtime = fs::last_write_time(path);
  EXPECT_EQ(migrate_wallet_file_to_encrypted(path, test_password(), backup), path.string());
  EXPECT_EQ(read_text(backup), plaintext);
  EXPECT_EQ(fs::last_write_time(backup), mtime);
  EXPECT_EQ(mode_of(backup), 0600u);
  EXPECT_TRUE(is_wallet_locked(load_wallet(path)));
  // A plaintext file holds no cost, so the standard one applies.
  EXPECT_EQ(parse_json(read_text(path)).at("encryption").at("memory_cost_kib"), Json(KDF_MEMORY_KIB));
}

TEST(Storage, MigrateRefusesABackupThatIsTheWalletItself) {
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  save_wallet(create_wallet(), path);
  const std::string plaintext = read_text(path);
  fs::create_hard_link(path, dir / "hard.json");
  fs::create_symlink(path, dir / "soft.json");
  // All four names lead to the same file, and comparing the path text would catch only the first.
  for (const fs::path& backup : {path, dir / "hard.json", dir / "soft.json", dir / "." / "w.wallet.json"}) {
    EXPECT_EQ(error_of<InvalidValueError>([&] { migrate_wallet_file_to_encrypted(path, test_password(), backup); }),
              "The plaintext backup must be a different file from the wallet")
        << backup;
    EXPECT_EQ(read_text(path), plaintext) << backup;
  }
}

TEST(Storage, StoredIdentityAndCostAreCheckedBeforeEncrypting) {
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  const Json plain = create_wallet();
  const std::string good_id(32, 'a');
  const auto storage = [&](Json id, Json iterations, Json lanes, Json memory) {
    return Json::object({{"wallet_id", std::move(id)}, {"iterations", std::move(iterations)},
                         {"lanes", std::move(lanes)}, {"memory_cost_kib", std::move(memory)}});
  };
  const Json big = parse_json("4294967299");  // 2^32 + 3: a 32-bit cast would make it 3
  // Thirty digits are 15 bytes, one too few, and capital letters are refused in an ID. 8191 KiB is
  // one less than the accepted 8192. 4294975488 is 2^32 + 8192, which a 32-bit cast would turn
  // into that accepted value.
  const std::vector<std::pair<Json, std::string>> cases = {
      {storage("zz", 1, 1, 8192), "Encrypted wallet ID is invalid"},
      {storage(std::string(32, 'A'), 1, 1, 8192), "Encrypted wallet ID is invalid"},
      {storage(std::string(30, 'a'), 1, 1, 8192), "Encrypted wallet ID must be 16 bytes"},
      {storage(7, 1, 1, 8192), "Encrypted wallet ID must be 16 bytes"},
      {storage(good_id, 0, 1, 8192), "Encrypted wallet Argon2 iteration count is out of range"},
      {storage(good_id, big, 1, 8192), "Encrypted wallet Argon2 iteration count is out of range"},
      {storage(good_id, 1, 17, 8192), "Encrypted wallet Argon2 lane count is out of range"},
      {storage(good_id, 1, 1, 8191), "Encrypted wallet Argon2 memory cost is out of range"},
      {storage(good_id, 1, 1, parse_json("4294975488")), "Encrypted wallet Argon2 memory cost is out of range"},
  };
  for (const auto& [stored, message] : cases) {
    Json wallet = plain;
    wallet.set("_encrypted_storage", stored);
    EXPECT_EQ(error_of<InvalidValueError>([&] { save_encrypted_wallet(wallet, path, test_password()); }), message)
        << write_json(stored, JsonLayout::Compact);
    // No file may appear, so the checks have to run before anything is written.
    EXPECT_FALSE(fs::exists(path));
  }
  // A plaintext file carrying such a member is not re-keyed into a file that
  // could never be unlocked again.
  Json file = plain;
  file.set("_encrypted_storage", storage("zz", 1, 1, 8192));
  std::string text = write_json(file, JsonLayout::Spaced);
  write_text(path, text);
  EXPECT_EQ(error_of<InvalidValueError>([&] { change_wallet_password(path, "old", test_password()); }),
            "Encrypted wallet ID is invalid");
  EXPECT_EQ(read_text(path), text);
}

TEST(Storage, LoadFailures) {
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  write_text(path, "[1, 2]");
  EXPECT_EQ(error_of<InvalidValueError>([&] { load_wallet(path); }), "Wallet file must contain a JSON object");
  // A UTF-8 byte order mark before the JSON is refused, not skipped.
  write_text(path, "\xEF\xBB\xBF{}");
  EXPECT_THROW(load_wallet(path), InvalidValueError);
  EXPECT_THROW(load_wallet(dir / "missing.wallet.json"), RuntimeError);
  // Truncated files at every offset fail cleanly, whatever was cut.
  for (const char* name : {"locked_v3.wallet.json", "plain_v2.wallet.json"}) {
    const std::string full = read_text(wallet_fixture_path(name));
    // A file that lacks only its final line break is still complete JSON, so that cut is left out.
    for (std::size_t n = 0; n + 1 < full.size(); n += 7) {  // all but the final line break
      write_text(path, full.substr(0, n));
      EXPECT_THROW(load_wallet(path), Error) << name << " cut at " << n;
    }
  }
}

// What this process has read through read() so far.
std::uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  // The file holds pairs such as "rchar: 1234"; the counter grows with each read, this one
  // included, so the test subtracts two values.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST(Storage, OnlyARegularFileUpTo64MiBIsRead) {
  // A wallet of 100,000 addresses is 22,289,857 bytes; nothing a wallet can
  // be comes near the limit. A pipe with no writer (opening it must not wait
  // for one), endless devices and sparse files (which cost no disk) are
  // refused before any of their bytes is read; a file that claims to be
  // empty but goes on and on, as one that grows while it is read does, is
  // refused after one read past the limit.
  ASSERT_EQ(platform::READ_FILE_LIMIT, 64u << 20);
  TempDir dir;
  const WriterlessPipe pipe(dir / "pipe.wallet.json");
  fs::create_symlink("/dev/zero", dir / "zero.wallet.json");
  fs::create_directory(dir / "folder.wallet.json");
  write_text(dir / "huge.wallet.json", "");
  fs::resize_file(dir / "huge.wallet.json", std::uintmax_t{1} << 30);
  write_text(dir / "over.wallet.json", "");
  // One byte over the limit, the counterpart of the full-size file below that is accepted.
  fs::resize_file(dir / "over.wallet.json", platform::READ_FILE_LIMIT + 1);
  const std::string not_regular = "it is not a regular file";
  const std::string too_large = "it is larger than 64 MiB, too large for a wallet file";
  struct Case {
    fs::path path;
    std::string reason;
    std::uint64_t most_read;
  };
  // The third member is how many bytes may be read before the refusal: 0 where the type or size is
  // enough, and the limit plus 16384 where the size gives no warning.
  const std::vector<Case> refused = {
      {pipe.path(), not_regular, 0},
      {"/dev/zero", not_regular, 0},
      {dir / "zero.wallet.json", not_regular, 0},
      {dir / "folder.wallet.json", not_regular, 0},
      {dir / "huge.wallet.json", too_large, 0},
      {dir / "over.wallet.json", too_large, 0},
      {"/proc/self/pagemap", too_large, platform::READ_FILE_LIMIT + 16384},  // its size reads as 0
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path.string());
    const std::uint64_t before = bytes_read_so_far();
    EXPECT_EQ(error_of<RuntimeError>([&] { load_wallet(c.path); }),
              "Could not read wallet file " + c.path.string() + ": " + c.reason);
    EXPECT_LE(bytes_read_so_far() - before, c.most_read + 4096);  // reading /proc/self/io counts too
  }
  EXPECT_FALSE(pipe.rescued()) << "opening the pipe waited for a writer";
  // A file of exactly the limit is read whole.
  write_text(dir / "full.wallet.json", "");
  fs::resize_file(dir / "full.wallet.json", platform::READ_FILE_LIMIT);
  EXPECT_EQ(platform::read_file(dir / "full.wallet.json", "wallet file").size(), platform::READ_FILE_LIMIT);
}

TEST(AtomicWrite, FailureLeavesThePreviousFileUntouched) {
  if (geteuid() == 0) {
    // Root ignores folder permissions; use a wallet whose name is so long
    // that no temporary file can be named after it.
    TempDir dir;
    // 240 letters and the 12 characters of .wallet.json give 252, which fits the usual limit of
    // 255 but leaves only three for a temporary name.
    const fs::path path = dir / (std::string(240, 'w') + ".wallet.json");
    const std::string before = _wallet_file_text(create_wallet());
    write_text(path, before);
    EXPECT_THROW(save_wallet(create_wallet(), path), RuntimeError);
    EXPECT_EQ(read_text(path), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{path.filename().string()});
    return;
  }
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  save_wallet(create_wallet(), path);
  const std::string before = read_text(path);
  // The wallet file itself stays writable; what fails is creating a new file beside it, so this
  // shows that a save does not write in place.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(save_wallet(create_wallet(), path), RuntimeError);
  // Write permission comes back before the temporary folder is cleaned up, which needs it to
  // delete the file.
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(read_text(path), before);
}

TEST(AtomicWrite, WhatLiesAtTheOldTemporaryNameIsLeftAlone) {
  // Earlier versions, and any writer that still does, write through
  // "<name>.tmp". Neither a file nor a link found there takes part in a write.
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    TempDir dir;
    const fs::path path = dir / "w.wallet.json";
    const fs::path old_name = path.string() + ".tmp";
    write_text(dir / "elsewhere", "untouched");
    if (link) {
      fs::create_symlink(dir / "elsewhere", old_name);
    } else {
      write_text(old_name, "another writer's half");
    }
    const Json wallet = create_wallet();
    save_wallet(wallet, path);
    EXPECT_EQ(load_wallet(path).at("address"), wallet.at("address"));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_text(old_name), link ? "untouched" : "another writer's half");
    EXPECT_EQ(fs::is_symlink(old_name), link);
    // If the write had followed the link, the wallet would have landed here.
    EXPECT_EQ(read_text(dir / "elsewhere"), "untouched");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"elsewhere", "w.wallet.json", "w.wallet.json.tmp"}));
  }
}

TEST(AtomicWrite, AFailedWriteIsReportedAndNothingIsReplaced) {
  // A file-size limit makes the write fail part-way, as a full disk would.
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  Json wallet = create_wallet();
  // Five more addresses make the text long enough to pass the limit set below.
  for (int i = 0; i < 5; ++i) wallet = generate_receive_address(wallet).first;
  save_wallet(create_wallet(), path);
  const std::string before = read_text(path);
  // Passing RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; when it is ignored,
  // the write fails with an error that the save can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so an ordinary user can raise it again afterwards.
  small.rlim_cur = 700;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string message;
  try {
    save_wallet(wallet, path);
  } catch (const RuntimeError& e) {
    message = e.what();
  }
  // The limit holds for each file the process writes, a test log included, so it is lifted before
  // the checks run.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_THAT(message, ::testing::HasSubstr("File too large"));
  EXPECT_EQ(read_text(path), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"w.wallet.json"});
}

TEST(AtomicWrite, WritesOnlyTheTopLevelMembersThatAreNotUnderscored) {
  TempDir dir;
  // The folder a does not exist yet and is created by the write.
  _write_json_atomic(Json::object({{"_hidden", 1}, {"shown", Json::object({{"_kept", 2}})}}), dir / "a" / "b.json");
  EXPECT_EQ(read_text(dir / "a" / "b.json"), "{\n  \"shown\": {\n    \"_kept\": 2\n  }\n}\n");
}

TEST(Secrets, NoErrorTextCarriesASeedOrPassword) {
  // 64 hexadecimal digits, so it serves as a working seed as well as a pattern that is easy to
  // find in a message.
  const std::string seed_marker = "5ec2e75eed5ec2e75eed5ec2e75eed5ec2e75eed5ec2e75eed5ec2e75eed5ec2";
  const std::string password_marker = "PASSWORD-MARKER-9f3a";
  TempDir dir;
  const fs::path path = dir / "w.wallet.json";
  Json plain = _base_wallet(hex_bytes(seed_marker));
  save_encrypted_wallet(with_cheap_cost(plain), path, password_marker);
  std::vector<std::string> messages;
  // Keeps the text of whatever is thrown; a call that throws nothing adds nothing, which the count
  // below takes into account.
  const auto collect = [&](const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      messages.emplace_back(e.what());
    }
  };
  collect([&] { load_wallet(path, std::string("PASSWORD-MARKER-9f3b")); });
  collect([&] { validate_new_password(password_marker.substr(0, 5)); });
  collect([&] { change_wallet_password(path, "wrong " + password_marker, password_marker.substr(0, 3)); });
  collect([&] { change_wallet_password(path, "wrong " + password_marker, password_marker); });
  collect([&] { save_encrypted_wallet(load_wallet(path), path, password_marker); });
  collect([&] { sign_transaction_input(Json::object(), 0, plain, "M"); });
  // 65 digits, then 62 digits, then text with letters that are not hexadecimal: each is wrong in
  // its own way and holds nearly all of the seed or more.
  collect([&] { _master_seed_bytes(Json::object({{"master_seed", seed_marker + "0"}})); });
  collect([&] { _master_seed_bytes(Json::object({{"master_seed", seed_marker.substr(2)}})); });
  collect([&] { _master_seed_bytes(Json::object({{"master_seed", "zz" + seed_marker}})); });
  const std::string text = read_text(path);
  write_text(path, text.substr(0, text.size() / 2));
  collect([&] { load_wallet(path, password_marker); });
  Json v2 = plain;
  v2.set("receive_addresses", Json::array({Json::object({{"index", 0}, {"address", "x"}})}));
  collect([&] { normalize_wallet(v2); });
  // The JSON breaks off before the seed string is closed, where a parser that quotes its input
  // would repeat the seed.
  write_text(path, "{\"format\": \"lumora-mainnet-wallet\", \"master_seed\": \"" + seed_marker);
  collect([&] { load_wallet(path); });
  // Twelve calls are made and at least 11 have to throw, so the loop cannot pass on an almost
  // empty list.
  ASSERT_GE(messages.size(), 11u);
  for (const std::string& m : messages) {
    // The first 16 digits are enough to catch an error that quotes only the beginning of the seed.
    EXPECT_EQ(m.find(seed_marker.substr(0, 16)), std::string::npos) << m;
    EXPECT_EQ(m.find("PASSWORD-MARKER"), std::string::npos) << m;
  }
}

}  // namespace
}  // namespace lumora
