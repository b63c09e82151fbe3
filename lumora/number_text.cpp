#include "lumora/number_text.h"

#include <charconv>
#include <climits>
#include <algorithm>
#include <cmath>

namespace lumora {

std::string fixed_decimal(double v, int decimals) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (decimals < 0) decimals = 0;
  // The longest fixed form of a double has 309 integer digits; the buffer
  // grows with the decimals asked for.
  std::string buf(static_cast<std::size_t>(decimals) + 330, '\0');
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

std::string shortest_decimal(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

namespace {

// Whether a well-formed decimal number that does not fit a double is tiny
// (its first significant digit lies below the units place) rather than huge.
bool below_one(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const auto e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (char c : digits) {
      exponent = std::min<long long>(exponent * 10 + (c - '0'), 1LL << 40);  // saturates; far beyond any double
    }
    if (negative) exponent = -exponent;
  }
  // The power of ten of the first significant digit, before the exponent.
  long long order = 0;
  const auto point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const auto first_whole = whole.find_first_not_of('0');
  if (first_whole != std::string_view::npos) {
    order = static_cast<long long>(whole.size() - first_whole) - 1;
  } else if (point != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(point + 1);
    order = -static_cast<long long>(fraction.find_first_not_of('0')) - 1;
  }
  return order + exponent < 0;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  // from_chars takes no leading "+"; one is allowed before the number.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (res.ptr != text.data() + text.size()) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    // Too large: an infinity of the number's sign; too small: zero, as strtod reads them.
    const bool negative = text.front() == '-';
    return below_one(text) ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (res.ec != std::errc()) return std::nullopt;
  return value;
}

std::optional<long long> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long long value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lumora
