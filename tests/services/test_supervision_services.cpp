// Miner lines of a megabyte, and what the update check reads from a manifest.

#include <gtest/gtest.h>

#include "lumora/errors.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/miner_lines.h"
#include "wallet_gui/services/update_manifest.h"

namespace lumora::testing {
namespace {

using Kind = services::MinerLineEffect::Kind;

// The digits fill the attempts field of a line that is otherwise well formed, so it must still
// count as progress although its number is far beyond a 64-bit integer. The plain run of letters
// below it covers the other outcome, a long line that matches nothing.
TEST(MinerLinesAtLength, AMegabyteLineIsReadAtOnce) {
  const std::string huge = "Mining stats: block 1 | attempts " + std::string(1 << 20, '1') + " | hash rate 5 H/s | elapsed 1.0s";
  const auto effect = services::parse_miner_line(huge);
  EXPECT_EQ(effect.kind, Kind::Progress);
  // Shares just its first letter with a stats line, so the whole megabyte must be turned down as
  // no miner line.
  EXPECT_EQ(services::parse_miner_line(std::string(1 << 20, 'M')).kind, Kind::None);
}

TEST(UpdateManifest, WhatTheCheckReads) {
  const std::string fallback(services::DOWNLOAD_PAGE_URL);
  struct Case {
    const char* body;
    std::optional<std::pair<std::string, std::string>> read;  // latest, page; empty: the check fails
  };
  // The rows fix the order of choice. The page is download_page_url, then installer_url when the
  // first is absent or empty, then the built-in page. The network is release_network, then network
  // when the first is empty. Spaces around a version or a network name are dropped, but a space
  // before a page address fails the check.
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
      {R"({"version": "2", "download_page_url": "HTTPS://d/p"})", {{"2", "HTTPS://d/p"}}},
      // The page opens in a browser: anything but an https page fails the check.
      {R"({"version": "2", "download_page_url": "http://d/p"})", std::nullopt},
      {R"({"version": "2", "download_page_url": "file:///etc/passwd"})", std::nullopt},
      {R"({"version": "2", "installer_url": "javascript:void 0"})", std::nullopt},
      {R"({"version": "2", "download_page_url": "/tmp/x.desktop"})", std::nullopt},
      {R"({"version": "2", "download_page_url": "https:///x"})", std::nullopt},
      {R"({"version": "2", "download_page_url": " https://d/p"})", std::nullopt},
      {"\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // An empty version is not a failure: {} reads as "" with the built-in page, while nullopt
    // means that the read must throw. The continue keeps the code below from dereferencing an
    // empty optional.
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
