/*
 * Proves that message signing gives fixed, repeatable text and that verification names the right
 * reason for each refusal. Expected bytes and signatures come from a JSON vector file, read once
 * and shared by the tests, while the wallet fixtures supply the keys. The first test goes from
 * message to signed bytes to signature text and back through verification. The second cuts a good
 * signature text into its parts and rebuilds it wrongly. The third ties signing to the wallet: the
 * address must be owned and the wallet unlocked.
 */
#include "wallet_test_support.h"

namespace lumora {
namespace {

using namespace lumora::testing;

// Parsed on the first call and kept for the life of the process, so the references that vector_at
// hands out stay valid across tests.
const Json& message_vectors() {
  static const Json vectors = parse_json(read_test_file("message_vectors.json"));
  return vectors;
}

const Json& vector_at(std::size_t i) { return message_vectors().at("vectors").as_array().at(i); }
std::string text_of(std::size_t i, const char* member) { return vector_at(i).at(member).as_string(); }

Json plain_doc() { return load_wallet(wallet_fixture_path("plain_v2.wallet.json")); }

TEST(MessageSigning, BytesAndSignaturesMatchTheIndependentRoute) {
  EXPECT_EQ(hex_encode(as_bytes(message_signing_domain())), message_vectors().at("domain_hex").as_string());
  // Signatures already given out depend on these bytes, so the length is pinned apart from the
  // vector file: regenerating the vectors alone cannot hide a domain of another length.
  EXPECT_EQ(message_signing_domain().size(), 37u);
  const Json wallet = plain_doc();
  for (const Json& v : message_vectors().at("vectors").as_array()) {
    const std::string address = v.at("address").as_string();
    const std::string message = v.at("message").as_string();
    // The bytes are compared before the signature, so a failure shows whether the message framing
    // or the signing went wrong.
    EXPECT_EQ(hex_encode(as_bytes(signed_message_bytes(message))), v.at("signed_bytes_hex").as_string());
    EXPECT_EQ(sign_message_text(wallet, address, message), v.at("signature_text").as_string());
    const MessageVerification check = verify_message_text(address, message, v.at("signature_text").as_string());
    EXPECT_TRUE(check.valid());
    EXPECT_EQ(check.text, "The signature is valid for this address.");
  }
}

TEST(MessageSigning, VerificationTable) {
  const std::string address = text_of(0, "address");
  const std::string message = text_of(0, "message");
  const std::string signature = text_of(0, "signature_text");
  const std::string other_address = text_of(1, "address");
  const std::string other_signature = text_of(1, "signature_text");
  // The text is a 14-character prefix, 64 key digits at 14 to 77, a colon at 78 and 128 signature
  // digits from 79, 207 characters in all.
  const std::string key = signature.substr(14, 64);
  const std::string sig = signature.substr(79);
  // Only the hexadecimal part is raised; the prefix is matched in its exact case, as the
  // LUMORA-SIG-V1 row shows.
  std::string upper = signature.substr(14);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string flipped = signature;
  // A last digit of 0 becomes 1 and another digit becomes 0, so the digit surely changes while the
  // text stays well formed and reaches the signature check.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  // The message signed without the domain: a signature over other bytes.
  const Bytes seed = hex_bytes(message_vectors().at("seed").as_string());
  const std::string undomained =
      "lumora-sig-v1:" + key + ":" + hex_encode(Ed25519PrivateKey(seed).sign(as_bytes(message)));
  // Another address's key with this address's signature: key and address agree, the signature does not.
  const std::string other_key_this_sig = "lumora-sig-v1:" + other_signature.substr(14, 64) + ":" + sig;

  struct Case {
    std::string address, message, signature;
    MessageCheck result;
    std::string_view text;
  };
  const std::string_view valid = "The signature is valid for this address.";
  const std::string_view bad_address = "The address is not a valid Lumora address.";
  const std::string_view malformed =
      "The signature text is malformed: it must be \u201clumora-sig-v1:\u201d followed by a public key of 64 "
      "hexadecimal digits, a colon and a signature of 128 hexadecimal digits.";
  const std::string_view other_key =
      "The signature is not valid for this address: it was made with the key of another address.";
  const std::string_view mismatch = "The signature is not valid: it does not match this message.";
  // White space around the address and the signature is ignored, but the message counts byte for
  // byte, so one added line break is a mismatch. Three malformed rows keep the full 207
  // characters, for example 14 + 63 + 2 + 128 with a doubled colon, so a length check alone would
  // let them through.
  const std::vector<Case> cases = {
      {address, message, signature, MessageCheck::valid, valid},
      {"  " + address + "\n", message, "\n" + signature + " \r\n", MessageCheck::valid, valid},
      {address, message, "lumora-sig-v1:" + upper, MessageCheck::valid, valid},
      {"", message, signature, MessageCheck::invalid_address, bad_address},
      {address + "x", message, signature, MessageCheck::invalid_address, bad_address},
      {"mJ3mdXptS95V9J43dw9imCm4yGhs8dLDU", message, signature, MessageCheck::invalid_address, bad_address},
      {address, message, "", MessageCheck::malformed, malformed},
      {address, message, "LUMORA-SIG-V1:" + signature.substr(14), MessageCheck::malformed, malformed},
      {address, message, "lumora-sig-v2:" + signature.substr(14), MessageCheck::malformed, malformed},
      {address, message, "lumora-sig-v1:" + key + sig, MessageCheck::malformed, malformed},
      {address, message, "lumora-sig-v1:" + key + ":" + sig.substr(2), MessageCheck::malformed, malformed},
      {address, message, signature + "0", MessageCheck::malformed, malformed},
      {address, message, "lumora-sig-v1:" + key + ": " + sig.substr(1), MessageCheck::malformed, malformed},
      {address, message, "lumora-sig-v1:" + key + ":" + sig.substr(0, 127) + "g", MessageCheck::malformed,
       malformed},
      {address, message, "lumora-sig-v1:" + key.substr(1) + "::" + sig, MessageCheck::malformed, malformed},
      {address, message, other_signature, MessageCheck::other_key, other_key},
      {other_address, message, signature, MessageCheck::other_key, other_key},
      {address, message + "\n", signature, MessageCheck::mismatch, mismatch},
      {address, "Hello, Lumora", signature, MessageCheck::mismatch, mismatch},
      {address, message, flipped, MessageCheck::mismatch, mismatch},
      {address, message, undomained, MessageCheck::mismatch, mismatch},
      {other_address, message, other_key_this_sig, MessageCheck::mismatch, mismatch},
  };
  for (const Case& c : cases) {
    const MessageVerification check = verify_message_text(c.address, c.message, c.signature);
    EXPECT_EQ(check.result, c.result) << c.address << " | " << c.signature;
    EXPECT_EQ(check.text, c.text) << c.address << " | " << c.signature;
    EXPECT_EQ(check.valid(), c.result == MessageCheck::valid);
  }
}

TEST(MessageSigning, SigningNeedsTheAddressKey) {
  const Json wallet = plain_doc();
  // A signature of one address never verifies for another of the same wallet.
  const std::string change = text_of(1, "address");
  const std::string text = sign_message_text(wallet, change, "pay to this");
  EXPECT_TRUE(verify_message_text(change, "pay to this", text).valid());
  EXPECT_EQ(verify_message_text(text_of(0, "address"), "pay to this", text).result, MessageCheck::other_key);

  // The address is built from a 32-byte key, so it is well formed and the refusal comes from the
  // ownership check.
  EXPECT_EQ(error_of<InvalidValueError>([&] { sign_message_text(wallet, address_from_pubkey(Bytes(32, 0xC8)), "x"); }),
            "Address is not owned by this wallet");
  const Json locked = load_wallet(wallet_fixture_path("locked_v3.wallet.json"));
  // The address is one the wallet owns, so the lock is what stops the signing.
  EXPECT_EQ(error_of<WalletLockedError>([&] { sign_message_text(locked, change, "x"); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
  const Json unlocked = load_wallet(wallet_fixture_path("locked_v3.wallet.json"), wallet_vectors().at("password").as_string());
  // Ed25519 signatures are deterministic, so the same seed gives the same text whether it came
  // from a plaintext or an encrypted file.
  EXPECT_EQ(sign_message_text(unlocked, change, "pay to this"), text);
}

}  // namespace
}  // namespace lumora
