#pragma once
// Building, signing and submitting a payment.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "wallet_gui/services/node_rpc.h"

namespace lumora::services {

// Pays amount_text to to_address from the wallet file and returns the id the
// node reports. Every failure raises with the message the user sees.
std::string build_and_submit_transaction(const std::filesystem::path& wallet_path, std::string_view to_address,
                                         std::string_view amount_text,
                                         std::optional<std::string_view> password = std::nullopt,
                                         const NodeEndpoint& node = {});

// The largest amount a payment can send from `spendable` atoms: all of it
// less the fixed network fee; nothing when that is not positive.
std::optional<BigInt> max_send_amount(const BigInt& spendable);

}  // namespace lumora::services
