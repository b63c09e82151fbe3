/*
 * Derives the lock file's path from data_dir, while the message for the user names app_data_dir
 * instead.
 */
#include "wallet_gui/services/instance_lock.h"

namespace lumora::services {

std::filesystem::path instance_lock_path(const AppPaths& paths) { return paths.data_dir / "wallet.lock"; }

std::string already_open_text(const AppPaths& paths) {
  return "Lumora Zazadod Wallet is already open for this data folder (" + paths.app_data_dir.string() + ").";
}

}  // namespace lumora::services
