#pragma once
// Canonical JSON, the network's hashes (transaction ids, Merkle roots, block
// hashes) and Base58 addresses.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/json.h"

namespace lumora {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- Canonical encoding and hashing ------------------------------------------

// The canonical UTF-8 form of a value: one line, no whitespace, members sorted by
// name, non-ASCII written as itself. InvalidValueError on a lone surrogate or a
// number with a fraction.
std::string canonical_json(const Json& value);

Digest sha256(ByteView data);
// sha256 of the sha256 digest.
Digest sha256d(ByteView data);

// Lowercase hexadecimal of bytes, first byte first.
std::string hex_encode(ByteView data);
// Strict hexadecimal reading: either letter case, an even number of digits,
// nothing else. false when the text is not such hexadecimal.
bool hex_decode(std::string_view text, Bytes& out);

// Hash text of sha256d of canonical_json of the value.
std::string hash_hex(const Json& value);
// The id of a transaction: hash_hex of the transaction without its txid member.
std::string tx_id(const Json& transaction);
// The Merkle root of hash texts (any even number of hex digits each).
std::string merkle_root(const std::vector<std::string>& ids);

// The seven header members of a block, whole numbers converted, text kept.
Json block_header(const Json& block);
// hash_hex of block_header of the block.
std::string block_hash(const Json& block);

// ---- Base58 addresses --------------------------------------------------------

inline constexpr std::string_view ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
inline constexpr char ADDRESS_PREFIX = 'M';

std::string b58encode(ByteView data);
// InvalidValueError: "Empty base58 value", "Invalid base58 character", or a
// message for text outside ASCII.
Bytes b58decode(std::string_view text);

// "M" followed by Base58 of the first 20 bytes of sha256(public key) and the
// first 4 bytes of sha256d of those 20.
std::string address_from_pubkey(ByteView public_key);

// True only for an address in the exact form address_from_pubkey writes.
// Never throws.
bool validate_address(std::string_view text) noexcept;
inline bool validate_address(const std::string& text) noexcept { return validate_address(std::string_view(text)); }
inline bool validate_address(const char* text) noexcept { return validate_address(std::string_view(text)); }
// Any value: an absent (null) or non-text value is never a valid address.
bool validate_address(const Json& value) noexcept;

}  // namespace lumora
