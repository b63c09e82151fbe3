/*
 * Adapts the signing calls of signed_messages.h to plain strings and small structs. Listing turns
 * each address into a display text; signing and checking pass their arguments straight through,
 * and no state is kept between calls.
 */
#include "wallet_gui/services/message_actions.h"

#include "wallet_gui/services/signed_messages.h"

namespace lumora::services {

namespace {

// Only an ASCII a-z first letter changes, so the result does not depend on the locale: "receive"
// becomes "Receive", and an empty word stays empty.
std::string capitalized(std::string word) {
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

}  // namespace

std::vector<SigningChoice> signing_choices(const std::filesystem::path& wallet_path) {
  std::vector<SigningChoice> choices;
  for (const SigningAddress& a : signing_addresses(wallet_path)) {
    std::string text = capitalized(a.branch);
    if (!a.label.empty()) text += " \u00b7 " + a.label;
    choices.push_back({a.address, text + "  \u2014  " + a.address});
  }
  return choices;
}

std::string sign_wallet_message(const std::filesystem::path& wallet_path, std::string_view address,
                                std::string_view message, std::optional<std::string_view> password) {
  return sign_message_with_wallet_file(wallet_path, address, message, password);
}

MessageCheckResult check_signed_message(std::string_view address, std::string_view message,
                                        std::string_view signature_text) {
  const MessageVerification v = verify_signed_message(address, message, signature_text);
  return {v.valid(), v.text};
}

}  // namespace lumora::services
