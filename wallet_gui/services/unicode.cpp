/*
 * Converts between UTF-8 and code points with ICU's macros, and cuts and classifies the decoded
 * text. Splitting, trimming and digit reading take code points, so UTF-8 has to go through
 * decode_utf8 first.
 */
#include "wallet_gui/services/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "lumora/unicode_space.h"

namespace lumora::services {

// Fills a local string and moves it to out only at the end, so out keeps its old value on failure.
// The bytes C3 A9 give U+00E9; a lone C3 makes U8_NEXT set c negative.
bool decode_utf8(std::string_view text, std::u32string& out) {
  std::u32string result;
  result.reserve(text.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
    result.push_back(static_cast<char32_t>(c));
  }
  out = std::move(result);
  return true;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    std::uint8_t buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
    // Surrogates and values above U+10FFFF set error and are left out silently.
    if (!error) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

// Without the lumora:: qualifier this would call itself.
bool is_unicode_space(char32_t c) { return lumora::is_unicode_space(c); }

int decimal_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  // U+0663 gives 3; superscript two, not a decimal digit by category, gives -1.
  if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

std::vector<std::u32string> split_on_space(std::u32string_view text) {
  std::vector<std::u32string> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_unicode_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_unicode_space(text[i])) ++i;
    // Trailing space leaves i equal to start, so no empty piece is added.
    if (i > start) pieces.emplace_back(text.substr(start, i - start));
  }
  return pieces;
}

std::u32string trim_space(std::u32string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && is_unicode_space(text[b])) ++b;
  while (e > b && is_unicode_space(text[e - 1])) --e;
  return std::u32string(text.substr(b, e - b));
}

}  // namespace lumora::services
