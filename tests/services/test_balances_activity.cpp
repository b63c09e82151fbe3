/*
 * Runs the wallet's node calls against a fake HTTP node whose answers each test scripts. The first
 * tests measure bounds, on how long a whole call may take and on how many bytes an answer may
 * hold. The balance tests add up one answer per wallet address, and the activity tests classify
 * single transactions before merging pool and block lists into rows. Several tests also read the
 * fake node's record of requests, so the order of the calls before such a check matters.
 */
#include <gmock/gmock.h>

#include <thread>

#include "../support/peak_memory.h"
#include "services_test_support.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/payments.h"

namespace lumora::services {
namespace {

using namespace lumora::testing;
using ::testing::HasSubstr;

// The text of what a call raised, "answered" when it returned.
std::string outcome_of(const std::function<void()>& call) {
  // Turning the exception into text also lets this run inside a std::thread, where an exception
  // leaving the thread's function would end the process.
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "answered";
}

// One answer that takes 1.5 s is tried against two bounds: the default one lets it through, while
// 0.5 s ends the call with a TransportError.
TEST(NodeCalls, CallsOnTheUiThreadAreBoundedAsAWhole) {
  FakeNode node;
  node.on("GET", "/status", [](const FakeNode::Request&) {
    FakeNode::Reply r{200, R"({"height": 3})"};
    r.delay = std::chrono::milliseconds(1500);  // within each wait for data
    return r;
  });
  node.json("POST", "/shutdown", Json::object({{"shutting_down", true}}));
  EXPECT_EQ(probe_node_status(endpoint(node)).at("height"), Json(3));
  EXPECT_THROW(probe_node_status(endpoint(node), 0.5), TransportError);
  request_node_shutdown(endpoint(node));
  // The shutdown is a POST with an empty JSON object as its body; the node's record of requests
  // shows what was really sent.
  EXPECT_EQ(node.targets().back(), "POST /shutdown");
  EXPECT_EQ(node.requests().back().body, "{}");
}

TEST(NodeCalls, EveryCallOfTheDefaultEndpointIsBoundedAsAWhole) {
  // A node that drips every answer a byte each half second, well within each
  // wait for data, would hold a call for 20 s. Made with the endpoint as the
  // send builds it, each call ends at the whole-call bound instead.
  FakeNode node;
  const auto dripping = [](const FakeNode::Request&) {
    FakeNode::Reply r;
    // 38 spaces and the two braces make 40 bytes, one each half second. JSON allows leading
    // blanks, so the answer would be valid if it were waited for, and time is the one thing that
    // can fail the call.
    r.body = std::string(38, ' ') + "{}";
    r.drip = std::chrono::milliseconds(500);
    return r;
  };
  // The last argument makes the path a prefix, so "/" stands for every path and each kind of call
  // meets the slow answer.
  node.on("GET", "/", dripping, true);
  node.on("POST", "/", dripping, true);
  node.json("GET", "/mempool?limit=250", Json::object({{"transactions", Json::array()}}));
  TempDir dir;
  const std::filesystem::path path = dir / "w.wallet.json";
  // Sending opens the wallet from its file, unlike the other calls, which take it from memory.
  save_wallet(_base_wallet(fixture_seed()), path);
  const Json wallet = three_address_wallet();
  // Just the URL is given, which leaves the time limits at the defaults this test is about.
  const NodeEndpoint node_endpoint{node.url()};
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"status", [&] { node_status(node_endpoint); }},
      {"balances", [&] { wallet_balance_details(wallet, node_endpoint); }},
      {"mining figures", [&] { wallet_stats(wallet, node_endpoint); }},
      {"activity", [&] { recent_activity(wallet, 10, 100, node_endpoint); }},
      {"send",
       [&] { build_and_submit_transaction(path, outside_address(1), "1", std::nullopt, node_endpoint); }},
  };
  // Side by side, so that the test lasts one bound.
  std::vector<std::string> outcomes(calls.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Everything else is
    // captured by reference and lives until the joins.
    threads.emplace_back([&, i] { outcomes[i] = outcome_of(calls[i].second); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The text must be that of a call cut short. "answered", or the text of another error, fails
    // the check.
    EXPECT_THAT(outcomes[i], HasSubstr("no complete answer")) << calls[i].first;
  }
}

TEST(NodeCalls, AnAnswerLongerThanItCanNeedIsRefused) {
  // A status, a balance, mining figures and the shutdown answer may hold
  // 64 KiB: exactly that is read, one byte more is refused as oversized, the
  // way a node that does not answer is.
  FakeNode node;
  // Set by the test and read in the handler, which runs on another thread while the test waits for
  // its answer; hence the atomic.
  std::atomic<std::size_t> size{0};
  const auto padded = [&](const FakeNode::Request&) {
    // One body carries the members of all the answers, so that the same handler can serve every
    // call in the list.
    std::string body =
        R"({"network": "lumora-mainnet", "node_version": "1.1.0", "balance": 1, )"
        R"("spendable_balance": 1, "immature_balance": 1, "mined_blocks": 1, "mining_rewards": 1, "pad": ")";
    // The two bytes taken off are the closing quote and brace, which makes the body exactly as
    // long as asked. The size must exceed the text before the padding by at least two, or the
    // unsigned subtraction would wrap around.
    body += std::string(size - body.size() - 2, 'x') + "\"}";
    return FakeNode::Reply{200, body};
  };
  node.on("GET", "/", padded, true);
  node.on("POST", "/", padded, true);
  const Json wallet = _base_wallet(fixture_seed());
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"status", [&] { node_status(endpoint(node)); }},
      {"status on the UI thread", [&] { probe_node_status(endpoint(node)); }},
      {"balances", [&] { wallet_balance_details(wallet, endpoint(node)); }},
      {"mining figures", [&] { wallet_stats(wallet, endpoint(node)); }},
      {"shutdown", [&] { request_node_shutdown(endpoint(node)); }},
  };
  for (const auto& [name, call] : calls) {
    // The bound is inclusive: 65536 bytes are read and answered, 65537 are refused.
    size = MAX_SMALL_NODE_ANSWER_BYTES;
    EXPECT_EQ(outcome_of(call), "answered") << name;
    size = MAX_SMALL_NODE_ANSWER_BYTES + 1;
    try {
      call();
      ADD_FAILURE() << name << " read an oversized answer";
    } catch (const TransportError& e) {
      EXPECT_THAT(e.what(), HasSubstr("Refused an oversized answer from " + node.url() + "/")) << name;
      EXPECT_THAT(e.what(), HasSubstr("longer than 65536 bytes")) << name;
    }
  }
}

TEST(NodeCalls, AHundredMegabyteStatusIsRefusedWithoutFillingMemory) {
  // A status carrying a huge array: refused after its first bytes, and the
  // process's peak memory stays far below the answer's size.
  FakeNode node;
  node.on("GET", "/status", [](const FakeNode::Request&) {
    FakeNode::Reply r;
    // 100 MiB, made of the head, as many ",0" as it takes and the closing brackets. The whole is
    // meant as well-formed JSON, so that its length is the reason for the refusal.
    r.huge_bytes = 100 * 1024 * 1024;
    r.huge_head = R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 9, "peers": [0)";
    r.huge_unit = ",0";
    r.huge_tail = "]}";
    return r;
  });
  // A peak does not fall by itself. Without the reset, a high peak from an earlier test in the
  // same process would hide what this call adds.
  const bool measured = reset_peak_resident_memory();
  const std::optional<long> before = peak_resident_kib();
  // Checked before the test can be skipped, so the refusal is tested even where memory cannot be
  // measured.
  EXPECT_THAT(outcome_of([&] { node_status(endpoint(node)); }), HasSubstr("Refused an oversized answer"));
  const std::optional<long> after = peak_resident_kib();
  if (!measured || !before || !after) GTEST_SKIP() << "the peak of resident memory cannot be measured here";
  // 32 MiB leaves room for ordinary buffers and is still less than a third of the answer, so
  // holding the whole answer would fail here.
  EXPECT_LT(*after - *before, 32 * 1024) << "KiB";
}

TEST(Balances, OneRequestPerAddressInRecordOrder) {
  FakeNode node;
  const Json wallet = three_address_wallet();
  // Three addresses with the same answer: 3 times 10, 7 and 3 give the totals 30, 21 and 9.
  node.json_prefix("GET", "/balance/", [](const std::string&) {
    return Json::object({{"balance", 10}, {"spendable_balance", 7}, {"immature_balance", 3}});
  });
  node.json_prefix("GET", "/walletstats/", [](const std::string&) {
    // The fraction is cut off for each address before adding: 3 times 1000 is 3000, while adding
    // first would give 3002.7.
    return Json::object({{"mined_blocks", 2}, {"mining_rewards", 1000.9}});
  });
  const BalanceTotals b = wallet_balance_details(wallet, endpoint(node));
  EXPECT_EQ(b.balance, 30);
  EXPECT_EQ(b.spendable_balance, 21);
  EXPECT_EQ(b.immature_balance, 9);
  const MiningTotals m = wallet_stats(wallet, endpoint(node));
  EXPECT_EQ(m.mined_blocks, 6);
  EXPECT_EQ(m.mining_rewards, 3000);
  // Receive, change and mining addresses are asked in that order, and the list also shows that no
  // address is asked twice by the same call.
  EXPECT_EQ(node.targets(), (std::vector<std::string>{
                                "GET /balance/" + address_of(wallet, "receive_addresses"),
                                "GET /balance/" + address_of(wallet, "change_addresses"),
                                "GET /balance/" + address_of(wallet, "mining_addresses"),
                                "GET /walletstats/" + address_of(wallet, "receive_addresses"),
                                "GET /walletstats/" + address_of(wallet, "change_addresses"),
                                "GET /walletstats/" + address_of(wallet, "mining_addresses"),
                            }));
}

TEST(Balances, MissingMembersFailuresAndEncoding) {
  FakeNode node;
  const Json wallet = three_address_wallet();
  int calls = 0;
  // The second address fails after the first has answered with 5. The whole call must fail with
  // the node's own error text, since a total over some of the addresses would look like a real
  // balance.
  node.on("GET", "/balance/", [&](const FakeNode::Request&) {
    ++calls;
    if (calls == 2) return FakeNode::Reply{500, R"({"error": "database busy"})"};
    return FakeNode::Reply{200, R"({"balance": 5, "spendable_balance": 5})"};
  }, true);
  try {
    wallet_balance_details(wallet, endpoint(node));
    ADD_FAILURE() << "partial totals returned";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "database busy");
  }
  // Moves the counter past 2, so the next three requests all succeed. Their answers lack
  // immature_balance, and a missing member counts as 0.
  calls = 10;
  EXPECT_EQ(wallet_balance_details(wallet, endpoint(node)).immature_balance, 0);
  // A member that is there but null is refused, unlike a missing one. So is an answer that is not
  // an object, and a wallet that has no address lists.
  node.json_prefix("GET", "/balance/", [](const std::string&) { return Json::object({{"balance", Json()}}); });
  EXPECT_THROW(wallet_balance_details(wallet, endpoint(node)), InvalidValueError);
  node.json_prefix("GET", "/balance/", [](const std::string&) { return Json::array(); });
  EXPECT_THROW(wallet_balance_details(wallet, endpoint(node)), InvalidValueError);
  EXPECT_THROW(wallet_balance_details(Json::object({{"format", "x"}}), endpoint(node)), InvalidValueError);
  // Letters, digits, the marks _ . - ~ and the slash stay as they are. Everything else is encoded
  // byte by byte, so é becomes %C3%A9.
  EXPECT_EQ(percent_encode("M1a_b.c-d~e/f g%\xC3\xA9?#"), "M1a_b.c-d~e/f%20g%25%C3%A9%3F%23");
}

class Activity : public ::testing::Test {
 protected:
  // Members are initialised in the order of their declaration, and the address set, the two
  // addresses and the public key below are all read from this wallet. It has to stay first.
  Json wallet = three_address_wallet();
  AddressSet addresses = wallet_address_set(wallet);
  std::string w0 = address_of(wallet, "receive_addresses");
  std::string w_change = address_of(wallet, "change_addresses");
  std::string p0 = pubkey_of(wallet, "receive_addresses");
  std::string a = outside_address(1), b = outside_address(2), c = outside_address(3);

  // Classifies one transaction as a pending one: no height, no confirmations and no block time to
  // fall back on.
  std::optional<ActivityRow> row(const Json& tx) {
    return _activity_row_for_tx(tx, addresses, "Pending", std::nullopt, 0, std::nullopt);
  }
  // No coinbase member is set here; tests that need a mining reward add it themselves.
  Json tx(Json inputs, Json outputs, std::int64_t timestamp = 1767312345) {
    return Json::object({{"txid", "t1"}, {"timestamp", timestamp}, {"inputs", inputs}, {"outputs", outputs}});
  }
};

TEST_F(Activity, Classification) {
  // An input with the wallet's public key makes this a payment sent. The amount is what goes to
  // outside addresses, so the 5 that return as change do not count.
  auto r = row(tx(Json::array({input_from(p0)}), Json::array({output(a, 100000000), output(w_change, 5)})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, "Sent");
  EXPECT_EQ(r->amount, -100000000);
  EXPECT_EQ(r->address, a);
  EXPECT_EQ(r->confirmations, 0);
  EXPECT_EQ(r->height, std::nullopt);
  EXPECT_EQ(r->txid, "t1");

  // Two outside addresses are shown at most, and further ones become " ...". The amount still
  // covers all three outputs: 1 + 2 + 3 gives -6.
  r = row(tx(Json::array({input_from(p0)}), Json::array({output(a, 1), output(b, 2), output(c, 3)})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, a + ", " + b + " ...");
  EXPECT_EQ(r->amount, -6);
  r = row(tx(Json::array({input_from(p0)}), Json::array({output(a, 1), output(b, 2)})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->address, a + ", " + b);

  // With every output going back to the wallet nothing is sent: the amount is 0 and the address is
  // that of the first output.
  r = row(tx(Json::array({input_from(p0)}), Json::array({output(w_change, 7), output(w0, 1)})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, "Self transfer");
  EXPECT_EQ(r->amount, 0);
  EXPECT_EQ(r->address, w_change);

  // The input is not the wallet's, so this is a payment received. Of the two outputs just the 4
  // paid to the wallet count, not the 9 beside them.
  r = row(tx(Json::array({input_from(std::string(64, '0'))}), Json::array({output(a, 9), output(w0, 4)})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, "Received");
  EXPECT_EQ(r->amount, 4);
  EXPECT_EQ(r->address, w0);

  // A transaction that neither spends from nor pays the wallet gives no row, and the same holds
  // for somebody else's mining reward.
  EXPECT_FALSE(row(tx(Json::array({input_from(std::string(64, '0'))}), Json::array({output(a, 9)}))));
  Json coinbase = tx(Json::array(), Json::array({output(a, 9)}));
  // The presence of the member marks the reward, even when it is an empty object.
  coinbase.set("coinbase", Json::object());
  EXPECT_FALSE(row(coinbase));
  coinbase.set("outputs", Json::array({output(w0, 500000000)}));
  r = row(coinbase);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, "Mining reward");
  EXPECT_EQ(r->amount, 500000000);

  // A pending transaction without a timestamp has 0 and the date "-".
  Json untimed = tx(Json::array(), Json::array({output(w0, 1)}));
  untimed.erase("timestamp");
  r = row(untimed);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->timestamp, 0);
  EXPECT_EQ(r->date, "-");
  // A confirmed transaction without a time of its own takes the time of its block, passed as the
  // last argument.
  const auto confirmed = _activity_row_for_tx(untimed, addresses, "Confirmed", 5, 2, 1767000000);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->timestamp, 1767000000);

  // A public key that is not hexadecimal, or no key at all, means "not ours" and raises nothing. A
  // malformed output, below, is an error instead.
  EXPECT_FALSE(input_owned_by_addresses(Json::object({{"pubkey", "xyz"}}), addresses));
  EXPECT_FALSE(input_owned_by_addresses(Json::object(), addresses));
  // at("address") turns the output into a plain string, where the row needs an object.
  EXPECT_THROW(row(tx(Json::array(), Json::array({output(w0, 1).at("address")}))), InvalidValueError);
  EXPECT_THROW(row(tx(Json::array(), Json::array({Json::object({{"address", w0}, {"amount", "lots"}})}))),
               InvalidValueError);
}

TEST_F(Activity, RecentActivityOrderAndConfirmations) {
  FakeNode node;
  // The remainder keeps the timestamp within 999 of the base. Adding the extreme heights used
  // further down could overflow it.
  const auto block = [&](std::int64_t height, Json txs) {
    return Json::object({{"height", height}, {"timestamp", 1767000000 + height % 1000}, {"hash", "h" + std::to_string(height)},
                         {"transactions", txs}});
  };
  const auto paying = [&](const std::string& id) {
    Json t = tx(Json::array(), Json::array({output(w0, 1)}));
    t.set("txid", id);
    return t;
  };
  // The node lists the older payment first and the rows come newest first, so the pool's order is
  // turned round.
  node.json("GET", "/mempool?limit=250", Json::object({{"transactions", Json::array({paying("p-old"), paying("p-new")})}}));
  node.json("GET", "/blocks?limit=100",
            Json::object({{"blocks", Json::array({block(8, Json::array({paying("b8-1"), paying("b8-2")})),
                                                  block(10, Json::array({paying("b10")})),
                                                  block(12, Json::array({paying("b12")}))})}}));
  // The tip is 10, so a block at height 8 has 10 - 8 + 1 = 3 confirmations and one at 10 has 1.
  // Height 12 lies above the tip and would give -1, which is raised to 1. Blocks go from high to
  // low and the transactions of a block from last to first. The limit of 500 is cut to 100 in the
  // request.
  const std::vector<ActivityRow> rows = recent_activity(wallet, 10, 500, endpoint(node));
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.txid + ":" + std::to_string(r.confirmations));
  EXPECT_EQ(ids, (std::vector<std::string>{"p-new:0", "p-old:0", "b12:1", "b10:1", "b8-2:3", "b8-1:3"}));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[2].status, "Confirmed");
  EXPECT_EQ(rows[2].height, 12);
  EXPECT_EQ(node.targets().back(), "GET /blocks?limit=100");

  // Extreme heights from the node neither overflow nor go below one confirmation.
  node.json("GET", "/blocks?limit=100",
            Json::object({{"blocks", Json::array({block(INT64_MIN, Json::array({paying("low")})),
                                                  block(INT64_MAX, Json::array({paying("high")}))})}}));
  ids.clear();
  // For the lowest height the plain difference does not fit into 64 bits, so the count stops at
  // INT64_MAX. The block at the tip itself has 1.
  for (const auto& r : recent_activity(wallet, INT64_MAX, 100, endpoint(node))) {
    ids.push_back(r.txid + ":" + std::to_string(r.confirmations));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"p-new:0", "p-old:0", "high:1", "low:" + std::to_string(INT64_MAX)}));
  ids.clear();
  // With the tip at the lowest value the same block is the tip and has 1; the other lies far above
  // it and is raised to 1.
  for (const auto& r : recent_activity(wallet, INT64_MIN, 100, endpoint(node))) {
    ids.push_back(r.txid + ":" + std::to_string(r.confirmations));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"p-new:0", "p-old:0", "high:1", "low:1"}));

  // A limit of 0 is raised to 1 in the request. A failing pool list costs the pending rows and
  // nothing more, whereas a block list without its "blocks" member is an error.
  node.json("GET", "/blocks?limit=1", Json::object({{"blocks", Json::array()}}));
  node.on("GET", "/mempool?limit=250", [](const FakeNode::Request&) { return FakeNode::Reply{500, "oops"}; });
  EXPECT_TRUE(recent_activity(wallet, 10, 0, endpoint(node)).empty());
  node.json("GET", "/blocks?limit=5", Json::object({{"nothing", 1}}));
  EXPECT_THROW(recent_activity(wallet, 10, 5, endpoint(node)), MissingMemberError);
}

TEST_F(Activity, ListsAsLargeAsTheNodeAllowsAreRead) {
  // A block near MAX_BLOCK_BYTES, listed and asked for by height, and a pool
  // transaction near MAX_TX_BYTES: far past a small answer, within theirs.
  FakeNode node;
  Json big_tx = tx(Json::array(), Json::array({output(w0, 7)}));
  big_tx.set("txid", "pool-big");
  // The 1000 bytes held back are room for the other members of the transaction; the block's memo
  // leaves 100000 for the same reason.
  big_tx.set("memo", std::string(MAX_TX_BYTES - 1000, 'm'));
  Json coinbase = tx(Json::array(), Json::array({output(w0, 500000000)}));
  coinbase.set("txid", "reward-big");
  coinbase.set("coinbase", Json::object());
  coinbase.set("memo", std::string(MAX_BLOCK_BYTES - 100000, 'b'));
  Json paid = tx(Json::array(), Json::array({output(w0, 3)}));
  paid.set("txid", "paid");
  const Json block = Json::object({{"height", 5},
                                   {"hash", "h5"},
                                   {"timestamp", 1767000005},
                                   {"transactions", Json::array({coinbase, paid})}});
  node.json("GET", "/mempool?limit=250", Json::object({{"transactions", Json::array({big_tx})}}));
  node.json("GET", "/blocks?limit=100", Json::object({{"blocks", Json::array({block})}}));
  node.json("GET", "/block/5", Json::object({{"block", block}}));
  std::vector<std::string> ids;
  for (const auto& r : recent_activity(wallet, 5, 100, endpoint(node))) ids.push_back(r.txid);
  // The pool comes first, then the block's transactions from last to first, which puts the payment
  // before the reward.
  EXPECT_EQ(ids, (std::vector<std::string>{"pool-big", "paid", "reward-big"}));
  // The listed block holds a reward and another transaction, so it is asked for once more by
  // height, and that answer must be allowed the size of a block too.
  EXPECT_EQ(node.targets().back(), "GET /block/5");
}

TEST_F(Activity, AuthoritativeBlockPrefersTheStoredCopy) {
  FakeNode node;
  Json coinbase = tx(Json::array(), Json::array({output(w0, 500000000)}));
  coinbase.set("coinbase", Json::object());
  Json listed = Json::object({{"height", 7}, {"hash", "abc"}, {"timestamp", 1},
                              {"transactions", Json::array({coinbase, tx(Json::array(), Json::array({output(a, 1)}))})}});
  Json stored = listed;
  // The stored block differs from the listed one in its reward alone and has the same hash. That
  // makes it possible to tell which copy was used.
  stored.at("transactions").as_array()[0].at("outputs").as_array()[0].set("amount", 500100000);
  node.json("GET", "/block/7", Json::object({{"block", stored}}));
  EXPECT_EQ(_authoritative_activity_block(listed, addresses, endpoint(node)), stored);

  Json alone = listed;
  alone.set("transactions", Json::array({coinbase}));
  // Drops the request made above, so that the check for an empty record concerns the next call
  // alone: a block holding nothing but its reward is used as listed, without asking the node.
  node.clear_requests();
  EXPECT_EQ(_authoritative_activity_block(alone, addresses, endpoint(node)), alone);
  EXPECT_TRUE(node.requests().empty());

  Json other_hash = stored;
  // The same height under another hash is a different block, and its figures must not be mixed
  // into the listed one.
  other_hash.set("hash", "different");
  node.json("GET", "/block/7", Json::object({{"block", other_hash}}));
  EXPECT_EQ(_authoritative_activity_block(listed, addresses, endpoint(node)), listed);
  // An answer without a matching hash, or one that cannot be parsed, leaves the listed block in
  // use and raises nothing, so the activity can still be shown.
  node.json("GET", "/block/7", Json::object({{"block", Json::object({{"height", 8}})}}));
  EXPECT_EQ(_authoritative_activity_block(listed, addresses, endpoint(node)), listed);
  node.on("GET", "/block/7", [](const FakeNode::Request&) { return FakeNode::Reply{200, "garbage"}; });
  EXPECT_EQ(_authoritative_activity_block(listed, addresses, endpoint(node)), listed);

  // Through recent_activity, the reward row shows the stored amount.
  node.json("GET", "/block/7", Json::object({{"block", stored}}));
  // A pool answer without a "transactions" member counts as an empty pool.
  node.json("GET", "/mempool?limit=250", Json::object());
  node.json("GET", "/blocks?limit=100", Json::object({{"blocks", Json::array({listed})}}));
  const auto rows = recent_activity(wallet, 7, 100, endpoint(node));
  // The block's other transaction pays an outside address from no input of the wallet, so the
  // reward is the one row left.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].type, "Mining reward");
  EXPECT_EQ(rows[0].amount, 500100000);
}

}  // namespace
}  // namespace lumora::services
