/*
 * Covers transaction signing from the message to the wallet checks. Each input signs the whole
 * transaction in a canonical JSON form that blanks the signatures and adds the index of the input,
 * so expected messages can be compared as text. The tests take one fixture transaction with three
 * inputs, sign it or fill in the stored signatures, then edit copies of it and see which
 * signatures survive. The last tests turn to the wallet: the order of its errors and the cache
 * that spares repeated checks.
 */
#include "wallet_test_support.h"

namespace lumora {
namespace {

using namespace lumora::testing;

Json plain_doc() {
  return normalize_wallet(parse_json(read_text(wallet_fixture_path("plain_v2.wallet.json"))));
}
const Json& fixture_tx() {
  return wallet_vectors().at("transaction");
}

// Builds a complete transaction from the stored signatures instead of signing, so the verification
// tests do not depend on the signing code.
Json signed_tx() {
  Json tx = fixture_tx();
  const JsonArray& signatures = wallet_vectors().at("signatures").as_array();
  for (std::size_t i = 0; i < signatures.size(); ++i)
    tx.at("inputs").as_array()[i].set("signature", signatures[i]);
  return tx;
}

TEST(Signing, MessagesAndSignaturesMatchIndependentRoute) {
  const Json& v = wallet_vectors();
  const Json wallet = plain_doc();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(hex_encode(as_bytes(signing_message(fixture_tx(), i))),
              v.at("signing_messages_hex").as_array()[i].as_string());
    const std::string owner = v.at("signature_owners").as_array()[i].as_string();
    EXPECT_EQ(sign_transaction_input(fixture_tx(), i, wallet, owner),
              v.at("signatures").as_array()[i].as_string());
    // Without an address the owner comes from the input's public key.
    EXPECT_EQ(sign_transaction_input(fixture_tx(), i, wallet), v.at("signatures").as_array()[i].as_string());
  }
  // Two inputs of one address carry different signatures.
  EXPECT_NE(v.at("signatures").as_array()[0], v.at("signatures").as_array()[2]);
  // Signing in reverse order, or twice, gives the same signatures.
  std::vector<std::string> owners;
  for (const Json& o : v.at("signature_owners").as_array()) owners.push_back(o.as_string());
  const std::vector<std::string> batch = sign_transaction_inputs(fixture_tx(), wallet, owners);
  // The index is unsigned, so it is tested before it is lowered: the loop runs 2, 1, 0 and ends
  // without wrapping round.
  for (std::size_t i = 3; i-- > 0;) {
    EXPECT_EQ(sign_transaction_input(fixture_tx(), i, wallet, owners[i]), batch[i]);
  }
  EXPECT_EQ(signing_message(fixture_tx(), 1).find(R"("signing_input":1)") != std::string::npos, true);
}

TEST(Signing, MessageExampleAndConversions) {
  const Json tx = Json::object(
      {{"timestamp", 1700000000},
       {"inputs",
        Json::array({Json::object({{"txid", "t1"}, {"vout", 0}, {"pubkey", "p1"}, {"signature", "s1"}}),
                     Json::object({{"txid", "t2"}, {"vout", "3"}, {"pubkey", "p2"}, {"signature", ""}})})},
       {"outputs", Json::array({Json::object({{"address", "A"}, {"amount", 5}})})}});
  // Members come out sorted, without spaces. The text vout 3 becomes a number, and the signature
  // s1 is blanked, because a message that held signatures would change as each input is signed.
  EXPECT_EQ(
      signing_message(tx, 1),
      R"({"inputs":[{"pubkey":"p1","signature":"","txid":"t1","vout":0},{"pubkey":"p2","signature":"","txid":"t2","vout":3}],"outputs":[{"address":"A","amount":5}],"signing_input":1,"timestamp":1700000000})");
  Json missing = tx;
  missing.erase("timestamp");
  EXPECT_THROW(signing_message(missing, 0), MissingMemberError);
  Json bad_vout = tx;
  bad_vout.at("inputs").as_array()[0].set("vout", "x");
  EXPECT_THROW(signing_message(bad_vout, 0), InvalidValueError);
}

TEST(Verify, ChangesThatBreakAndThatKeepSignatures) {
  const Json tx = signed_tx();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(verify_signature(tx, i)) << i;
  // Each edit starts from the correctly signed transaction, so a case shows the effect of one
  // change alone.
  const auto edit = [&](const std::function<void(Json&)>& change) {
    Json t = tx;
    change(t);
    return t;
  };
  const std::vector<std::pair<std::string, Json>> breaking = {
      {"timestamp", edit([](Json& t) { t.set("timestamp", 1); })},
      {"amount", edit([](Json& t) { t.at("outputs").as_array()[0].set("amount", 1); })},
      {"address", edit([](Json& t) {
         t.at("outputs").as_array()[1].set("address", "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY");
       })},
      {"added output", edit([](Json& t) {
         t.at("outputs").push_back(Json::object({{"amount", 1}}));
       })},
      {"txid of input 1",
       edit([](Json& t) { t.at("inputs").as_array()[1].set("txid", std::string(64, 'd')); })},
      {"vout of input 0", edit([](Json& t) { t.at("inputs").as_array()[0].set("vout", 9); })},
  };
  for (const auto& [what, t] : breaking) {
    // A change in one input or output breaks all three signatures, since each message covers the
    // whole transaction.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(verify_signature(t, i)) << what << " " << i;
  }
  // The txid of the transaction itself is outside the message, vout text 0 is converted to the
  // number 0 when the message is built, and hexadecimal digits may have either case.
  const std::vector<std::pair<std::string, Json>> keeping = {
      {"txid", edit([](Json& t) { t.set("txid", "anything"); })},
      {"vout as text", edit([](Json& t) { t.at("inputs").as_array()[0].set("vout", "0"); })},
      {"upper-case hex", edit([](Json& t) {
         for (Json& in : t.at("inputs").as_array()) {
           std::string s = in.at("signature").as_string();
           for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
           in.set("signature", s);
         }
       })},
  };
  for (const auto& [what, t] : keeping) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(verify_signature(t, i)) << what << " " << i;
  }
  // Another input's signature is not covered.
  Json other = edit([](Json& t) { t.at("inputs").as_array()[1].set("signature", std::string(128, '0')); });
  EXPECT_TRUE(verify_signature(other, 0));
  EXPECT_FALSE(verify_signature(other, 1));
  // A signature moved to another position does not verify there.
  Json moved = edit([&](Json& t) {
    // Inputs 0 and 2 share one address, so the key fits; it is the different signing_input that
    // makes the check fail.
    t.at("inputs").as_array()[2].set("signature", tx.at("inputs").as_array()[0].at("signature"));
  });
  EXPECT_FALSE(verify_signature(moved, 2));
}

TEST(Verify, MalformedIsFalseButAMissingInputIsAnError) {
  const Json tx = signed_tx();
  const auto input_with = [&](const char* name, Json value) {
    Json t = tx;
    t.at("inputs").as_array()[0].set(name, std::move(value));
    return t;
  };
  const std::string pubkey = tx.at("inputs").as_array()[0].at("pubkey").as_string();
  const std::string sig = tx.at("inputs").as_array()[0].at("signature").as_string();
  // Malformed content in a transaction gives false: empty or short hexadecimal, text that is not
  // hexadecimal, a number in place of text, and a vout that is no number.
  for (const Json& t : {input_with("signature", ""), input_with("signature", sig.substr(2)),
                        input_with("pubkey", pubkey.substr(2)), input_with("pubkey", "xyz"),
                        input_with("signature", 5), input_with("vout", Json::array())}) {
    EXPECT_FALSE(verify_signature(t, 0));
  }
  Json no_outputs = tx;
  no_outputs.erase("outputs");
  EXPECT_FALSE(verify_signature(no_outputs, 0));
  // The three inputs have indices 0 to 2; asking for another one is a mistake of the caller and
  // throws, where bad content gives false.
  EXPECT_THROW(verify_signature(tx, 3), InvalidValueError);
  EXPECT_THROW(verify_signature(tx, -1), InvalidValueError);
  Json no_inputs = tx;
  no_inputs.erase("inputs");
  EXPECT_THROW(verify_signature(no_inputs, 0), Error);
}

TEST(Signing, WalletErrors) {
  const Json plain = plain_doc();
  const Json locked = load_wallet(wallet_fixture_path("locked_v3.wallet.json"));
  const std::string owned = plain.at("receive_addresses").as_array()[1].at("address").as_string();
  const std::string foreign = "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY";
  // Public keys are stored in the clear, so this lookup works on a locked wallet.
  EXPECT_EQ(public_key_for_address(locked, owned),
            plain.at("receive_addresses").as_array()[1].at("public_key").as_string());
  EXPECT_EQ(error_of<WalletLockedError>([&] { sign_transaction_input(fixture_tx(), 0, locked, owned); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
  // Ownership is checked before the lock: a password would not help with a foreign address.
  EXPECT_EQ(error_of<InvalidValueError>([&] { sign_transaction_input(fixture_tx(), 0, locked, foreign); }),
            "Address is not owned by this wallet");
  EXPECT_EQ(error_of<InvalidValueError>([&] { public_key_for_address(plain, foreign); }),
            "Address is not owned by this wallet");
  Json bad_pubkey = fixture_tx();
  // Without an explicit address the owner is worked out from this member, and text that is no key
  // yields none.
  bad_pubkey.at("inputs").as_array()[0].set("pubkey", "xyz");
  EXPECT_EQ(error_of<InvalidValueError>([&] { sign_transaction_input(bad_pubkey, 0, plain); }),
            "Cannot determine signing address for transaction input");
  Json other_key = fixture_tx();
  other_key.at("inputs").as_array()[0].set("pubkey", std::string(64, '0'));
  EXPECT_EQ(error_of<InvalidValueError>([&] { sign_transaction_input(other_key, 0, plain); }),
            "Address is not owned by this wallet");
  // Wallet errors come before transaction errors.
  Json no_timestamp = fixture_tx();
  no_timestamp.erase("timestamp");
  EXPECT_EQ(error_of<InvalidValueError>([&] { sign_transaction_input(no_timestamp, 0, plain, foreign); }),
            "Address is not owned by this wallet");
  EXPECT_THROW(sign_transaction_input(no_timestamp, 0, plain, owned), MissingMemberError);
  // A stored public key that the seed does not give.
  Json tampered = plain;
  Json rec = plain.at("receive_addresses").as_array()[1];
  tampered.at("receive_addresses").as_array()[1].set("public_key", std::string(64, '1'));
  // The stored key is well-formed hexadecimal, so the error comes from comparing it with the key
  // derived from the seed.
  EXPECT_THROW(private_key_for_address(tampered, owned), InvalidValueError);
}

// Signing one input at a time reuses the last wallet's checks; any change to
// the wallet, public or secret, must give what a first signature would.
TEST(Signing, AChangedWalletIsCheckedAgain) {
  const Json plain = plain_doc();
  const std::string owner = wallet_vectors().at("signature_owners").as_array()[0].as_string();
  // Turns success and failure into one string, so a changed wallet that still signs and one that
  // is refused are compared the same way.
  const auto outcome = [&](const Json& wallet) {
    try {
      return sign_transaction_input(fixture_tx(), 0, wallet, owner);
    } catch (const Error& e) {
      return std::string("error: ") + e.what();
    }
  };
  // 63 digits and one more make 64, the length of a 32-byte seed, so this is a well-formed seed
  // that does not fit the stored records.
  const std::string other_seed = std::string(63, '7') + "1";
  const std::vector<std::pair<std::string, std::function<void(Json&)>>> changes = {
      {"another record's address",
       [](Json& w) {
         w.at("receive_addresses").as_array().back().set("address", "MALV5un95LMpvKTsG8bkiB8S8WCbZbbwEY");
       }},
      {"the master seed", [&](Json& w) { w.set("master_seed", other_seed); }},
      {"the master seed's case",
       [](Json& w) {
         std::string seed = w.at("master_seed").as_string();
         for (char& c : seed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         w.set("master_seed", seed);
       }},
      {"the version", [](Json& w) { w.set("version", 99); }},
      {"a label", [](Json& w) { w.at("receive_addresses").as_array().front().set("label", "Renamed"); }},
      {"a member's order",
       [](Json& w) {
         Json label = w.at("label");
         w.erase("label");
         w.set("label", label);
       }},
  };
  for (const auto& [what, change] : changes) {
    Json changed = plain;
    change(changed);
    // Signing with the unchanged wallet first leaves its checks in the cache, so the next call
    // would go wrong if the cache took the changed wallet for the same one.
    ASSERT_EQ(outcome(plain).rfind("error", 0), std::string::npos);
    const std::string after_plain = outcome(changed);
    // The result after the unchanged wallet is taken before the cache is cleared; the second call
    // then works from nothing and gives the reference.
    clear_record_cache();
    EXPECT_EQ(after_plain, outcome(changed)) << what;
  }
}

}  // namespace
}  // namespace lumora
