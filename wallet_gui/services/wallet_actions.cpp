#include "wallet_gui/services/wallet_actions.h"

#include "lumora/wallet_core.h"

namespace lumora::services {

void save_wallet_after_secret_action(const Json& wallet, const WalletPath& path,
                                     std::optional<std::string_view> password) {
  if (is_encrypted_wallet(wallet)) {
    if (!password) throw WalletPasswordError("Wallet password is required to save encrypted wallet changes.");
    save_encrypted_wallet(wallet, path, *password);
    return;
  }
  save_wallet(wallet, path);
}

bool wallet_file_is_encrypted(const WalletPath& path) {
  Json wallet = load_wallet(path);
  const WalletSecretsGuard guard(wallet);
  return is_encrypted_wallet(wallet);
}

Json read_wallet_for_change(const WalletPath& path, std::optional<std::string_view> password) {
  Json wallet = load_wallet(path);
  if (is_encrypted_wallet(wallet) && password) return load_wallet(path, *password);
  return wallet;
}

Json add_receive_address(const WalletPath& path, std::string_view label, std::optional<std::string_view> password) {
  return modify_wallet_file(path, password, [&](Json& wallet) {
    auto [changed, record] = generate_receive_address(wallet, label);
    wallet = std::move(changed);
    return record;
  });
}

void set_address_labels(const WalletPath& path, const std::map<std::string, std::string, std::less<>>& labels,
                        std::optional<std::string_view> password) {
  modify_wallet_file(path, password, [&](Json& wallet) {
    for (const auto& [address, label] : labels) wallet = set_address_label(wallet, address, label);
    return true;
  });
}

void select_receive_address(const WalletPath& path, const BigInt& index) {
  auto lock = lock_wallet_file(path);
  Json wallet = load_wallet(path);
  const WalletSecretsGuard guard(wallet);
  Json changed = set_current_receive_index(wallet, index);
  const WalletSecretsGuard changed_guard(changed);
  save_wallet(changed, path);
}

}  // namespace lumora::services
