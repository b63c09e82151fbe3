// The miner's output rules, the pool-tag rule and the update manifest, as
// tables of lines and their display texts.

#include <gtest/gtest.h>

#include <fstream>

#include "lumora/errors.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/miner_lines.h"
#include "wallet_gui/services/pool_tag.h"
#include "wallet_gui/services/update_manifest.h"

namespace lumora::testing {
namespace {

using services::MinerLineKind;
const std::string kDash = "\xE2\x80\x94";

struct LineCase {
  const char* line;
  MinerLineKind kind;
  std::vector<std::pair<const char*, std::string>> texts;  // which text -> value
  bool refresh = false;
};

std::optional<std::string> text_of(const services::MinerLineEffect& e, std::string_view which) {
  if (which == "status") return e.status_text;
  if (which == "attempts") return e.attempts_text;
  if (which == "hashrate") return e.hashrate_text;
  if (which == "elapsed") return e.elapsed_text;
  if (which == "session") return e.session_text;
  return e.last_block_text;
}

TEST(MinerLines, EachRuleWithItsDisplayTexts) {
  const LineCase cases[] = {
      {"Mining block 1234 at difficulty 1.5x", MinerLineKind::new_work,
       {{"status", "GUI miner: mining block 1234 at 1.500000x"},
        {"attempts", "Attempts this block: 0"},
        {"elapsed", "Elapsed this block: 0.0s"}}},
      {"Mining stats: block 1234 | attempts 120,000 | hash rate 45,210.55 H/s | elapsed 2.71s",
       MinerLineKind::progress,
       {{"attempts", "Attempts this block: 120,000"},
        {"hashrate", "Hash rate: 45.21 kH/s"},
        {"elapsed", "Elapsed this block: 2.7s"}}},
      {"2026-01-01 12:00:00 Mining stats: block\t7  | attempts  5 | hash rate 999 H/s  | elapsed 0.05s",
       MinerLineKind::progress,
       {{"attempts", "Attempts this block: 5"}, {"hashrate", "Hash rate: 999 H/s"}, {"elapsed", "Elapsed this block: 0.1s"}}},
      {"Mining stats: block 7 | attempts 5 | hash rate 1.2.3 H/s | elapsed 1.00s", MinerLineKind::progress,
       {{"attempts", "Attempts this block: 5"}, {"hashrate", "Hash rate: " + kDash}, {"elapsed", "Elapsed this block: 1.0s"}}},
      {"Block result: attempts=350000 elapsed=7.74 hashrate=45219.3", MinerLineKind::block_result,
       {{"attempts", "Attempts this block: 350,000"},
        {"hashrate", "Hash rate: 45.22 kH/s"},
        {"elapsed", "Elapsed this block: 7.7s"},
        {"last", "Last block: 350,000 attempts in 7.74s (45.22 kH/s)"}}},
      {"Session blocks mined: 3", MinerLineKind::session_count, {{"session", "Blocks this session: 3"}}},
      {"Session blocks mined:1234567", MinerLineKind::session_count, {{"session", "Blocks this session: 1,234,567"}}},
      {"Accepted block 5 00ab", MinerLineKind::accepted,
       {{"status", "GUI miner: block accepted; mining next block"}}, true},
      {"Block rejected: stale work", MinerLineKind::rejected, {{"status", "GUI miner: block rejected; retrying"}}},
      // No match: another place, another spacing, unreadable numbers, nothing at all.
      {"Miner says: Accepted block 5", MinerLineKind::none, {}},
      {"Mining stats: block 1 |  attempts 5 | hash rate 1 H/s | elapsed 1s", MinerLineKind::none, {}},
      {"Block result: attempts=10  elapsed=1 hashrate=2", MinerLineKind::none, {}},
      {"Mining block 5 at difficulty 1.2.3x", MinerLineKind::none, {}},
      {"Block result: attempts=10 elapsed=1.2.3 hashrate=5", MinerLineKind::none, {}},
      {"Mining block 5 at difficulty .x", MinerLineKind::none, {}},
      {"", MinerLineKind::none, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto effect = services::parse_miner_line(c.line);
    EXPECT_EQ(effect.kind, c.kind);
    EXPECT_EQ(effect.request_refresh, c.refresh);
    int set = 0;
    for (const char* which : {"status", "attempts", "hashrate", "elapsed", "session", "last"}) set += text_of(effect, which) ? 1 : 0;
    EXPECT_EQ(set, static_cast<int>(c.texts.size()));
    for (const auto& [which, value] : c.texts) EXPECT_EQ(text_of(effect, which), value) << which;
  }
}

TEST(MinerLines, ExitMarkersCarryTheirPidWhenItIsDigits) {
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"__EXIT__:4321:0", 4321}, {"__EXIT__:4321:running", 4321}, {"__EXIT__:4321", 4321},
      {"__EXIT__:abc:0", std::nullopt}, {"__EXIT__::0", std::nullopt}, {"__EXIT__:-5:0", std::nullopt},
  };
  for (const auto& [line, pid] : cases) {
    const auto effect = services::parse_miner_line(line);
    EXPECT_EQ(effect.kind, MinerLineKind::exit_marker) << line;
    EXPECT_EQ(effect.exit_pid, pid) << line;
  }
  EXPECT_EQ(services::miner_exit_marker(77, 0), "__EXIT__:77:0");
  EXPECT_EQ(services::parse_miner_line(services::miner_exit_marker(77, std::nullopt)).exit_pid, 77);
}

TEST(MinerLines, EveryLineOfTheRealSampleIsReadWithoutSurprise) {
  std::ifstream in(LUMORA_TEST_DATA_DIR "/miner_output_sample.txt");
  std::string line;
  int matched = 0;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    if (services::parse_miner_line(line).kind != MinerLineKind::none) ++matched;
  }
  ASSERT_GT(lines, 100);
  EXPECT_EQ(matched, lines - 1);  // all but the closing "Miner stopped after ..." line
}

TEST(MinerLines, AHugeLineIsReadAtOnce) {
  const std::string huge = "Mining stats: block 1 | attempts " + std::string(1 << 20, '1') + " | hash rate 5 H/s | elapsed 1.0s";
  const auto effect = services::parse_miner_line(huge);
  EXPECT_EQ(effect.kind, MinerLineKind::progress);
  EXPECT_EQ(services::parse_miner_line(std::string(1 << 20, 'M')).kind, MinerLineKind::none);
}

TEST(PoolTag, NormalisedOrRefused) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  my   pool \t tag  ", "my pool tag"},
      {"", ""},
      {"   ", ""},
      {"abc.def_ghi-jkl", "abc.def_ghi-jkl"},
      {"12345678901234567890123456789012", "12345678901234567890123456789012"},
      {"123456789012345678901234567890123", std::nullopt},                      // 33 characters
      {"\xE6\x9D\xB1\xE4\xBA\xAC \xD0\xBC\xD0\xB8\xD1\x80", "\xE6\x9D\xB1\xE4\xBA\xAC \xD0\xBC\xD0\xB8\xD1\x80"},
      {"\xD9\xA3\xE2\x85\xA7\xC2\xBD", "\xD9\xA3\xE2\x85\xA7\xC2\xBD"},  // Arabic-Indic 3, Roman VIII, one half
      {"\xCA\xB0\xC7\x85", "\xCA\xB0\xC7\x85"},                          // modifier letter, title-case letter
      {"pool!", std::nullopt},
      {"a/b", std::nullopt},
      {"tag\xE2\x80\x8B", std::nullopt},                                 // zero-width space is not white space here
      {"\xF0\x9F\x98\x80", std::nullopt},                                // an emoji
      {"\xff", std::nullopt},                                            // not UTF-8
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(services::normalize_pool_tag(typed), expected) << typed;
  // 32 characters of two bytes each are 32 characters.
  std::string cyrillic;
  for (int i = 0; i < 32; ++i) cyrillic += "\xD0\xB6";
  EXPECT_EQ(services::normalize_pool_tag(cyrillic), cyrillic);
  EXPECT_EQ(services::normalize_pool_tag(cyrillic + "\xD0\xB6"), std::nullopt);
}

TEST(UpdateManifest, WhatTheCheckReads) {
  const std::string fallback(services::DOWNLOAD_PAGE_URL);
  struct Case {
    const char* body;
    std::optional<std::pair<std::string, std::string>> read;  // latest, page; empty: the check fails
  };
  const Case cases[] = {
      {R"({"version": " 1.1.1 ", "download_page_url": "https://d/p"})", {{"1.1.1", "https://d/p"}}},
      {R"({"version": "1.1.0", "installer_url": "https://d/i"})", {{"1.1.0", "https://d/i"}}},
      {R"({"version": "1.1.0", "download_page_url": "", "installer_url": "https://d/i"})", {{"1.1.0", "https://d/i"}}},
      {R"({"version": "1.1.0", "download_page_url": null})", {{"1.1.0", fallback}}},
      {R"({"version": null, "release_network": "lumora-mainnet"})", {{"", fallback}}},
      {R"({})", {{"", fallback}}},
      {R"({"version": "2", "release_network": "lumora-mainnet", "network": "other"})", {{"2", fallback}}},
      {R"({"version": "2", "release_network": "", "network": " lumora-mainnet "})", {{"2", fallback}}},
      {R"({"version": "2", "release_network": "", "network": "lumora-testnet"})", std::nullopt},
      {R"({"version": "2", "release_network": "lumora-testnet"})", std::nullopt},
      {R"(["version", "2"])", std::nullopt},
      {R"({"version": "2")", std::nullopt},
      {"\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (!c.read) {
      EXPECT_THROW(services::read_update_manifest(c.body), Error);
      continue;
    }
    const auto manifest = services::read_update_manifest(c.body);
    EXPECT_EQ(manifest.latest, c.read->first);
    EXPECT_EQ(manifest.download_url, c.read->second);
  }
}

}  // namespace
}  // namespace lumora::testing
