// Several real node programs on loopback ports, each with its own folders,
// following one another: catching up, relaying, switching to the branch with
// the most work, and shrugging off peers that lie.
#include <random>

#include "../services/services_test_support.h"
#include "chain_builder.h"
#include "hostile_peer.h"
#include "peer_test_support.h"
#include "lumora/genesis.h"
#include "lumora/network.h"
#include "node/config.h"
#include "node/wallet_api.h"
#include "node_process.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/payments.h"

namespace lumora {
namespace {

using namespace lumora::testing;
using namespace lumora::services;
namespace fs = std::filesystem;

TEST_F(PeerNetworkTest, AFreshLineCatchesUpThenBlocksAndATransactionCrossIt) {
  ChainBuilder chain;
  chain.mine(miner, 2000);
  std::vector<int> ports;
  for (int i = 0; i < 5; ++i) ports.push_back(unused_loopback_port());
  // A - B - C - D - E; A is the seed and holds the chain.
  std::vector<std::unique_ptr<NodeProcess>> nodes;
  for (int i = 0; i < 5; ++i) {
    std::vector<std::string> peers;
    if (i > 0) peers.push_back(peer_url(ports[i - 1]));
    if (i < 4) peers.push_back(peer_url(ports[i + 1]));
    // Each follows only its neighbours, so it stays a line although the
    // nodes tell each other the others' addresses: a neighbour still
    // starting (they start one after another) keeps its slot.
    Json config = node_config(i == 0, peers, ports[i]);
    config.set("max_outbound_peers", static_cast<std::int64_t>(peers.size()));
    config.set("peer_strikes", static_cast<std::int64_t>(100));
    nodes.push_back(node(std::string(1, static_cast<char>('a' + i)), config, i == 0 ? &chain : nullptr));
  }
  NodeProcess& a = *nodes[0];
  NodeProcess& e = *nodes[4];
  ASSERT_TRUE(wait_until([&] { return tip_of(e) == chain.hash_at(2000); }, std::chrono::seconds(180)))
      << log_of(*nodes[1]) << log_of(e);
  ASSERT_TRUE(wait_until([&] { return e.status().at("sync_status") == Json("SYNCED"); }));
  Json status = e.status();
  EXPECT_EQ(status.at("network_height"), Json(2000));
  EXPECT_EQ(status.at("sync_lag"), Json(0));
  EXPECT_EQ(status.at("peer_count"), Json(1));
  EXPECT_EQ(status.at("primary_peer"), Json(peer_url(ports[3])));
  EXPECT_EQ(nodes[2]->status().at("peer_count"), Json(2));
  // A seed that also follows a peer is still the seed: it names no peer as
  // its own (the window then shows "Seed: this node").
  EXPECT_EQ(a.status().at("sync_status"), Json("SEED"));
  EXPECT_TRUE(a.status().at("primary_peer").is_null());
  EXPECT_EQ(a.status().at("peer_count"), Json(1));

  // A block mined on A reaches E through B, C and D.
  a.mine(miner);
  const std::string mined = tip_of(a);
  ASSERT_TRUE(wait_until([&] { return tip_of(e) == mined; }));

  // A payment sent through E is pooled on A, mined there, and both the payer
  // (asking E) and the payee (asking A) see it.
  Json payee = create_wallet("payee");
  const std::string to = payee.at("receive_addresses").as_array()[0].at("address").as_string();
  const std::string txid = build_and_submit_transaction(wallet_path, to, "2.5", std::nullopt, e.endpoint());
  ASSERT_TRUE(wait_until([&] { return pool_size(a) == 1; }));
  const Json saved = load_wallet(wallet_path);
  std::vector<ActivityRow> rows = recent_activity(saved, height_of(e), 100, e.endpoint());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].txid, txid);
  EXPECT_EQ(rows[0].status, "Pending");
  a.mine(miner);
  const std::string confirmed = tip_of(a);
  ASSERT_TRUE(wait_until([&] { return tip_of(e) == confirmed; }));
  EXPECT_EQ(pool_size(e), 0u);
  rows = recent_activity(saved, height_of(e), 100, e.endpoint());
  const auto sent = std::find_if(rows.begin(), rows.end(), [&](const ActivityRow& r) { return r.txid == txid; });
  ASSERT_NE(sent, rows.end());
  EXPECT_EQ(sent->status, "Confirmed");
  EXPECT_EQ(wallet_balance_details(payee, a.endpoint()).balance, 250000000);
  EXPECT_EQ(wallet_balance_details(payee, e.endpoint()).balance, 250000000);
  // Relayed once to each neighbour: B logs the block from A once.
  const std::string b_log = log_of(*nodes[1]);
  std::size_t count = 0;
  for (std::size_t at = b_log.find(mined); at != std::string::npos; at = b_log.find(mined, at + 1)) ++count;
  EXPECT_LE(count, 1u);
}

TEST_F(PeerNetworkTest, ASplitNetworkRejoinsOnTheBranchWithMoreWorkAndRestoresThePool) {
  // A common chain of 110 blocks, so that block 1's reward can be spent.
  ChainBuilder common;
  common.mine(miner, 110);
  const Json coin = [&] {
    const Json utxos = node::utxos_answer(common.chain(), miner).at("utxos");
    for (const Json& u : utxos.as_array()) {
      if (u.at("height") == Json(1)) return u;
    }
    throw std::runtime_error("no coin");
  }();
  Json payment = Json::object({{"timestamp", static_cast<std::int64_t>(std::time(nullptr))},
                               {"inputs", Json::array({Json::object({{"txid", coin.at("txid")},
                                                                     {"vout", coin.at("vout")},
                                                                     {"pubkey", public_key_for_address(wallet, miner)},
                                                                     {"signature", ""}})})},
                               {"outputs", Json::array({output(outside_address(1), 4 * LUMA)})}});
  payment.at("inputs").as_array()[0].set("signature", sign_transaction_input(payment, 0, wallet, miner));
  payment.set("txid", tx_id(payment));
  // A's branch confirms the payment in two blocks; B's is 140 blocks long,
  // more than one download batch.
  ChainBuilder a_chain = common;
  a_chain.pool(payment);
  a_chain.mine(miner, 2, "a");
  ChainBuilder b_chain = common;
  b_chain.mine(outside_address(2), 140, "b");
  std::vector<Json> a_blocks = common.blocks();
  const int a_port = unused_loopback_port();
  const int b_port = unused_loopback_port();
  {
    ChainBuilder a_full = a_chain;
    auto a = node("a", node_config(true, {peer_url(b_port)}, a_port), &a_full);
    auto b = node("b", node_config(true, {peer_url(a_port)}, b_port), &b_chain);
    ASSERT_TRUE(wait_until([&] { return tip_of(*a) == b_chain.hash_at(250); }, std::chrono::seconds(120))) << log_of(*a);
    EXPECT_EQ(tip_of(*b), b_chain.hash_at(250));
    // The payment left with A's branch and is pooled again, still valid.
    ASSERT_TRUE(wait_until([&] { return pool_size(*a) == 1; }));
    EXPECT_EQ(request_json(a->url(), "/mempool").at("transactions").as_array()[0].at("txid"), payment.at("txid"));
    EXPECT_EQ(request_json(a->url(), "/balance/" + outside_address(1)).at("balance"), Json(0));
    EXPECT_NE(log_of(*a).find("Switched to a branch with more work: left 2 block(s) after height 110"), std::string::npos);
    // Its stored chain is B's chain: a restart without peers comes back on it.
    a->stop();
    a->rewrite_config(node_config(true, {}, a_port));
    a->start();
    EXPECT_EQ(hashes_of(*a), hashes_of(*b));
  }
}

TEST_F(PeerNetworkTest, EqualWorkKeepsTheFirstSeenBranch) {
  ChainBuilder common;
  common.mine(miner, 5);
  ChainBuilder a_chain = common;
  a_chain.mine(miner, 3, "a");
  ChainBuilder b_chain = common;
  b_chain.mine(miner, 3, "b");
  const int a_port = unused_loopback_port();
  const int b_port = unused_loopback_port();
  auto a = node("a", node_config(true, {peer_url(b_port)}, a_port), &a_chain);
  auto b = node("b", node_config(true, {peer_url(a_port)}, b_port), &b_chain);
  // Once each has heard the other's tip, each keeps its own.
  ASSERT_TRUE(wait_until([&] { return a->status().at("peer_count") == Json(1) && b->status().at("peer_count") == Json(1); }));
  ASSERT_TRUE(wait_until([&] { return log_of(*a).find("answers at height 8") != std::string::npos; }));
  EXPECT_EQ(tip_of(*a), a_chain.hash_at(8));
  EXPECT_EQ(tip_of(*b), b_chain.hash_at(8));
  // One more block on B tips the balance.
  b->mine(miner);
  const std::string b_tip = tip_of(*b);
  ASSERT_TRUE(wait_until([&] { return tip_of(*a) == b_tip; }));
}

TEST_F(PeerNetworkTest, StatusWithoutPeersAndAgainstAnotherChain) {
  // A non-seed node whose only peer never answers, and one whose peer runs
  // other chain settings: neither follows anyone, and the second says why.
  auto lonely = node("lonely", node_config(false, {peer_url(unused_loopback_port())}, unused_loopback_port()));
  ASSERT_TRUE(wait_until([&] { return log_of(*lonely).find("Following peers") != std::string::npos; }));
  Json status = lonely->status();
  EXPECT_EQ(status.at("sync_status"), Json("NO PEERS"));
  EXPECT_EQ(status.at("peer_count"), Json(0));
  EXPECT_TRUE(status.at("primary_peer").is_null());
  // Mining waits for the network.
  try {
    request_json(lonely->url(), "/mining/template?address=" + miner);
    ADD_FAILURE() << "a template while not synchronized";
  } catch (const HttpStatusError& e) {
    EXPECT_STREQ(e.what(), "The node is not synchronized with its peers yet.");
  }

  const int other_port = unused_loopback_port();
  Json other_config = node_config(true, {}, other_port);
  other_config.set("target_block_seconds", 10);
  auto other = node("other", other_config);
  auto follower = node("follower", node_config(false, {peer_url(other_port)}, unused_loopback_port()));
  ASSERT_TRUE(wait_until([&] { return log_of(*follower).find("it uses other chain settings") != std::string::npos; }));
  EXPECT_EQ(follower->status().at("sync_status"), Json("NO PEERS"));
  // Its pushes are refused too.
  try {
    p2p_request(follower->peer_url(), "/p2p/block", "POST",
                Json::object({{"chain", Json(node::chain_identity([] {
                                 node::ChainSettings s = trivial_settings();
                                 s.target_block_seconds = 10;
                                 return s;
                               }()))},
                              {"block", genesis_block()}}));
    ADD_FAILURE() << "a block of another chain was taken";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 409);
  }
  // The wallet's calls and /shutdown are not on the peer port.
  for (const char* path : {"/status", "/balance/" "M1"}) {
    try {
      p2p_request(follower->peer_url(), path);
      ADD_FAILURE() << path;
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), 404) << path;
    }
  }
  try {
    p2p_request(follower->peer_url(), "/shutdown", "POST", Json::object());
    ADD_FAILURE() << "shutdown on the peer port";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 404);
  }
  EXPECT_EQ(follower->status().at("height"), Json(0));
}

// A block that breaks a rule but whose header is sound: its coinbase pays
// more than the reward, with the header's merkle root and work to match.
Json overpaying_block(node::Chain& chain, const std::string& address) {
  Json block = chain.block_template(address, "", chain.tip().at("timestamp").as_int64() + 1);
  Json& coinbase = block.at("transactions").as_array()[0];
  coinbase.at("outputs").as_array()[0].set("amount", Json(50 * LUMA));
  coinbase.set("txid", tx_id(coinbase));
  block.set("merkle_root", merkle_root({coinbase.at("txid").as_string()}));
  block = NodeProcess::with_work(block);
  block.set("hash", block_hash(block));
  return block;
}

TEST_F(PeerNetworkTest, APeerThatLiesIsIgnoredAndSyncGoesOnFromTheOthers) {
  ChainBuilder good;
  good.mine(miner, 300);
  // The liar's own chain for the invalid block: longer than the good one,
  // with a block at height 200 that overpays.
  ChainBuilder bad = good;
  while (bad.chain().height() > 199) bad.chain().disconnect_tip();
  std::vector<Json> bad_blocks(good.blocks().begin(), good.blocks().begin() + 199);
  {
    Json block = overpaying_block(bad.chain(), miner);
    bad.chain().connect_block(block);
    bad_blocks.push_back(block);
    ChainBuilder rest = bad;
    const std::size_t before = rest.blocks().size();
    rest.mine(outside_address(3), 150);
    bad_blocks.insert(bad_blocks.end(), rest.blocks().begin() + static_cast<std::ptrdiff_t>(before), rest.blocks().end());
  }
  const int good_port = unused_loopback_port();
  auto source = node("good", node_config(true, {}, good_port), &good);

  using Act = HostilePeer::Act;
  struct Case {
    HostilePeer::Acts acts;
    bool bad_chain;
    const char* logged;
  };
  const Case cases[] = {
      {{}, true, "it served an invalid block: Coinbase pays more than the block reward and fees."},
      {{.blocks = Act::Mismatched}, false, "it served a block that does not match the hash asked for"},
      {{.blocks = Act::Tampered}, false, "it served a block whose transactions do not match its header"},
      {{.hello = Act::FalseClaim}, false, "it claims work its headers do not deliver"},
      {{.blocks = Act::Stall}, false, "did not deliver blocks"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    HostilePeer liar(c.bad_chain ? bad_blocks : good.blocks(), c.acts, trivial_settings());
    liar.claim({std::string(64, 'a'), 5300, BigInt(1000000 + 300) * 10});
    // The liar alone at first, so it is the one asked; the good node comes
    // back once it was.
    source->stop();
    auto follower = node("follower" + std::to_string(n++), node_config(false, {liar.url(), peer_url(good_port)},
                                                                       unused_loopback_port()));
    ASSERT_TRUE(wait_until([&] {
      return liar.block_requests() > 0 || (c.acts.hello == Act::FalseClaim && liar.header_requests() > 0);
    }));
    source->start();
    ASSERT_TRUE(wait_until([&] { return tip_of(*follower) == good.hash_at(300); }, std::chrono::seconds(120)))
        << log_of(*follower) << write_json(follower->status(), JsonLayout::Compact);
    EXPECT_TRUE(wait_until([&] { return log_of(*follower).find(c.logged) != std::string::npos; })) << log_of(*follower);
    ASSERT_TRUE(wait_until([&] { return follower->status().at("sync_status") == Json("SYNCED"); }));
    // The stored chain is the good one.
    follower->stop();
    follower->rewrite_config(node_config(false, {}, unused_loopback_port()));
    follower->start();
    EXPECT_EQ(tip_of(*follower), good.hash_at(300));
  }

  // With the liar as its only peer, a node says it cannot follow.
  HostilePeer liar(bad_blocks, {}, trivial_settings());
  auto alone = node("alone", node_config(false, {liar.url()}, unused_loopback_port()));
  ASSERT_TRUE(wait_until([&] { return alone->status().at("sync_status") == Json("SYNC ERROR"); }));
  EXPECT_EQ(height_of(*alone), 199);
}

TEST_F(PeerNetworkTest, AStalledPeerShowsALagUntilAnotherServes) {
  ChainBuilder good;
  good.mine(miner, 200);
  HostilePeer staller(good.blocks(), {.blocks = HostilePeer::Act::Stall}, trivial_settings());
  auto follower = node("follower", node_config(false, {staller.url()}, unused_loopback_port()));
  // Headers arrived, blocks do not: the node knows how far behind it is.
  ASSERT_TRUE(wait_until([&] { return follower->status().at("network_height") == Json(200); }));
  const Json status = follower->status();
  EXPECT_EQ(status.at("sync_status"), Json("SYNCING"));
  EXPECT_EQ(status.at("sync_lag"), Json(200 - status.at("height").as_int64()));
  EXPECT_EQ(status.at("primary_peer"), Json(staller.url()));
}

TEST_F(PeerNetworkTest, AKillDuringASwitchOfBranchRestartsOnOneWholeChain) {
  ChainBuilder common;
  common.mine(miner, 20);
  ChainBuilder old_branch = common;
  old_branch.mine(miner, 30, "old");
  ChainBuilder new_branch = common;
  new_branch.mine(outside_address(4), 1500, "new");
  const int source_port = unused_loopback_port();
  auto source = node("source", node_config(true, {}, source_port), &new_branch, false);
  // Each round: the victim runs on the old branch, its peer with the new
  // one comes up, and the victim is killed at a random moment of following
  // it (the first round is not killed and measures how long following
  // takes), then restarted alone.
  std::mt19937 random(std::random_device{}());
  std::chrono::microseconds span{0};
  int on_old = 0;
  int on_new = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "victim" + std::to_string(round);
    auto victim = node(name, node_config(true, {peer_url(source_port)}, unused_loopback_port()), &old_branch);
    const auto begun = std::chrono::steady_clock::now();
    source->start();
    if (round == 0) {
      ASSERT_TRUE(wait_until([&] { return tip_of(*victim) == new_branch.hash_at(1520); }));
      span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun);
    } else {
      std::this_thread::sleep_until(
          begun + std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, span.count())(random)));
    }
    victim->kill();
    source->stop();
    victim->rewrite_config(node_config(true, {}, unused_loopback_port()));
    victim->start();
    const std::vector<std::string> hashes = hashes_of(*victim);
    ASSERT_GE(hashes.size(), 22u);
    const bool old = hashes[21] == old_branch.hash_at(21);
    (old ? on_old : on_new) += 1;
    const ChainBuilder& expected = old ? old_branch : new_branch;
    for (std::size_t h = 0; h < hashes.size(); ++h) {
      ASSERT_EQ(hashes[h], expected.hash_at(static_cast<std::int64_t>(h))) << "at height " << h;
    }
    if (old) {
      EXPECT_EQ(hashes.size(), 51u);  // never a part of it
    } else {
      EXPECT_GT(hashes.size(), 51u);  // switched only for more work
    }
  }
  std::printf("following took %lld ms; restarted on the old chain %d times, on the new one %d times\n",
              static_cast<long long>(span.count() / 1000), on_old, on_new);
}

}  // namespace
}  // namespace lumora
