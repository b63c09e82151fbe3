// A wallet written down as its recovery phrase, lost, and restored against the
// real node: the same addresses, balance and activity come back.

#include "../services/services_test_support.h"
#include "node_process.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/payments.h"
#include "wallet_gui/services/recovery.h"

namespace lumora {
namespace {

using namespace lumora::testing;
using namespace lumora::services;
namespace fs = std::filesystem;

const KdfCost CHEAP{1, 1, 8192};

std::string address_in(const Json& wallet, const char* list, std::int64_t index) {
  for (const Json& r : wallet.at(list).as_array()) {
    if (r.at("index") == Json(index)) return r.at("address").as_string();
  }
  throw std::runtime_error("no such record");
}

TEST(RestoreOnTheRealNode, TheRestoredWalletShowsTheSameAddressesBalanceAndActivity) {
  TempDir dir;
  const fs::path original_path = dir / "original.wallet.json";
  const std::string& password = test_password();

  // The original: receive 0 to 6, mining 0 to 2 (the wallet adds no mining
  // records itself; an older or edited file may hold more), encrypted.
  Json original = create_wallet("original");
  for (int i = 0; i < 6; ++i) original = generate_receive_address(original).first;
  {
    const SecureBytes seed = _master_seed_bytes(original);
    for (int i = 1; i <= 2; ++i) {
      original.at("mining_addresses").as_array().push_back(_record(seed, "mining", i, "Mining " + std::to_string(i)));
    }
    original.set("next_mining_index", 3);
    original.set("current_mining_index", 2);
  }
  save_encrypted_wallet(with_cheap_cost(normalize_wallet(original)), original_path, password);
  original = load_wallet(original_path);

  // Used: mining 2 and 0 (mining 1 between them is not), receive 2 and 6
  // (3 to 5 between them are not), change 0 to 2 from three payments.
  NodeProcess node(dir / "node");
  node.mine(address_in(original, "mining_addresses", 2), 3);
  node.mine(address_in(original, "mining_addresses", 0), 100);
  build_and_submit_transaction(original_path, address_in(original, "receive_addresses", 2), "2", password,
                               node.endpoint());
  node.mine(address_in(original, "mining_addresses", 0));
  build_and_submit_transaction(original_path, address_in(original, "receive_addresses", 6), "1.5", password,
                               node.endpoint());
  build_and_submit_transaction(original_path, outside_address(1), "0.5", password, node.endpoint());
  node.mine(address_in(original, "mining_addresses", 0));
  original = load_wallet(original_path);
  ASSERT_EQ(original.at("change_addresses").size(), 3u);

  // Written down, then the file is lost and the node is not running.
  const SecretString phrase = recovery_phrase_of_wallet_file(original_path, password);
  node.stop();
  const fs::path wallets = dir / "new machine";
  const RestoreOutcome first = restore_wallet(wallets, phrase.view(), "", password, node.endpoint(), {}, CHEAP);
  ASSERT_FALSE(first.found);
  EXPECT_EQ(*first.not_found_yet,
            "The local node is not answering, so the addresses this wallet has used cannot be looked for yet. Start "
            "the node, then look again.");
  EXPECT_EQ(load_wallet(first.path).at("version"), Json(3));

  // The node again, and one more payment that only the pool holds (its
  // change goes to change 3).
  node.start();
  build_and_submit_transaction(original_path, outside_address(2), "0.25", password, node.endpoint());
  original = load_wallet(original_path);
  ASSERT_EQ(original.at("change_addresses").size(), 4u);

  // Looking again, on the file already written.
  const UsedAddressReport report = find_used_addresses(first.path, password, node.endpoint());
  EXPECT_EQ(report.branches[0].use.used, 2);
  EXPECT_EQ(report.branches[1].use.used, 4);
  EXPECT_EQ(report.branches[2].use.used, 2);
  const Json restored = load_wallet(first.path);
  for (const char* member : {"receive_addresses", "change_addresses", "mining_addresses", "next_receive_index",
                             "next_change_index", "next_mining_index", "current_receive_index",
                             "current_mining_index", "address"}) {
    EXPECT_EQ(restored.at(member), original.at(member)) << member;
  }
  EXPECT_EQ(wallet_addresses(restored), wallet_addresses(original));

  const BalanceTotals a = wallet_balance_details(original, node.endpoint());
  const BalanceTotals b = wallet_balance_details(restored, node.endpoint());
  EXPECT_EQ(b.balance, a.balance);
  EXPECT_EQ(b.spendable_balance, a.spendable_balance);
  EXPECT_EQ(b.immature_balance, a.immature_balance);
  EXPECT_GT(a.balance, 0);
  const MiningTotals ma = wallet_stats(original, node.endpoint());
  const MiningTotals mb = wallet_stats(restored, node.endpoint());
  EXPECT_EQ(mb.mined_blocks, ma.mined_blocks);
  EXPECT_EQ(mb.mining_rewards, ma.mining_rewards);
  const std::int64_t height = node.status().at("height").as_int64();
  EXPECT_EQ(report.blocks_read, height + 1);  // every block from the genesis
  const std::vector<ActivityRow> rows = recent_activity(original, height, 100, node.endpoint());
  EXPECT_EQ(recent_activity(restored, height, 100, node.endpoint()), rows);
  EXPECT_EQ(rows.front().status, "Pending");
  EXPECT_EQ(rows.front().type, "Sent");

  // The restored wallet spends: its keys are the original's.
  build_and_submit_transaction(first.path, outside_address(3), "1", password, node.endpoint());
  EXPECT_EQ(load_wallet(first.path).at("change_addresses").size(), 5u);
}

}  // namespace
}  // namespace lumora
