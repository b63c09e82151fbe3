#pragma once
// Numbers as text, the same under every process locale: a comma-decimal
// locale must never change what the library, the node, the miner or the
// wallet writes or reads.

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// v with exactly `decimals` digits after the point, correctly rounded from the
// double (as printf's "%.*f" rounds in the C locale). Not-a-number is "nan",
// infinities "inf" and "-inf".
std::string fixed_decimal(double v, int decimals);
// The shortest text that reads back as the same double.
std::string shortest_decimal(double v);
// A decimal number (an optional sign, digits with at most one point, an
// optional exponent; "inf", "infinity" and "nan" in any letter case) filling
// the whole text; empty when the text is anything else. Hexadecimal is refused.
std::optional<double> parse_decimal(std::string_view text);
// Base-ten digits only (no sign, no spaces) that fit in a long long.
std::optional<long long> parse_digits(std::string_view text);

}  // namespace lumora
