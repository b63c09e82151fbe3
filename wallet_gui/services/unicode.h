#pragma once
// Small Unicode helpers over ICU: code points of UTF-8 text, white space and
// decimal digits of every script.

#include <string>
#include <string_view>
#include <vector>

namespace lumora::services {

// Code points of UTF-8 text; false when the text is not valid UTF-8.
bool decode_utf8(std::string_view text, std::u32string& out);
std::string encode_utf8(std::u32string_view text);
// Unicode white space, as a text-splitting routine counts it.
bool is_unicode_space(char32_t c);
// The value of a decimal digit of any script, or -1.
int decimal_digit_value(char32_t c);
// Splits on runs of white space, dropping leading and trailing white space.
std::vector<std::u32string> split_on_space(std::u32string_view text);
std::u32string trim_space(std::u32string_view text);

}  // namespace lumora::services
