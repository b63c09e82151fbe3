/*
 * Checks the conversions between text and numbers, mostly with tables of inputs and expected
 * results. Parsing reports unusable text as an empty optional rather than by throwing, and
 * formatting is compared character by character.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "lumora/number_text.h"

namespace lumora {
namespace {

TEST(NumberText, ReadsDecimalNumbersOnly) {
  const double inf = HUGE_VAL;
  // A number out of range is still a number: "1e400" gives infinity and "-1e-400" gives negative
  // zero. The exponent does not decide alone, since "0.001e400" is 1e397 and still overflows.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"12.5", 12.5},   {"+12.5", 12.5},  {"-1e3", -1000.0}, {".5", 0.5},     {"5.", 5.0},
      {"1E-2", 0.01},   {"inf", inf},     {"-Infinity", -inf},
      {"1e400", inf},   {"-1e400", -inf}, {"1e-400", 0.0},  {"-1e-400", -0.0},
      {"0." + std::string(400, '0') + "1", 0.0}, {"1" + std::string(400, '0'), inf},
      {"0.001e400", inf}, {"1000e-400", 0.0},
      {"0x1A", std::nullopt}, {"++1", std::nullopt}, {"+-1", std::nullopt}, {"1,5", std::nullopt},
      {" 1", std::nullopt},   {"1 ", std::nullopt},  {"", std::nullopt},    {"+", std::nullopt},
      {".", std::nullopt},    {"1.2.3", std::nullopt}, {"e5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto got = parse_decimal(text);
    // This must be an ASSERT, because the lines below dereference `expected` whenever `got` holds
    // a value.
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (got) {
      EXPECT_EQ(*got, *expected) << text;
      // 0.0 and -0.0 compare equal, so the sign needs its own check.
      EXPECT_EQ(std::signbit(*got), std::signbit(*expected)) << text;
    }
  }
  // NaN is unequal to itself and would fail the table's comparison.
  EXPECT_TRUE(std::isnan(parse_decimal("nan").value()));
}

TEST(NumberText, DigitsAndFixedDecimals) {
  EXPECT_EQ(parse_digits("0012"), 12);
  EXPECT_EQ(parse_digits("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"9223372036854775808", "-1", "+1", "", " 1", "1a"}) EXPECT_EQ(parse_digits(bad), std::nullopt) << bad;
  // Exact ties round to the even digit: 2.5 gives 2, 3.5 gives 4 and 0.125 gives 0.12.
  const std::vector<std::tuple<double, int, std::string>> fixed = {
      {2.5, 0, "2"},  {3.5, 0, "4"}, {0.125, 2, "0.12"}, {-3.0, 1, "-3.0"}, {1.5, 6, "1.500000"},
      {1e22, 0, "10000000000000000000000"}, {NAN, 2, "nan"}, {-HUGE_VAL, 1, "-inf"}};
  for (const auto& [v, decimals, text] : fixed) EXPECT_EQ(fixed_decimal(v, decimals), text) << v;
  EXPECT_EQ(fixed_decimal(1e308, 0).size(), 309u);
  EXPECT_EQ(shortest_decimal(0.1), "0.1");
  EXPECT_EQ(shortest_decimal(10.0), "10");
}

}  // namespace
}  // namespace lumora
