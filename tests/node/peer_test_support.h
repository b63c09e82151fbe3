#pragma once
// What the tests of several node programs share: waiting on a condition,
// configs of nodes peered on loopback, reading a node's chain, pool and log,
// and a fixture with a wallet and one folder per node.

#include <functional>

#include "../services/services_test_support.h"
#include "chain_builder.h"
#include "node_process.h"

namespace lumora::testing {

namespace fs = std::filesystem;

inline constexpr std::int64_t LUMA = 100000000;

// Polls `condition` every 50 ms for up to `limit`.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    try {
      if (condition()) return true;
    } catch (const Error&) {
      // not answering yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline Json node_config(bool seed, const std::vector<std::string>& peers, int p2p_port) {
  Json config = NodeProcess::trivial_config();
  config.set("seed_mode", seed);
  Json list = Json::array();
  for (const std::string& p : peers) list.push_back(Json(p));
  config.set("peers", list);
  config.set("p2p_port", p2p_port);
  config.set("peer_poll_seconds", 0.2);
  return config;
}

inline std::string peer_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }

inline std::int64_t height_of(const NodeProcess& node) { return node.status().at("height").as_int64(); }
inline std::string tip_of(const NodeProcess& node) { return node.status().at("tip_hash").as_string(); }
inline std::size_t pool_size(const NodeProcess& node) {
  return request_json(node.url(), "/mempool").at("transactions").size();
}
inline std::string log_of(const NodeProcess& node) { return read_text(node.log_file()); }

// The hashes of a node's stored chain, read back through its interface.
inline std::vector<std::string> hashes_of(const NodeProcess& node) {
  std::vector<std::string> hashes;
  const std::int64_t h = height_of(node);
  for (std::int64_t i = 0; i <= h; ++i) {
    hashes.push_back(request_json(node.url(), "/block/" + std::to_string(i)).at("block").at("hash").as_string());
  }
  return hashes;
}

class PeerNetworkTest : public ::testing::Test {
 protected:
  TempDir dir;
  Json wallet;
  fs::path wallet_path = dir / "w.wallet.json";
  std::string miner;

  void SetUp() override {
    wallet = create_wallet("net");
    save_wallet(wallet, wallet_path);
    miner = current_mining_record(wallet).at("address").as_string();
  }

  // A node in its own folder with the given chain (none: genesis only).
  std::unique_ptr<NodeProcess> node(const std::string& name, Json config, const ChainBuilder* chain = nullptr,
                                    bool start = true) {
    if (chain != nullptr) chain->write_to(dir / name / "data");
    return std::make_unique<NodeProcess>(dir / name, std::move(config), start);
  }
};

}  // namespace lumora::testing
