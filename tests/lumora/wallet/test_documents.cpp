/*
 * Checks the functions that list, add, select and look up key records in a wallet's JSON document.
 * Adding an address returns a pair, the changed document and the new record, and the document
 * passed in stays as it was, so one fresh wallet can serve several cases. A locked document can
 * still be read and have its receive address selected, but creating an address needs the private
 * keys and throws.
 */
#include "wallet_test_support.h"

namespace lumora {
namespace {

using namespace lumora::testing;

TEST(Documents, FreshWallet) {
  const Json wallet = _base_wallet(fixture_seed());
  const JsonArray all = all_wallet_key_records(wallet);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].at("label").as_string(), "Default");
  EXPECT_EQ(all[1].at("label").as_string(), "Mining rewards");
  // Addresses come in the same order as the records: receive first, then mining.
  EXPECT_EQ(wallet_addresses(wallet), (std::vector<std::string>{all[0].at("address").as_string(),
                                                                 all[1].at("address").as_string()}));
  EXPECT_EQ(current_receive_record(wallet), all[0]);
  EXPECT_EQ(current_mining_record(wallet), all[1]);
}

TEST(Documents, NewAddresses) {
  const Json wallet = _base_wallet(fixture_seed());
  const auto [with_receive, receive] = generate_receive_address(wallet);
  EXPECT_EQ(receive.at("index"), Json(1));
  EXPECT_EQ(receive.at("label").as_string(), "Receive 1");
  // Derivation is deterministic, so the fixture seed must reproduce the stored address for index
  // 1.
  EXPECT_EQ(receive.at("address"), wallet_vectors().at("records").at("receive").as_array()[1].at("address"));
  EXPECT_EQ(with_receive.at("next_receive_index"), Json(2));
  EXPECT_EQ(with_receive.at("current_receive_index"), Json(1));
  EXPECT_EQ(wallet.at("receive_addresses").size(), 1u);  // the input is unchanged

  // A label given by the caller is stored untouched, including its outer spaces.
  const auto [labelled, named] = generate_receive_address(wallet, "  shop ");
  EXPECT_EQ(named.at("label").as_string(), "  shop ");

  const auto [with_change, change] = generate_change_address(wallet);
  // A fresh wallet has no change records, so this branch starts at 0, whereas the receive branch
  // already holds index 0. Adding change must not move the current receive or mining selection.
  EXPECT_EQ(change.at("index"), Json(0));
  EXPECT_EQ(change.at("label").as_string(), "Change 0");
  EXPECT_EQ(with_change.at("next_change_index"), Json(1));
  EXPECT_EQ(with_change.at("current_receive_index"), wallet.at("current_receive_index"));
  EXPECT_EQ(with_change.at("current_mining_index"), wallet.at("current_mining_index"));

  // Indices are never filled in: 0 and 5 with next 6 gives 6.
  Json gap = wallet;
  const Bytes seed = fixture_seed();
  gap.set("receive_addresses", Json::array({_record(seed, "receive", 0, "Default"), _record(seed, "receive", 5)}));
  gap.set("next_receive_index", 6);
  EXPECT_EQ(generate_receive_address(gap).second.at("index"), Json(6));

  Json full = wallet;
  // 2147483648 is 2^31, one more than the highest index allowed, 2147483647.
  full.set("next_change_index", 2147483648LL);
  EXPECT_EQ(error_of<InvalidValueError>([&] { generate_change_address(full); }), "Wallet address index is out of range");
}

TEST(Documents, LockedDocuments) {
  const Json locked = load_wallet(wallet_fixture_path("locked_v3.wallet.json"));
  EXPECT_EQ(error_of<WalletLockedError>([&] { generate_receive_address(locked); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
  EXPECT_THROW(generate_change_address(locked), WalletLockedError);
  EXPECT_EQ(all_wallet_key_records(locked).size(), 5u);
  EXPECT_EQ(current_receive_record(locked).at("index"), Json(3));
  EXPECT_EQ(current_mining_record(locked).at("index"), Json(0));
  // Selecting changes one number and needs no key, so it works while locked, and the result is
  // still marked as locked.
  const Json selected = set_current_receive_index(locked, 1);
  EXPECT_EQ(selected.at("current_receive_index"), Json(1));
  EXPECT_TRUE(selected.at("_locked").as_bool());
  // Index 3 exists in this wallet but 2 does not, so the check looks for a matching record, not
  // for a number below the highest.
  EXPECT_EQ(error_of<InvalidValueError>([&] { set_current_receive_index(locked, 2); }),
            "Receive address index is not in this wallet");
}

TEST(Documents, LookupByAddress) {
  const Json wallet = _base_wallet(fixture_seed());
  const std::string address = wallet.at("address").as_string();
  EXPECT_EQ(_record_for_address(wallet, address).at("index"), Json(0));
  std::string lower = address;
  // `std::tolower` is undefined for negative values, hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The match is exact: different case, an outer space or an empty string all count as not owned.
  for (const std::string& bad : {lower, " " + address, address + " ", std::string()}) {
    EXPECT_EQ(error_of<InvalidValueError>([&] { _record_for_address(wallet, bad); }),
              "Address is not owned by this wallet");
  }
  // A branch without records gives an empty list, even when the document is an empty object, so
  // callers need not test for the member first.
  EXPECT_EQ(_branch_records(wallet, "change").size(), 0u);
  EXPECT_EQ(_branch_records(Json::object(), "mining").size(), 0u);
}

}  // namespace
}  // namespace lumora
