#pragma once
// Wallet and relay policy values: not consensus rules, but every node and wallet
// of the network uses them.

#include <cstdint>

#include "lumora/consensus.h"

namespace lumora {

// The fixed fee of every transaction the wallet builds.
inline constexpr std::int64_t DEFAULT_TRANSACTION_FEE = COIN / 1000;
// Unconfirmed transactions a node holds at most.
inline constexpr std::int64_t MAX_MEMPOOL_TRANSACTIONS = 5000;

}  // namespace lumora
