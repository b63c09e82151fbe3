/*
 * Signs a text with the key of one wallet address and checks such a signature against an address
 * and a text. Both directions take the covered bytes from signed_message_bytes, so a change there
 * leaves earlier signatures unverifiable. Verification goes from form to meaning, and the first
 * step that fails decides the outcome.
 */
#include "lumora/wallet_core/message_signing.h"

#include <cstdint>

#include "lumora/network.h"
#include "lumora/unicode_space.h"
#include "lumora/utils.h"
#include "lumora/wallet_core/keys.h"
#include "lumora/wallet_core/signing.h"

namespace lumora {

namespace {

constexpr std::size_t PUBLIC_KEY_DIGITS = 64;
constexpr std::size_t SIGNATURE_DIGITS = 128;

MessageVerification outcome(MessageCheck result, std::string_view text) { return {result, std::string(text)}; }

}  // namespace

std::string message_signing_domain() { return "Lumora Signed Message\n" + std::string(NETWORK_NAME) + "\n"; }

std::string signed_message_bytes(std::string_view message) {
  std::string bytes = message_signing_domain();
  const auto length = static_cast<std::uint64_t>(message.size());
  // Highest byte first: a 300-byte message (0x012C) gives six zero bytes, then 0x01 and 0x2C.
  for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((length >> shift) & 0xFFU));
  bytes.append(message);
  return bytes;
}

std::string sign_message_text(const Json& wallet, std::string_view address, std::string_view message) {
  const Ed25519PrivateKey key = private_key_for_address(wallet, address);
  const std::string bytes = signed_message_bytes(message);
  return std::string(MESSAGE_SIGNATURE_PREFIX) + hex_encode(key.public_key()) + ":" + hex_encode(key.sign(as_bytes(bytes)));
}

MessageVerification verify_message_text(std::string_view address, std::string_view message,
                                        std::string_view signature_text) {
  const std::string_view claimed = trim_unicode_space(address);
  if (!validate_address(claimed)) return outcome(MessageCheck::invalid_address, MESSAGE_ADDRESS_INVALID);

  const std::string_view text = trim_unicode_space(signature_text);
  // 14 + 64 + 1 + 128 = 207 characters. The size is compared first, which keeps the colon lookup
  // at index 78 and the slices below in range.
  const std::size_t expected = MESSAGE_SIGNATURE_PREFIX.size() + PUBLIC_KEY_DIGITS + 1 + SIGNATURE_DIGITS;
  if (text.size() != expected || text.substr(0, MESSAGE_SIGNATURE_PREFIX.size()) != MESSAGE_SIGNATURE_PREFIX ||
      text[MESSAGE_SIGNATURE_PREFIX.size() + PUBLIC_KEY_DIGITS] != ':') {
    return outcome(MessageCheck::malformed, MESSAGE_SIGNATURE_MALFORMED);
  }
  Bytes public_key;
  Bytes signature;
  if (!hex_decode(text.substr(MESSAGE_SIGNATURE_PREFIX.size(), PUBLIC_KEY_DIGITS), public_key) ||
      !hex_decode(text.substr(MESSAGE_SIGNATURE_PREFIX.size() + PUBLIC_KEY_DIGITS + 1), signature)) {
    return outcome(MessageCheck::malformed, MESSAGE_SIGNATURE_MALFORMED);
  }
  // The text brings its own key, so a good signature says nothing about the address until that key
  // is shown to give it.
  if (address_from_pubkey(public_key) != claimed) {
    return outcome(MessageCheck::other_key, MESSAGE_SIGNATURE_OTHER_KEY);
  }
  // Unlike the address and the signature text, the message is not trimmed: one extra line end
  // changes the bytes.
  const std::string bytes = signed_message_bytes(message);
  if (!ed25519_verify(public_key, signature, as_bytes(bytes))) {
    return outcome(MessageCheck::mismatch, MESSAGE_SIGNATURE_MISMATCH);
  }
  return outcome(MessageCheck::valid, MESSAGE_SIGNATURE_VALID);
}

}  // namespace lumora
