/*
 * Checks how wallet keys and addresses follow from one 32-byte seed, how that seed is read out of
 * a document, and what new and upgraded documents contain. Most tests start from fixture_seed()
 * and compare with wallet_vectors() or a fixture file, so a change in derivation shows up as a
 * mismatch with stored data. Failures are compared by their exact message.
 */
#include "wallet_test_support.h"

namespace lumora {
namespace {

using namespace lumora::testing;

// Each record is built by _record and by a RecordDeriver, and both must equal the stored one in
// full, so the two routes cannot drift apart.
TEST(Keys, RecordsMatchIndependentDerivation) {
  const Bytes seed = fixture_seed();
  for (const auto& [branch, list] : wallet_vectors().at("records").as_object()) {
    for (const Json& expected : list.as_array()) {
      const Json record = _record(seed, branch, expected.at("index").as_bigint());
      EXPECT_EQ(record, expected) << branch << " " << expected.at("index").as_int64();
      EXPECT_EQ(RecordDeriver(seed).record(branch, expected.at("index").as_bigint(), ""), expected);
    }
  }
}

// Receive index 0 uses the seed unchanged, so its public key is simply the Ed25519 key of the
// seed. The other branches must differ from the seed and from each other even at index 0, or two
// branches would share an address.
TEST(Keys, ReceiveZeroIsTheMasterSeedItself) {
  const Bytes seed = fixture_seed();
  EXPECT_EQ(hex_encode(_derive_private_seed(seed, "receive", 0)), hex_encode(seed));
  const std::string change0 = hex_encode(_derive_private_seed(seed, "change", 0));
  const std::string mining0 = hex_encode(_derive_private_seed(seed, "mining", 0));
  EXPECT_NE(change0, hex_encode(seed));
  EXPECT_NE(mining0, hex_encode(seed));
  EXPECT_NE(change0, mining0);
  EXPECT_EQ(_record(seed, "receive", 0).at("public_key").as_string(), hex_encode(ed25519_public_key(seed)));
}

TEST(Keys, DerivationErrors) {
  const Bytes seed = fixture_seed();
  // Branch names are case-sensitive. The index limit is tried through all three entry points, with
  // -1 below the range and 2^31 above it.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { _record(seed, "savings", 0); }, "Unknown wallet branch: savings"},
      {[&] { _record(seed, "Receive", 0); }, "Unknown wallet branch: Receive"},
      {[&] { _record(seed, "receive", BigInt(2147483648LL)); }, "Wallet address index is out of range"},
      {[&] { _derive_private_seed(seed, "change", -1); }, "Wallet address index is out of range"},
      {[&] { RecordDeriver(seed).record("mining", -1, ""); }, "Wallet address index is out of range"},
      {[&] { RecordDeriver(seed).record("x", 5, ""); }, "Unknown wallet branch: x"},
  };
  for (const auto& [fn, message] : cases) EXPECT_EQ(error_of<InvalidValueError>(fn), message);
}

TEST(Keys, MasterSeedOfADocument) {
  // Upper case and a space between two bytes are both tolerated. The space follows 16 digits, so
  // it splits no byte, unlike "4 0" in the table below.
  const std::string upper = "4041424344454647 48494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F";
  EXPECT_EQ(hex_encode(_master_seed_bytes(Json::object({{"master_seed", upper}}))), hex_encode(fixture_seed()));
  // An empty or false master_seed falls back to private_key.
  for (const Json& empty : {Json(""), Json(false), Json(0), Json(), Json::array(), Json::object()}) {
    EXPECT_EQ(hex_encode(_master_seed_bytes(Json::object({{"master_seed", empty}, {"private_key", upper}}))),
              hex_encode(fixture_seed()));
  }
  // The number 5 is not text and counts as a missing seed, not as bad hexadecimal. "404142"
  // decodes well but gives only three bytes.
  const std::vector<std::pair<Json, std::string>> bad = {
      {Json::object(), "Wallet master seed is missing"},
      {Json::object({{"master_seed", 5}}), "Wallet master seed is missing"},
      {Json::object({{"master_seed", "zz"}}), "Wallet master seed is not valid hexadecimal"},
      {Json::object({{"master_seed", "4 0"}}), "Wallet master seed is not valid hexadecimal"},
      {Json::object({{"master_seed", "404142"}}), "Wallet master seed must be 32 bytes"},
  };
  for (const auto& [doc, message] : bad) {
    EXPECT_EQ(error_of<InvalidValueError>([&] { _master_seed_bytes(doc); }), message);
  }
  // This document has no master_seed either, yet it reports the lock and not a missing seed, so
  // the lock is examined first.
  const Json locked = Json::object({{"version", 3}, {"encryption", Json::object()}});
  EXPECT_EQ(error_of<WalletLockedError>([&] { _master_seed_bytes(locked); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
}

TEST(Keys, BaseWalletAndCreate) {
  const Bytes seed = fixture_seed();
  // The template's exact bytes are checked through the legacy upgrade below.
  const Json doc = _base_wallet(seed, "Caf\xC3\xA9");
  // The two escaped bytes are one accented letter in UTF-8, and the label must keep them
  // unchanged.
  EXPECT_EQ(doc.at("label").as_string(), "Caf\xC3\xA9");
  EXPECT_EQ(doc.at("master_seed").as_string(), hex_encode(seed));
  EXPECT_EQ(doc.at("master_seed"), doc.at("private_key"));
  EXPECT_EQ(doc.at("address"), wallet_vectors().at("records").at("receive").as_array()[0].at("address"));
  const Json created = create_wallet("mine");
  EXPECT_EQ(created.at("label").as_string(), "mine");
  EXPECT_EQ(created.at("version"), Json(2));
  EXPECT_EQ(created.at("master_seed").as_string().size(), 64u);
  EXPECT_NE(create_wallet().at("master_seed"), created.at("master_seed"));
  // A new wallet is already in normalized form, so a normalizing pass must not alter it.
  EXPECT_EQ(normalize_wallet(created), created);
}

// The upgraded text is compared byte for byte. Any change to the template's members, their order
// or their wording therefore needs a matching change in the fixture.
TEST(Keys, LegacyTemplateMatchesIndependentFile) {
  const Json legacy = parse_json(read_text(wallet_fixture_path("legacy_v1.wallet.json")));
  const Json upgraded = normalize_wallet(legacy);
  EXPECT_EQ(_wallet_file_text(upgraded), read_text(wallet_fixture_path("legacy_upgraded_v2.wallet.json")));
}

TEST(Keys, LenientHex) {
  SecureBytes out;
  EXPECT_TRUE(parse_lenient_hex(" \tAb cd\n\v\f\r", out));
  EXPECT_EQ(hex_encode(out), "abcd");
  // Empty input is valid and must clear the two bytes left in out by the call before.
  EXPECT_TRUE(parse_lenient_hex("", out));
  EXPECT_TRUE(out.empty());
  // White space may stand around and between bytes but not inside one, as in "a bcd". An odd digit
  // count, a 0x prefix and other separators are refused.
  for (const char* bad : {"a bcd", "abc", "0x00", "ab-cd", "g0"}) EXPECT_FALSE(parse_lenient_hex(bad, out)) << bad;
}

}  // namespace
}  // namespace lumora
