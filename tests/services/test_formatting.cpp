/*
 * Checks the texts the wallet shows for amounts, durations, rates, counts and dates, and the
 * reading of typed amounts back into atoms. The check_ functions hold tables of input and expected
 * text and run twice, from plain tests in the default locale and from the CommaDecimalLocale
 * fixture, so the same rows show that the process locale does not leak into the output. Tests on
 * dates set TZ and call tzset themselves, because the time zone is shared by the whole process and
 * outlives a test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>

#include "wallet_gui/services/amounts.h"
#include "../lumora/wallet/wallet_test_support.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/miner_lines.h"

namespace lumora::services {
namespace {

namespace fs = std::filesystem;
// The em dash as UTF-8 bytes, expected wherever a value is missing, not numeric or not finite.
const std::string DASH = "\xE2\x80\x94";

TEST(Formatting, Amounts) {
  // One coin is 100000000 atoms, so 500000000 gives 5.00000000. The row -123 has a whole part of
  // zero and must still carry its minus sign.
  const std::vector<std::pair<BigInt, std::string>> cases = {
      {0, "0.00000000"}, {500000000, "5.00000000"}, {100000, "0.00100000"}, {-123, "-0.00000123"},
      {BigInt("123456789012345"), "1234567.89012345"}, {BigInt("-100000000"), "-1.00000000"}};
  for (const auto& [atoms, text] : cases) EXPECT_EQ(format_amount(atoms), text);
}

void check_seconds() {
  // The unit is picked before rounding, so 59.96 stays in seconds and shows 60.0s. Left-over
  // seconds round half to even: 119.5 leaves 59.5 and shows 60, while 150.5 leaves 30.5 and shows
  // 30. From an hour on, seconds are dropped: 7384 is 2h 3m and 4 s. Numeric strings count as
  // numbers, with outer spaces ignored.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(0), "0.0s"},     {Json(12.34), "12.3s"},   {Json(59.96), "60.0s"}, {Json(-3), "-3.0s"},
      {Json(60), "1m 0s"},   {Json(150), "2m 30s"},    {Json(119.5), "1m 60s"}, {Json(150.5), "2m 30s"},
      {Json(3599), "59m 59s"}, {Json(3600), "1h 0m"},  {Json(7384), "2h 3m"},   {Json(" 150 "), "2m 30s"},
      {Json("1e3"), "16m 40s"}, {Json(), DASH},        {Json("abc"), DASH},     {Json(INFINITY), DASH},
      {Json::array(), DASH}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_seconds(value), text) << write_json(value, JsonLayout::Compact);
}

void check_hashrates() {
  // Here too the unit comes first and the rounding second: 999.6 stays in H/s and shows 1000, and
  // 999999.999 stays in kH/s. 12.5 is a tie and goes to the even 12.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(0), "0 H/s"},          {Json(12.5), "12 H/s"},          {Json(999.6), "1000 H/s"},
      {Json(1500), "1.50 kH/s"},   {Json(999999.999), "1000.00 kH/s"}, {Json(2500000000LL), "2.50 GH/s"},
      {Json(-5), "-5 H/s"},        {Json(3e6), "3.00 MH/s"},        {Json(), DASH},
      {Json("x"), DASH},           {Json("12.5"), "12 H/s"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_hashrate(value), text) << write_json(value, JsonLayout::Compact);
}

void check_attempts() {
  // Counts are cut toward zero, not rounded, and -0.5 becomes a plain 0 without a sign. The value
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the text ends in 992.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(1234567.9), "1,234,567"}, {Json(-1234.5), "-1,234"}, {Json(0.9), "0"}, {Json(-0.5), "0"},
      {parse_json("9007199254740993"), "9,007,199,254,740,992"}, {Json(999), "999"}, {Json(1000), "1,000"},
      {Json(), DASH}, {Json("nope"), DASH}, {Json(NAN), DASH}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_attempts(value), text) << write_json(value, JsonLayout::Compact);
}

void check_grouping_and_fixed() {
  // The minus sign must not count as a digit, or -999 would gain a comma. The last value is far
  // beyond 64 bits.
  const std::vector<std::pair<BigInt, std::string>> groups = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-1234, "-1,234"}, {-999, "-999"},
      {BigInt("-123456789012345678901234567890"), "-123,456,789,012,345,678,901,234,567,890"}};
  for (const auto& [value, text] : groups) EXPECT_EQ(group_thousands(value), text) << value;
  struct Case {
    double value;
    int decimals;
    bool grouped;
    std::string text;
  };
  // Rounding comes before grouping: 999.9996 at three decimals becomes 1000.000 and only then gets
  // its comma. A small negative keeps its sign as -0.00, unlike in format_attempts.
  const std::vector<Case> fixed = {
      {1234.5678, 3, true, "1,234.568"}, {1.25, 2, false, "1.25"},       {1.5, 6, false, "1.500000"},
      {1234567.0, 0, true, "1,234,567"}, {-1234.5, 1, true, "-1,234.5"}, {0.125, 2, false, "0.12"},  // exact tie: to even
      {0.375, 2, false, "0.38"},         {2.675, 2, false, "2.67"},      // 2.675 is 2.67499999... as a double
      {-0.0001, 2, false, "-0.00"},      {999.9996, 3, true, "1,000.000"}, {1e21, 0, true, "1,000,000,000,000,000,000,000"},
      {INFINITY, 2, true, DASH},         {NAN, 2, false, DASH},           {-INFINITY, 0, false, DASH}};
  for (const auto& c : fixed) EXPECT_EQ(format_fixed(c.value, c.decimals, c.grouped), c.text) << c.value;
}

TEST(Formatting, Seconds) { check_seconds(); }
TEST(Formatting, HashRates) { check_hashrates(); }
TEST(Formatting, Attempts) { check_attempts(); }
TEST(Formatting, GroupingAndFixedDecimals) { check_grouping_and_fixed(); }

TEST(Formatting, LocalDates) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format_local_date(1769871420), "2026-01-31");
  EXPECT_EQ(format_local_date(0), "1970-01-01");
  EXPECT_EQ(format_local_date(-62135596800), "0001-01-01");   // the calendar's first day
  EXPECT_EQ(format_local_date(253402300799), "9999-12-31");   // and its last second
  EXPECT_EQ(format_local_date(-62135596801), std::nullopt);   // year 0
  EXPECT_EQ(format_local_date(253402300800), std::nullopt);   // year 10000
  // The extreme inputs lie billions of years away, beyond what the int year of a struct tm can
  // hold, and must give no date instead of a wrapped one.
  EXPECT_EQ(format_local_date(INT64_MAX), std::nullopt);
  EXPECT_EQ(format_local_date(INT64_MIN), std::nullopt);
  setenv("TZ", "Asia/Tokyo", 1);  // UTC+9: the local day has begun
  tzset();
  EXPECT_EQ(format_local_date(1769871420 + 10 * 3600), "2026-02-01");
  // Puts UTC back, since the environment would otherwise carry Tokyo time into later tests.
  setenv("TZ", "UTC", 1);
  tzset();
}

// Sets a comma-decimal locale for one test, generating it in a temporary
// folder when the machine does not have it, and restores "C" afterwards.
class CommaDecimalLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
      const std::string target = (folder_.path() / "de_DE.UTF-8").string();
      const std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
      // localedef can exit with a non-zero status for mere warnings and still write the locale, so
      // an existing target counts as success too.
      if (std::system(command.c_str()) == 0 || fs::exists(target)) {
        setenv("LOCPATH", folder_.path().c_str(), 1);
      }
      // This second try decides: if the locale still cannot be loaded, the test is skipped, not
      // failed.
      if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_SKIP() << "de_DE.UTF-8 is not installed and localedef could not build it "
                        "(the locales package provides both)";
      }
    }
    // Without a comma as the decimal point the checks would pass and prove nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
  // A member, so that the generated locale's folder lasts through SetUp and the test body.
  lumora::testing::TempDir folder_;
};

TEST_F(CommaDecimalLocale, FormattingAndReadingStayThePointForm) {
  check_seconds();
  check_hashrates();
  check_attempts();
  check_grouping_and_fixed();
  EXPECT_EQ(format_hashrate(Json("12.5")), "12 H/s");
  EXPECT_EQ(format_hashrate(Json("1500.5")), "1.50 kH/s");
  // A comma stays unreadable as a decimal point even while the locale uses one.
  EXPECT_EQ(format_hashrate(Json("1,5")), DASH);
  EXPECT_EQ(read_number(Json("12.5")), 12.5);
  // The library's JSON reader and writer and the miner-line rules too.
  EXPECT_EQ(parse_json("[12.5]").as_array().at(0).as_double(), 12.5);
  EXPECT_EQ(write_json(Json(12.5), JsonLayout::Compact), "12.5");
  EXPECT_EQ(parse_miner_line("Block result: attempts=350000 elapsed=7.74 hashrate=45219.3").last_block_text,
            "Last block: 350,000 attempts in 7.74s (45.22 kH/s)");
}

TEST(Formatting, Timestamps) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format_timestamp(Json(1769871420)), "2026-01-31 02:57 PM");
  // Five past midnight must read 12:05 AM and five past noon 12:05 PM, the two places where a
  // 12-hour clock goes wrong if the hour is just taken modulo 12.
  EXPECT_EQ(format_timestamp(Json(1769817900)), "2026-01-31 12:05 AM");
  EXPECT_EQ(format_timestamp(Json(1769861100)), "2026-01-31 12:05 PM");
  EXPECT_EQ(format_timestamp(Json("1769861100")), "2026-01-31 12:05 PM");
  EXPECT_EQ(format_timestamp(Json(1769861100.9)), "2026-01-31 12:05 PM");
  // Zero and negative times count as no time. A string must hold a whole number, so "12.5" is
  // refused although the number 1769861100.9 is accepted and cut.
  for (const Json& bad : {Json(0), Json(-5), Json("12.5"), Json(), Json("x"), Json(1e300), Json::object()}) {
    EXPECT_EQ(format_timestamp(bad), "-") << write_json(bad, JsonLayout::Compact);
  }
}

TEST(Amounts, Parsing) {
  // Digits below one atom are cut, not rounded: 0.000000019 is 1.9 atoms and gives 1. The long row
  // of nines has exactly 28 digits and must come through unchanged.
  const std::vector<std::pair<std::string, BigInt>> ok = {
      {"1", 100000000},           {" 1.5 ", 150000000},       {"0.000000019", 1},
      {"1e3", BigInt("100000000000")}, {"1_000", BigInt("100000000000")}, {"0.00000001", 1},
      {"+2.", 200000000},         {".5", 50000000},           {"1E-8", 1},
      {"\xD9\xA1\xD9\xA2", BigInt(1200000000)},  // Arabic-Indic digits one, two
      {"\xEF\xBC\x93", BigInt(300000000)},       // fullwidth three
      {"99999999999999999999.99999999", BigInt("9999999999999999999999999999")},
      {"1.0000000000000000000000000005", 100000000},  // beyond 28 digits: rounded, then cut
  };
  for (const auto& [text, atoms] : ok) EXPECT_EQ(amount_to_atoms(text), atoms) << text;
  // The sign is judged before the size, so -inf gets the message for amounts not above zero while
  // +inf is simply not valid. 1e20 would need 29 digits in atoms, one too many.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"NaN", "Enter a valid amount."},          {"sNaN12", "Enter a valid amount."},
      {"Infinity", "Enter a valid amount."},     {"+inf", "Enter a valid amount."},
      {"1e20", "Enter a valid amount."},         {"1,5", "Enter a valid amount."},
      {"1 000", "Enter a valid amount."},        {"", "Enter a valid amount."},
      {".", "Enter a valid amount."},            {"1e", "Enter a valid amount."},
      {"abc", "Enter a valid amount."},          {"1.2.3", "Enter a valid amount."},
      {"-inf", "Amount must be greater than 0."}, {"-0", "Amount must be greater than 0."},
      {"0", "Amount must be greater than 0."},   {"-1", "Amount must be greater than 0."},
      {"0.000000009", "Amount is too small."},   {"1e-99999999999", "Amount is too small."},
      {"1e99999999999", "Enter a valid amount."}, {"\xFF", "Enter a valid amount."},
  };
  for (const auto& [text, message] : bad) {
    try {
      amount_to_atoms(text);
      // Reached only when the call returned without throwing.
      ADD_FAILURE() << text;
    } catch (const InvalidValueError& e) {
      EXPECT_EQ(e.what(), message) << text;
    }
  }
}

TEST(Amounts, OnlyTheirOwnMessagesForAnyText) {
  const std::set<std::string> allowed = {"Enter a valid amount.", "Amount must be greater than 0.",
                                         "Amount is too small."};
  const std::vector<std::string> pieces = {"1", "0", ".", "e", "E", "-", "+", "_", " ", "9", "inf", "nan", "x",
                                           "\xD9\xA3", "\xC3", "\x00", "1e999999999999999999999", "\t", ","};
  // A fixed seed makes each run try the same texts, so a failure can be repeated.
  std::uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int length = static_cast<int>(state % 6);
    for (int k = 0; k < length; ++k) {
      state = state * 1103515245 + 12345;
      // The low bits of such a generator repeat after short cycles, so the choice uses higher
      // ones.
      text += pieces[(state >> 8) % pieces.size()];
    }
    // Needed for length 0: the inner loop then never advances the state, and every later round
    // would be the same empty text.
    state = state * 1103515245 + 12345;
    try {
      EXPECT_GT(amount_to_atoms(text), 0) << text;
    } catch (const InvalidValueError& e) {
      EXPECT_EQ(allowed.count(e.what()), 1u) << text << " -> " << e.what();
    }
  }
}

}  // namespace
}  // namespace lumora::services
