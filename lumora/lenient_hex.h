#pragma once
// Lenient hexadecimal, as wallets and transaction inputs write keys: either
// letter case; ASCII whitespace before, between and after two-digit pairs but
// not inside one.

#include <cstdint>
#include <string_view>
#include <utility>

namespace lumora::detail {

constexpr bool is_hex_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes into `out`; false (out untouched) when the text is not such hexadecimal.
template <typename Out>
bool lenient_hex_into(std::string_view text, Out& out) {
  Out bytes;
  bytes.reserve(text.size() / 2);
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_hex_space(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const int hi = hex_digit(text[i]);
    const int lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    i += 2;
  }
  out = std::move(bytes);
  return true;
}

}  // namespace lumora::detail
