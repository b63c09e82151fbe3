#pragma once
// The miner's pool tag as the user types it.

#include <optional>
#include <string>
#include <string_view>

namespace lumora::services {

inline constexpr std::size_t MAX_POOL_TAG_CHARACTERS = 32;

// The entry's text trimmed, each inner run of white space made one space;
// empty (nullopt) when the result is invalid: more than 32 characters, or a
// character other than a letter of any script (Lu, Ll, Lt, Lm, Lo), a number
// (Numeric_Type Decimal, Digit or Numeric), a space, ".", "_" or "-". The
// empty tag is valid. A tag that is too long is refused, never shortened.
std::optional<std::string> normalize_pool_tag(std::string_view entry_text);

}  // namespace lumora::services
