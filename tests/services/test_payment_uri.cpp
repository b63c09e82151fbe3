// Payment request links: what is accepted, what is refused and with which
// sentence, and the links the Receive tab makes.

#include <gtest/gtest.h>

#include "lumora/errors.h"
#include "wallet_gui/services/payment_uri.h"

namespace lumora::services {
namespace {

// Two valid addresses (of 32 zero bytes, and of the bytes 00 to 1f).
const std::string kA = "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY";
const std::string kB = "MA2kRvxBczeWf3h6rfesnakFfgqJks1rdo";

// Every row names the same address, however the link is spelled: with blanks around it, with the
// scheme in capitals, or with the first letter written as %4D.
TEST(PaymentUri, AcceptedRequests) {
  struct Case {
    std::string uri;
    std::optional<std::int64_t> atoms;
    std::string message;
    std::string label;
  };
  // Amounts are read as decimal LUMA and kept as whole atoms, 10^8 to one LUMA: "12.5" becomes
  // 1250000000 and "0.00000001" becomes 1. Leading zeros, a missing whole part and trailing zeros
  // are all accepted.
  const std::vector<Case> cases = {
      {"lumora:" + kA, std::nullopt, "", ""},
      {"  lumora:" + kA + "\n", std::nullopt, "", ""},
      {"LUMORA:" + kA, std::nullopt, "", ""},
      {"lumora:" + kA + "?amount=12.5", 1250000000, "", ""},
      {"lumora:" + kA + "?amount=12", 1200000000, "", ""},
      {"lumora:" + kA + "?amount=.5", 50000000, "", ""},
      {"lumora:" + kA + "?amount=0.00000001", 1, "", ""},
      {"lumora:" + kA + "?amount=007.10000000", 710000000, "", ""},
      // Percent-encoding: spaces, UTF-8, reserved characters; "+" is a plus.
      {"lumora:" + kA + "?message=Rent%20for%20M%C3%A4rz%26more", std::nullopt, "Rent for M\xC3\xA4rz&more", ""},
      {"lumora:" + kA + "?message=a+b%2b", std::nullopt, "a+b+", ""},
      {"lumora:" + kA + "?amount=1&message=x&label=Caf%C3%A9", 100000000, "x", "Caf\xC3\xA9"},
      // Unknown parameters are ignored, as are empty pieces and a fragment.
      {"lumora:" + kA + "?foo=bar&&amount=2&x", 200000000, "", ""},
      {"lumora:" + kA + "?amount=2#frag", 200000000, "", ""},
      // An address may be percent-encoded too.
      {"lumora:%4D" + kA.substr(1), std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const PaymentRequest r = parse_payment_uri(c.uri);
    EXPECT_EQ(r.address, kA);
    // A link without an amount gives no value at all, which is different from zero; a zero amount
    // is refused in the next test.
    EXPECT_EQ(r.amount, c.atoms ? std::optional<BigInt>(BigInt(*c.atoms)) : std::nullopt);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.label, c.label);
  }
}

// Each refusal has to be an InvalidValueError with exactly the listed sentence, so changing a text
// means changing it here as well.
TEST(PaymentUri, RefusedRequestsSayWhyInOneSentence) {
  const std::string bad_address = "The payment request holds no valid Lumora address.";
  const std::string bad_amount = "The payment request's amount is not a valid LUMA amount.";
  const std::string not_ours = "This is not a Lumora payment request.";
  // Some rows differ from a valid link in one detail: the address keeps its length of 34 but ends
  // in another character, or the amount has nine decimals where an atom is the eighth. The message
  // of 2048 letters is also beyond the message limit, yet it gets the sentence about the whole
  // request, so the total length is checked first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {kA, not_ours},
      {"bitcoin:" + kA, not_ours},
      {"lumora", not_ours},
      {"lumora:", bad_address},
      {"lumora:" + kA + "X", bad_address},
      {"lumora:" + kA.substr(0, 33) + "X", bad_address},
      {"lumora://" + kA, bad_address},
      {"lumora:m" + kA.substr(1), bad_address},
      {"lumora:" + kA + "?amount=", bad_amount},
      {"lumora:" + kA + "?amount=-1", bad_amount},
      {"lumora:" + kA + "?amount=0", bad_amount},
      {"lumora:" + kA + "?amount=1e3", bad_amount},
      {"lumora:" + kA + "?amount=1,5", bad_amount},
      {"lumora:" + kA + "?amount=1.123456789", bad_amount},
      {"lumora:" + kA + "?amount=1.2.3", bad_amount},
      {"lumora:" + kA + "?amount=%EF%BC%91", bad_amount},  // a fullwidth digit one
      {"lumora:" + kA + "?amount=.", bad_amount},
      {"lumora:" + kA + "?amount=99999999999999999999999999999999999999999", bad_amount},
      {"lumora:" + kA + "?amount=1&amount=2", "The payment request gives one of its parameters twice."},
      {"lumora:" + kA + "?req-fee=1", "The payment request asks for something this wallet does not support."},
      {"lumora:" + kA + "?REQ-x=1&amount=1", "The payment request asks for something this wallet does not support."},
      {"lumora:" + kA + "?message=%4", "The payment request holds a broken percent-encoding."},
      {"lumora:" + kA + "?message=%zz", "The payment request holds a broken percent-encoding."},
      {"lumora:" + kA + "?message=%C3", "The payment request holds text that is not valid UTF-8."},
      {"lumora:" + kA + "?label=a%0Ab", "The payment request holds control characters."},
      {"lumora:" + kA + "?message=" + std::string(2048, 'a'), "The payment request is too long."},
      {"lumora:" + kA + "?message=" + std::string(501, 'a'), "The payment request's message is too long."},
  };
  for (const auto& [uri, sentence] : cases) {
    // The link is cut to 120 characters for the trace, as the longest one would fill the output
    // with over two thousand letters.
    SCOPED_TRACE(uri.substr(0, 120));
    try {
      parse_payment_uri(uri);
      // Reached only when the parser returned. The failure is recorded without leaving the loop,
      // so the remaining rows still run; an exception of another type is not caught here and fails
      // the test.
      ADD_FAILURE() << "accepted";
    } catch (const InvalidValueError& e) {
      EXPECT_EQ(std::string(e.what()), sentence);
    }
  }
}

// Only the scheme and its colon are looked at, after leading blanks and without regard to case. "
// Lumora:x" therefore passes although parsing it would fail, while a bare valid address does not.
TEST(PaymentUri, TextThatLooksLikeARequest) {
  EXPECT_TRUE(looks_like_payment_uri(" Lumora:x"));
  EXPECT_TRUE(looks_like_payment_uri("lumora:"));
  EXPECT_FALSE(looks_like_payment_uri(kA));
  EXPECT_FALSE(looks_like_payment_uri("lumor"));
}

// Links are compared character by character and then parsed again, which ties the builder and the
// parser to the same rules.
TEST(PaymentUri, BuiltLinksAreExactAndReadBack) {
  struct Case {
    std::optional<std::int64_t> atoms;
    std::string message;
    std::string uri;
  };
  // The last two rows show why the message is encoded: a bare "&" would start another parameter,
  // and a bare "#" would start a fragment, which the parser drops together with the rest of the
  // text. The characters ~ _ - . stay as they are.
  const std::vector<Case> cases = {
      {std::nullopt, "", "lumora:" + kB},
      {1250000000, "", "lumora:" + kB + "?amount=12.5"},
      {300000000, "", "lumora:" + kB + "?amount=3"},
      // Whole numbers keep their own zeros; only the decimals' trailing ones go.
      {1000000000, "", "lumora:" + kB + "?amount=10"},
      {10000000000, "", "lumora:" + kB + "?amount=100"},
      {2000000000000, "", "lumora:" + kB + "?amount=20000"},
      {1050000000, "", "lumora:" + kB + "?amount=10.5"},
      {10000000001, "", "lumora:" + kB + "?amount=100.00000001"},
      {10000000, "", "lumora:" + kB + "?amount=0.1"},
      {1, "", "lumora:" + kB + "?amount=0.00000001"},
      {std::nullopt, "Tea & cake", "lumora:" + kB + "?message=Tea%20%26%20cake"},
      {100000000, "M\xC3\xA4rz ~a_b-c.d/+?=#%",
       "lumora:" + kB + "?amount=1&message=M%C3%A4rz%20~a_b-c.d%2F%2B%3F%3D%23%25"},
  };
  for (const Case& c : cases) {
    const auto amount = c.atoms ? std::optional<BigInt>(BigInt(*c.atoms)) : std::nullopt;
    const std::string uri = build_payment_uri(kB, amount, c.message);
    EXPECT_EQ(uri, c.uri);
    // The address, the amount in atoms and the message must all survive the round trip, including
    // a missing amount, which must come back as missing.
    const PaymentRequest back = parse_payment_uri(uri);
    EXPECT_EQ(back.address, kB);
    EXPECT_EQ(back.amount, amount);
    EXPECT_EQ(back.message, c.message);
  }
  // The builder refuses what the parser would refuse: an invalid address, a zero amount, broken
  // UTF-8 and a message of 501 letters. Otherwise the wallet could hand out links that it cannot
  // read itself.
  EXPECT_THROW(build_payment_uri("Mnot", std::nullopt, ""), InvalidValueError);
  EXPECT_THROW(build_payment_uri(kB, BigInt(0), ""), InvalidValueError);
  EXPECT_THROW(build_payment_uri(kB, std::nullopt, "\xC3"), InvalidValueError);
  EXPECT_THROW(build_payment_uri(kB, std::nullopt, std::string(501, 'a')), InvalidValueError);
}

}  // namespace
}  // namespace lumora::services
