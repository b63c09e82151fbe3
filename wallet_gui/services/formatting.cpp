/*
 * Turns amounts, JSON figures and Unix times into display text. Durations, hash rates and attempt
 * counts share one path: the JSON value is read as an optional double, a missing value becomes a
 * dash, and the rest is scaled and written by the locale-independent number routines. Grouping
 * works on finished digit strings, so it serves big integers and doubles alike. Dates pass through
 * one calendar conversion that rejects what four-digit years cannot show.
 */
#include "wallet_gui/services/formatting.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>

#include "lumora/number_text.h"
#include "lumora/platform.h"
#include "wallet_gui/services/unicode.h"

namespace lumora::services {

std::string format_amount(const BigInt& atoms) {
  // The sign is taken off first because division cuts toward zero: -50000000 atoms have a whole
  // part of 0, which would lose the minus. Here they give "-0.50000000".
  const bool negative = atoms < 0;
  const BigInt magnitude = negative ? BigInt(-atoms) : atoms;
  const BigInt whole = magnitude / 100000000;
  std::string fraction = BigInt(magnitude % 100000000).str();
  // The remainder is below 100000000 and so has at most eight digits, which keeps the count from
  // going negative. 5 atoms become "00000005" and the result "0.00000005".
  fraction.insert(0, 8 - fraction.size(), '0');
  return (negative ? "-" : "") + whole.str() + "." + fraction;
}

std::optional<double> read_number(const Json& value) {
  switch (value.type()) {
    case Json::Type::Integer:
    case Json::Type::Double: return value.as_double();
    // True and false read as 1 and 0; null, arrays and objects end in the default case as
    // unreadable.
    case Json::Type::Bool: return value.as_bool() ? 1.0 : 0.0;
    case Json::Type::String: {
      std::u32string text;
      // Decoded to code points so that white space of any script can be trimmed; invalid UTF-8
      // makes the text unreadable as a number.
      if (!decode_utf8(value.as_string(), text)) return std::nullopt;
      return parse_decimal(encode_utf8(trim_space(text)));
    }
    default: return std::nullopt;
  }
}

namespace {

// Digits with an optional leading "-", grouped by threes.
std::string group_digits(std::string_view digits) {
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  std::string out = negative ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: in "1234567" before
    // the 2 (six left) and before the 5 (three left). The test on i keeps "123" from starting with
    // one.
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// A whole double (already rounded or cut) as digits; "-0" is "0".
std::string whole_digits(double v) {
  std::string digits = fixed_decimal(v, 0);
  // Cutting -0.5 to a whole number gives negative zero, which would otherwise show its sign.
  if (digits == "-0") digits = "0";
  return digits;
}

}  // namespace

std::string group_thousands(const BigInt& value) { return group_digits(value.str()); }

std::string format_fixed(double value, int decimals, bool grouped) {
  if (!std::isfinite(value)) return std::string(EM_DASH);
  std::string text = fixed_decimal(value, decimals);
  if (!grouped) return text;
  // Only the part before the point is grouped: "1234.568" splits into "1234" and ".568". With no
  // decimals there is no point, and the whole text is grouped.
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  return group_digits(whole) + (point == std::string::npos ? std::string() : text.substr(point));
}

std::string format_seconds(const Json& seconds) {
  const auto v = read_number(seconds);
  if (!v || !std::isfinite(*v)) return std::string(EM_DASH);
  if (*v < 60) return fixed_decimal(*v, 1) + "s";
  // Minutes stay a double, so a huge duration cannot overflow an integer. 125 gives 2 minutes and
  // 5 seconds, "2m 5s"; 3725 gives 62 minutes, shown as "1h 2m" with the seconds dropped.
  const double m = std::floor(*v / 60);
  const double r = *v - 60 * m;
  if (m < 60) return whole_digits(m) + "m " + fixed_decimal(r, 0) + "s";
  return whole_digits(std::floor(m / 60)) + "h " + whole_digits(std::fmod(m, 60)) + "m";
}

std::string format_hashrate(const Json& rate) {
  const auto v = read_number(rate);
  if (!v) return std::string(EM_DASH);
  // Tested before the thresholds, since every comparison with NaN is false and it would fall
  // through to the last line.
  if (std::isnan(*v)) return "nan H/s";
  // The largest unit is tried first, so the first match is the right one: 2500000 gives "2.50
  // MH/s".
  if (*v >= 1e9) return fixed_decimal(*v / 1e9, 2) + " GH/s";
  if (*v >= 1e6) return fixed_decimal(*v / 1e6, 2) + " MH/s";
  if (*v >= 1e3) return fixed_decimal(*v / 1e3, 2) + " kH/s";
  return fixed_decimal(*v, 0) + " H/s";
}

std::string format_attempts(const Json& value) {
  const auto v = read_number(value);
  if (!v || !std::isfinite(*v)) return std::string(EM_DASH);
  // Fractions are cut, not rounded: 1234567.9 shows as "1,234,567".
  return group_digits(whole_digits(std::trunc(*v)));
}

namespace {

// Two digits with a leading zero.
void two_digits(std::string& out, int v) {
  // Expects 0 to 99; a year is written as two such pairs, 2026 as 20 and 26.
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

std::optional<std::tm> calendar_time(double seconds) {
  // Far past year 9999 the conversion is not even tried.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 253402300799.0 * 2) return std::nullopt;
  std::tm local{};
  if (!platform::local_time(static_cast<std::int64_t>(seconds), local)) return std::nullopt;
  const int year = local.tm_year + 1900;
  if (year < 1 || year > 9999) return std::nullopt;
  return local;
}

std::string date_text(const std::tm& local) {
  std::string out;
  const int year = local.tm_year + 1900;
  two_digits(out, year / 100);
  two_digits(out, year % 100);
  out.push_back('-');
  two_digits(out, local.tm_mon + 1);
  out.push_back('-');
  two_digits(out, local.tm_mday);
  return out;
}

}  // namespace

std::optional<std::string> format_local_date(std::int64_t unix_seconds) {
  // The double loses nothing that matters: each value within the accepted bound is small enough to
  // be held exactly.
  const auto local = calendar_time(static_cast<double>(unix_seconds));
  if (!local) return std::nullopt;
  return date_text(*local);
}

std::string format_timestamp(const Json& value) {
  std::optional<double> seconds;
  if (value.is_string()) {
    BigInt whole;
    if (!parse_decimal_integer(value.as_string(), whole)) return "-";
    // Range-checked while still a big integer, so digits of any length are handled before the
    // conversion to double.
    if (whole <= 0 || whole > BigInt(INT64_MAX)) return "-";
    seconds = whole.convert_to<double>();
  } else if (value.is_number()) {
    // Cut first, so 0.9 becomes 0 and shows as "-" like other times that are not positive.
    seconds = std::trunc(value.as_double());
  }
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return "-";
  const auto local = calendar_time(*seconds);
  if (!local) return "-";
  std::string out = date_text(*local);
  // Hours 0 and 12 both read 12: 00:05 is "12:05 AM", 12:05 is "12:05 PM" and 15:07 is "03:07 PM".
  int hour = local->tm_hour % 12;
  if (hour == 0) hour = 12;
  out.push_back(' ');
  two_digits(out, hour);
  out.push_back(':');
  two_digits(out, local->tm_min);
  out.append(local->tm_hour < 12 ? " AM" : " PM");
  return out;
}

}  // namespace lumora::services
