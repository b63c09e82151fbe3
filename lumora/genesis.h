#pragma once
// The network's genesis block: height 0, the block every chain starts from.

#include <string_view>

#include "lumora/json.h"

namespace lumora {

inline constexpr std::string_view GENESIS_HASH = "000f25ff553e7b2dd38509e399277095bc87d396457a3f2045b029b82b4871b8";
inline constexpr std::int64_t GENESIS_TIMESTAMP = 1767225600;  // 2026-01-01 00:00:00 UTC
inline constexpr std::int64_t GENESIS_DIFFICULTY = 1000000;

// The full block as a node serves it (header, hash, transactions). Its
// merkle_root and hash are computed from its content on first use.
const Json& genesis_block();

}  // namespace lumora
