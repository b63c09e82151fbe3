#pragma once
// One read-modify-write of a wallet file under the file's in-process lock,
// for the services that change a wallet (never for the window).

#include <optional>
#include <string_view>

#include "lumora/json.h"
#include "lumora/wallet_core/storage.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::services {

// The file's wallet, unlocked with the password when it is encrypted and one
// is given.
Json read_wallet_for_change(const WalletPath& path, std::optional<std::string_view> password);

// Reads the file, applies change to the document, and saves the result, all
// under the file's lock. Returns what change returned.
template <typename Change>
auto modify_wallet_file(const WalletPath& path, std::optional<std::string_view> password, Change change) {
  auto lock = lock_wallet_file(path);
  Json wallet = read_wallet_for_change(path, password);
  const WalletSecretsGuard guard(wallet);
  auto result = change(wallet);
  save_wallet_after_secret_action(wallet, path, password);
  return result;
}

}  // namespace lumora::services
