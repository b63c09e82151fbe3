#pragma once
// Display formatting of amounts, durations, hash rates, counts and times.
// None of them fails: an unreadable figure shows as the em dash ("-" for times).
// Every number is written and read the same under any process locale (a Qt
// application takes the locale from the environment).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// "," between groups of three digits: 1234567 gives "1,234,567", -1234 "-1,234".
std::string group_thousands(const BigInt& value);
// value with exactly `decimals` digits after the point, correctly rounded from
// the double; the whole part grouped by threes when `grouped`. Not finite: "—".
// (1234.5678, 3, true) gives "1,234.568"; (1.25, 2, false) gives "1.25".
std::string format_fixed(double value, int decimals, bool grouped);
// The local calendar date "YYYY-MM-DD" of a Unix time; empty beyond the
// calendar (years outside 1 to 9999) or when the system cannot convert it.
std::optional<std::string> format_local_date(std::int64_t unix_seconds);

}  // namespace lumora::services
