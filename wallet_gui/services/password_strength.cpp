/*
 * Turns a password into an entropy estimate in bits, a level and a line of text for the user. The
 * estimate function cleans up the library's number before password_level sorts it, and the text
 * function works from that finished result. Levels and displayed powers of ten rest on the same
 * bits-per-digit factor, so they agree with each other.
 */
#include "wallet_gui/services/password_strength.h"

#include <zxcvbn.h>

#include <cmath>

#include "lumora/wallet_core/secure.h"

namespace lumora::services {

namespace {

// log2(10^n) for the boundaries of the table in the header.
constexpr double kBitsPerDigit = 3.321928094887362;

// n must not be negative: a minus sign would index outside the table, which is why the caller
// clamps at 0.
std::string superscript(long long n) {
  static const char* const digits[] = {"\xE2\x81\xB0", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3", "\xE2\x81\xB4",
                                       "\xE2\x81\xB5", "\xE2\x81\xB6", "\xE2\x81\xB7", "\xE2\x81\xB8", "\xE2\x81\xB9"};
  const std::string plain = std::to_string(n);
  std::string out;
  for (char c : plain) out += digits[c - '0'];
  return out;
}

}  // namespace

PasswordLevel password_level(double bits) {
  if (!(bits >= 6 * kBitsPerDigit)) return PasswordLevel::very_weak;  // NaN too
  if (bits < WEAK_BELOW_BITS) return PasswordLevel::weak;
  if (bits < 14 * kBitsPerDigit) return PasswordLevel::good;
  return PasswordLevel::strong;
}

PasswordStrength estimate_password_strength(std::string_view password) {
  PasswordStrength strength;
  if (password.empty()) return strength;
  // The library takes a text ending in a zero byte; a zero byte inside ends it
  // early, which only lowers the estimate.
  SecretString copy(password);
  copy.append(std::string_view("\0", 1));
  strength.bits = ZxcvbnMatch(copy.view().data(), nullptr, nullptr);
  // An unusable result counts as 0 bits, so it reads as very weak and the later cast to an integer
  // gets a finite value.
  if (!std::isfinite(strength.bits) || strength.bits < 0) strength.bits = 0;
  strength.level = password_level(strength.bits);
  return strength;
}

std::string_view password_level_name(PasswordLevel level) {
  switch (level) {
    case PasswordLevel::very_weak: return "very weak";
    case PasswordLevel::weak: return "weak";
    case PasswordLevel::good: return "good";
    case PasswordLevel::strong: return "strong";
  }
  return "very weak";
}

std::string password_strength_text(const PasswordStrength& strength, bool empty) {
  if (empty) return "Strength: \xE2\x80\x94";
  // For 30 bits, 30 / 3.3219 is 9.03, rounded down to 9; the level is weak because 30 is below
  // 33.22.
  const long long power = static_cast<long long>(std::floor(strength.bits / kBitsPerDigit));
  return "Strength: " + std::string(password_level_name(strength.level)) + ", about 10" +
         superscript(power < 0 ? 0 : power) + " guesses";
}

}  // namespace lumora::services
