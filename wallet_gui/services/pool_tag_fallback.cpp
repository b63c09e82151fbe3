/*
 * Turns UTF-8 text into a pool tag by decoding it, joining its words with single spaces and
 * encoding the result again, and gives nullopt for bad UTF-8, a tag that is too long or a
 * character outside the permitted kinds.
 */
#include <unicode/uchar.h>

#include "wallet_gui/services/pool_tag.h"
#include "wallet_gui/services/unicode.h"

namespace lumora::services {

namespace {

constexpr std::size_t kMaxPoolTagCharacters = 32;

bool allowed_in_tag(char32_t c) {
  if (c == U' ' || c == U'.' || c == U'_' || c == U'-') return true;
  const auto ch = static_cast<UChar32>(c);
  switch (u_charType(ch)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return u_getIntPropertyValue(ch, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
  }
}

}  // namespace

std::optional<std::string> normalize_pool_tag(std::string_view text) {
  std::u32string code_points;
  if (!decode_utf8(text, code_points)) return std::nullopt;
  std::u32string tag;
  for (const std::u32string& word : split_on_space(code_points)) {
    if (!tag.empty()) tag.push_back(U' ');
    tag += word;
  }
  // Counted in code points, not bytes: 32 letters of two UTF-8 bytes each still fit.
  if (tag.size() > kMaxPoolTagCharacters) return std::nullopt;
  for (char32_t c : tag)
    if (!allowed_in_tag(c)) return std::nullopt;
  return encode_utf8(tag);
}

}  // namespace lumora::services
