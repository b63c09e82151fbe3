#pragma once
// Signed messages: proof that whoever holds an address's key wrote a text.
//
// The bytes a signature covers ("signed bytes"):
//
//   1. the domain text "Lumora Signed Message\n" + NETWORK_NAME + "\n", ASCII:
//      "Lumora Signed Message\nlumora-mainnet\n" (37 bytes);
//   2. the message's length in bytes as an unsigned 64-bit big-endian number
//      (8 bytes);
//   3. the message's bytes: its UTF-8 text exactly as given (nothing trimmed,
//      line ends left as they are).
//
// The domain keeps a message signature from ever being a signature of anything
// else the wallet signs (a transaction's signing message is canonical JSON,
// which begins with "{") or of another network's message.
//
// The signature text, one line, copyable as it is:
//
//   "lumora-sig-v1:" + the Ed25519 public key (64 lowercase hexadecimal digits)
//   + ":" + the pure Ed25519 signature of the signed bytes (128 lowercase
//   hexadecimal digits)
//
// Verification needs the address, the message and the signature text; the
// public key carried in the text must be the key of that address
// (address_from_pubkey), and the signature must verify over the signed bytes
// under it.

#include <string>
#include <string_view>

#include "lumora/json.h"

namespace lumora {

inline constexpr std::string_view MESSAGE_SIGNATURE_PREFIX = "lumora-sig-v1:";

// The texts of a verification.
inline constexpr std::string_view MESSAGE_SIGNATURE_VALID = "The signature is valid for this address.";
inline constexpr std::string_view MESSAGE_ADDRESS_INVALID = "The address is not a valid Lumora address.";
inline constexpr std::string_view MESSAGE_SIGNATURE_MALFORMED =
    "The signature text is malformed: it must be \u201clumora-sig-v1:\u201d followed by a public key of 64 "
    "hexadecimal digits, a colon and a signature of 128 hexadecimal digits.";
inline constexpr std::string_view MESSAGE_SIGNATURE_OTHER_KEY =
    "The signature is not valid for this address: it was made with the key of another address.";
inline constexpr std::string_view MESSAGE_SIGNATURE_MISMATCH =
    "The signature is not valid: it does not match this message.";

// The 37-byte domain text.
std::string message_signing_domain();
// The signed bytes of a message (layout above).
std::string signed_message_bytes(std::string_view message);

// The signature text of `message` under the key of `address`, one of the
// wallet's addresses. The wallet is a plaintext or unlocked document; the
// errors are those of private_key_for_address: "Address is not owned by this
// wallet", WalletLockedError "Wallet is locked. Enter the wallet password to
// use private keys." for a locked document, and the document's own.
std::string sign_message_text(const Json& wallet, std::string_view address, std::string_view message);

enum class MessageCheck { valid, invalid_address, malformed, other_key, mismatch };

struct MessageVerification {
  MessageCheck result = MessageCheck::malformed;
  std::string text;  // one of the texts above
  [[nodiscard]] bool valid() const { return result == MessageCheck::valid; }
};

// Checks, in this order: the address (surrounding white space ignored) is a
// valid address; the signature text (surrounding white space ignored; either
// letter case in its digits) has the form above; its key is the address's;
// the signature verifies over the message's signed bytes. Never throws for
// any input.
MessageVerification verify_message_text(std::string_view address, std::string_view message,
                                        std::string_view signature_text);

}  // namespace lumora
