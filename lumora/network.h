#pragma once
// The network's identity.

#include <cstdint>
#include <string_view>

namespace lumora {

inline constexpr std::string_view NETWORK_NAME = "lumora-mainnet";
inline constexpr int P2P_PROTOCOL = 7;
inline constexpr int DEFAULT_P2P_PORT = 22445;
inline constexpr std::int64_t MAX_P2P_RESPONSE_BYTES = 8 * 1024 * 1024;
// The library's version text, the same as the application's.
inline constexpr std::string_view LIBRARY_VERSION = "1.1.0";
inline constexpr std::string_view P2P_USER_AGENT = "LumoraZazadod/1.1.0";

}  // namespace lumora
