/*
 * Builds payment links and reads them back into an address, amount, message and label. Building
 * checks its input first and then appends the parameters in a fixed order. Reading narrows a view
 * of the text step by step: white space, scheme, fragment, then path and query, and decodes the
 * pieces only after they are split, so an encoded "&" or "=" stays part of a value. Failed checks
 * leave through refuse, so the caller gets either a complete result or an exception. No state is
 * kept between calls.
 */
#include "wallet_gui/services/payment_uri.h"

#include <set>

#include "lumora/errors.h"
#include "lumora/utils.h"
#include "wallet_gui/services/amounts.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/unicode.h"

namespace lumora::services {

namespace {

// Being noreturn lets a function that returns a value end in a call to this.
[[noreturn]] void refuse(std::string_view sentence) { throw InvalidValueError(std::string(sentence)); }

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text, not a copy, so it must not outlive that text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower_ascii(text[i]) != lower_ascii(prefix[i])) return false;
  }
  return true;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Without the cast, a byte from 0x80 up could be a negative char, and the shift below would
    // index before the table. "é" is the bytes C3 A9 and becomes "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Decodes %XX; "+" stays a plus sign, as the generic URI syntax has it.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A missing digit counts as -1, so an escape cut off at the end, such as "%4", is refused like
    // one with a wrong digit.
    const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) refuse("The payment request holds a broken percent-encoding.");
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return out;
}

// Decoded text that may be shown: UTF-8 without control characters.
std::string shown_text(std::string_view encoded) {
  // Decoding comes before the UTF-8 check because one character may be spread over several
  // escapes.
  std::string text = percent_decode(encoded);
  std::u32string code_points;
  if (!decode_utf8(text, code_points)) refuse("The payment request holds text that is not valid UTF-8.");
  for (const char32_t c : code_points) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) refuse("The payment request holds control characters.");
  }
  return text;
}

// Checks the shape before amount_to_atoms sees the text, so signs, exponents, separators and
// spaces are refused here. A second point falls through to the refusal because point is already
// set. ".5" passes this check with one digit and one decimal; "." has no digit and fails.
BigInt request_amount(std::string_view text) {
  static constexpr std::string_view kBad = "The payment request's amount is not a valid LUMA amount.";
  std::size_t digits = 0;
  std::size_t decimals = 0;
  bool point = false;
  for (const char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      ++digits;
      if (point) ++decimals;
    } else {
      refuse(kBad);
    }
  }
  if (digits == 0 || decimals > 8 || text.size() > 40) refuse(kBad);
  try {
    return amount_to_atoms(text);
  } catch (const InvalidValueError&) {
    // Replaces the parser's message with the one about payment requests.
    refuse(kBad);
  }
}

// "12.50000000" -> "12.5", "3.00000000" -> "3".
std::string short_amount(const BigInt& atoms) {
  std::string text = format_amount(atoms);
  // Zeros are cut only behind a point; without this test "100" would shrink to "1".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

bool looks_like_payment_uri(std::string_view text) {
  const std::string prefix = std::string(PAYMENT_URI_SCHEME) + ":";
  return starts_with_no_case(trimmed(text), prefix);
}

std::string build_payment_uri(std::string_view address, const std::optional<BigInt>& amount,
                              std::string_view message) {
  if (!validate_address(address)) refuse("Enter a valid receive address.");
  if (amount && *amount < 1) refuse("Amount must be greater than 0.");
  std::u32string code_points;
  if (!decode_utf8(message, code_points)) refuse("The message is not valid text.");
  if (message.size() > MAX_REQUEST_MESSAGE_BYTES) refuse("The message is too long.");
  std::string uri = std::string(PAYMENT_URI_SCHEME) + ":" + std::string(address);
  // The first parameter written takes "?", later ones "&", so a link with only a message still
  // starts its query correctly.
  char separator = '?';
  if (amount) {
    uri += separator + std::string("amount=") + short_amount(*amount);
    separator = '&';
  }
  if (!message.empty()) uri += separator + std::string("message=") + percent_encode(message);
  return uri;
}

PaymentRequest parse_payment_uri(std::string_view text) {
  text = trimmed(text);
  if (text.size() > MAX_PAYMENT_URI_BYTES) refuse("The payment request is too long.");
  if (!looks_like_payment_uri(text)) refuse("This is not a Lumora payment request.");
  // The extra one is the colon; the check above has made sure that both are there.
  text.remove_prefix(PAYMENT_URI_SCHEME.size() + 1);
  // A fragment carries nothing for a payment.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  const auto question = text.find('?');
  const std::string_view path = text.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : text.substr(question + 1);

  PaymentRequest request;
  request.address = percent_decode(path);
  if (!validate_address(request.address)) refuse("The payment request holds no valid Lumora address.");

  std::set<std::string, std::less<>> seen;
  std::size_t start = 0;
  // Each turn takes the part up to the next "&" or the end. In "amount=1&message=hi" the first
  // part ends at 8 and the next starts at 9; its end is the full size, 19, which stops the loop.
  // Empty parts, as in "a=1&&b=2", are skipped.
  while (start <= query.size() && !query.empty()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view part = query.substr(start, end - start);
    start = end + 1;
    if (part.empty()) {
      if (end >= query.size()) break;
      continue;
    }
    const auto equals = part.find('=');
    const std::string key = percent_decode(part.substr(0, equals));
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
    // Keys are compared after decoding, so "%61mount" and "amount" count as the same one. Unknown
    // keys are recorded too, so repeating one of them is also refused.
    if (!seen.insert(key).second) refuse("The payment request gives one of its parameters twice.");
    if (starts_with_no_case(key, "req-")) {
      refuse("The payment request asks for something this wallet does not support.");
    } else if (key == "amount") {
      request.amount = request_amount(percent_decode(value));
    } else if (key == "message") {
      request.message = shown_text(value);
      // The limit counts decoded bytes: a space sent as "%20" counts once, not three times.
      if (request.message.size() > MAX_REQUEST_MESSAGE_BYTES) refuse("The payment request's message is too long.");
    } else if (key == "label") {
      request.label = shown_text(value);
      if (request.label.size() > MAX_REQUEST_MESSAGE_BYTES) refuse("The payment request's label is too long.");
    }
    if (end >= query.size()) break;
  }
  return request;
}

}  // namespace lumora::services
