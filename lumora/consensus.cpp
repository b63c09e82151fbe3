/*
 * Turns a difficulty into the largest hash value a block may have and tests hash texts against it.
 * meets_work picks the rule by version: up to 1 it counts leading zero digits, above that it
 * compares with a target, by bytes for a text of 64 hexadecimal digits and by big integers
 * otherwise. The remaining functions convert legacy zeros into units and estimate the attempts a
 * block takes. Each thread keeps its own last target, so that cache needs no lock.
 */
#include "lumora/consensus.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

namespace lumora {

const BigInt& max_hash_int() {
  static const BigInt value = (BigInt(1) << 256) - 1;
  return value;
}

BigInt target_for_difficulty(const BigInt& units) {
  static const BigInt numerator = max_hash_int() * DIFFICULTY_SCALE;
  const BigInt u = units > 1 ? units : BigInt(1);
  // 1000000 units give floor((2^256 - 1) / 4096) = 2^244 - 1, the largest hash with three leading
  // zero digits.
  BigInt t = numerator / (BASE_EXPECTED_HASHES * u);
  return t > 1 ? t : BigInt(1);
}

namespace {

// The value of one hexadecimal digit, either case; -1 for anything else.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes digits from the left, four bits each, with no limit on length: "ff" gives 15 * 16 + 15 =
// 255.
BigInt hash_value(std::string_view hash_text) {
  if (hash_text.empty()) throw InvalidValueError("Block hash is not a hexadecimal number");
  BigInt value;
  for (char c : hash_text) {
    const int digit = hex_digit(c);
    if (digit < 0) throw InvalidValueError("Block hash is not a hexadecimal number");
    value = (value << 4) | digit;
  }
  return value;
}

}  // namespace

bool meets_difficulty(std::string_view hash_text, const BigInt& difficulty) {
  if (difficulty <= 0) return true;
  // Must come before the conversion: it keeps zeros within size_t and the loop within the text.
  if (difficulty > hash_text.size()) return false;
  const auto zeros = difficulty.convert_to<std::size_t>();
  for (std::size_t i = 0; i < zeros; ++i) {
    if (hash_text[i] != '0') return false;
  }
  return true;
}

namespace {

// A hash text of 64 hexadecimal digits as 32 bytes; false for anything else.
bool hash_bytes(std::string_view hash_text, std::array<std::uint8_t, 32>& out) {
  if (hash_text.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    int pair = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const char c = hash_text[2 * i + k];
      const int digit = hex_digit(c);
      if (digit < 0) return false;
      pair = pair * 16 + digit;
    }
    out[i] = static_cast<std::uint8_t>(pair);
  }
  return true;
}

// The target of a difficulty as 32 big-endian bytes, or nothing when every
// hash meets it. Chains keep one difficulty for many blocks in a row, so the
// division is done once per difficulty and thread.
std::optional<std::array<std::uint8_t, 32>> target_bytes(const BigInt& difficulty) {
  // The starting pair already agrees: a difficulty of -1 counts as 1 unit, whose target every hash
  // meets, and bytes starts empty.
  thread_local BigInt last = -1;
  thread_local std::optional<std::array<std::uint8_t, 32>> bytes;
  if (difficulty != last) {
    const BigInt target = target_for_difficulty(difficulty);
    // Holds up to 244 units, as 4096 * 244 = 999424 is below the scale; such a target can exceed
    // 32 bytes. At 245 units the product is 1003520 and the target fits.
    if (target >= max_hash_int()) {
      bytes.reset();
    } else {
      std::array<std::uint8_t, 32> out{};
      BigInt rest = target;
      for (std::size_t i = 32; i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(static_cast<unsigned>(rest & 0xff));
        rest >>= 8;
      }
      bytes = out;
    }
    last = difficulty;
  }
  return bytes;
}

}  // namespace

bool meets_work(std::string_view hash_text, const BigInt& difficulty, const BigInt& version) {
  if (version <= 1) return meets_difficulty(hash_text, difficulty);
  std::array<std::uint8_t, 32> hash{};
  if (hash_bytes(hash_text, hash)) {
    // Both as 32 big-endian bytes: the byte order is the numbers' order.
    const auto target = target_bytes(difficulty);
    return !target || std::memcmp(hash.data(), target->data(), 32) <= 0;
  }
  // Reached by texts of another length, which are compared by value, and by texts with a wrong
  // character, for which hash_value throws.
  return hash_value(hash_text) <= target_for_difficulty(difficulty);
}

BigInt difficulty_units_from_legacy(const BigInt& zeros_in) {
  const BigInt zeros = zeros_in > 0 ? zeros_in : BigInt(0);
  if (zeros > 254) throw OverflowError("Legacy difficulty is too large to convert into difficulty units");
  // 16^n * 1000000 / 4096 is exactly 15625 * 2^(4n - 6), so the rounding the
  // rule asks for only matters below n = 2.
  const auto n = zeros.convert_to<unsigned>();
  if (n == 0) return 244;   // 244.140625
  if (n == 1) return 3906;  // 3906.25
  // n = 2 gives 15625 * 4 = 62500 and n = 3 gives 1000000. For n = 1 the shift would be negative,
  // hence the cases above.
  return BigInt(15625) << (4 * n - 6);
}

double difficulty_factor(const BigInt& units) {
  static const BigInt exact_limit = BigInt(1) << 53;
  if (units <= 1) return 1.0 / static_cast<double>(DIFFICULTY_SCALE);
  // Up to 2^53 a double holds every whole number exactly, so only the division rounds.
  if (units <= exact_limit) {
    return units.convert_to<double>() / static_cast<double>(DIFFICULTY_SCALE);
  }
  return exact_ratio_to_double(units, DIFFICULTY_SCALE, "Difficulty is too large for a factor");
}

double expected_hashes_for_block(const Json& block) {
  if (!block.is_object()) throw InvalidValueError("Block must be a JSON object");
  const Json* version_member = block.find("version");
  const BigInt version =
      version_member != nullptr ? whole_number(*version_member, "Block version must be a whole number") : BigInt(1);
  const Json* difficulty_member = block.find("difficulty");
  if (version <= 1) {
    const BigInt zeros = difficulty_member != nullptr
                             ? whole_number(*difficulty_member, "Block difficulty must be a whole number")
                             : BigInt(0);
    if (zeros <= 0) return 1.0;
    // 255 zeros give 2^1020, which a double still holds; 256 would give 2^1024, which it cannot.
    if (zeros >= 256) throw OverflowError("Legacy difficulty is too large for expected attempts");
    return std::ldexp(1.0, 4 * zeros.convert_to<int>());
  }
  const BigInt units = difficulty_member != nullptr
                           ? whole_number(*difficulty_member, "Block difficulty must be a whole number")
                           : BigInt(DIFFICULTY_SCALE);
  // 1000000 units give 4096 * 1.0, the same as 16^3 for three legacy zeros.
  return static_cast<double>(BASE_EXPECTED_HASHES) * difficulty_factor(units);
}

}  // namespace lumora
