#pragma once
// The network's rules: difficulty arithmetic, the block subsidy and its halvings,
// coinbase maturity, supply figures and size limits.

#include <cstdint>
#include <optional>
#include <string_view>

#include "lumora/json.h"

namespace lumora {

// ---- Difficulty --------------------------------------------------------------

inline constexpr std::int64_t DIFFICULTY_SCALE = 1000000;
inline constexpr std::int64_t BASE_EXPECTED_HASHES = 4096;
// 2^256 - 1.
const BigInt& max_hash_int();

// floor(MAX_HASH_INT * 1000000 / (4096 * max(1, units))), at least 1.
BigInt target_for_difficulty(const BigInt& units);
// Version 1 or below: the legacy leading-zero rule; otherwise hash value <= target.
// InvalidValueError when a version-2 hash text is not a hexadecimal number.
bool meets_work(std::string_view hash_text, const BigInt& difficulty, const BigInt& version = 2);
// The leading-zero rule alone.
bool meets_difficulty(std::string_view hash_text, const BigInt& difficulty);
// Units equal to a legacy number of leading zeros. OverflowError above 254.
BigInt difficulty_units_from_legacy(const BigInt& zeros);
// max(1, units) / 1000000.
double difficulty_factor(const BigInt& units);
// Expected hash attempts for a block (absent version counts 1, absent
// difficulty 0 for legacy and 1000000 otherwise). OverflowError for a legacy
// difficulty of 256 or more.
double expected_hashes_for_block(const Json& block);

// ---- Monetary policy and limits ------------------------------------------------

inline constexpr std::int64_t COIN = 100000000;
inline constexpr std::int64_t INITIAL_BLOCK_REWARD = 5 * COIN;
inline constexpr std::int64_t HALVING_INTERVAL_BLOCKS = 2102400;
inline constexpr std::int64_t TARGET_BLOCK_SECONDS = 150;
inline constexpr std::int64_t LEGACY_COINBASE_MATURITY = 100;
inline constexpr std::int64_t COINBASE_MATURITY = 10;
inline constexpr std::int64_t COINBASE_MATURITY_ACTIVATION_HEIGHT = 500;
inline constexpr std::int64_t MAX_TX_INPUTS = 128;
inline constexpr std::int64_t MAX_TX_OUTPUTS = 128;
inline constexpr std::int64_t MAX_TX_BYTES = 100000;
inline constexpr std::int64_t MAX_BLOCK_TRANSACTIONS = 1000;
inline constexpr std::int64_t MAX_BLOCK_BYTES = 2000000;

constexpr std::int64_t block_subsidy(std::int64_t height) {
  if (height <= 0) return 0;
  const std::int64_t halvings = (height - 1) / HALVING_INTERVAL_BLOCKS;
  if (halvings >= 63) return 0;
  return INITIAL_BLOCK_REWARD >> halvings;
}

constexpr std::int64_t coinbase_maturity_for_spend_height(std::int64_t spend_height) {
  return spend_height >= COINBASE_MATURITY_ACTIVATION_HEIGHT ? COINBASE_MATURITY : LEGACY_COINBASE_MATURITY;
}

constexpr bool coinbase_is_mature(std::int64_t created_height, std::int64_t spend_height) {
  if (created_height < 0 || spend_height < 0) return false;
  return spend_height - created_height >= coinbase_maturity_for_spend_height(spend_height);
}

constexpr std::int64_t circulating_supply(std::int64_t height) {
  std::int64_t remaining = height > 0 ? height : 0;
  std::int64_t reward = INITIAL_BLOCK_REWARD;
  std::int64_t total = 0;
  while (remaining > 0 && reward > 0) {
    const std::int64_t blocks = remaining < HALVING_INTERVAL_BLOCKS ? remaining : HALVING_INTERVAL_BLOCKS;
    total += blocks * reward;
    remaining -= blocks;
    reward /= 2;
  }
  return total;
}

constexpr std::int64_t maximum_supply() {
  std::int64_t reward = INITIAL_BLOCK_REWARD;
  std::int64_t total = 0;
  while (reward > 0) {
    total += HALVING_INTERVAL_BLOCKS * reward;
    reward /= 2;
  }
  return total;
}

inline constexpr std::int64_t MAX_SUPPLY = maximum_supply();

// First height paid at the next lower subsidy; empty once the subsidy has ended.
constexpr std::optional<std::int64_t> next_halving_height(std::int64_t height) {
  const std::int64_t h = height > 0 ? height : 0;
  // Past the last paying era (this also keeps h + 1 from overflowing).
  if (h >= INT64_MAX - 1 || block_subsidy(h + 1) == 0) return std::nullopt;
  return (h / HALVING_INTERVAL_BLOCKS + 1) * HALVING_INTERVAL_BLOCKS + 1;
}

// Blocks from the next one on still paid the current subsidy; empty once the
// subsidy has ended.
constexpr std::optional<std::int64_t> blocks_until_halving(std::int64_t height) {
  const auto next = next_halving_height(height);
  if (!next) return std::nullopt;
  // next - 1 - height exceeds 64 bits only for heights far below zero; the
  // count is then capped at the largest 64-bit value.
  if (height < 0 && *next - 1 > INT64_MAX + height) return INT64_MAX;
  const std::int64_t left = *next - 1 - height;
  return left > 0 ? left : 0;
}

}  // namespace lumora
