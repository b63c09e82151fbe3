#pragma once
// Read-modify-write operations on one wallet file. Each holds the file's
// in-process lock from the read to the write, so two actions on the same file
// (a new receive address and a send's change address, say) never undo each
// other.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/json.h"
#include "lumora/wallet_core/storage.h"

namespace lumora::services {

// Saves a wallet an action changed: an encrypted one again under its password
// (WalletPasswordError "Wallet password is required to save encrypted wallet
// changes." without one), a plaintext one as it is.
void save_wallet_after_secret_action(const Json& wallet, const WalletPath& path,
                                     std::optional<std::string_view> password);

// Whether the file holds an encrypted wallet. Reading a plaintext one loads
// its seed; that copy is wiped before this returns.
bool wallet_file_is_encrypted(const WalletPath& path);

// Reads the file (unlocked with the password when it is encrypted and one is
// given), applies change to the document, and saves the result, all under the
// file's lock. Returns what change returned.
template <typename Change>
auto modify_wallet_file(const WalletPath& path, std::optional<std::string_view> password, Change change);

// A new receive address, recorded in the file; returns its record.
Json add_receive_address(const WalletPath& path, std::string_view label, std::optional<std::string_view> password);
// Labels addresses of the wallet (address -> label) in one write; a label of
// an encrypted wallet is covered by its password, so it needs one.
void set_address_labels(const WalletPath& path, const std::map<std::string, std::string, std::less<>>& labels,
                        std::optional<std::string_view> password);
// Selects the current receive address; needs no password.
void select_receive_address(const WalletPath& path, const BigInt& index);

// ---- template definition -----------------------------------------------------------

Json read_wallet_for_change(const WalletPath& path, std::optional<std::string_view> password);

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
