#pragma once
// Unicode white space, as every reader of typed or stored text counts it.

#include <string_view>

namespace lumora {

// The White_Space property, plus the four information separators
// (U+001C to U+001F) that text splitting also treats as breaks.
bool is_unicode_space(char32_t c);

// UTF-8 text without its leading and trailing white space. Bytes that are not
// valid UTF-8 count as text, never as space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace lumora
