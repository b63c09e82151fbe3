#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "wallet_gui/services/amounts.h"
#include "wallet_gui/services/formatting.h"

namespace lumora::services {
namespace {

const std::string DASH = "\xE2\x80\x94";

TEST(Formatting, Amounts) {
  const std::vector<std::pair<BigInt, std::string>> cases = {
      {0, "0.00000000"}, {500000000, "5.00000000"}, {100000, "0.00100000"}, {-123, "-0.00000123"},
      {BigInt("123456789012345"), "1234567.89012345"}, {BigInt("-100000000"), "-1.00000000"}};
  for (const auto& [atoms, text] : cases) EXPECT_EQ(format_amount(atoms), text);
}

TEST(Formatting, Seconds) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(0), "0.0s"},     {Json(12.34), "12.3s"},   {Json(59.96), "60.0s"}, {Json(-3), "-3.0s"},
      {Json(60), "1m 0s"},   {Json(150), "2m 30s"},    {Json(119.5), "1m 60s"}, {Json(150.5), "2m 30s"},
      {Json(3599), "59m 59s"}, {Json(3600), "1h 0m"},  {Json(7384), "2h 3m"},   {Json(" 150 "), "2m 30s"},
      {Json("1e3"), "16m 40s"}, {Json(), DASH},        {Json("abc"), DASH},     {Json(INFINITY), DASH},
      {Json::array(), DASH}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_seconds(value), text) << write_json(value, JsonLayout::Compact);
}

TEST(Formatting, HashRates) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(0), "0 H/s"},          {Json(12.5), "12 H/s"},          {Json(999.6), "1000 H/s"},
      {Json(1500), "1.50 kH/s"},   {Json(999999.999), "1000.00 kH/s"}, {Json(2500000000LL), "2.50 GH/s"},
      {Json(-5), "-5 H/s"},        {Json(3e6), "3.00 MH/s"},        {Json(), DASH},
      {Json("x"), DASH},           {Json("12.5"), "12 H/s"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_hashrate(value), text) << write_json(value, JsonLayout::Compact);
}

TEST(Formatting, Attempts) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json(1234567.9), "1,234,567"}, {Json(-1234.5), "-1,234"}, {Json(0.9), "0"}, {Json(-0.5), "0"},
      {parse_json("9007199254740993"), "9,007,199,254,740,992"}, {Json(999), "999"}, {Json(1000), "1,000"},
      {Json(), DASH}, {Json("nope"), DASH}, {Json(NAN), DASH}};
  for (const auto& [value, text] : cases) EXPECT_EQ(format_attempts(value), text) << write_json(value, JsonLayout::Compact);
}

TEST(Formatting, Timestamps) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(format_timestamp(Json(1769871420)), "2026-01-31 02:57 PM");
  EXPECT_EQ(format_timestamp(Json(1769817900)), "2026-01-31 12:05 AM");
  EXPECT_EQ(format_timestamp(Json(1769861100)), "2026-01-31 12:05 PM");
  EXPECT_EQ(format_timestamp(Json("1769861100")), "2026-01-31 12:05 PM");
  EXPECT_EQ(format_timestamp(Json(1769861100.9)), "2026-01-31 12:05 PM");
  for (const Json& bad : {Json(0), Json(-5), Json("12.5"), Json(), Json("x"), Json(1e300), Json::object()}) {
    EXPECT_EQ(format_timestamp(bad), "-") << write_json(bad, JsonLayout::Compact);
  }
}

TEST(Amounts, Parsing) {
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
  std::uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int length = static_cast<int>(state % 6);
    for (int k = 0; k < length; ++k) {
      state = state * 1103515245 + 12345;
      text += pieces[(state >> 8) % pieces.size()];
    }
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
