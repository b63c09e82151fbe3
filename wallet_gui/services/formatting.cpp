#include "wallet_gui/services/formatting.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>

#include "wallet_gui/services/unicode.h"

namespace lumora::services {

std::string format_amount(const BigInt& atoms) {
  const bool negative = atoms < 0;
  const BigInt magnitude = negative ? BigInt(-atoms) : atoms;
  const BigInt whole = magnitude / 100000000;
  std::string fraction = BigInt(magnitude % 100000000).str();
  fraction.insert(0, 8 - fraction.size(), '0');
  return (negative ? "-" : "") + whole.str() + "." + fraction;
}

std::optional<double> read_number(const Json& value) {
  switch (value.type()) {
    case Json::Type::Integer:
    case Json::Type::Double: return value.as_double();
    case Json::Type::Bool: return value.as_bool() ? 1.0 : 0.0;
    case Json::Type::String: {
      std::u32string text;
      if (!decode_utf8(value.as_string(), text)) return std::nullopt;
      const std::string trimmed = encode_utf8(trim_space(text));
      if (trimmed.empty()) return std::nullopt;
      char* end = nullptr;
      const double d = std::strtod(trimmed.c_str(), &end);
      if (end != trimmed.c_str() + trimmed.size()) return std::nullopt;
      // strtod also reads hexadecimal; a decimal number is what is meant.
      if (trimmed.find_first_of("xX") != std::string::npos) return std::nullopt;
      return d;
    }
    default: return std::nullopt;
  }
}

namespace {

std::string printf_text(const char* format, double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, format, v);
  std::string s(buf);
  // Not-a-number prints without a sign.
  if (s.find("nan") != std::string::npos && s[0] == '-') s.erase(0, 1);
  return s;
}

std::string group_thousands(const std::string& digits) {
  std::string out;
  const bool negative = !digits.empty() && digits[0] == '-';
  const std::string body = negative ? digits.substr(1) : digits;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (i != 0 && (body.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(body[i]);
  }
  return (negative ? "-" : "") + out;
}

}  // namespace

std::string format_seconds(const Json& seconds) {
  const auto v = read_number(seconds);
  if (!v || !std::isfinite(*v)) return std::string(EM_DASH);
  if (*v < 60) return printf_text("%.1f", *v) + "s";
  const double m = std::floor(*v / 60);
  const double r = *v - 60 * m;
  if (m < 60) return printf_text("%.0f", m) + "m " + printf_text("%.0f", r) + "s";
  return printf_text("%.0f", std::floor(m / 60)) + "h " + printf_text("%.0f", std::fmod(m, 60)) + "m";
}

std::string format_hashrate(const Json& rate) {
  const auto v = read_number(rate);
  if (!v) return std::string(EM_DASH);
  if (*v >= 1e9) return printf_text("%.2f", *v / 1e9) + " GH/s";
  if (*v >= 1e6) return printf_text("%.2f", *v / 1e6) + " MH/s";
  if (*v >= 1e3) return printf_text("%.2f", *v / 1e3) + " kH/s";
  return printf_text("%.0f", *v) + " H/s";
}

std::string format_attempts(const Json& value) {
  const auto v = read_number(value);
  if (!v || !std::isfinite(*v)) return std::string(EM_DASH);
  std::string digits = printf_text("%.0f", std::trunc(*v));
  if (digits == "-0") digits = "0";
  return group_thousands(digits);
}

std::string format_timestamp(const Json& value) {
  std::optional<double> seconds;
  if (value.is_string()) {
    BigInt whole;
    if (!parse_decimal_integer(value.as_string(), whole)) return "-";
    if (whole <= 0 || whole > BigInt(INT64_MAX)) return "-";
    seconds = whole.convert_to<double>();
  } else if (value.is_number()) {
    seconds = std::trunc(value.as_double());
  }
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > 253402300799.0 * 2) return "-";  // far past year 9999
  const auto t = static_cast<std::time_t>(*seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "-";
  const int year = local.tm_year + 1900;
  if (year < 1 || year > 9999) return "-";
  char buf[64];
  int hour = local.tm_hour % 12;
  if (hour == 0) hour = 12;
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d %s", year, local.tm_mon + 1, local.tm_mday, hour,
                local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

}  // namespace lumora::services
