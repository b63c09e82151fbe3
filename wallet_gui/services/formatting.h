#pragma once
// Display formatting of amounts, durations, hash rates, counts and times.
// None of them fails: an unreadable figure shows as the em dash ("-" for times).

#include <optional>
#include <string>

#include "lumora/json.h"

namespace lumora::services {

inline constexpr std::string_view EM_DASH = "\xE2\x80\x94";

// atoms / 100000000 with exactly eight decimals, no separators.
std::string format_amount(const BigInt& atoms);
// The three readers take a JSON number, numeric text, or null for absent.
std::string format_seconds(const Json& seconds);
std::string format_hashrate(const Json& rate);
std::string format_attempts(const Json& value);
// Local date and time, "2026-01-31 03:07 PM"; "-" when unreadable or not positive.
std::string format_timestamp(const Json& value);

// A JSON number or numeric text as a double; empty when not readable.
std::optional<double> read_number(const Json& value);

}  // namespace lumora::services

namespace lumora::services {

// "1,234,567"; a negative number keeps its sign in front.
std::string group_thousands(const BigInt& value);
// A fixed number of decimals, "," between thousands when grouped, never the
// process locale's separators; the em dash for a non-finite number.
std::string format_fixed(double value, int decimals, bool grouped);
// The local calendar date "YYYY-MM-DD"; empty outside years 1 to 9999.
std::optional<std::string> format_local_date(std::int64_t unix_seconds);

}  // namespace lumora::services
