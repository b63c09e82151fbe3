#pragma once
// Windows that start real programs: the folder the window takes its node and
// miner from, config files on free ports, and a tear-down that leaves no child
// process and no background thread behind.

#include <QPointer>
#include <csignal>
#include <fstream>

#include "../node/node_process.h"
#include "app_test_support.h"

namespace lumora::testing {

// True when no process of the group is left (a reaped leader included).
inline bool group_gone(long pgid) { return ::kill(static_cast<pid_t>(-pgid), 0) != 0 && errno == ESRCH; }

class SupervisionFixture : public WindowFixture {
 protected:
  void TearDown() override {
    if (window_ != nullptr) {
      // The fixture deletes the window without the close question: end what it started.
      if (const auto& miner = inside().miner().process()) services::terminate_process_tree(*miner);
      if (const auto& node = inside().node().process()) {
        node->kill();
        node->wait(std::chrono::seconds(5));
      }
    }
    close_window();
    EXPECT_TRUE(wait_until([&] { return workers_.running_supervision() == 0; }, std::chrono::seconds(30)));
    WindowFixture::TearDown();
  }

  // The application folder's config.json: the node's port and, for the fake
  // node program, its behaviour.
  int write_node_config(Json config = NodeProcess::trivial_config()) {
    const int port = unused_loopback_port();
    config.set("rpc_port", port);
    if (!config.contains("p2p_port")) config.set("p2p_port", unused_loopback_port());
    std::ofstream(paths_.app_dir / "config.json") << write_json(config, JsonLayout::Indented);
    return port;
  }
  static std::string url_of(int port) { return "http://127.0.0.1:" + std::to_string(port); }

  // A programs folder whose LumoraZazadodNode is the fake node program.
  std::filesystem::path fake_programs() {
    const auto dir = root_ / "fake-bin";
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(program("lumora_fake_node"), dir / "LumoraZazadodNode");
    return dir;
  }

  app::AppContext programs_context(const std::string& node_url, const std::filesystem::path& programs) {
    app::AppContext c = context(node_url);
    c.paths.bin_dir = programs;
    return c;
  }

  // Closes through on_close and waits until the window is gone.
  bool close_and_wait() {
    QPointer<app::WalletApp> guard(window_);
    window_->on_close();
    const bool gone = wait_until([&] {
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return guard.isNull();
    });
    if (gone) window_ = nullptr;
    return gone;
  }
};

}  // namespace lumora::testing
