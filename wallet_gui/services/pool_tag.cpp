/*
 * Cleans a typed pool tag and returns it as UTF-8, or nothing when it breaks a rule. White space
 * is collapsed before the length is checked, so extra spaces do not use up the limit, which counts
 * code points rather than bytes.
 */
#include "wallet_gui/services/pool_tag.h"

#include <unicode/uchar.h>

#include "wallet_gui/services/unicode.h"

namespace lumora::services {

namespace {

bool allowed(char32_t c) {
  if (c == U' ' || c == U'.' || c == U'_' || c == U'-') return true;
  const auto code = static_cast<UChar32>(c);
  switch (u_charType(code)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER: return true;
    default: break;
  }
  // Catches numbers outside the letter categories, such as "7", "½" or the Roman numeral "Ⅷ".
  const auto numeric = u_getIntPropertyValue(code, UCHAR_NUMERIC_TYPE);
  return numeric == U_NT_DECIMAL || numeric == U_NT_DIGIT || numeric == U_NT_NUMERIC;
}

}  // namespace

std::optional<std::string> normalize_pool_tag(std::string_view entry_text) {
  std::u32string text;
  if (!decode_utf8(entry_text, text)) return std::nullopt;
  std::u32string tag;
  for (const std::u32string& piece : split_on_space(text)) {
    // "  my   pool " becomes "my pool"; blank input yields no pieces and so the valid empty tag.
    if (!tag.empty()) tag.push_back(U' ');
    tag += piece;
  }
  if (tag.size() > MAX_POOL_TAG_CHARACTERS) return std::nullopt;
  for (char32_t c : tag) {
    if (!allowed(c)) return std::nullopt;
  }
  return encode_utf8(tag);
}

}  // namespace lumora::services
