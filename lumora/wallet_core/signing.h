#pragma once
// Transaction input signatures: the key of an address and signing (pure
// Ed25519). What a signature covers and its verification are rules of the
// network (signing_message and verify_signature in lumora/rules.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/json.h"
#include "lumora/rules.h"
#include "lumora/wallet_core/keys.h"

namespace lumora {

std::string public_key_for_address(const Json& wallet, std::string_view address);
Ed25519PrivateKey private_key_for_address(const Json& wallet, std::string_view address);
// 128 lowercase hexadecimal digits.
std::string sign_transaction_input(const Json& tx, const BigInt& input_index, const Json& wallet,
                                   std::optional<std::string_view> address = std::nullopt);

// Signs every input of a transaction, in order, from one wallet: each input
// with the key of the address given for it. The signatures are those
// sign_transaction_input gives, and so are the errors, but the wallet is
// normalized once and each address's key derived once.
std::vector<std::string> sign_transaction_inputs(const Json& tx, const Json& wallet,
                                                 const std::vector<std::string>& addresses);

}  // namespace lumora
