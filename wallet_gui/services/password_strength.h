#pragma once
// An estimate of a new password's strength, from zxcvbn (the C library of
// Debian's libzxcvbn-dev): the bits of entropy it finds, read as the number of
// guesses an attacker who knows common passwords, words, names, dates,
// keyboard patterns and substitutions would need.
//
// "Weak" means fewer than 10^10 estimated guesses (under 33.22 bits), the
// boundary of zxcvbn's top score, "strong protection from an offline attack on
// a slow hash". The wallet's Argon2id slows each guess, but a file that is
// copied can be attacked for as long as the attacker likes.
//
//   level       estimated guesses      bits
//   very weak   below 10^6             below 19.93
//   weak        10^6 to below 10^10    19.93 to below 33.22
//   good        10^10 to below 10^14   33.22 to below 46.51
//   strong      10^14 and more         46.51 and more
//
// Only the figures are returned; the password is not kept, and the copy this
// makes for the library is wiped.

#include <string>
#include <string_view>

namespace lumora::services {

enum class PasswordLevel { very_weak, weak, good, strong };

struct PasswordStrength {
  double bits = 0.0;            // zxcvbn's entropy: log2 of the estimated guesses
  PasswordLevel level = PasswordLevel::very_weak;
  [[nodiscard]] bool weak() const { return level == PasswordLevel::very_weak || level == PasswordLevel::weak; }
};

// The boundary of "weak", in bits: log2(10^10).
inline constexpr double WEAK_BELOW_BITS = 33.219280948873624;

// The level of an estimate of `bits`.
PasswordLevel password_level(double bits);

// The estimate for a password (UTF-8). The empty password is very weak.
PasswordStrength estimate_password_strength(std::string_view password);

// "Strength: weak, about 10⁹ guesses" (the power of ten rounded down, as
// superscript digits); for the empty password "Strength: —".
std::string password_strength_text(const PasswordStrength& strength, bool empty);

// "very weak", "weak", "good", "strong".
std::string_view password_level_name(PasswordLevel level);

}  // namespace lumora::services
