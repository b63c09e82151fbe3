#pragma once
// Transaction input signatures: the bytes each signature covers, the key of
// an address, signing and verification (pure Ed25519).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/json.h"
#include "lumora/wallet_core/keys.h"

namespace lumora {

// The canonical signing message of one input.
std::string signing_message(const Json& tx, const BigInt& input_index);
std::string public_key_for_address(const Json& wallet, std::string_view address);
Ed25519PrivateKey private_key_for_address(const Json& wallet, std::string_view address);
// 128 lowercase hexadecimal digits.
std::string sign_transaction_input(const Json& tx, const BigInt& input_index, const Json& wallet,
                                   std::optional<std::string_view> address = std::nullopt);
// Raises only when the transaction has no inputs list or no input at that
// position; every other problem is false.
bool verify_signature(const Json& tx, const BigInt& input_index);

// Signs every input of a transaction, in order, from one wallet: each input
// with the key of the address given for it. The signatures are those
// sign_transaction_input gives, and so are the errors, but the wallet is
// normalized once and each address's key derived once.
std::vector<std::string> sign_transaction_inputs(const Json& tx, const Json& wallet,
                                                 const std::vector<std::string>& addresses);

}  // namespace lumora
