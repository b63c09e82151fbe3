/*
 * Pins the numbers that nodes must agree on: how difficulty units become a hash target, when a
 * hash has enough work, and how reward, supply, maturity and halving follow from block height. The
 * difficulty tests build on one scale, where 1000000 units equal three leading zero hex digits,
 * and the older rule that counts zero digits is converted to it. The policy tests sit on the edges
 * of each era and at the int64 limits, where an off-by-one or an overflow would show.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "lumora/consensus.h"
#include "lumora/genesis.h"
#include "lumora/network.h"
#include "lumora/policy.h"
#include "lumora/utils.h"

namespace lumora {
namespace {

// Pads to the 64 digits of a 256-bit hash. The value must be non-negative and fit in 256 bits,
// since a longer text would make 64 - s.size() wrap.
std::string hex64(const BigInt& v) {
  std::string s = v.str(0, std::ios_base::hex);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::string(64 - s.size(), '0') + s;
}

TEST(Difficulty, Targets) {
  // The target is (2^244 - 1) * 1000000 / units, rounded down. Doubling the units halves it, from
  // 000fff... to 0007ff..., and 1500000 units leave two thirds, 000aaa....
  EXPECT_EQ(hex64(target_for_difficulty(1000000)), "000" + std::string(61, 'f'));
  EXPECT_EQ(hex64(target_for_difficulty(2000000)), "0007" + std::string(60, 'f'));
  EXPECT_EQ(hex64(target_for_difficulty(1500000)), "000" + std::string(61, 'a'));
  EXPECT_EQ(target_for_difficulty(0), target_for_difficulty(1));
  EXPECT_EQ(target_for_difficulty(-5), target_for_difficulty(1));
  // 1000000 / 4096 is about 244.14, so at 244 units the target still covers the largest hash and
  // at 245 it no longer does.
  EXPECT_GE(target_for_difficulty(244), max_hash_int());
  EXPECT_LT(target_for_difficulty(245), max_hash_int());
  // The division would give 0 here; the target is held at 1 or more.
  EXPECT_EQ(target_for_difficulty(BigInt(1) << 300), 1);
  for (const Json& t : testing::protocol_vectors().at("targets").as_array()) {
    EXPECT_EQ(target_for_difficulty(t.at("units").as_bigint()).str(), t.at("target").as_string());
  }
}

TEST(Difficulty, MeetsWork) {
  EXPECT_TRUE(meets_work("000" + std::string(61, 'f'), 1000000));
  // The comparison is inclusive: the line above passes a hash equal to the target, and this one is
  // exactly one higher.
  EXPECT_FALSE(meets_work("001" + std::string(61, '0'), 1000000));
  EXPECT_TRUE(meets_work(std::string(64, 'f'), 244));
  EXPECT_FALSE(meets_work(std::string(64, 'f'), 245));
  EXPECT_TRUE(meets_work("000" + std::string(61, 'F'), 1000000));
  // Legacy rule.
  EXPECT_TRUE(meets_work("000abc" + std::string(58, 'f'), 3, 1));
  // The older rule only counts leading zero digits: "00a" has two of the three asked for. With
  // zero or fewer asked for nothing is read, so even "zz" passes below.
  EXPECT_FALSE(meets_work("00a" + std::string(61, '0'), 3, 1));
  EXPECT_TRUE(meets_work(std::string(64, 'f'), 0, 1));
  EXPECT_TRUE(meets_work("zz", -1, 0));
  EXPECT_FALSE(meets_work("00", 3, 1));
  EXPECT_TRUE(meets_difficulty("0001", 3));
  EXPECT_FALSE(meets_difficulty("0001", 4));
  for (const std::string bad : {"", "xyz", "00 1", "-1"}) {
    EXPECT_THROW(meets_work(bad, 1000000), InvalidValueError) << bad;
  }
  EXPECT_TRUE(meets_work(std::string(GENESIS_HASH), GENESIS_DIFFICULTY));
}

TEST(Difficulty, LegacyUnitsFactorsAndExpectedAttempts) {
  // Each zero digit is a factor of 16 around 3 = 1000000, rounded down: 2 gives 62500, 1 gives
  // 3906 (from 3906.25) and 0 gives 244. Negative counts are treated as 0.
  const std::vector<std::pair<int, BigInt>> legacy = {{0, 244},          {1, 3906},        {2, 62500},
                                                      {3, 1000000},      {4, 16000000},    {-3, 244},
                                                      {5, 256000000},    {254, BigInt(15625) << 1010}};
  for (const auto& [zeros, units] : legacy) EXPECT_EQ(difficulty_units_from_legacy(zeros), units) << zeros;
  EXPECT_THROW(difficulty_units_from_legacy(255), OverflowError);

  EXPECT_EQ(difficulty_factor(1000000), 1.0);
  EXPECT_EQ(difficulty_factor(1500000), 1.5);
  EXPECT_EQ(difficulty_factor(0), 0.000001);
  EXPECT_EQ(difficulty_factor(-7), 0.000001);
  EXPECT_EQ(difficulty_factor(BigInt(1) << 80), 1208925819614629174706176.0 / 1000000.0);

  const auto block = [](std::initializer_list<JsonObject::Member> m) { return Json::object(m); };
  // Version 2 expects 4096 * units / 1000000 attempts, and a missing difficulty counts as 1000000.
  // Without a version the older rule applies, 16 to the power of the zero count, so an empty block
  // gives 16^0 = 1.
  EXPECT_EQ(expected_hashes_for_block(block({{"version", 2}, {"difficulty", 1000000}})), 4096.0);
  EXPECT_EQ(expected_hashes_for_block(block({{"version", 2}, {"difficulty", 1500000}})), 6144.0);
  EXPECT_EQ(expected_hashes_for_block(block({{"version", 2}})), 4096.0);
  EXPECT_EQ(expected_hashes_for_block(block({{"version", 1}, {"difficulty", 3}})), 4096.0);
  EXPECT_EQ(expected_hashes_for_block(block({})), 1.0);
  EXPECT_EQ(expected_hashes_for_block(block({{"version", "2"}, {"difficulty", "2000000"}})), 8192.0);
  // 16^256 is 2^1024, just past the range of a double; 16^255 still fits.
  EXPECT_THROW(expected_hashes_for_block(block({{"version", 1}, {"difficulty", 256}})), OverflowError);
  EXPECT_NO_THROW(expected_hashes_for_block(block({{"version", 1}, {"difficulty", 255}})));
  EXPECT_THROW(expected_hashes_for_block(block({{"difficulty", Json::array()}})), InvalidValueError);
}

TEST(Policy, Constants) {
  EXPECT_EQ(COIN, 100000000);
  EXPECT_EQ(INITIAL_BLOCK_REWARD, 500000000);
  EXPECT_EQ(MAX_SUPPLY, 2102399972668800);
  // Halving with the fraction dropped pays 999999987 per block position over all eras, and
  // 999999987 * 2102400 gives this total.
  EXPECT_EQ(maximum_supply(), MAX_SUPPLY);
  EXPECT_EQ(DEFAULT_TRANSACTION_FEE, 100000);
  EXPECT_EQ(MAX_MEMPOOL_TRANSACTIONS, 5000);
  EXPECT_EQ(NETWORK_NAME, "lumora-mainnet");
  EXPECT_EQ(P2P_PROTOCOL, 7);
  EXPECT_EQ(DEFAULT_P2P_PORT, 22445);
  EXPECT_EQ(MAX_P2P_RESPONSE_BYTES, 8388608);
  EXPECT_EQ(LIBRARY_VERSION, "1.1.0");
}

TEST(Policy, Subsidy) {
  // An era is 2102400 blocks counted from height 1, and the reward is 500000000 shifted right by
  // (height - 1) / 2102400. Height 18921601 is in era 9, so 976562.5 becomes 976562; era 28 pays 1
  // and era 29 nothing.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 0},           {-5, 0},          {1, 500000000}, {2102400, 500000000}, {2102401, 250000000},
      {18921601, 976562}, {60969600, 1}, {60969601, 0},  {INT64_MAX, 0}};
  for (const auto& [height, subsidy] : cases) EXPECT_EQ(block_subsidy(height), subsidy) << height;
}

TEST(Policy, Supply) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {0, 0},
      {-1, 0},
      {1, 500000000},
      {2102400, 1051200000000000},
      {2102401, 1051200250000000},
      {60969600, 2102399972668800},
      {INT64_MAX, 2102399972668800}};
  for (const auto& [height, supply] : cases) EXPECT_EQ(circulating_supply(height), supply) << height;
  // The closed form agrees with summing the subsidy across an era boundary.
  std::int64_t sum = circulating_supply(2102390);
  // Ten of these blocks pay 500000000 and ten pay 250000000.
  for (std::int64_t h = 2102391; h <= 2102410; ++h) sum += block_subsidy(h);
  EXPECT_EQ(sum, circulating_supply(2102410));
}

TEST(Policy, Maturity) {
  // The arguments are the coinbase height and the spending height. Up to 499 the gap must be 100,
  // so 399 passes and 400 does not; from 500 on a gap of 10 is enough.
  EXPECT_TRUE(coinbase_is_mature(399, 499));
  EXPECT_FALSE(coinbase_is_mature(400, 499));
  EXPECT_TRUE(coinbase_is_mature(490, 500));
  EXPECT_FALSE(coinbase_is_mature(491, 500));
  EXPECT_FALSE(coinbase_is_mature(-1, 500));
  EXPECT_FALSE(coinbase_is_mature(0, -1));
  EXPECT_EQ(coinbase_maturity_for_spend_height(499), 100);
  EXPECT_EQ(coinbase_maturity_for_spend_height(500), 10);
}

TEST(Policy, Halvings) {
  // The result is the first height with a lower reward. At 2102400 the very next block is already
  // that one, so the answer moves on to 4204801. After 60969600 no reward is left to halve.
  const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> next = {
      {0, 2102401}, {2102399, 2102401}, {2102400, 4204801}, {60969599, 60969601},
      {60969600, std::nullopt}, {-10, 2102401}, {INT64_MAX, std::nullopt}};
  for (const auto& [height, expected] : next) EXPECT_EQ(next_halving_height(height), expected) << height;
  // The count runs to the last block of the era, so 2102399 has 1 left. INT64_MIN + 2102400 would
  // need 2^63, one more than int64 holds, and the result stops at INT64_MAX.
  const std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> left = {
      {0, 2102400}, {1, 2102399}, {2102399, 1}, {2102400, 2102400}, {60969599, 1}, {60969600, std::nullopt},
      {-10, 2102410}, {INT64_MIN + 2102400, INT64_MAX}, {INT64_MIN, INT64_MAX}, {INT64_MAX, std::nullopt}};
  for (const auto& [height, expected] : left) EXPECT_EQ(blocks_until_halving(height), expected) << height;
}

}  // namespace
}  // namespace lumora
