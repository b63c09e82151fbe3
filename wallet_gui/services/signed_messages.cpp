/*
 * Joins wallet files to the wallet core's message signing. Listing and signing each load the
 * document, put a guard on it at once and hand back plain strings only; verification works from
 * its three texts and touches no file.
 */
#include "wallet_gui/services/signed_messages.h"

#include "lumora/wallet_core.h"
#include "wallet_gui/services/wallet_file_change.h"

namespace lumora::services {

std::vector<SigningAddress> signing_addresses(const std::filesystem::path& wallet_path) {
  Json wallet = load_wallet(wallet_path);
  const WalletSecretsGuard guard(wallet);
  std::vector<SigningAddress> out;
  for (const Json& record : all_wallet_key_records(wallet)) {
    out.push_back({record.at("address").as_string(), record.at("branch").as_string(), record.at("label").as_string()});
  }
  return out;
}

std::string sign_message_with_wallet_file(const std::filesystem::path& wallet_path, std::string_view address,
                                          std::string_view message, std::optional<std::string_view> password) {
  // An encrypted wallet given no password comes back still locked rather than failing here, so it
  // is sign_message_text that raises the locked error.
  Json wallet = read_wallet_for_change(wallet_path, password);
  const WalletSecretsGuard guard(wallet);
  return sign_message_text(wallet, address, message);
}

MessageVerification verify_signed_message(std::string_view address, std::string_view message,
                                          std::string_view signature_text) {
  return verify_message_text(address, message, signature_text);
}

}  // namespace lumora::services
