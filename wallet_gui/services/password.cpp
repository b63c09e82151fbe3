/*
 * Puts the text into a shared SecretString; a view holds only while some Password copy lives.
 */
#include "wallet_gui/services/password.h"

#include "lumora/wallet_core/secure.h"

namespace lumora::services {

Password::Password(std::string_view text) : secret_(std::make_shared<const SecretString>(text)) {}

std::string_view Password::view() const { return secret_->view(); }

}  // namespace lumora::services
