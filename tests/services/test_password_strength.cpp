// The strength of a new password: zxcvbn's estimate read against the wallet's
// levels, and the line the password prompt shows.

#include <gtest/gtest.h>

#include "wallet_gui/services/password_strength.h"

namespace lumora::services {
namespace {

// log2(10^n), written out: the boundaries of the levels.
constexpr double kMillion = 19.931568569324174;       // 10^6 guesses
// The log2 of a power of ten is its exponent times 3.3219, so 10^10 guesses are 33.22 bits. This
// one value is both where good begins and the limit below which a password counts as weak.
constexpr double kTenBillion = 33.219280948873624;    // 10^10
constexpr double kHundredTrillion = 46.50699332842307;  // 10^14

// Each boundary is tried twice, at the exact value and 1e-9 bits under it. The boundary itself
// belongs to the higher level, so a comparison changed from "less than" to "at most" fails here.
TEST(PasswordStrength, LevelsChangeAtTheirPowersOfTen) {
  const std::pair<double, PasswordLevel> cases[] = {
      {0.0, PasswordLevel::very_weak},
      {kMillion - 1e-9, PasswordLevel::very_weak},
      {kMillion, PasswordLevel::weak},
      {kTenBillion - 1e-9, PasswordLevel::weak},
      {kTenBillion, PasswordLevel::good},
      {kHundredTrillion - 1e-9, PasswordLevel::good},
      {kHundredTrillion, PasswordLevel::strong},
      {200.0, PasswordLevel::strong},
  };
  for (const auto& [bits, level] : cases) EXPECT_EQ(password_level(bits), level) << bits;
  // The weak limit must stay equal to the start of good, or weak() and the level shown to the user
  // could contradict each other.
  EXPECT_DOUBLE_EQ(WEAK_BELOW_BITS, kTenBillion);
}

struct Case {
  const char* password;
  bool weak;
  PasswordLevel level;
};

TEST(PasswordStrength, WeakMeansFewerThanTenBillionGuesses) {
  // zxcvbn's figures for these (bits): 7.75, 3.00, 20.0, 30.65, 30.16, 55.71,
  // 76.23, 74.45. Twelve characters pass the length rule in every row.
  const Case cases[] = {
      {"123456789012", true, PasswordLevel::very_weak},
      {"password1234", true, PasswordLevel::very_weak},
      {"Summer2024!!", true, PasswordLevel::weak},
      {"new password 2026", true, PasswordLevel::weak},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
       "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
       true, PasswordLevel::weak},
      {" pass word  12 ", false, PasswordLevel::strong},
      {"correct horse battery \xC3\xA9\xC3\xA9", false, PasswordLevel::strong},
      {"kx7#Qm2!pL9z", false, PasswordLevel::strong},
  };
  // The third row is close to a boundary: 20.0 bits is just over the 19.93 of a million guesses,
  // so it is weak and not very weak. The emoji row, at 30.16 bits, still falls short of 33.22.
  for (const auto& c : cases) {
    const PasswordStrength strength = estimate_password_strength(c.password);
    EXPECT_EQ(strength.weak(), c.weak) << c.password << " " << strength.bits;
    EXPECT_EQ(strength.level, c.level) << c.password << " " << strength.bits;
  }
  // An empty password has to give a plain result of zero bits, which counts as weak, and not an
  // error.
  EXPECT_TRUE(estimate_password_strength("").weak());
  EXPECT_EQ(estimate_password_strength("").bits, 0.0);
}

TEST(PasswordStrength, TheLineNamesTheLevelAndThePowerOfTen) {
  const std::pair<PasswordStrength, std::string> cases[] = {
      {{30.65, PasswordLevel::weak}, "Strength: weak, about 10\xE2\x81\xB9 guesses"},
      {{3.0, PasswordLevel::very_weak}, "Strength: very weak, about 10\xE2\x81\xB0 guesses"},
      {{kTenBillion, PasswordLevel::good}, "Strength: good, about 10\xC2\xB9\xE2\x81\xB0 guesses"},
      {{76.23, PasswordLevel::strong}, "Strength: strong, about 10\xC2\xB2\xC2\xB2 guesses"},
  };
  // The exponent is the bits divided by 3.3219 and rounded down: 76.23 gives 22.95 and is shown as
  // 22, and 3.0 gives 0.90 and is shown as 0.
  for (const auto& [strength, text] : cases) EXPECT_EQ(password_strength_text(strength, false), text);
  // With true as the second argument a dash stands in place of both the level and the guesses.
  EXPECT_EQ(password_strength_text({}, true), "Strength: \xE2\x80\x94");
}

}  // namespace
}  // namespace lumora::services
