#pragma once
// Signed messages as the window calls them, in standard types: the addresses
// a wallet can sign with, signing with one of them, and verifying a signature
// text. The work is signed_messages.h's; this header does not reach the
// wallet core, so the window can include it. Signing an encrypted wallet's
// message unlocks it (Argon2id): the window runs it on a worker.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::services {

// One address of a wallet as the signing dialog offers it.
struct SigningChoice {
  std::string address;
  std::string text;  // "Receive · Savings  —  M…": the branch, the label, the address
};

// Every address of a wallet file (receive, change, mining, in that order),
// read without a password.
std::vector<SigningChoice> signing_choices(const std::filesystem::path& wallet_path);

// The one-line signature text ("lumora-sig-v1:<key>:<signature>") of message
// under the key of address; the errors of sign_message_with_wallet_file.
std::string sign_wallet_message(const std::filesystem::path& wallet_path, std::string_view address,
                                std::string_view message, std::optional<std::string_view> password);

// "The signature is valid for this address." or the one sentence of why not.
struct MessageCheckResult {
  bool valid = false;
  std::string text;
};
MessageCheckResult check_signed_message(std::string_view address, std::string_view message,
                                        std::string_view signature_text);

}  // namespace lumora::services
