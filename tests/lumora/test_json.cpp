/*
 * Tests the JSON value type, its reader and its writer, along with the helpers that turn values
 * into whole numbers and exact ratios into doubles. Whole numbers must stay exact at any size,
 * since written text is what gets hashed. The reader's quick path is held to the thorough one, and
 * the canonical writer to a plain byte-by-byte version in this file. Lengths, offsets and nesting
 * depths are swept across the limits where block-wise code changes its behaviour. Failures must be
 * clear errors that reveal nothing of the input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "lumora/json.h"

namespace lumora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(JsonRead, WholeNumbersStayExactAtAnySize) {
  // The values sit at and beyond the int64 limits: 18446744073709551615 is 2^64 - 1 and the
  // longest is 2^70. Passing through a double would lose their last digits.
  for (const char* text : {"1180591620717411303424", "-1180591620717411303424", "18446744073709551615",
                           "9223372036854775807", "-9223372036854775808", "0"}) {
    const Json v = parse_json(text);
    ASSERT_TRUE(v.is_integer()) << text;
    EXPECT_EQ(write_json(v, JsonLayout::Canonical), text);
  }
  EXPECT_EQ(parse_json("1180591620717411303424").as_bigint(), BigInt(1) << 70);
  // Minus zero without a fraction is a whole number, so its sign is lost.
  EXPECT_EQ(parse_json("-0").as_int64(), 0);
}

TEST(JsonRead, ContainersKeepEveryNumberExact) {
  const std::string text =
      R"([0,-1,9223372036854775807,-9223372036854775808,18446744073709551616,)"
      R"({"a":[1180591620717411303424,[],{}],"b":-1180591620717411303424},[[[[7]]]],"x",true,null])";
  const Json v = parse_json(text);
  // The source text has no spaces and is already in the compact form, so reading and writing it
  // must return it unchanged.
  EXPECT_EQ(write_json(v, JsonLayout::Compact), text);
  EXPECT_EQ(v.as_array()[4], Json(BigInt(1) << 64));
}

TEST(JsonValue, CopiesAreDeepAndAMovedFromValueIsNull) {
  Json original = parse_json(R"({"list":[1,"two",{"three":3}],"big":1180591620717411303424})");
  Json copy = original;
  // The original is changed at two depths after the copy was taken; nested storage shared between
  // them would show up in the copy.
  original.at("list").as_array()[1].as_string() = "changed";
  original.at("list").as_array()[2].set("three", 4);
  EXPECT_EQ(write_json(copy, JsonLayout::Compact),
            R"({"list":[1,"two",{"three":3}],"big":1180591620717411303424})");
  Json taken = std::move(original);
  EXPECT_TRUE(original.is_null());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  // A value may be replaced by one of its own members.
  taken = std::move(taken.at("list"));
  EXPECT_EQ(write_json(taken, JsonLayout::Compact), R"([1,"changed",{"three":4}])");
  // Here the source of a copy lives inside the value being overwritten, so it has to be copied out
  // before the old contents are released.
  taken = taken.as_array()[2];
  EXPECT_EQ(taken, Json::object({{"three", 4}}));
}

TEST(JsonValue, IdenticalIsEqualityWithOrderAndBitsThatCount) {
  const Json base =
      parse_json(R"({"a": [1, "x", null, true, 0.0, 123456789012345678901234567890], "b": {"c": 2}})");
  EXPECT_TRUE(identical(base, parse_json(write_json(base, JsonLayout::Compact))));
  // Each entry differs from the base in one respect only, so a comparison that skips that respect
  // is named by the failing label.
  const std::vector<std::pair<const char*, std::string>> different = {
      {"members in another order",
       R"({"b": {"c": 2}, "a": [1, "x", null, true, 0.0, 123456789012345678901234567890]})"},
      {"a negative zero",
       R"({"a": [1, "x", null, true, -0.0, 123456789012345678901234567890], "b": {"c": 2}})"},
      {"a whole number for a double",
       R"({"a": [1, "x", null, true, 0, 123456789012345678901234567890], "b": {"c": 2}})"},
      {"a nested change",
       R"({"a": [1, "x", null, true, 0.0, 123456789012345678901234567890], "b": {"c": 3}})"},
      {"a longer list",
       R"({"a": [1, "x", null, true, 0.0, 123456789012345678901234567890, 1], "b": {"c": 2}})"},
      {"another large number",
       R"({"a": [1, "x", null, true, 0.0, 123456789012345678901234567891], "b": {"c": 2}})"},
      {"a text of a number",
       R"({"a": ["1", "x", null, true, 0.0, 123456789012345678901234567890], "b": {"c": 2}})"},
  };
  for (const auto& [what, text] : different) {
    const Json other = parse_json(text);
    // Both directions are tried because a comparison that walks only one side could miss the extra
    // item in the longer list.
    EXPECT_FALSE(identical(base, other)) << what;
    EXPECT_FALSE(identical(other, base)) << what;
  }
  EXPECT_TRUE(base == parse_json(different[0].second));  // equality ignores the order
}

TEST(JsonRead, FractionsAndExponentsAreDoubles) {
  // The way a number is written decides its type: a fraction part makes a double even when the
  // value is whole, as with the last one here.
  EXPECT_TRUE(parse_json("1.5").is_double());
  EXPECT_DOUBLE_EQ(parse_json("1e3").as_double(), 1000.0);
  EXPECT_DOUBLE_EQ(parse_json("-2.5E-1").as_double(), -0.25);
  EXPECT_TRUE(parse_json("100000000000000000000000.0").is_double());
}

TEST(JsonRead, ObjectsKeepOrderAndLaterDuplicateWinsInPlace) {
  // The second "b" replaces the value but keeps the first one's place, so the order is b, a, c and
  // b is 3.
  const Json v = parse_json(R"({"b": 1, "a": 2, "b": 3, "c": [true, false, null, "x"]})");
  std::vector<std::string> names;
  for (const auto& m : v.as_object()) names.push_back(m.first);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(v.at("b").as_int64(), 3);
  EXPECT_EQ(write_json(v, JsonLayout::Spaced), R"({"b": 3, "a": 2, "c": [true, false, null, "x"]})");
}

TEST(JsonRead, TextIsDecodedToUtf8) {
  EXPECT_EQ(parse_json(R"("\u00e9\ud83d\ude00\n")").as_string(), "\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(parse_json("\"\xE4\xB8\xAD\"").as_string(), "\xE4\xB8\xAD");
}

struct BadJson {
  const char* name;
  std::string text;
  // A part of the message that has to appear, so the test fails if the input is refused for a
  // different reason.
  const char* names_problem;
};

TEST(JsonRead, MalformedInputIsAClearInvalidValueError) {
  const std::vector<BadJson> cases = {
      {"empty", "", "unexpected end of input"},
      {"truncated object", R"({"a": [1, 2)", "unexpected end of input"},
      {"truncated text", R"({"seed": "0011)", "missing closing quote"},
      {"garbled literal", "[tru]", "invalid literal"},
      {"missing colon", R"({"a" 1})", "parsing object separator"},
      {"trailing text", "{} {}", "expected end of input"},
      {"trailing garbage", "1 x", "column 3: syntax error"},
      {"invalid utf-8", "\"\xC3\x28\"", "UTF-8"},
      {"overlong utf-8", "\"\xC0\xAF\"", "UTF-8"},
      {"lone high surrogate", R"("\ud800")", "surrogate"},
      {"lone low surrogate", R"("\udc00x")", "surrogate"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"control character", "\"a\nb\"", "control character"},
      {"too deep", std::string(513, '[') + std::string(513, ']'), "deeper than 512"},
      {"too deep objects",
       [] {
         std::string s;
         // Nothing closes these 600 objects, so the depth limit must stop the reader before it
         // reaches the end of the input and reports that instead.
         for (int i = 0; i < 600; ++i) s += "{\"a\":";
         return s;
       }(),
       "deeper than 512"},
  };
  for (const auto& c : cases) {
    try {
      parse_json(c.text);
      // This records a failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": parsed";
    } catch (const InvalidValueError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.names_problem)) << c.name;
      EXPECT_THAT(e.what(), HasSubstr("Invalid JSON")) << c.name;
    }
  }
}

// Containers are sized from a quick look at the text's structure before it is
// read: brackets, commas and quotes inside texts must not count.
TEST(JsonRead, EveryArrayGetsExactlyTheRoomItHolds) {
  // The first inner list holds six items. Counting the comma inside "a,b]", or taking its bracket
  // for the end of the list, would give a wrong size.
  const std::string text = R"( [ [], [ 1 ] , ["a,b]", "[\"", "\\", {"k,]": [2,3]}],
      {"x": [ "}", [ [ ] ] ] , "y" : [true,false,null,-1.5e3]} , "\"]" ] )";
  const Json v = parse_json(text);
  EXPECT_EQ(
      write_json(v, JsonLayout::Compact),
      R"([[],[1],["a,b]","[\"","\\",{"k,]":[2,3]}],{"x":["}",[[]]],"y":[true,false,null,-1500.0]},"\"]"])");
  // A lambda cannot name itself, so it is held in a std::function and captured by reference to
  // call itself on nested values.
  std::function<void(const Json&)> check = [&](const Json& j) {
    if (j.is_array()) {
      // A count that is too high leaves spare room, and one that is too low makes the vector grow,
      // which usually leaves spare room too.
      EXPECT_EQ(j.as_array().capacity(), j.as_array().size()) << write_json(j, JsonLayout::Compact);
      for (const Json& item : j.as_array()) check(item);
    } else if (j.is_object()) {
      for (const auto& member : j.as_object()) check(member.second);
    }
  };
  check(v);
}

TEST(JsonRead, NestingUpTo512LevelsIsAccepted) {
  // 512 is the last depth allowed; the malformed cases above use 513.
  const Json v = parse_json(std::string(512, '[') + std::string(512, ']'));
  EXPECT_TRUE(v.is_array());
}

TEST(JsonRead, ErrorsNeverQuoteTheInput) {
  // The marker sits at or near the point of failure in each text: an unclosed text, a bare word, a
  // missing comma and numbers too large for a double. Those are the places a message would be
  // tempted to quote.
  for (const std::string text : {R"({"master_seed": "SECRETSEED00)", R"({"master_seed": SECRETSEED})",
                                 R"(["SECRETSEED" "x"])", R"({"a": 1e400, "SECRET": 1})", "[1e999SECRET]"}) {
    try {
      parse_json(text);
      ADD_FAILURE() << "parsed";
    } catch (const InvalidValueError& e) {
      EXPECT_THAT(e.what(), Not(HasSubstr("SECRET")));
    }
  }
}

// Plain texts take a quick path; everything at its edges must read, or fail,
// exactly as the thorough reader does.
TEST(JsonRead, TheQuickPathReadsAndFailsAsTheThoroughReader) {
  // The list covers both sides of the int64 limits and the depth limit, leading zeros, stray
  // commas, cut-off words, escapes, raw UTF-8 and duplicate names.
  const std::vector<std::string> texts = {
      "0", "-0", "7", "-7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "9223372036854775808", "01", "-", "-01", "1.5", "1e3", "1E3", "2.", "[1,]", "[,1]",
      "{\"a\":1,}", "{\"a\":1,\"a\":2,\"b\":3}", "{\"a\" : [ 1 , {\"b\" :\"c\"} ] }", " \t\r\n[ ] \n", "[] x",
      "true", "tru", "truex", "nul", "null ", "false0", "\"\\u00e9\"", "\"a\\\"b\"", "\"\x7f\"", "\"\x1f\"",
      "\"\xc3\xa9\"", "\"\xc3\x28\"", "{\"\xc3\xa9\":1}", "{\"k\\n\":1}", "{1:2}", "{\"a\"}", "[\"a\" \"b\"]", "",
      "   ", "[", "{", "\"abc", "[1 2]", std::string(512, '[') + std::string(512, ']'),
      std::string(513, '[') + std::string(513, ']'), "{\"hash\":\"00ff\",\"height\":12,\"list\":[[],{}],\"n\":null}"};
  for (const std::string& text : texts) {
    std::string quick_error;
    std::string thorough_error;
    // Both values start as null and keep that when parsing throws, so the comparisons below also
    // work for texts that both readers refuse.
    Json quick;
    Json thorough;
    try {
      quick = parse_json(text);
    } catch (const InvalidValueError& e) {
      quick_error = e.what();
    }
    try {
      thorough = detail::parse_json_thoroughly(text);
    } catch (const InvalidValueError& e) {
      thorough_error = e.what();
    }
    EXPECT_EQ(quick_error, thorough_error) << text;
    // Stricter than ==, so a different member order or a lost minus sign on zero also counts as a
    // difference.
    EXPECT_TRUE(identical(quick, thorough)) << text;
  }
}

TEST(JsonRead, RandomTruncationsNeverCrash) {
  const std::string doc =
      R"({"a": [1, 2.5, -3e2, "x\u00e9\ud83d\ude00", {"b": null, "c": true}], "big": 123456789012345678901234567890})";
  // Each proper prefix is tried, from the empty text to all but the last brace. The document is
  // one object, so none of them is complete.
  for (std::size_t n = 0; n < doc.size(); ++n) {
    EXPECT_THROW(parse_json(doc.substr(0, n)), InvalidValueError) << n;
  }
  EXPECT_NO_THROW(parse_json(doc));
}

TEST(JsonWrite, SpacedAndCompactLayoutsEscapeOutsidePrintableAscii) {
  // Both layouts keep the members in the order given, unlike the canonical one; they differ only
  // in the space after each colon and comma.
  const Json body = Json::object(
      {{"tx",
        Json::object({{"timestamp", 1},
                      {"inputs", Json::array()},
                      {"outputs", Json::array({Json::object({{"address", "M\xC3\xA9"}, {"amount", 5}})})},
                      {"txid", "ab"}})}});
  EXPECT_EQ(
      write_json(body, JsonLayout::Spaced),
      R"({"tx": {"timestamp": 1, "inputs": [], "outputs": [{"address": "M\u00e9", "amount": 5}], "txid": "ab"}})");
  EXPECT_EQ(write_json(body, JsonLayout::Compact),
            R"({"tx":{"timestamp":1,"inputs":[],"outputs":[{"address":"M\u00e9","amount":5}],"txid":"ab"}})");
  // Outside the canonical layout 7F is escaped too, and a character beyond U+FFFF is written as a
  // surrogate pair. The slash stays plain.
  EXPECT_EQ(write_json(Json("\x7F\xF0\x9F\x98\x80\x01\"\\/"), JsonLayout::Compact),
            R"("\u007f\ud83d\ude00\u0001\"\\/")");
}

TEST(JsonWrite, IndentedLayoutSortsAndKeepsEmptyContainersOnTheLine) {
  const Json v =
      Json::object({{"b", Json::array({1, Json::object()})}, {"a", Json::array()}, {"c", "\xC3\xA9"}});
  EXPECT_EQ(write_json(v, JsonLayout::Indented),
            "{\n  \"a\": [],\n  \"b\": [\n    1,\n    {}\n  ],\n  \"c\": \"\\u00e9\"\n}");
}

TEST(JsonWrite, EscapesAtEveryOffset) {
  // The writer scans plain text eight bytes at a time; a special byte must be
  // caught wherever it falls.
  const std::vector<std::pair<std::string, std::string>> specials = {
      {"\"", "\\\""},      {"\\", "\\\\"},          {"\x01", "\\u0001"}, {"\x1F", "\\u001f"},
      {"\x7F", "\\u007f"}, {"\xC3\xA9", "\\u00e9"}, {"\n", "\\n"}};
  for (const auto& [raw, escaped] : specials) {
    // There are always 17 plain bytes around the special one, enough for two blocks of eight and a
    // remainder, and the special one visits each position among them.
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string before(at, 'a');
      const std::string after(17 - at, 'b');
      EXPECT_EQ(write_json(Json(before + raw + after), JsonLayout::Compact),
                "\"" + before + escaped + after + "\"")
          << at;
      // The canonical layout leaves 7F and valid UTF-8 as raw bytes; the other specials are
      // escaped alike in both layouts.
      const std::string canonical = (raw == "\x7F" || raw == "\xC3\xA9") ? raw : escaped;
      EXPECT_EQ(write_json(Json(before + raw + after), JsonLayout::Canonical),
                "\"" + before + canonical + after + "\"")
          << at;
    }
  }
}

namespace {
// The canonical escaping rules, one byte at a time (input known to be valid UTF-8).
std::string canonical_text_by_hand(const std::string& raw) {
  // The expected text is built with no blocks and no shortcuts, so it shares none of the fast
  // writer's special cases.
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : raw) {
    // Where char is signed, a byte such as C3 would be negative, pass the test for control
    // characters below and index outside the digit table.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}
}  // namespace

TEST(JsonWrite, CanonicalTextOfEveryLengthWithSpecialsAnywhere) {
  // The canonical writer copies texts in blocks and treats short texts and
  // the end of long ones apart; every length and position must agree with
  // the rules applied byte by byte.
  const std::vector<std::string> specials = {"\"", "\\",   "\x01",     "\x1F",
                                             "\n", "\x7F", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string plain;
    // The letter depends on the position, so a block copied to the wrong place or copied twice
    // changes the text.
    for (std::size_t k = 0; k < length; ++k) plain += static_cast<char>('a' + k % 26);
    EXPECT_EQ(write_json(Json(plain), JsonLayout::Canonical), canonical_text_by_hand(plain)) << length;
    for (const std::string& special : specials) {
      // Position length is included, which puts the special character at the very end.
      for (std::size_t at = 0; at <= length; ++at) {
        std::string one = plain;
        one.insert(at, special);
        EXPECT_EQ(write_json(Json(one), JsonLayout::Canonical), canonical_text_by_hand(one))
            << length << " " << at;
        for (std::size_t second = at; second <= length; second += 3) {
          std::string two = one;
          // Adding special.size() places the quote after the first special character, right behind
          // it when second equals at, so it never splits a multi-byte one.
          two.insert(second + special.size(), "\"");
          EXPECT_EQ(write_json(Json(two), JsonLayout::Canonical), canonical_text_by_hand(two))
              << length << " " << at << " " << second;
        }
      }
    }
  }
}

TEST(JsonWrite, CanonicalIntoKeptRoomGivesOnlyTheNewText) {
  // One buffer serves three calls, the longest text first, so leftovers from an earlier call would
  // show behind the shorter ones.
  std::string room;
  const Json long_value = Json::object({{"b", std::string(300, 'x')}, {"a", Json::array({1, -2, "\n"})}});
  EXPECT_EQ(write_canonical(long_value, room), write_json(long_value, JsonLayout::Canonical));
  // The named member is left out during writing and the rest is still sorted, giving the text
  // without txid from an unchanged value.
  EXPECT_EQ(write_canonical(Json::object({{"z", 1}, {"_", 2}, {"txid", 3}}), room,
                            {.skip_name = "txid", .skip_named = true}),
            R"({"_":2,"z":1})");
  EXPECT_EQ(write_canonical(Json(nullptr), room), "null");
  // Appending keeps what the buffer held; a failure leaves it as it was.
  std::string out = "head:";
  write_json(Json::array({true, false}), JsonLayout::Canonical, out);
  EXPECT_EQ(out, "head:[true,false]");
  // The 2.5 is met only after the list has been opened and 1 accepted, so whatever was already
  // added has to be taken back.
  EXPECT_THROW(write_json(Json::array({1, 2.5}), JsonLayout::Canonical, out), InvalidValueError);
  EXPECT_EQ(out, "head:[true,false]");
}

TEST(JsonWrite, InvalidUtf8AndNonFiniteNumbersAreRefused) {
  // These inputs have no valid JSON form in any of the three layouts, unlike 2.5, which only the
  // canonical one refuses.
  for (JsonLayout layout : {JsonLayout::Canonical, JsonLayout::Spaced, JsonLayout::Compact}) {
    EXPECT_THROW(write_json(Json("\xED\xA0\x80"), layout), InvalidValueError);  // encoded lone surrogate
    EXPECT_THROW(write_json(Json("\xFF"), layout), InvalidValueError);
    EXPECT_THROW(write_json(Json(std::nan("")), layout), InvalidValueError);
  }
  EXPECT_EQ(write_json(Json(2.5), JsonLayout::Compact), "2.5");
  // The ".0" is kept so that reading the text back gives a double again, not a whole number.
  EXPECT_EQ(write_json(Json(3.0), JsonLayout::Compact), "3.0");
}

TEST(WholeNumber, ReadsEveryAcceptedForm) {
  // Doubles are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. Text may have blanks around
  // it, a sign and leading zeros, and true and false count as 1 and 0.
  const std::vector<std::pair<Json, BigInt>> ok = {
      {Json(7), 7},
      {Json(-7), -7},
      {parse_json("123456789012345678901234567890"), BigInt("123456789012345678901234567890")},
      {Json(2.9), 2},
      {Json(-2.9), -2},
      {Json(1e20), BigInt("100000000000000000000")},
      {Json(" \t-42\n"), -42},
      {Json("+5"), 5},
      {Json("0099"), 99},
      {Json(true), 1},
      {Json(false), 0},
  };
  for (const auto& [value, expected] : ok) {
    EXPECT_EQ(whole_number(value, "bad"), expected) << write_json(value, JsonLayout::Compact);
  }
  // Text with a fraction is refused although the double 2.9 is accepted, and infinity and NaN have
  // no whole part to return.
  const std::vector<Json> bad = {Json(),   Json::array(), Json::object(), Json("1.5"),    Json("abc"),
                                 Json(""), Json("-"),     Json("1 2"),    Json(INFINITY), Json(std::nan(""))};
  for (const Json& value : bad) {
    EXPECT_THROW(
        {
          try {
            whole_number(value, "Index must be a whole number");
          } catch (const InvalidValueError& e) {
            EXPECT_STREQ(e.what(), "Index must be a whole number");
            // The message is checked first, then the exception is passed on so that EXPECT_THROW
            // can check its type. If nothing is thrown, the outer check fails.
            throw;
          }
        },
        InvalidValueError);
  }
  // This is 2^63, one above the int64 limit; the next line takes the limit itself, given as text.
  EXPECT_THROW(whole_number_i64(parse_json("9223372036854775808"), "too big"), InvalidValueError);
  EXPECT_EQ(whole_number_i64(Json("9223372036854775807"), "x"), INT64_MAX);
}

// The quotient must be rounded once, from the exact ratio. (2^54 + 3) / 2 is 2^53 + 1.5; dropping
// the half first would leave the tie 2^53 + 1 and round down to 2^53 instead of up to 2^53 + 2.
TEST(ExactRatio, IsCorrectlyRounded) {
  EXPECT_EQ(exact_ratio_to_double(1, 3, "x"), 1.0 / 3.0);
  EXPECT_EQ(exact_ratio_to_double(-1, 3, "x"), -1.0 / 3.0);
  // 2^53 + 1 is a tie between 2^53 and 2^53 + 2: to even, that is 2^53.
  EXPECT_EQ(exact_ratio_to_double((BigInt(1) << 53) + 1, 1, "x"), 9007199254740992.0);
  // Another tie, between 2^53 + 2 and 2^53 + 4; the even neighbour is the upper one this time, so
  // ties do not simply round down.
  EXPECT_EQ(exact_ratio_to_double((BigInt(1) << 53) + 3, 1, "x"), 9007199254740996.0);
  // Just above the tie rounds up.
  EXPECT_EQ(exact_ratio_to_double((BigInt(1) << 54) + 3, 2, "x"), 9007199254740994.0);
  // Doubles end just below 2^1024, so 2^1100 raises an error instead of turning into infinity.
  EXPECT_THROW(exact_ratio_to_double(BigInt(1) << 1100, 1, "too large"), OverflowError);
}

}  // namespace
}  // namespace lumora
