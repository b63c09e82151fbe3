// A second wallet process on the same data folder: it does not open a window,
// says why in one sentence, and the running wallet's window comes forward.

#include <QApplication>
#include <mutex>
#include <thread>

#include "../node/node_process.h"
#include "app_test_support.h"
#include "wallet_gui/app/single_instance.h"
#include "wallet_gui/services/instance_lock.h"

namespace lumora::testing {
namespace {

class SingleInstance : public WindowFixture {};

TEST_F(SingleInstance, ASecondStartSaysTheWalletIsOpenAndBringsTheFirstForward) {
  const std::string home = (root_ / "shared-home").string();
  const auto paths = services::resolve_app_paths(program("LumoraZazadodWallet"), [&](const char* name) {
    return std::string(name) == "LUMORA_DATA_HOME" ? std::optional<std::string>(home) : std::nullopt;
  });
  services::create_app_folders(paths);
  // This test plays the running wallet: it holds the lock and listens.
  const auto lock = services::InstanceLock::try_acquire(services::instance_lock_path(paths));
  ASSERT_NE(lock, nullptr);
  int knocks = 0;
  app::InstanceChannel channel(app::instance_channel_name(paths), [&] { ++knocks; });
  ASSERT_TRUE(channel.listening());

  services::ProcessOptions options;
  options.arguments = {program("LumoraZazadodWallet")};
  options.extra_environment = {{"LUMORA_DATA_HOME", home}, {"QT_QPA_PLATFORM", "offscreen"}};
  options.capture_output = true;
  auto second = services::ChildProcess::start(options);
  std::mutex mutex;
  std::string output;
  std::thread reader([&] {
    while (auto line = second->read_line()) {
      std::lock_guard guard(mutex);
      output += *line + "\n";
    }
  });
  const bool ended = wait_until([&] { return second->poll().has_value(); }, std::chrono::seconds(30));
  if (!ended) second->kill();
  reader.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(second->poll(), 1);
  // One sentence of its own (the toolkit may add notes of its own around it).
  const std::string sentence = "LumoraZazadodWallet: " + services::already_open_text(paths) + "\n";
  EXPECT_NE(output.find(sentence), std::string::npos) << output;
  EXPECT_EQ(output.find("LumoraZazadodWallet:"), output.find(sentence)) << output;
  EXPECT_EQ(knocks, 1);
  // It started nothing and wrote nothing into the folder.
  EXPECT_TRUE(std::filesystem::is_empty(paths.wallets_dir));
}

TEST_F(SingleInstance, AKnockWithNobodyListeningIsUnanswered) {
  EXPECT_FALSE(app::knock_on_running_instance(QStringLiteral("lumora-zazadod-wallet-nobody-") +
                                              QString::number(::getpid())));
}

}  // namespace
}  // namespace lumora::testing
