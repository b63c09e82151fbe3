#pragma once
// Wallets and transactions for the services tests.

#include "../lumora/wallet/wallet_test_support.h"
#include "fake_node.h"
#include "wallet_gui/services/node_rpc.h"

namespace lumora::testing {

inline services::NodeEndpoint endpoint(const FakeNode& node) { return {node.url(), 2.0}; }

// The fixture seed's wallet with receive 0, change 0 and mining 0.
inline Json three_address_wallet() {
  Json wallet = _base_wallet(fixture_seed());
  return generate_change_address(wallet).first;
}

inline std::string address_of(const Json& wallet, const char* list, std::size_t i = 0) {
  return wallet.at(list).as_array().at(i).at("address").as_string();
}

inline std::string pubkey_of(const Json& wallet, const char* list, std::size_t i = 0) {
  return wallet.at(list).as_array().at(i).at("public_key").as_string();
}

// Addresses that belong to no test wallet.
inline std::string outside_address(int n) {
  Bytes key(32, static_cast<std::uint8_t>(200 + n));
  return address_from_pubkey(key);
}

inline Json output(const std::string& address, std::int64_t amount) {
  return Json::object({{"address", address}, {"amount", amount}});
}

inline Json input_from(const std::string& pubkey) {
  return Json::object({{"txid", std::string(64, 'a')}, {"vout", 0}, {"pubkey", pubkey}, {"signature", ""}});
}

}  // namespace lumora::testing
