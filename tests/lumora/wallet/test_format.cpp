/*
 * Pins what normalize_wallet makes of plaintext, locked and legacy wallet documents, and how
 * strictly base64 text is decoded. The tests start from a fixture read from disk, change one or a
 * few members in a copy, and compare either the normalized document or the exact message of the
 * InvalidValueError. The failure tables rely on each edit being made on a copy, so that a row
 * carries its own fault and no other. The last test swaps members for values of many JSON types
 * and asks only that the outcome is a document or an InvalidValueError.
 */
#include "wallet_test_support.h"

namespace lumora {
namespace {

using namespace lumora::testing;

// The fixture is read and parsed again on each call, so a test may edit what it gets without
// changing what a later call returns.
Json plain_fixture() { return parse_json(read_text(wallet_fixture_path("plain_v2.wallet.json"))); }
Json locked_fixture() { return parse_json(read_text(wallet_fixture_path("locked_v3.wallet.json"))); }

// The indices come out in document order and are not sorted here, so comparing them also checks
// the order of the records.
std::vector<std::int64_t> indices(const Json& doc, const char* list) {
  std::vector<std::int64_t> out;
  for (const Json& r : doc.at(list).as_array()) out.push_back(r.at("index").as_int64());
  return out;
}

// The fixture must already be in normalized form, down to the writer's member order and spacing,
// or the text comparison fails. The second normalization guards the rule that a normalized
// document passes through unchanged.
TEST(Normalize, PlaintextFileRoundTripsByteForByte) {
  const Json doc = normalize_wallet(plain_fixture());
  EXPECT_EQ(_wallet_file_text(doc), read_text(wallet_fixture_path("plain_v2.wallet.json")));
  EXPECT_EQ(normalize_wallet(doc), doc);
  EXPECT_FALSE(is_encrypted_wallet(doc));
  EXPECT_FALSE(is_wallet_locked(doc));
}

// The receive list is compared with that of the plaintext fixture, so both files must describe the
// same wallet: whoever replaces one has to replace the other. Normalizing twice also shows that
// the added _locked member does not disturb a later pass.
TEST(Normalize, LockedFileKeepsPublicDataOnly) {
  const Json doc = normalize_wallet(locked_fixture());
  EXPECT_TRUE(doc.at("_locked").as_bool());
  EXPECT_FALSE(doc.contains("master_seed"));
  EXPECT_EQ(doc.at("warning").as_string(), LOCKED_WALLET_WARNING);
  EXPECT_EQ(doc.at("receive_addresses"), normalize_wallet(plain_fixture()).at("receive_addresses"));
  EXPECT_TRUE(is_encrypted_wallet(doc));
  EXPECT_TRUE(is_wallet_locked(doc));
  EXPECT_EQ(normalize_wallet(doc), doc);
}

TEST(Normalize, LegacyUpgradeAndItsFailures) {
  const Json legacy = parse_json(read_text(wallet_fixture_path("legacy_v1.wallet.json")));
  const Json doc = normalize_wallet(legacy);
  EXPECT_EQ(doc.at("address"), legacy.at("address"));
  // The legacy address takes receive index 0, so the next one is 1. No change address exists yet,
  // so that counter starts at 0.
  EXPECT_EQ(doc.at("next_receive_index"), Json(1));
  EXPECT_EQ(doc.at("next_change_index"), Json(0));
  EXPECT_EQ(doc.at("warning").as_string(), PLAINTEXT_WALLET_WARNING);
  EXPECT_FALSE(doc.contains("extra"));

  // Without a version, or with one below the known ones (-4 here), the document still takes the
  // legacy path. Comparing whole documents shows that the odd version leaves no trace in the
  // result.
  Json no_version = legacy;
  no_version.erase("version");
  EXPECT_EQ(normalize_wallet(no_version), doc);
  Json version_zero = legacy;
  version_zero.set("version", -4);
  EXPECT_EQ(normalize_wallet(version_zero), doc);

  const auto with = [&](const char* name, Json value) {
    Json w = legacy;
    w.set(name, std::move(value));
    return w;
  };
  // The legacy public key is compared as written: the right key in upper case counts as a
  // mismatch. Locked wallets behave differently and are lowercased, see
  // LockedAcceptsAndLowercases.
  std::string upper_pub = legacy.at("public_key").as_string();
  for (char& c : upper_pub) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each value is chosen to get as far as the check it names. "00ff" is good hexadecimal of two
  // bytes and so fails on length, while "xyz" fails earlier, as hexadecimal. The address is well
  // formed but belongs to another key.
  const std::vector<std::pair<Json, std::string>> bad = {
      {with("public_key", upper_pub), "Wallet private/public key mismatch"},
      {with("address", "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY"), "Wallet address does not match public key"},
      {with("private_key", "00ff"), "Legacy wallet private key must be 32 bytes"},
      {with("private_key", "xyz"), "Legacy wallet private key is not valid hexadecimal"},
      {with("network", "othernet"), "Wallet belongs to an unsupported Lumora network: othernet"},
      {with("format", "lumora-testnet-wallet"), "Not a Lumora mainnet wallet file"},
  };
  for (const auto& [w, message] : bad) EXPECT_EQ(error_of<InvalidValueError>([&] { normalize_wallet(w); }), message);
}

TEST(Normalize, PlaintextRepairs) {
  Json w = plain_fixture();
  // Empty lists get the default records.
  for (const char* list : {"receive_addresses", "change_addresses", "mining_addresses"}) w.set(list, Json::array());
  // With both counters gone, their values have to be worked out from the lists.
  w.erase("next_receive_index");
  w.erase("next_change_index");
  Json doc = normalize_wallet(w);
  EXPECT_EQ(indices(doc, "receive_addresses"), std::vector<std::int64_t>{0});
  EXPECT_EQ(doc.at("receive_addresses").as_array()[0].at("label").as_string(), "Default");
  EXPECT_EQ(doc.at("mining_addresses").as_array()[0].at("label").as_string(), "Mining rewards");
  // Only the receive and mining lists are given a default record. An empty change list stays
  // empty, and its next index is then 0.
  EXPECT_EQ(doc.at("change_addresses").size(), 0u);
  EXPECT_EQ(doc.at("next_change_index"), Json(0));

  // Receive indices 0, 3, 1 in file order come out sorted; next is at least 4.
  const Json full = plain_fixture();
  // This reference points into full, so full must stay alive and unedited while r is used; the
  // edits below go to w.
  const JsonArray& r = full.at("receive_addresses").as_array();
  w = full;
  w.set("receive_addresses", Json::array({r[0], r[2], r[1]}));
  // The highest index is 3, so the floor is 4. A stored 2 is raised to 4, while 10 stands. The
  // text "7" is read as a number, and 4.9 is cut to 4, not rounded to 5.
  for (const auto& [stored, expected] : std::vector<std::pair<Json, std::int64_t>>{
           {Json(10), 10}, {Json(2), 4}, {Json("7"), 7}, {Json(4.9), 4}}) {
    w.set("next_receive_index", stored);
    doc = normalize_wallet(w);
    EXPECT_EQ(indices(doc, "receive_addresses"), (std::vector<std::int64_t>{0, 1, 3}));
    EXPECT_EQ(doc.at("next_receive_index"), Json(expected));
  }
  // Current indices that name no record.
  w = full;
  // The receive indices are 0, 1 and 3, so 2 falls in the gap and gives way to 3, which does name
  // a record. Mining index 9 gives way to 0.
  w.set("current_receive_index", 2);
  w.set("current_mining_index", 9);
  doc = normalize_wallet(w);
  EXPECT_EQ(doc.at("current_receive_index"), Json(3));
  EXPECT_EQ(doc.at("current_mining_index"), Json(0));
  // Without receive index 0 the default record is the lowest one.
  w = full;
  // Index 3 stands before index 1 in this list, so the expected address shows that the choice goes
  // by index and not by position.
  w.set("receive_addresses", Json::array({r[2], r[1]}));
  doc = normalize_wallet(w);
  EXPECT_EQ(doc.at("address"), r[1].at("address"));
  // master_seed wins over private_key, which is rewritten.
  w = full;
  w.set("private_key", std::string(64, '0'));
  EXPECT_EQ(normalize_wallet(w).at("private_key"), full.at("master_seed"));
  // The other direction: when master_seed gives nothing to use, it is filled from private_key.
  w.set("master_seed", "");
  w.set("private_key", full.at("master_seed"));
  EXPECT_EQ(normalize_wallet(w).at("master_seed"), full.at("master_seed"));
  // A null label reads as empty text; an unknown member is dropped.
  w = full;
  w.set("label", Json());
  w.set("unknown", 1);
  doc = normalize_wallet(w);
  EXPECT_EQ(doc.at("label").as_string(), "");
  EXPECT_FALSE(doc.contains("unknown"));
}

TEST(Normalize, PlaintextFailures) {
  const Json full = plain_fixture();
  const JsonArray& r = full.at("receive_addresses").as_array();
  // The change is applied to a copy, because r still refers to records inside full.
  const auto edit = [&](const std::function<void(Json&)>& change) {
    Json w = full;
    change(w);
    return w;
  };
  // The altered record is the second one and follows an intact record 0, so the default address is
  // in order and the error can only come from the altered member.
  const auto record_with = [&](const char* name, Json value) {
    Json rec = r[1];
    rec.set(name, std::move(value));
    return edit([=](Json& w) { w.set("receive_addresses", Json::array({r[0], rec})); });
  };
  // The rows also pin the order of checks. Giving record 1 the index 2 makes both its address and
  // its public key differ from the derived ones, and the address is the one reported. The index
  // 2147483648 is 2^31 and already out of range. The key of 64 letters is well-formed hexadecimal,
  // so it gets as far as the comparison with the derived key.
  const std::vector<std::pair<Json, std::string>> cases = {
      {edit([](Json& w) { w.set("version", 3); }), "Unsupported plaintext Lumora wallet version: 3"},
      {edit([](Json& w) { w.set("version", 4); }), "Unsupported plaintext Lumora wallet version: 4"},
      {edit([](Json& w) { w.set("change_addresses", Json::object()); }), "Wallet change_addresses must be a list"},
      {edit([](Json& w) { w.set("mining_addresses", Json::array({5})); }), "Invalid entry in mining_addresses"},
      {edit([&](Json& w) { w.set("receive_addresses", Json::array({r[0], r[1], r[1]})); }),
       "Duplicate receive address index"},
      {record_with("branch", "change"), "Wallet address branch mismatch"},
      {record_with("index", 2), "Wallet derived address mismatch"},
      {record_with("index", -1), "Wallet address index is out of range"},
      {record_with("index", 2147483648LL), "Wallet address index is out of range"},
      {record_with("public_key", std::string(64, 'a')), "Wallet derived public key mismatch"},
      {edit([](Json& w) { w.erase("master_seed"); w.erase("private_key"); }), "Wallet master seed is missing"},
      {edit([](Json& w) { w.set("master_seed", "00"); }), "Wallet master seed must be 32 bytes"},
      {edit([](Json& w) { w.set("network", 5); }), "Wallet belongs to an unsupported Lumora network: 5"},
  };
  for (const auto& [w, message] : cases) {
    EXPECT_EQ(error_of<InvalidValueError>([&] { normalize_wallet(w); }), message);
  }
  // An empty network is accepted.
  EXPECT_NO_THROW(normalize_wallet(edit([](Json& w) { w.set("network", ""); })));
  // Text is accepted for a counter only if it reads as a number: "7" passed above, "many" does
  // not. Just the error type is checked here, not its message.
  EXPECT_THROW(normalize_wallet(edit([](Json& w) { w.set("next_change_index", "many"); })), InvalidValueError);
  // A document that is no object at all gets the same message as one with a foreign format member.
  EXPECT_EQ(error_of<InvalidValueError>([] { normalize_wallet(Json::array()); }), "Not a Lumora mainnet wallet file");
}

TEST(Normalize, LockedFailures) {
  const Json full = locked_fixture();
  const auto edit = [&](const std::function<void(Json&)>& change) {
    Json w = full;
    change(w);
    return w;
  };
  // Changes one member of the encryption block and leaves the rest of the locked wallet as it was.
  const auto block = [&](const char* name, Json value) {
    return edit([=](Json& w) { w.at("encryption").set(name, value); });
  };
  // Well-formed base64 of n equal bytes, so that only the decoded length can be at fault.
  const auto b64 = [](std::size_t n) { return base64_encode(Bytes(n, 7)); };
  const Json rec0 = full.at("receive_addresses").as_array()[0];
  // The altered record becomes the whole receive list. The list is therefore not empty, and the
  // error comes from the record itself.
  const auto receive_entry = [&](const char* name, Json value) {
    Json rec = rec0;
    rec.set(name, std::move(value));
    return edit([=](Json& w) { w.set("receive_addresses", Json::array({rec})); });
  };
  // A null master_seed is refused too: the presence of the member counts, not its value. Thirty
  // hexadecimal letters make 15 bytes, one short of a wallet ID, and a missing ID gives the same
  // length message. Fifteen bytes of ciphertext could not even hold the 16-byte AES-GCM tag. The
  // base64 rows try a trailing newline, the URL-safe letters - and _, padding in the wrong place
  // or amount, and bytes outside ASCII.
  const std::vector<std::pair<Json, std::string>> cases = {
      {edit([](Json& w) { w.set("receive_addresses", Json::array()); }),
       "Encrypted wallet must contain public receive and mining addresses"},
      {edit([](Json& w) { w.set("master_seed", Json()); }),
       "Encrypted wallet must not contain plaintext private key material"},
      {edit([](Json& w) { w.set("wallet_id", std::string(30, 'a')); }), "Encrypted wallet ID must be 16 bytes"},
      {edit([](Json& w) { w.set("wallet_id", "xyz"); }), "Encrypted wallet ID is invalid"},
      {edit([](Json& w) { w.erase("wallet_id"); }), "Encrypted wallet ID must be 16 bytes"},
      {block("scheme", "v2"), "Unsupported wallet encryption scheme: v2"},
      {block("kdf", "scrypt"), "Unsupported wallet KDF or cipher"},
      {block("cipher", "aes-128-gcm"), "Unsupported wallet KDF or cipher"},
      {block("iterations", 21), "Encrypted wallet Argon2 iteration count is out of range"},
      {block("iterations", 0), "Encrypted wallet Argon2 iteration count is out of range"},
      {block("lanes", 0), "Encrypted wallet Argon2 lane count is out of range"},
      {block("lanes", 17), "Encrypted wallet Argon2 lane count is out of range"},
      {block("memory_cost_kib", 8191), "Encrypted wallet Argon2 memory cost is out of range"},
      {block("memory_cost_kib", 2097153), "Encrypted wallet Argon2 memory cost is out of range"},
      {block("salt", b64(15)), "Encrypted wallet salt length is invalid"},
      {block("salt", b64(65)), "Encrypted wallet salt length is invalid"},
      {block("nonce", b64(16)), "Encrypted wallet AES-GCM nonce must be 12 bytes"},
      {block("ciphertext", b64(15)), "Encrypted wallet ciphertext is too short"},
      {block("salt", b64(16) + "\n"), "Encrypted wallet contains invalid base64 data"},
      {block("nonce", "wMHCw8TFxsfIycrL-"), "Encrypted wallet contains invalid base64 data"},
      {block("nonce", "wMHC_8TFxsfIycrL"), "Encrypted wallet contains invalid base64 data"},
      {block("salt", "AAAA=AAAAAAAAAAAAAAAAAAA"), "Encrypted wallet contains invalid base64 data"},
      {block("salt", "AAAAAAAAAAAAAAAAAAAAAA=A"), "Encrypted wallet contains invalid base64 data"},
      {block("salt", "AAAAAAAAAAAAAAAAAAAAA==="), "Encrypted wallet contains invalid base64 data"},
      {block("salt", "AAAAAAAAAAAAAAAAAAAAAA\xC3\xA9"), "Encrypted wallet contains invalid base64 data"},
      {receive_entry("branch", "mining"), "Wallet address branch mismatch"},
      {receive_entry("index", 2147483648LL), "Wallet address index is out of range"},
      {receive_entry("address", "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEz"), "Wallet contains an invalid Lumora address"},
      {receive_entry("public_key", "xy"), "Wallet public key is not valid hexadecimal"},
      {receive_entry("public_key", "00"), "Wallet public key must be 32 bytes"},
      {receive_entry("address", "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY"), "Wallet address does not match public key"},
      {edit([](Json& w) { w.set("mining_addresses", Json::array({1})); }), "Invalid wallet address entry"},
      {edit([](Json& w) { w.set("change_addresses", "none"); }), "Wallet change_addresses must be a list"},
  };
  for (const auto& [w, message] : cases) {
    EXPECT_EQ(error_of<InvalidValueError>([&] { normalize_wallet(w); }), message);
  }
  // Boundary values that are accepted.
  for (const auto& [name, value] : std::vector<std::pair<const char*, Json>>{
           {"iterations", Json(20)}, {"lanes", Json(16)}, {"memory_cost_kib", Json(2097152)},
           {"memory_cost_kib", Json(8192)}, {"salt", Json(b64(16))}, {"salt", Json(b64(64))}}) {
    // Each value has its refused neighbour in the table above: 20 iterations against 21, 16 lanes
    // against 17, 8192 and 2097152 KiB against 8191 and 2097153, salts of 16 and 64 bytes against
    // 15 and 65. Moving a limit means changing both places. A new salt no longer fits the stored
    // ciphertext, yet it passes, since normalizing checks the form and decrypts nothing.
    EXPECT_NO_THROW(normalize_wallet(block(name, value))) << name;
  }
  // The version test: without encryption a version-3 file is not encrypted.
  EXPECT_EQ(error_of<InvalidValueError>([&] { normalize_wallet(edit([](Json& w) { w.erase("encryption"); })); }),
            "Unsupported plaintext Lumora wallet version: 3");
  // These two calls go straight to the inner steps, so the messages are pinned without the choice
  // of path that normalize_wallet makes first.
  EXPECT_EQ(error_of<InvalidValueError>([&] { _normalize_encrypted_wallet(edit([](Json& w) { w.set("version", "2"); })); }),
            "Unsupported encrypted Lumora wallet version: 2");
  EXPECT_EQ(error_of<InvalidValueError>([&] { _validate_encryption_block(Json()); }),
            "Encrypted wallet is missing its encryption metadata");
}

// A locked document has no seed, so branch and index cannot be checked against the derivation.
// That is why the receive key can be listed below as mining index 7; in a plaintext wallet such a
// record would be a derived address mismatch. The address must still match its public key.
TEST(Normalize, LockedAcceptsAndLowercases) {
  Json w = locked_fixture();
  std::string id = w.at("wallet_id").as_string();
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and char may be signed.
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  w.set("wallet_id", id);
  Json rec = w.at("receive_addresses").as_array()[0];
  std::string pk = rec.at("public_key").as_string();
  for (char& c : pk) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  rec.set("public_key", pk);
  // The edited record is a copy and takes effect only once it is written back into the list.
  w.at("receive_addresses").as_array()[0] = rec;
  // An address standing in two lists is kept in both; listing shows it once.
  w.at("mining_addresses").push_back(Json::object({{"branch", "mining"},
                                                   {"index", 7},
                                                   {"address", rec.at("address")},
                                                   {"public_key", pk}}));
  w.set("network", "");
  const Json doc = normalize_wallet(w);
  // The expected values come from a fresh fixture, whose ID and keys are in lower case, so
  // equality proves that the upper-case input was converted.
  EXPECT_EQ(doc.at("wallet_id"), locked_fixture().at("wallet_id"));
  EXPECT_EQ(doc.at("receive_addresses").as_array()[0].at("public_key"),
            locked_fixture().at("receive_addresses").as_array()[0].at("public_key"));
  EXPECT_EQ(doc.at("network").as_string(), "lumora-mainnet");
  const JsonArray all = all_wallet_key_records(doc);
  // The address was put in under receive and under mining, so a listing that merely joined the
  // lists would count 2.
  const auto count = std::count_if(all.begin(), all.end(), [&](const Json& r) { return r.at("address") == rec.at("address"); });
  EXPECT_EQ(count, 1);
  EXPECT_EQ(all[0].at("branch").as_string(), "receive");
}

// The same out is used for all calls, so each success must replace what the one before left: "Man"
// is followed by "Ma", not added to.
TEST(Base64, StrictDecoding) {
  Bytes out;
  EXPECT_TRUE(base64_decode_strict("", out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(base64_decode_strict("TWFu", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "Man");
  EXPECT_TRUE(base64_decode_strict("TWE=", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "Ma");
  EXPECT_TRUE(base64_decode_strict("TQ==", out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "M");
  // T is 19 (010011) and R is 17 (010001). The first eight bits are 01001101, the letter M, and
  // the remaining 0001 is dropped. Q is 16 (010000), so TQ== gives the same byte.
  EXPECT_TRUE(base64_decode_strict("TR==", out));  // unused low bits are ignored
  EXPECT_EQ(std::string(out.begin(), out.end()), "M");
  // The refused forms are missing padding, white space in any position, the URL-safe letters, and
  // padding that comes too early, too often or before further text.
  for (const char* bad : {"TWF", "TWFu ", " TWFu", "TW\nFu", "TW-u", "TW_u", "T===", "=TWF", "TQ==TWFu", "TWFu===="}) {
    EXPECT_FALSE(base64_decode_strict(bad, out)) << bad;
  }
  // Lengths 0 to 39 cover each remainder modulo 3, hence no, two and one padding signs. The
  // pattern wraps at 256: i = 6 gives 233, i = 7 gives 270 and is stored as 14.
  for (std::size_t n = 0; n < 40; ++n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    ASSERT_TRUE(base64_decode_strict(base64_encode(data), out));
    EXPECT_EQ(out, data);
  }
  EXPECT_EQ(base64_encode(as_bytes("Ma")), "TWE=");
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

using namespace lumora::testing;

// Every member of a wallet file, top level and inside records and the
// encryption block, replaced by every JSON type: the result is a normalized
// document or an invalid-value error, never another failure.
TEST(Normalize, WrongTypesInEveryMemberAreCleanErrors) {
  // Infinity and 2^80 are there for the number conversions: the one has no integer value, the
  // other does not fit in 64 bits.
  const std::vector<Json> replacements = {Json(),          Json(true),     Json(-1),      Json(1.5),
                                          Json("x"),       Json::array(),  Json::object(), Json(INFINITY),
                                          Json(BigInt(1) << 80)};
  std::size_t errors = 0;
  std::size_t accepted = 0;
  // Only InvalidValueError is caught. An exception of another type leaves the test body and fails
  // the test, which is how the rule of no other failure is enforced.
  const auto check = [&](const Json& doc) {
    try {
      normalize_wallet(doc);
      ++accepted;
    } catch (const InvalidValueError&) {
      ++errors;
    }
  };
  for (const char* name : {"plain_v2.wallet.json", "locked_v3.wallet.json", "legacy_v1.wallet.json"}) {
    const Json original = parse_json(read_text(wallet_fixture_path(name)));
    for (const auto& [member, value] : original.as_object()) {
      for (const Json& replacement : replacements) {
        Json doc = original;
        doc.set(member, replacement);
        check(doc);
        // Only the first record of a list is varied. The copy is taken from original and not from
        // doc, where the whole list has already been replaced.
        if (value.is_array() && value.size() > 0) {
          for (const auto& [field, unused] : value.as_array()[0].as_object()) {
            Json inner = original;
            inner.at(member).as_array()[0].set(field, replacement);
            check(inner);
          }
        }
        // Members that are objects, such as the encryption block, get the same treatment one level
        // down, again with a single field changed per copy.
        if (value.is_object()) {
          for (const auto& [field, unused] : value.as_object()) {
            Json inner = original;
            inner.at(member).set(field, replacement);
            check(inner);
          }
        }
      }
    }
  }
  // These are floors and not exact counts, so fixtures may gain or lose members. They catch a loop
  // that has stopped checking anything, or a normalizer that refuses or accepts nearly everything.
  EXPECT_GT(errors, 100u);
  EXPECT_GT(accepted, 10u);  // labels, warnings and the like are read as text
}

}  // namespace
}  // namespace lumora
