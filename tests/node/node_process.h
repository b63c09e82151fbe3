#pragma once
// Runs the real node program on a free loopback port with a temporary data
// folder, and mines blocks through its mining endpoints.

#include <thread>

#include "../lumora/wallet/wallet_test_support.h"
#include "../support/net.h"
#include "lumora/rpc.h"
#include "miner/work.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/process.h"

namespace lumora::testing {

inline std::string program(const char* name) { return std::string(LUMORA_BIN_DIR) + "/" + name; }

class NodeProcess {
 public:
  // Trivial work: every hash meets the difficulty, which never rises.
  static Json trivial_config() {
    return Json::object({{"initial_difficulty", 1}, {"minimum_difficulty", 1}, {"max_adjust_up", 1.0}});
  }

  explicit NodeProcess(const std::filesystem::path& root, Json config = trivial_config(), bool start_now = true)
      : root_(root), port_(unused_loopback_port()) {
    rewrite_config(std::move(config));
    if (start_now) start();
  }
  // The config the next start reads; the local port stays.
  void rewrite_config(Json config) {
    config.set("rpc_port", port_);
    if (!config.contains("p2p_port")) config.set("p2p_port", unused_loopback_port());
    p2p_port_ = static_cast<int>(config.at("p2p_port").as_int64());
    std::filesystem::create_directories(root_);
    write_text(root_ / "config.json", write_json(config, JsonLayout::Indented));
  }
  ~NodeProcess() { stop(); }

  void start() {
    process_ = services::ChildProcess::start({{program("LumoraZazadodNode"), "--config", (root_ / "config.json").string(),
                                               "--data-dir", (root_ / "data").string(), "--log-dir",
                                               (root_ / "logs").string()},
                                              root_,
                                              {},
                                              false});
    for (int i = 0; i < 200; ++i) {
      try {
        services::node_status(endpoint());
        return;
      } catch (const Error&) {
        if (process_->poll()) throw std::runtime_error("node exited at start; its log ends:\n" + log_tail());
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    throw std::runtime_error("node did not answer");
  }
  // Asks the node to shut down and returns its exit status.
  int stop() {
    if (!process_) return 0;
    try {
      request_json(url(), "/shutdown", "POST", Json::object(), 5.0);
    } catch (const Error&) {
    }
    auto status = process_->wait(std::chrono::seconds(10));
    if (!status) {
      process_->kill();
      status = process_->wait(std::chrono::seconds(5));
    }
    process_.reset();
    return status.value_or(-1);
  }

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::string peer_url() const { return "http://127.0.0.1:" + std::to_string(p2p_port_); }
  [[nodiscard]] bool running() const { return process_ != nullptr; }
  // Ends the program at once, as a power cut would.
  void kill() {
    if (!process_) return;
    process_->kill();
    process_->wait(std::chrono::seconds(10));
    process_.reset();
  }
  [[nodiscard]] services::NodeEndpoint endpoint() const { return {url(), 10.0}; }
  [[nodiscard]] std::filesystem::path data_dir() const { return root_ / "data"; }
  [[nodiscard]] std::filesystem::path log_file() const { return root_ / "logs" / "node.log"; }
  // The end of what the node logged, for a failure's message.
  [[nodiscard]] std::string log_tail() const {
    try {
      const std::string text = read_text(log_file());
      return text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
    } catch (const std::exception&) {
      return "(no log)";
    }
  }

  // The node's template for `address` with a nonce that meets its target.
  Json mined_block(const std::string& address) const {
    const Json answer = request_json(url(), "/mining/template?address=" + address + "&pool_tag=test", "GET");
    return with_work(answer.at("block"));
  }
  static Json with_work(Json block) {
    miner::HeaderWork work(block);
    std::uint64_t nonce = 0;
    while (!work.meets(nonce)) ++nonce;
    block.set("nonce", Json(nonce));
    return block;
  }
  // Mines one block paying `address`, through the node's template and submit.
  Json mine(const std::string& address) {
    return request_json(url(), "/mining/submit", "POST", Json::object({{"block", mined_block(address)}}));
  }
  // Submits a block: the HTTP status and the node's sentence ("accepted" on 200).
  std::pair<int, std::string> submit(const Json& block) const {
    try {
      request_json(url(), "/mining/submit", "POST", Json::object({{"block", block}}));
      return {200, "accepted"};
    } catch (const HttpStatusError& e) {
      return {e.status(), e.what()};
    }
  }
  void mine(const std::string& address, int count) {
    for (int i = 0; i < count; ++i) mine(address);
  }
  Json status() const { return services::node_status(endpoint()); }
  [[nodiscard]] long pid() const { return process_ ? static_cast<long>(process_->pid()) : -1; }

 private:
  std::filesystem::path root_;
  int port_;
  int p2p_port_ = 0;
  std::unique_ptr<services::ChildProcess> process_;
};

}  // namespace lumora::testing
