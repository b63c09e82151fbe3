// Number texts for the dashboard, independent of the process locale.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "wallet_gui/services/formatting.h"

namespace lumora::services {

// A comma goes in before digit i when the digits still to come number a multiple of three: 1234567
// has seven digits, so commas fall before i = 1 and i = 4, giving "1,234,567". The sign is taken
// off first and put back last, so it never counts as a digit.
std::string group_thousands(const BigInt& value) {
  const std::string digits = (value < 0 ? BigInt(-value) : value).str();
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return (value < 0 ? "-" : "") + out;
}

std::string format_fixed(double value, int decimals, bool grouped) {
  if (!std::isfinite(value)) return std::string(EM_DASH);
  char buf[512];
  // With an explicit format and precision to_chars ignores the locale. It writes no closing zero
  // byte, so the text must be built up to end. The largest double has 309 whole digits; a
  // precision that overruns the 512 bytes sets ec and yields the dash.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return std::string(EM_DASH);
  std::string text(buf, end);
  if (!grouped) return text;
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  const auto point = text.find('.');
  // With zero decimals there is no point, and npos makes this take the whole text.
  const std::string whole = text.substr(0, point);
  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i != 0 && (whole.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(whole[i]);
  }
  if (point != std::string::npos) out += text.substr(point);
  return (negative ? "-" : "") + out;
}

std::optional<std::string> format_local_date(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  if (year < 1 || year > 9999) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", year, tm.tm_mon + 1, tm.tm_mday);
  return std::string(buf);
}

}  // namespace lumora::services
