// Real node programs on loopback among peers that lie, drip, stall or go
// away: the node ends on the honest tip with the right status, its wallet
// port answering all along, and nothing it accepted is lost.
#include "../services/services_test_support.h"
#include "hostile_peer.h"
#include "node/config.h"
#include "node/wallet_api.h"
#include "peer_test_support.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/payments.h"

namespace lumora {
namespace {

using namespace lumora::testing;
using namespace lumora::services;
using Act = HostilePeer::Act;

// Deadlines short enough for a test: a peer call may take a second (plus
// what its size needs), two failures in a row are a peer's last.
Json quick_config(bool seed, const std::vector<std::string>& peers, int p2p_port) {
  Json config = node_config(seed, peers, p2p_port);
  config.set("peer_call_seconds", 1.0);
  config.set("peer_strikes", 2);
  config.set("relay_retry_seconds", 0.1);
  config.set("relay_tries", 3);
  return config;
}

// A payment of `amount` from the coinbase output of block `height` to `to`,
// signed by the wallet that mined it.
Json payment(const ChainBuilder& chain, const Json& wallet, const std::string& owner, std::int64_t height,
             const std::string& to, std::int64_t amount) {
  Json coin;
  const Json utxos = node::utxos_answer(chain.chain(), owner);
  for (const Json& u : utxos.at("utxos").as_array()) {
    if (u.at("height") == Json(height)) coin = u;
  }
  Json tx = Json::object({{"timestamp", static_cast<std::int64_t>(std::time(nullptr))},
                          {"inputs", Json::array({Json::object({{"txid", coin.at("txid")},
                                                                {"vout", coin.at("vout")},
                                                                {"pubkey", public_key_for_address(wallet, owner)},
                                                                {"signature", ""}})})},
                          {"outputs", Json::array({output(to, amount)})}});
  tx.at("inputs").as_array()[0].set("signature", sign_transaction_input(tx, 0, wallet, owner));
  tx.set("txid", tx_id(tx));
  return tx;
}

std::string submit_tx(const NodeProcess& node, const Json& tx) {
  return request_json(node.url(), "/tx", "POST", Json::object({{"tx", tx}})).at("txid").as_string();
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

using HostilePeers = PeerNetworkTest;

TEST_F(HostilePeers, NoHostilePeerStallsTheNode) {
  // The follower holds 120 blocks; the honest node 20 more; the hostile
  // peer, where it shows a chain of its own, 5 more again, which it never
  // serves in full: only honest work may decide where the follower ends.
  ChainBuilder base;
  base.mine(miner, 120);
  ChainBuilder honest = base;
  honest.mine(miner, 20, "honest");
  ChainBuilder heavier = honest;
  heavier.mine(outside_address(5), 5, "hostile");
  const std::string honest_tip = honest.hash_at(140);
  const int honest_port = unused_loopback_port();
  auto source = node("honest", node_config(true, {}, honest_port), &honest);

  struct Case {
    const char* what;
    HostilePeer::Acts acts;
    const ChainBuilder* chain;
    const char* logged;  // the blame in the follower's log
  };
  const Case cases[] = {
      {"a false claim of work for a tip the node holds", {.hello = Act::FalseClaim}, &base,
       "it claims work its headers do not deliver"},
      {"a greeting dripped a byte a second", {.hello = Act::Drip}, &heavier, nullptr},
      {"headers dripped a byte a second", {.headers = Act::Drip}, &heavier, "it does not answer its headers requests"},
      {"headers never answered", {.headers = Act::Silent}, &heavier, "it does not answer its headers requests"},
      {"blocks dripped a byte a second", {.blocks = Act::Drip}, &heavier, "it withholds blocks it showed"},
      {"headers shown, blocks withheld", {.blocks = Act::Withhold}, &heavier, "it withholds blocks it showed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostilePeer hostile(c.chain->blocks(), c.acts, trivial_settings());
    hostile.claim({base.hash_at(120), 120, base.chain().work() * 1000});
    // Listed first, so it is the first asked.
    auto follower = node("follower" + std::to_string(n++),
                         quick_config(false, {hostile.url(), peer_url(honest_port)}, unused_loopback_port()), &base);
    int unanswered = 0;
    const auto level = [&] {
      Json status;
      try {
        status = follower->status();
      } catch (const Error&) {
        ++unanswered;  // the wallet port must answer throughout
        return false;
      }
      return status.at("tip_hash") == Json(honest_tip) && status.at("sync_status") == Json("SYNCED");
    };
    // The blame first: until the follower has seen the hostile chain's
    // headers it may well be level with the honest tip, and be right to say
    // so; once it has, only blaming the peer brings it back there.
    if (c.logged != nullptr) {
      EXPECT_TRUE(wait_until(
          [&] {
            (void)level();  // asked all the same, to see it answers
            return log_of(*follower).find(c.logged) != std::string::npos;
          },
          std::chrono::seconds(30)))
          << log_of(*follower);
    }
    EXPECT_TRUE(wait_until(level, std::chrono::seconds(60))) << log_of(*follower);
    EXPECT_EQ(unanswered, 0);
    const Json status = follower->status();
    EXPECT_EQ(status.at("height"), Json(140));
    EXPECT_EQ(status.at("network_height"), Json(140));
    EXPECT_EQ(status.at("sync_lag"), Json(0));
    EXPECT_EQ(status.at("primary_peer"), Json(peer_url(honest_port))) << log_of(*follower);
    // Level with checked work: mining is allowed.
    EXPECT_NO_THROW(request_json(follower->url(), "/mining/template?address=" + miner)) << log_of(*follower);
  }
}

TEST_F(HostilePeers, RelayGoesPastADrippingPeer) {
  ChainBuilder chain;
  chain.mine(miner, 110);
  // It takes pushes and answers them a byte a second.
  HostilePeer dripping(chain.blocks(), {.pushes = Act::Drip}, trivial_settings());
  const int receiver_port = unused_loopback_port();
  auto receiver = node("receiver", node_config(true, {}, receiver_port), &chain);
  // A push may take its whole 5 seconds: a relay that waited for one peer
  // before the next would be seconds late with every item.
  Json config = node_config(true, {dripping.url(), peer_url(receiver_port)}, unused_loopback_port());
  config.set("peer_call_seconds", 5.0);
  auto sender = node("sender", config, &chain);
  std::vector<std::string> ids;
  for (std::int64_t h = 1; h <= 3; ++h) {
    ids.push_back(submit_tx(*sender, payment(chain, wallet, miner, h, outside_address(static_cast<int>(h)), LUMA)));
  }
  EXPECT_TRUE(wait_until([&] { return pool_size(*receiver) == 3; }, std::chrono::seconds(4))) << log_of(*sender);
  sender->mine(miner);
  const std::string tip = tip_of(*sender);
  EXPECT_TRUE(wait_until([&] { return tip_of(*receiver) == tip; }, std::chrono::seconds(4))) << log_of(*sender);
  EXPECT_EQ(pool_size(*receiver), 0u);
  // The dripping peer was asked too.
  EXPECT_TRUE(wait_until([&] { return contains(dripping.pushed_txs(), ids[0]); }));
}

TEST_F(HostilePeers, APushThePeerDidNotTakeIsTriedAgain) {
  ChainBuilder chain;
  chain.mine(miner, 110);
  // It answers all along, but turns the first push away as busy.
  HostilePeer busy(chain.blocks(), {.pushes = Act::BusyOnce}, trivial_settings());
  auto n = node("n", quick_config(true, {busy.url()}, unused_loopback_port()), &chain);
  ASSERT_TRUE(wait_until([&] { return n->status().at("peer_count") == Json(1); }));
  const std::string id = submit_tx(*n, payment(chain, wallet, miner, 1, outside_address(1), LUMA));
  EXPECT_TRUE(wait_until([&] { return contains(busy.pushed_txs(), id); }, std::chrono::seconds(10))) << log_of(*n);
}

TEST_F(HostilePeers, APaymentSentWhileTheOnlyPeerIsDownReachesItWhenItReturns) {
  ChainBuilder chain;
  chain.mine(miner, 110);
  const int seed_port = unused_loopback_port();
  auto seed = node("seed", node_config(true, {}, seed_port), &chain);
  auto own = node("own", quick_config(false, {peer_url(seed_port)}, unused_loopback_port()), &chain);
  ASSERT_TRUE(wait_until([&] { return own->status().at("sync_status") == Json("SYNCED"); }));
  seed->stop();
  ASSERT_TRUE(wait_until([&] { return own->status().at("sync_status") == Json("NO PEERS"); }));
  // The wallet pays through its own node while its only peer is away.
  const Json payee = create_wallet("payee");
  const std::string to = payee.at("receive_addresses").as_array()[0].at("address").as_string();
  const std::string txid = build_and_submit_transaction(wallet_path, to, "2.5", std::nullopt, own->endpoint());
  // Its pushes fail and it stops trying...
  ASSERT_TRUE(wait_until([&] { return log_of(*own).find("Gave up pushing " + txid) != std::string::npos; }));
  // ...until the peer answers again and is offered the pool.
  seed->start();
  ASSERT_TRUE(wait_until([&] { return pool_size(*seed) == 1; }, std::chrono::seconds(30))) << log_of(*own);
  seed->mine(miner);
  const std::string tip = tip_of(*seed);
  ASSERT_TRUE(wait_until([&] { return tip_of(*own) == tip; }));
  const std::vector<ActivityRow> rows = recent_activity(load_wallet(wallet_path), height_of(*own), 100, own->endpoint());
  const auto sent = std::find_if(rows.begin(), rows.end(), [&](const ActivityRow& r) { return r.txid == txid; });
  ASSERT_NE(sent, rows.end());
  EXPECT_EQ(sent->status, "Confirmed");
  EXPECT_EQ(wallet_balance_details(payee, own->endpoint()).balance, 250000000);
}

TEST_F(HostilePeers, ARestartKeepsThePoolCheckedAgain) {
  ChainBuilder chain;
  chain.mine(miner, 110);
  auto n = node("n", node_config(true, {}, unused_loopback_port()), &chain);
  const Json kept = payment(chain, wallet, miner, 1, outside_address(1), LUMA);
  submit_tx(*n, kept);
  const auto pool_ids = [&] {
    std::vector<std::string> ids;
    const Json pool = request_json(n->url(), "/mempool");
    for (const Json& tx : pool.at("transactions").as_array()) {
      ids.push_back(tx.at("txid").as_string());
    }
    return ids;
  };
  const std::vector<std::string> only_kept = {kept.at("txid").as_string()};
  // A clean stop and a power cut both keep it.
  n->stop();
  n->start();
  EXPECT_EQ(pool_ids(), only_kept);
  n->kill();
  n->start();
  EXPECT_EQ(pool_ids(), only_kept);
  // Each record is checked again on load: one that spends the same coin is
  // dropped and logged, and so is a record cut short.
  n->stop();
  const Json conflicting = payment(chain, wallet, miner, 1, outside_address(2), 2 * LUMA);
  {
    std::ofstream out(n->data_dir() / "pool.jsonl", std::ios::binary | std::ios::app);
    out << canonical_json(conflicting) << "\n{\"inputs\":[";
  }
  n->start();
  EXPECT_EQ(pool_ids(), only_kept);
  const std::string log = log_of(*n);
  EXPECT_NE(log.find("Dropped transaction " + conflicting.at("txid").as_string() +
                     " from the kept pool: Transaction input is already spent."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Dropped 1 unreadable record(s) of the kept pool"), std::string::npos) << log;
  // The file now holds what the pool holds.
  n->stop();
  EXPECT_EQ(read_text(n->data_dir() / "pool.jsonl"), canonical_json(kept) + "\n");
  n->start();
  EXPECT_EQ(pool_ids(), only_kept);
}

TEST_F(HostilePeers, OneBlockBehindIsSyncingAndMiningWaits) {
  ChainBuilder chain;
  chain.mine(miner, 30);
  ChainBuilder ahead = chain;
  ahead.mine(miner, 1, "ahead");
  // Its headers come at once, its one block a byte a second.
  HostilePeer peer(ahead.blocks(), {.blocks = Act::Drip}, trivial_settings());
  Json config = node_config(false, {peer.url()}, unused_loopback_port());
  config.set("peer_call_seconds", 60.0);
  auto behind = node("behind", config, &chain);
  ASSERT_TRUE(wait_until([&] { return behind->status().at("network_height") == Json(31); }));
  const Json status = behind->status();
  EXPECT_EQ(status.at("height"), Json(30));
  EXPECT_EQ(status.at("sync_lag"), Json(1));
  EXPECT_EQ(status.at("sync_status"), Json("SYNCING"));
  try {
    request_json(behind->url(), "/mining/template?address=" + miner);
    ADD_FAILURE() << "a template one block behind";
  } catch (const HttpStatusError& e) {
    EXPECT_STREQ(e.what(), "The node is not synchronized with its peers yet.");
  }
}

TEST_F(HostilePeers, ABestChainNobodyServesIsASyncError) {
  ChainBuilder chain;
  chain.mine(miner, 30);
  ChainBuilder shown = chain;
  shown.mine(miner, 5, "shown");
  // Its headers are sound; its blocks never come.
  HostilePeer peer(shown.blocks(), {.blocks = Act::Withhold}, trivial_settings());
  auto n = node("n", quick_config(false, {peer.url()}, unused_loopback_port()), &chain);
  ASSERT_TRUE(wait_until([&] { return n->status().at("sync_status") == Json("SYNC ERROR"); }, std::chrono::seconds(30)))
      << log_of(*n);
  EXPECT_EQ(height_of(*n), 30);
  EXPECT_NE(log_of(*n).find("it withholds blocks it showed"), std::string::npos);
  EXPECT_THROW(request_json(n->url(), "/mining/template?address=" + miner), HttpStatusError);
}

TEST_F(HostilePeers, ATransactionRefusedOnThePeerPortIsNeitherAcceptedNorRelayed) {
  ChainBuilder chain;
  chain.mine(miner, 110);
  HostilePeer neighbour(chain.blocks(), {}, trivial_settings());
  auto n = node("n", node_config(true, {neighbour.url()}, unused_loopback_port()), &chain);
  const Json valid = payment(chain, wallet, miner, 1, outside_address(1), LUMA);
  Json forged = payment(chain, wallet, miner, 2, outside_address(2), LUMA);
  forged.at("outputs").as_array()[0].set("amount", Json(2 * LUMA));  // no longer what was signed
  forged.set("txid", tx_id(forged));
  const auto push = [&](const Json& tx) {
    return p2p_request(n->peer_url(), "/p2p/tx", "POST",
                       Json::object({{"chain", Json(node::chain_identity(trivial_settings()))}, {"tx", tx}}));
  };
  try {
    push(forged);
    ADD_FAILURE() << "a forged transaction was answered as taken";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_STREQ(e.what(), "Transaction signature is not valid.");
  }
  EXPECT_EQ(push(valid), Json::object({{"accepted", true}, {"txid", valid.at("txid")}}));
  // Relay keeps its order: once the valid one is through, the forged one
  // would have been too.
  ASSERT_TRUE(wait_until([&] { return contains(neighbour.pushed_txs(), valid.at("txid").as_string()); }));
  EXPECT_EQ(neighbour.pushed_txs(), std::vector<std::string>{valid.at("txid").as_string()});
  EXPECT_EQ(pool_size(*n), 1u);
}

TEST_F(HostilePeers, AStalledBatchMovesToAnotherPeerWithinTheDeadline) {
  ChainBuilder good;
  good.mine(miner, 200);
  // It sends half of each blocks answer, then nothing for 15 seconds.
  HostilePeer staller(good.blocks(), {.blocks = Act::Stall}, trivial_settings());
  const int good_port = unused_loopback_port();
  auto source = node("good", node_config(true, {}, good_port), &good, false);
  Json config = node_config(false, {staller.url(), peer_url(good_port)}, unused_loopback_port());
  config.set("peer_call_seconds", 2.0);
  auto follower = node("follower", config);
  // The staller alone has shown the chain: its batches are stalled.
  ASSERT_TRUE(wait_until([&] { return staller.block_requests() > 0; }));
  source->start();
  // The other peer takes them over in about the 2-second deadline, long
  // before the staller gives up by itself.
  EXPECT_TRUE(wait_until([&] { return tip_of(*follower) == good.hash_at(200); }, std::chrono::seconds(10)))
      << log_of(*follower);
  EXPECT_NE(log_of(*follower).find("Peer " + staller.url() + " did not deliver blocks"), std::string::npos);
}

}  // namespace
}  // namespace lumora
