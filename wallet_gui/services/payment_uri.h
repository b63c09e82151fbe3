#pragma once
// Payment requests as "lumora:" links: what the Receive tab makes and what the
// Send tab, the command line and a second start accept. A link only ever
// fills the recipient and the amount; it never sends anything.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/json.h"

namespace lumora::services {

inline constexpr std::string_view PAYMENT_URI_SCHEME = "lumora";
// Longer texts are not payment requests (a message of a few hundred
// characters, percent-encoded, stays far below this).
inline constexpr std::size_t MAX_PAYMENT_URI_BYTES = 2048;
inline constexpr std::size_t MAX_REQUEST_MESSAGE_BYTES = 500;

struct PaymentRequest {
  std::string address;
  std::optional<BigInt> amount;  // atoms, at least 1
  std::string message;           // UTF-8, decoded
  std::string label;             // UTF-8, decoded; a name the payee suggests
  bool operator==(const PaymentRequest&) const = default;
};

// True when the text, trimmed of ASCII white space, begins with "lumora:"
// in any letter case: the entry then holds a request, not an address.
bool looks_like_payment_uri(std::string_view text);

// "lumora:ADDRESS", then "?amount=12.5" (the amount in LUMA without trailing
// zeros) and "message=..." when given, joined by "&". Every byte outside the
// unreserved characters (letters, digits, "-", ".", "_", "~") of the message
// is percent-encoded with upper-case hexadecimal digits. InvalidValueError
// for an invalid address, an amount below 1 atom or a message that is not
// UTF-8 or longer than MAX_REQUEST_MESSAGE_BYTES.
std::string build_payment_uri(std::string_view address, const std::optional<BigInt>& amount,
                              std::string_view message);

// Reads a request; surrounding ASCII white space is ignored. The scheme is
// matched without regard to case; the address must pass validate_address;
// "amount" is plain decimal LUMA (digits with at most one ".", at most eight
// decimals, no sign or exponent) read by amount_to_atoms; "message" and
// "label" are percent-decoded and must be UTF-8. Other parameters are
// ignored, except those beginning with "req-", which ask for something this
// wallet does not understand and so refuse the whole request. A parameter
// given twice is refused. InvalidValueError carries one sentence.
PaymentRequest parse_payment_uri(std::string_view text);

}  // namespace lumora::services
