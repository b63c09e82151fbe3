// One wallet process per data folder: the lock excludes a second holder, in
// this process or another, and a holder's death releases it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "services_test_support.h"
#include "wallet_gui/services/instance_lock.h"
#include "wallet_gui/services/process.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;

// Retries a take of the lock until it gives the wanted answer, for up to 10 s.
bool lock_becomes(const fs::path& path, bool free) {
  for (int i = 0; i < 1000; ++i) {
    if ((services::InstanceLock::try_acquire(path) != nullptr) == free) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(InstanceLock, OneHolderAtATimeAndADeadHolderLetsGo) {
  TempDir dir;
  const fs::path path = dir / "wallet.lock";
  {
    const auto first = services::InstanceLock::try_acquire(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(services::InstanceLock::try_acquire(path), nullptr);
  }
  EXPECT_NE(services::InstanceLock::try_acquire(path), nullptr);

  // Another process holds it until it is killed, with no chance to let go
  // (flock keeps the lock itself, not the command it runs).
  auto holder =
      services::ChildProcess::start({{"/usr/bin/flock", "--close", path.string(), "/bin/sleep", "60"}, {}, {}, false});
  ASSERT_TRUE(lock_becomes(path, false));
  holder->signal_group(SIGKILL);
  holder->wait(std::chrono::seconds(5));
  EXPECT_TRUE(lock_becomes(path, true));
}

TEST(InstanceLock, TheFileIsOwnerOnlyAndALinkIsNotFollowed) {
  TempDir dir;
  const fs::path path = dir / "wallet.lock";
  ASSERT_NE(services::InstanceLock::try_acquire(path), nullptr);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path planted = dir / "planted.lock";
  fs::create_symlink(dir / "elsewhere", planted);
  EXPECT_THROW(services::InstanceLock::try_acquire(planted), Error);
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace lumora::testing
