/*
 * Pins the byte-exact text that gets hashed, and the transaction ids, merkle roots and block
 * hashes made from it. Values become canonical JSON, that text goes through double SHA-256, and
 * the digest is shown as lowercase hex, so one changed byte in the writer would change every id.
 * The tests follow that path upwards, from text to digest to transaction to block, and end with
 * the genesis block, where all the parts have to agree with a fixed constant.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "lumora/genesis.h"
#include "lumora/utils.h"

namespace lumora {
namespace {

using testing::protocol_vectors;

std::string hex_of(const std::string& bytes) {
  return hex_encode(as_bytes(bytes));
}

// The message of the invalid-value error fn raises.
template <typename Fn>
std::string error_text(Fn fn) {
  // Only InvalidValueError is caught; an exception of another type leaves the helper and fails the
  // test.
  try {
    fn();
  } catch (const InvalidValueError& e) {
    return e.what();
  }
  return "no invalid-value error";
}

TEST(CanonicalJson, EmptyContainersAndSmallExample) {
  EXPECT_EQ(canonical_json(Json::object()), "{}");
  EXPECT_EQ(canonical_json(Json::array()), "[]");
  const Json v = Json::object({{"b", 1}, {"a", "\xC3\xA9\n\x01"}});
  EXPECT_EQ(hex_of(canonical_json(v)), "7b2261223a22c3a95c6e5c7530303031222c2262223a317d");
}

TEST(CanonicalJson, SortsKeysByCodePoint) {
  // Comparing by code point puts capitals before '_' and '_' before small letters, with no regard
  // to locale; a name that is a prefix of another comes first.
  const Json v = Json::object({{"b", 1}, {"aa", 2}, {"a", 3}, {"B", 4}, {"_", 5}, {"Z", 6}});
  EXPECT_EQ(canonical_json(v), R"({"B":4,"Z":6,"_":5,"a":3,"aa":2,"b":1})");
}

TEST(CanonicalJson, EscapesOnlyWhatItMust) {
  EXPECT_EQ(canonical_json(Json("/\x7F\x1F\n\"\\\t\b\f\r")), "\"/\x7F\\u001f\\n\\\"\\\\\\t\\b\\f\\r\"");
  EXPECT_EQ(canonical_json(Json("\xF0\x9F\x98\x80")), "\"\xF0\x9F\x98\x80\"");
}

TEST(CanonicalJson, RefusesLoneSurrogatesAndFractions) {
  // ED B0 80 is the surrogate U+DC00 forced into UTF-8 form, which is not valid text. The same
  // refusal has to come through hash_hex and tx_id, so that no id exists for a value without
  // canonical text.
  EXPECT_THROW(canonical_json(Json::object({{"a", "\xED\xB0\x80"}})), InvalidValueError);
  EXPECT_THROW(canonical_json(Json::array({1.5})), InvalidValueError);
  EXPECT_THROW(hash_hex(Json("\xED\xA0\x80")), InvalidValueError);
  EXPECT_THROW(tx_id(Json::object({{"timestamp", 0.5}})), InvalidValueError);
}

TEST(CanonicalJson, MatchesIndependentVectors) {
  for (const Json& c : protocol_vectors().at("canonical").as_array()) {
    // The text is compared before the hash, so a failure shows whether the writer or the hashing
    // differs.
    EXPECT_EQ(hex_of(canonical_json(c.at("value"))), c.at("canonical_hex").as_string());
    EXPECT_EQ(hash_hex(c.at("value")), c.at("hash").as_string());
  }
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hex_encode(sha256(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The double hash of no bytes, which is also the merkle root of an empty list.
  EXPECT_EQ(hex_encode(sha256d({})), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
}

TEST(TxId, LeavesOutTheTxidMember) {
  Json tx =
      Json::object({{"timestamp", 1700000000},
                    {"inputs", Json::array()},
                    {"outputs", Json::array({Json::object({{"address", "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY"},
                                                           {"amount", 100000000}})})}});
  EXPECT_EQ(
      canonical_json(tx),
      R"({"inputs":[],"outputs":[{"address":"MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY","amount":100000000}],"timestamp":1700000000})");
  const std::string id = "4d68ebc7c2ed84842fa2cedf33941b489dc58f0c903ff72b86b73a3492ead0db";
  EXPECT_EQ(tx_id(tx), id);
  // The member is dropped without being looked at, so even a list in its place leaves the id
  // unchanged.
  tx.set("txid", Json::array({1, 2}));
  EXPECT_EQ(tx_id(tx), id);
  const Json& fixture = protocol_vectors().at("transaction");
  EXPECT_EQ(tx_id(fixture.at("value")), fixture.at("txid").as_string());
  EXPECT_THROW(tx_id(Json::array()), InvalidValueError);
}

// Ids are hashed piece by piece as the text is written; pieces end wherever
// the writer's room runs out, inside escapes and multi-byte characters too.
TEST(TxId, IsTheHashOfTheWholeTextWhereverItsPiecesEnd) {
  // The reference way: drop txid, write the whole text at once and hash it in one call.
  const auto id_of_text = [](const Json& tx) {
    Json without = tx;
    without.erase("txid");
    return hex_encode(sha256d(as_bytes(canonical_json(without))));
  };
  // The lengths lie on both sides of 8192, with one far beyond it, so that the ends of pieces fall
  // at different places within the special characters.
  for (const std::size_t length : {8100u, 8150u, 8170u, 8180u, 8190u, 8200u, 20000u}) {
    for (const std::string& tail :
         {std::string("\\\"\n"), std::string("\xC3\xA9\xF0\x9F\x98\x80"), std::string(1, '\x01')}) {
      std::string memo(length, 'x');
      // Each tail replaces as many bytes as it holds, so the memo keeps its length. Written out,
      // some tails grow: the single byte 01 takes six characters.
      for (std::size_t at = 7000; at + tail.size() < length; at += 37) memo.replace(at, tail.size(), tail);
      // Sorting puts inputs before memo, so the memo text is written twice, the second time
      // shifted by the length of the first.
      const Json tx = Json::object(
          {{"timestamp", 1}, {"memo", memo}, {"inputs", Json::array({Json(memo), Json(5)})}, {"txid", ""}});
      EXPECT_EQ(tx_id(tx), id_of_text(tx)) << length;
      // hash_hex keeps the txid member that tx_id leaves out, so its reference is the full text.
      EXPECT_EQ(hash_hex(tx), hex_encode(sha256d(as_bytes(canonical_json(tx))))) << length;
    }
  }
  // A bad text past the first piece fails the whole id, and leaves nothing behind.
  EXPECT_THROW(tx_id(Json::object({{"a", std::string(9000, 'x')}, {"b", std::string("\xC3")}})),
               InvalidValueError);
  const Json fine = Json::object({{"a", 1}});
  EXPECT_EQ(tx_id(fine), id_of_text(fine));
}

TEST(MerkleRoot, SpecCasesAndIndependentVectors) {
  EXPECT_EQ(merkle_root({}), "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
  const std::string upper = "4D68EBC7C2ED84842FA2CEDF33941B489DC58F0C903FF72B86B73A3492EAD0DB";
  // A single id is its own root with no hashing; only its letters are made small.
  EXPECT_EQ(merkle_root({upper}), "4d68ebc7c2ed84842fa2cedf33941b489dc58f0c903ff72b86b73a3492ead0db");
  EXPECT_EQ(merkle_root({std::string(64, '0'), std::string(64, '1')}),
            "127e4900feebf53bb61ecc03d9a628da770e4f8ef65cfd6d40852cd9a553b3d5");
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  // A row with an odd count pairs its last id with itself, so three ids give the same root as four
  // with the last one repeated.
  EXPECT_EQ(merkle_root({a, b, c}), merkle_root({a, b, c, c}));
  EXPECT_EQ(merkle_root({"abcd"}), "abcd");  // lengths are not tested
  for (const Json& m : protocol_vectors().at("merkle").as_array()) {
    std::vector<std::string> ids;
    for (const Json& id : m.at("ids").as_array()) ids.push_back(id.as_string());
    EXPECT_EQ(merkle_root(ids), m.at("root").as_string()) << ids.size();
  }
}

TEST(MerkleRoot, RefusesBadHex) {
  // Odd length, letters outside hex, a space and a 0x prefix are each refused, even when the other
  // id is good.
  for (const std::string bad : {"abc", "zz", "ab cd", "0x00"}) {
    EXPECT_THROW(merkle_root({std::string(64, '0'), bad}), InvalidValueError) << bad;
  }
}

// A header with all seven members present and valid. Each caller gets a fresh value that it can
// change or strip.
Json sample_block() {
  return Json::object({{"version", 2},
                       {"height", 1},
                       {"prev_hash", std::string(64, '0')},
                       {"merkle_root", std::string(64, '0')},
                       {"timestamp", 1700000000},
                       {"difficulty", 1000000},
                       {"nonce", 42}});
}

TEST(BlockHash, CoversExactlyTheSevenHeaderMembers) {
  const std::string expected = "844b0f1ae083b58f2bfd5483a82868209990a6a57171fff696ce56f54b11ce30";
  Json block = sample_block();
  EXPECT_EQ(block_hash(block), expected);
  block.set("hash", "whatever");
  // The 1.5 would be refused by the canonical writer, so an unchanged hash proves that
  // transactions are never written into the header text.
  block.set("transactions", Json::array({Json::object({{"x", 1.5}})}));
  block.set("extra", Json());
  EXPECT_EQ(block_hash(block), expected);
  // Digits given as text are converted to a number before hashing; otherwise the quotes would
  // change the hash.
  block.set("height", "1");
  EXPECT_EQ(block_hash(block), expected);
  const Json header = block_header(block);
  EXPECT_EQ(header.size(), 7u);
  EXPECT_EQ(header.at("height"), Json(1));
  EXPECT_EQ(hash_hex(header), expected);
}

TEST(BlockHash, MissingAndUnconvertibleMembers) {
  for (const char* name :
       {"version", "height", "prev_hash", "timestamp", "difficulty", "merkle_root", "nonce"}) {
    Json block = sample_block();
    block.erase(name);
    // A missing member raises its own error type, distinct from the one for a member of the wrong
    // kind.
    EXPECT_THROW(block_hash(block), MissingMemberError) << name;
    EXPECT_THROW(block_header(block), MissingMemberError) << name;
  }
  // Header numbers are read more strictly than whole_number reads them: true, 1.9, " 1" and "+1"
  // fail here, and so does 1.0, although its value is whole.
  for (const auto& [name, value] : std::vector<std::pair<std::string, Json>>{
           {"height", Json("one")},
           {"nonce", Json()},
           {"timestamp", Json::array()},
           {"prev_hash", Json(5)},
           // Only whole JSON numbers and text of base-10 digits are numbers here.
           {"height", Json(true)},
           {"height", Json(false)},
           {"height", Json(1.9)},
           {"height", Json(1.0)},
           {"height", Json(" +1 ")},
           {"height", Json("+1")},
           {"height", Json(" 1")},
           {"height", Json("-1")},
           {"height", Json("")},
           {"height", Json("1.0")},
           {"height", Json("1e0")},
           {"height", Json("0x1")},
           {"nonce", Json("\xD9\xA1")},
           {"version", Json("2 ")}}) {
    Json block = sample_block();
    block.set(name, value);
    const std::string shown = write_json(value, JsonLayout::Compact);
    // prev_hash is the one text member in this table; the others must be numbers, and the message
    // names the member as well as the kind.
    const std::string kind = name == "prev_hash" ? " must be text" : " must be a whole number";
    EXPECT_EQ(error_text([&] { block_hash(block); }), "Block " + name + kind) << shown;
    EXPECT_THROW(block_header(block), InvalidValueError) << name << " " << shown;
  }
  // Digits with leading zeros are still base 10, never octal.
  Json padded = sample_block();
  // Read as octal this would be 8.
  padded.set("height", "0010");
  EXPECT_EQ(block_header(padded).at("height"), Json(10));
}

TEST(Genesis, HeaderHashesToTheNetworkConstant) {
  const Json& fixture = protocol_vectors().at("genesis");
  // The generator's block, the built-in block and the constant are checked against one another, so
  // a change to any one of them alone fails.
  EXPECT_EQ(fixture.at("hash").as_string(), GENESIS_HASH);
  EXPECT_EQ(block_hash(fixture), GENESIS_HASH);
  const Json& block = genesis_block();
  EXPECT_EQ(block_header(block), block_header(fixture));
  EXPECT_EQ(block.at("hash").as_string(), GENESIS_HASH);
  EXPECT_EQ(block.at("transactions"), fixture.at("transactions"));
  EXPECT_EQ(block.at("height"), Json(0));
  EXPECT_EQ(block.at("prev_hash").as_string(), std::string(64, '0'));
  EXPECT_EQ(block.at("difficulty"), Json(1000000));
  const std::string coinbase_id = block.at("transactions").as_array().at(0).at("txid").as_string();
  // With one transaction the root is that transaction's id, which ties the coinbase to the header
  // and so to the genesis hash.
  EXPECT_EQ(block.at("merkle_root").as_string(), merkle_root({coinbase_id}));
}

}  // namespace
}  // namespace lumora
