/*
 * Checks base58 text and the addresses built on it, first against short fixed tables and then
 * against vectors from the independent generator. Hex in the tables passes through from_hex, which
 * throws on bad hex, so a slip in a fixture stops the test rather than comparing wrong bytes.
 * Addresses derived from 32-byte keys are fed back to validate_address, which holds both sides to
 * one format.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "lumora/utils.h"

namespace lumora {
namespace {

using testing::protocol_vectors;

Bytes from_hex(std::string_view text) {
  Bytes out;
  if (!hex_decode(text, out)) throw std::runtime_error("bad hex in test");
  return out;
}

TEST(Base58, EncodeDecodeTable) {
  // Zero is written as a single '1' and each leading zero byte adds another, so no bytes give "1",
  // 00 gives "11" and 0000 gives "111". 3a is 58, one past the largest single digit, so it becomes
  // "21".
  const std::vector<std::pair<std::string, std::string>> encode = {
      {"", "1"},         {"00", "11"},       {"000001", "112"}, {"39", "z"},
      {"3a", "21"},      {"01020304", "2VfUX"}, {"ffffffff", "7YXq9G"}, {"0000", "111"}};
  for (const auto& [hex, text] : encode) {
    EXPECT_EQ(b58encode(from_hex(hex)), text) << hex;
  }
  EXPECT_EQ(hex_encode(b58decode("1")), "00");
  EXPECT_EQ(hex_encode(b58decode("21")), "3a");
  EXPECT_EQ(hex_encode(b58decode("112")), "000001");
  EXPECT_EQ(hex_encode(b58decode("11")), "0000");
  for (const Json& v : protocol_vectors().at("base58").as_array()) {
    const Bytes raw = from_hex(v.at("hex").as_string());
    EXPECT_EQ(b58encode(raw), v.at("text").as_string());
    // All-zero input does not survive a round trip: 00 is written "11", which decodes to 0000.
    // Only vectors with a nonzero byte are decoded back.
    if (!raw.empty() && std::any_of(raw.begin(), raw.end(), [](auto b) { return b != 0; })) {
      EXPECT_EQ(b58decode(v.at("text").as_string()), raw);
    }
  }
}

TEST(Base58, DecodeFailures) {
  const auto message_of = [](std::string_view text) {
    try {
      b58decode(text);
    } catch (const InvalidValueError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message_of(""), "Empty base58 value");
  for (const char* bad : {"0", "O", "I", "l", "21 ", "2+"}) {
    EXPECT_EQ(message_of(bad), "Invalid base58 character") << bad;
  }
  EXPECT_THAT(message_of("21\xC3\xA9"), ::testing::HasSubstr("ASCII"));
  // A non-ASCII character fails before any decoding, even after a bad one.
  EXPECT_THAT(message_of("0\xC3\xA9"), ::testing::HasSubstr("ASCII"));
}

TEST(Address, FromPublicKey) {
  EXPECT_EQ(address_from_pubkey(Bytes(32, 0)), "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY");
  Bytes counting(32);
  for (int i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(address_from_pubkey(counting), "MA2kRvxBczeWf3h6rfesnakFfgqJks1rdo");
  for (const Json& v : protocol_vectors().at("addresses").as_array()) {
    const std::string address = address_from_pubkey(from_hex(v.at("pubkey").as_string()));
    EXPECT_EQ(address, v.at("address").as_string());
    EXPECT_TRUE(validate_address(address));
  }
}

TEST(Address, LeadingZeroPayloadStartsWithM1) {
  // Search for a key whose payload begins with a zero byte (1 in 256 keys).
  for (std::uint32_t i = 0;; ++i) {
    Bytes key(32, 0);
    key[0] = static_cast<std::uint8_t>(i);
    key[1] = static_cast<std::uint8_t>(i >> 8);
    // A zero first byte is encoded as a leading '1', which lands right after the 'M' prefix.
    if (sha256(key)[0] != 0) continue;
    const std::string address = address_from_pubkey(key);
    EXPECT_EQ(address.substr(0, 2), "M1");
    EXPECT_TRUE(validate_address(address));
    break;
  }
}

TEST(Address, Validation) {
  const std::string good = "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY";
  EXPECT_TRUE(validate_address(good));
  EXPECT_TRUE(validate_address(Json(good)));
  // 'M' with 24 '1's decodes to 24 zero bytes, and the changed last letter keeps the decoded
  // length, so a length check alone would accept both.
  const std::vector<std::string> bad = {
      "M", "", "m" + good.substr(1), " " + good, good + " ", good.substr(0, good.size() - 1) + "X",
      "M1" + good.substr(1), good + "\xC3\xA9", "M" + std::string(24, '1'), "M0" + good.substr(2),
      "M" + good,  // 'M' is an alphabet character, so this decodes to more than 24 bytes
  };
  for (const std::string& text : bad) {
    EXPECT_FALSE(validate_address(text)) << text;
  }
  EXPECT_FALSE(validate_address(Json()));
  EXPECT_FALSE(validate_address(Json(5)));
  EXPECT_FALSE(validate_address(Json::array({good})));
}

TEST(Address, NonCanonicalEncodingIsRefused) {
  // The same 24 bytes written with an extra leading '1' decode to 25 bytes;
  // stripping one changes the number, so only the writer's form passes.
  const std::string good = "MA2kRvxBczeWf3h6rfesnakFfgqJks1rdo";
  // The 'M' prefix is not part of the base58 number: it is cut off before decoding and put back
  // after encoding.
  const Bytes raw = b58decode(good.substr(1));
  ASSERT_EQ(raw.size(), 24u);
  EXPECT_EQ("M" + b58encode(raw), good);
}

}  // namespace
}  // namespace lumora
