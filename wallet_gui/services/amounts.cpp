/*
 * Turns an amount typed in coins into whole atoms, 100000000 to the coin, using decimal digits and
 * big integers and no floating point. amount_to_atoms cleans the text, read_decimal splits it into
 * sign, digits and exponent, and the rest scales, rounds to 28 digits and cuts off what is below
 * one atom. Each way out other than a result is one of three messages thrown through fail.
 */
#include "wallet_gui/services/amounts.h"

#include "wallet_gui/services/unicode.h"

namespace lumora::services {

namespace {

constexpr std::string_view INVALID = "Enter a valid amount.";
constexpr std::string_view NOT_POSITIVE = "Amount must be greater than 0.";
constexpr std::string_view TOO_SMALL = "Amount is too small.";
constexpr int PRECISION = 28;  // significant digits of the product

[[noreturn]] void fail(std::string_view message) { throw InvalidValueError(std::string(message)); }

std::u32string lower(std::u32string_view s) {
  std::u32string out(s);
  for (char32_t& c : out) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  }
  return out;
}

// A decimal number: sign, digit string of the coefficient, exponent.
struct Decimal {
  bool negative = false;
  std::string digits;  // ASCII digits, possibly with leading zeros
  BigInt exponent;
};

// Either throws or returns false, and after false read_decimal goes on with the same text. Its one
// effect on the message is for minus infinity, reported as not positive; the other words get the
// same answer as any unreadable text.
bool read_special(const std::u32string& body, bool negative) {
  // Infinity and not-a-number words, in any letter case.
  const std::u32string word = lower(body);
  if (word == U"inf" || word == U"infinity") {
    if (negative) fail(NOT_POSITIVE);
    fail(INVALID);
  }
  for (const std::u32string_view prefix : {std::u32string_view(U"snan"), std::u32string_view(U"nan")}) {
    if (word.rfind(prefix, 0) == 0) {
      const std::u32string rest = word.substr(prefix.size());
      bool digits_only = true;
      for (char32_t c : rest) digits_only = digits_only && decimal_digit_value(c) >= 0;
      if (digits_only) fail(INVALID);
    }
  }
  return false;
}

// The value is digits times ten to the exponent. "1.25e3" gives digits "125" and exponent 3 - 2 =
// 1, that is 1250. Digits on one side of the point are enough, so ".5" and "5." are read.
Decimal read_decimal(const std::u32string& text) {
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) d.negative = text[i++] == U'-';
  read_special(text.substr(i), d.negative);
  bool any_digit = false;
  bool point = false;
  std::int64_t fraction_digits = 0;
  for (; i < text.size(); ++i) {
    const char32_t c = text[i];
    const int v = decimal_digit_value(c);
    if (v >= 0) {
      d.digits.push_back(static_cast<char>('0' + v));
      any_digit = true;
      if (point) ++fraction_digits;
    } else if (c == U'.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any_digit) fail(INVALID);
  // A big integer, so that a very long exponent cannot overflow here; amount_to_atoms judges its
  // size later.
  BigInt exponent = 0;
  if (i < text.size() && (text[i] == U'e' || text[i] == U'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) negative_exponent = text[i++] == U'-';
    bool exponent_digit = false;
    for (; i < text.size(); ++i) {
      const int v = decimal_digit_value(text[i]);
      if (v < 0) break;
      exponent = exponent * 10 + v;
      exponent_digit = true;
    }
    if (!exponent_digit) fail(INVALID);
    if (negative_exponent) exponent = -exponent;
  }
  // Anything left over, such as a second point or a space inside the number, makes the whole text
  // invalid.
  if (i != text.size()) fail(INVALID);
  d.exponent = exponent - fraction_digits;
  return d;
}

}  // namespace

BigInt amount_to_atoms(std::string_view input) {
  std::u32string text;
  if (!decode_utf8(input, text)) fail(INVALID);
  text = trim_space(text);
  std::u32string without_underscores;
  for (char32_t c : text) {
    if (c != U'_') without_underscores.push_back(c);
  }
  Decimal d = read_decimal(without_underscores);

  // Strip leading zeros; a zero value is not positive whatever its sign.
  const std::size_t first = d.digits.find_first_not_of('0');
  if (first == std::string::npos) fail(NOT_POSITIVE);
  // From here the first digit is not zero, so the length of `digits` is the number of significant
  // digits that the rounding and the range check rely on.
  d.digits.erase(0, first);
  if (d.negative) fail(NOT_POSITIVE);

  // Times 100000000, then rounded to 28 significant digits (ties to even).
  BigInt exponent = d.exponent + 8;
  if (d.digits.size() > static_cast<std::size_t>(PRECISION)) {
    const std::size_t drop = d.digits.size() - PRECISION;
    const std::string kept = d.digits.substr(0, PRECISION);
    const std::string rest = d.digits.substr(PRECISION);
    BigInt coefficient(kept);
    const char first_dropped = rest[0];
    const bool beyond_half = rest.find_first_not_of('0', 1) != std::string::npos;
    // An exact half goes up only when the last kept digit is odd: ...25 becomes ...2 and ...35
    // becomes ...4. Any nonzero digit after the 5 makes it more than half.
    if (first_dropped > '5' || (first_dropped == '5' && (beyond_half || (coefficient % 2) != 0))) {
      coefficient += 1;
    }
    std::string rounded = coefficient.str();
    exponent += static_cast<long>(drop);
    if (rounded.size() > static_cast<std::size_t>(PRECISION)) {  // 999...9 rounded up
      rounded.pop_back();
      exponent += 1;
    }
    d.digits = rounded;
  }
  // The whole part: digits shifted by the exponent, cut toward zero.
  const BigInt whole_digits = BigInt(static_cast<long>(d.digits.size())) + exponent;
  // Must come before the conversions below: it keeps the number of appended zeros under 28, so
  // "1e999999999" is refused without building a huge string. "1e19" still passes, "1e20" does not.
  if (whole_digits > PRECISION) fail(INVALID);
  if (whole_digits <= 0) fail(TOO_SMALL);
  std::string whole;
  if (exponent >= 0) {
    whole = d.digits + std::string(exponent.convert_to<std::size_t>(), '0');
  } else {
    whole = d.digits.substr(0, whole_digits.convert_to<std::size_t>());
  }
  const BigInt atoms(whole);
  if (atoms == 0) fail(TOO_SMALL);
  return atoms;
}

}  // namespace lumora::services
