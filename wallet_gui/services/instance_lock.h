#pragma once
// One wallet process per data folder: an inter-process lock on a file of the
// data folder, held for the life of the process and released by the system
// when the process ends, however it ends (a crash or a kill included).

#include <cstdint>
#include <filesystem>
#include <memory>

#include "wallet_gui/services/app_env.h"

namespace lumora::services {

class InstanceLock {
 public:
  // Takes the lock on `path` (created owner-only when missing); nullptr when
  // another process holds it. RuntimeError names the file when it cannot be
  // opened at all.
  static std::unique_ptr<InstanceLock> try_acquire(const std::filesystem::path& path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

// The lock file of a data folder: data/wallet.lock.
std::filesystem::path instance_lock_path(const AppPaths& paths);

// "Lumora Zazadod Wallet is already open for this data folder (<folder>)."
std::string already_open_text(const AppPaths& paths);

}  // namespace lumora::services
