#pragma once
// Signed messages at the level of wallet files: the addresses a wallet can
// sign with, signing a message with one of them, and verifying a signature
// text. The format is lumora/wallet_core/message_signing.h's.
//
// The window calls one function per action:
//   Sign message     sign_message_with_wallet_file(path, address, message, password)
//   Verify message   verify_signed_message(address, message, signature_text)

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/wallet_core/message_signing.h"

namespace lumora::services {

struct SigningAddress {
  std::string address;
  std::string branch;  // "receive", "change", "mining"
  std::string label;
};

// Every address of a wallet file, in the order of all_wallet_key_records
// (receive, change, mining). Needs no password.
std::vector<SigningAddress> signing_addresses(const std::filesystem::path& wallet_path);

// The one-line signature text of `message` under the key of `address`. An
// encrypted wallet needs its password (WalletLockedError "Wallet is locked.
// Enter the wallet password to use private keys." without one, the unlock
// errors with a wrong one); an address not of this wallet fails with "Address
// is not owned by this wallet". The document read is wiped before this returns.
std::string sign_message_with_wallet_file(const std::filesystem::path& wallet_path, std::string_view address,
                                          std::string_view message, std::optional<std::string_view> password);

// "The signature is valid for this address." or the one sentence of why not
// (verify_message_text). Needs no wallet and no node.
MessageVerification verify_signed_message(std::string_view address, std::string_view message,
                                          std::string_view signature_text);

}  // namespace lumora::services
