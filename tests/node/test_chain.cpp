// The node's rules in process: difficulty adjustment, templates, block file.
#include "../lumora/wallet/wallet_test_support.h"
#include "lumora/consensus.h"
#include "lumora/genesis.h"
#include "miner/work.h"
#include "node/chain.h"
#include "node/server.h"
#include "node/wallet_api.h"
#include "chain_builder.h"

namespace lumora::node {
namespace {

using namespace lumora::testing;
namespace fs = std::filesystem;

// Takes a template on the chain's current tip and counts the nonce up from 0 until the work meets
// the target. The block is not added to the chain, so a caller building several must accept each
// one before asking for the next.
Json mined(const Chain& chain, const std::string& address, std::int64_t timestamp) {
  Json block = chain.block_template(address, "", timestamp);
  miner::HeaderWork work(block);
  std::uint64_t nonce = 0;
  while (!work.meets(nonce)) ++nonce;
  block.set("nonce", Json(nonce));
  return block;
}

// A chain whose blocks are found at the first few nonces.
ChainSettings easy_settings() {
  // At difficulty 1 the target is all ones, so the first nonce tried already meets it and tests
  // spend no time on mining.
  ChainSettings settings;
  settings.initial_difficulty = 1;
  settings.minimum_difficulty = 1;
  return settings;
}

TEST(Chain, DifficultyFollowsBlockSpacingWithinItsBounds) {
  ChainSettings settings;
  settings.target_block_seconds = 10;
  settings.initial_difficulty = 1000;
  settings.minimum_difficulty = 100;
  settings.difficulty_window = 4;
  settings.max_adjust_up = 1.25;
  settings.max_adjust_down = 0.5;
  Chain chain(settings);
  const std::string address = _base_wallet(fixture_seed()).at("address").as_string();
  // The test supplies every time itself, as the block's timestamp and as the current time, so no
  // result depends on the machine's clock.
  std::int64_t t = GENESIS_TIMESTAMP + 1000;
  EXPECT_EQ(chain.next_difficulty(), 1000);
  chain.accept_block(mined(chain, address, t), t);
  // The block came 1000 seconds after genesis, a hundred times the target spacing, yet the
  // difficulty holds: the gap to the genesis block is not counted as a spacing.
  EXPECT_EQ(chain.next_difficulty(), 1000);  // one block: no spacing yet
  // Blocks one second apart: the rise is capped at 1.25 per block.
  BigInt previous = 1000;
  // The expected values use whole-number division, which drops the fraction at each step: 1000,
  // 1250, 1562, 1952, 2440, 3050.
  for (int i = 0; i < 5; ++i) {
    t += 1;
    chain.accept_block(mined(chain, address, t), t);
    EXPECT_EQ(chain.next_difficulty(), previous * 125 / 100);
    previous = chain.next_difficulty();
  }
  // Blocks far apart: the fall is capped at half, never below the minimum.
  for (int i = 0; i < 12; ++i) {
    // At the full rate 3050 falls to 1525, 762, 381 and 190, and then stops at 100 because 95 is
    // below the minimum. Twelve blocks leave room for the short spacings still in the window at
    // the start, which is also why the loop checks just a lower bound.
    t += 1000;
    chain.accept_block(mined(chain, address, t), t);
    EXPECT_GE(chain.next_difficulty(), std::max<BigInt>(100, previous / 2));
    previous = chain.next_difficulty();
  }
  EXPECT_EQ(chain.next_difficulty(), 100);
  // Exactly on target: steady.
  ChainSettings steady = settings;
  Chain on_target(steady);
  t = GENESIS_TIMESTAMP + 1000;
  // The loop leaves six blocks above genesis, which the halving count below relies on; the genesis
  // block itself does not use up a place in the interval.
  for (int i = 0; i < 6; ++i, t += 10) on_target.accept_block(mined(on_target, address, t), t);
  EXPECT_EQ(on_target.next_difficulty(), 1000);
  const Json status = chain_status(on_target, true);
  EXPECT_EQ(status.at("difficulty_status"), Json("steady"));
  EXPECT_EQ(status.at("average_block_seconds"), Json(10.0));
  EXPECT_EQ(status.at("block_reward"), Json(500000000));
  EXPECT_EQ(status.at("blocks_until_halving"), Json(HALVING_INTERVAL_BLOCKS - 6));
}

// Each case changes one thing in a copy of a good block and compares the whole refusal sentence.
// The sentence shows which check spoke, so reordering the checks in validate_block can break a
// case even when the block is still refused.
TEST(Chain, BlockRefusals) {
  Chain chain(easy_settings());
  const std::string address = _base_wallet(fixture_seed()).at("address").as_string();
  const std::int64_t t = GENESIS_TIMESTAMP + 100;
  const Json good = mined(chain, address, t);
  // Returns the refusal's sentence, or "accepted". The default `now` equals the block's own
  // timestamp, so time plays no part unless a case passes another value.
  const auto refused = [&](const std::function<void(Json&)>& change, std::int64_t now = GENESIS_TIMESTAMP + 100) {
    Json block = good;
    change(block);
    try {
      (void)chain.validate_block(block, now);
    } catch (const Rejection& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refused([](Json&) {}), "accepted");
  EXPECT_EQ(refused([](Json& b) { b.set("height", 2); }), "Block height does not extend the chain.");
  EXPECT_EQ(refused([](Json& b) { b.set("timestamp", GENESIS_TIMESTAMP - 1); }), "Block timestamp is before its parent's.");
  // The block is unchanged and the clock is set back instead: 7201 seconds is one more than the
  // two hours allowed.
  EXPECT_EQ(refused([](Json&) {}, t - 7201), "Block timestamp is more than two hours ahead.");
  EXPECT_EQ(refused([](Json& b) { b.set("difficulty", 2); }), "Block difficulty is not the required difficulty.");
  EXPECT_EQ(refused([](Json& b) { b.set("merkle_root", std::string(64, '0')); }),
            "Block merkle root does not match its transactions.");
  EXPECT_EQ(refused([](Json& b) { b.set("version", 1); }), "Block version must be 2.");
  // The node takes header numbers only as JSON whole numbers: digit text that
  // the hash would read as the same value is refused too, as is anything looser.
  const Json height = good.at("height");
  // The good block's height is 1, and each of these is something a looser reader could turn into
  // 1, such as true, or 1.9 with its fraction cut off.
  for (const Json& loose : {Json(height.as_bigint().str()), Json(true), Json(1.0), Json(1.9), Json(" +1 "), Json("+1"),
                            Json("1 ")}) {
    EXPECT_EQ(refused([&](Json& b) { b.set("height", loose); }), "Block height must be a JSON whole number.")
        << write_json(loose, JsonLayout::Compact);
  }
  // Mining at difficulty 1 stops at nonce 0, so the text here is "-0", which has the same numeric
  // value as the good nonce and must still be refused.
  EXPECT_EQ(refused([&](Json& b) { b.set("nonce", Json("-" + good.at("nonce").as_bigint().str())); }),
            "Block nonce must be a JSON whole number.");
  EXPECT_EQ(refused([](Json& b) { b.erase("nonce"); }), "Block header member is missing: nonce.");
  // The amount is one unit above the reward of 500000000. The id is recomputed first and the
  // merkle root from it, so that the block fails for the amount and not for a stale id or root.
  EXPECT_EQ(refused([](Json& b) {
              Json& coinbase = b.at("transactions").as_array()[0];
              coinbase.at("outputs").as_array()[0].set("amount", 500000001);
              coinbase.set("txid", tx_id(coinbase));
              b.set("merkle_root", merkle_root({coinbase.at("txid").as_string()}));
            }),
            "Coinbase pays more than the block reward and fees.");
  // Work that does not meet the target.
  ChainSettings hard = easy_settings();
  // The template is deliberately left unmined: at this difficulty its nonce has practically no
  // chance of meeting the target.
  hard.initial_difficulty = BigInt(1) << 200;
  Chain hard_chain(hard);
  Json block = hard_chain.block_template(address, "", t);
  EXPECT_THROW((void)hard_chain.validate_block(block, t), Rejection);
}

// What a block's checks can work out from the block alone may be worked out
// ahead, on another thread: with those facts every block is taken or refused
// exactly as without them, for the same reason, and stored the same way.
TEST(Chain, FactsWorkedOutAheadChangeNoOutcome) {
  Chain chain(easy_settings());
  const std::string address = _base_wallet(fixture_seed()).at("address").as_string();
  const std::int64_t t = GENESIS_TIMESTAMP + 100;
  const Json good = mined(chain, address, t);
  // Changes to the coinbase keep its stated id and the root in step unless
  // the case is about them; the header's work is not at stake here.
  const auto coinbase_change = [](const std::function<void(Json&)>& change, bool restate) {
    // Both values are captured by copy because the returned function is stored in the case table
    // and runs after the arguments given here are gone.
    return [change, restate](Json& b) {
      Json& coinbase = b.at("transactions").as_array()[0];
      change(coinbase);
      // Without restating, the coinbase keeps an id that no longer matches its content, which is
      // the fault the third case is about. With it, the id and root agree again and the check gets
      // as far as the changed output.
      if (restate) {
        coinbase.set("txid", tx_id(coinbase));
        b.set("merkle_root", merkle_root({coinbase.at("txid").as_string()}));
      }
    };
  };
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const std::vector<Case> cases = {
      {"a sound block", [](Json&) {}},
      {"a wrong merkle root", [](Json& b) { b.set("merkle_root", std::string(64, '0')); }},
      {"a stated id that is not the content's",
       coinbase_change([](Json& c) { c.at("outputs").as_array()[0].set("amount", 1); }, false)},
      {"an invalid coinbase address",
       coinbase_change([](Json& c) { c.at("outputs").as_array()[0].set("address", "Lnot-an-address"); }, true)},
      {"a coinbase address of the wrong form",
       coinbase_change([](Json& c) { c.at("outputs").as_array()[0].set("address", 7); }, true)},
      {"a coinbase that pays too much",
       coinbase_change([](Json& c) { c.at("outputs").as_array()[0].set("amount", 500000001); }, true)},
      {"a second output to a valid address",
       coinbase_change([&](Json& c) { c.at("outputs").as_array().push_back(Json::object({{"address", address}, {"amount", 1}})); },
                       true)},
      {"a transaction that is not an object", [](Json& b) { b.at("transactions").as_array().push_back(Json(3)); }},
  };
  // The block is taken by value, so whatever the check does to it cannot reach the other run. On
  // success the record is part of the result, so the comparison covers what would be stored as
  // well as the verdict.
  const auto outcome = [&](Json block, BlockFacts* facts) {
    try {
      const CheckedBlock checked = chain.check_block_in_place(block, t, nullptr, facts);
      return "accepted " + checked.record;
    } catch (const Rejection& e) {
      return std::string(e.what());
    }
  };
  for (const Case& c : cases) {
    Json block = good;
    c.change(block);
    // The hash is restated after the change, since a new merkle root alters the header. The facts
    // are then worked out from the same finished block that both runs check.
    block.set("hash", Json(block_hash(block)));
    BlockFacts facts = block_facts(block);
    EXPECT_EQ(outcome(block, &facts), outcome(block, nullptr)) << c.name;
  }
  // Facts of another block count for nothing.
  Json other = good;
  // The facts come from a sound block, while the block checked has an invalid address. If the
  // check relied on them, it could miss the address.
  coinbase_change([](Json& c) { c.at("outputs").as_array()[0].set("address", "Lnot-an-address"); }, true)(other);
  other.set("hash", Json(block_hash(other)));
  Json sound = good;
  sound.set("hash", Json(block_hash(sound)));
  BlockFacts foreign = block_facts(sound);
  EXPECT_EQ(outcome(other, &foreign), outcome(other, nullptr));
  // Pins the actual reason, because the equality above would also hold if both runs wrongly
  // accepted the block.
  EXPECT_EQ(outcome(other, nullptr), "Coinbase output address is not a valid Lumora address.");
}

// A document the library cannot read is refused with a whole sentence, as
// every other refusal is. The block is one the fuzzer sent: a template whose
// coinbase output gained a member holding a fraction, which no canonical form
// can hold.
TEST(Chain, MalformedDocumentsAreRefusedWithASentence) {
  Chain chain(easy_settings());
  const std::string address = _base_wallet(fixture_seed()).at("address").as_string();
  const std::int64_t t = GENESIS_TIMESTAMP + 100;
  Json block = mined(chain, address, t);
  const Json fraction = parse_json("500.50000");
  // The coinbase's real amount stays valid; just the added member holds the fraction, so the
  // refusal can come from nothing but the canonical form.
  block.at("transactions").as_array()[0].at("outputs").as_array()[0].set("222m]amount", fraction);
  try {
    (void)chain.validate_block(block, t);
    ADD_FAILURE() << "accepted";
  } catch (const Rejection& e) {
    EXPECT_STREQ(e.what(), "Block is malformed: Canonical JSON cannot hold a number with a fraction.");
  }
  // This transaction also lacks inputs and outputs, but the sentence expected is the one about the
  // fraction, so that failure has to surface before any complaint about missing members.
  const Json tx = Json::object({{"txid", std::string(64, 'a')}, {"timestamp", fraction}});
  try {
    (void)chain.accept_transaction(tx);
    ADD_FAILURE() << "accepted";
  } catch (const Rejection& e) {
    EXPECT_STREQ(e.what(), "Transaction is malformed: Canonical JSON cannot hold a number with a fraction.");
  }
}

TEST(BlockStore, TornLastRecordIsDroppedOtherDamageIsNot) {
  TempDir dir;
  BlockStore store(dir / "blocks.jsonl");
  // Starts as true to show that load() sets the flag itself, also when there is no file and
  // nothing to drop.
  bool dropped = true;
  EXPECT_TRUE(store.load(dropped).empty());
  EXPECT_FALSE(dropped);
  store.append(Json::object({{"height", 1}}));
  store.append(Json::object({{"height", 2}}));
  { std::ofstream(dir / "blocks.jsonl", std::ios::app) << "{\"height\":3"; }
  // The third record has neither its closing brace nor a line end, as after a write cut short.
  // Loading drops it and also cuts the file back, so the next append starts on a fresh line.
  EXPECT_EQ(store.load(dropped).size(), 2u);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(read_text(dir / "blocks.jsonl"), "{\"height\":1}\n{\"height\":2}\n");
  // Here the bad line has a good record after it, so it cannot be a write cut short. Dropping it
  // would lose a block from the middle of the chain, so load() throws and names the line.
  write_text(dir / "blocks.jsonl", "{\"height\":1}\nnot json\n{\"height\":3}\n");
  try {
    store.load(dropped);
    ADD_FAILURE() << "loaded";
  } catch (const RuntimeError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("damaged at line 2"));
  }
}

// Every answer the node gives about an address, for comparing states.
Json answers_about(const Chain& chain, const std::vector<std::string>& addresses) {
  Json all = Json::array();
  for (const std::string& a : addresses) {
    all.push_back(Json::array({balance_answer(chain, a), wallet_stats_answer(chain, a), utxos_answer(chain, a)}));
  }
  return all;
}

TEST(Chain, DisconnectingBlocksGivesBackTheStateBeforeThem) {
  const Json wallet = create_wallet("undo");
  const std::string miner = current_mining_record(wallet).at("address").as_string();
  const std::string other = _base_wallet(fixture_seed()).at("address").as_string();
  ChainBuilder built;
  // With 101 blocks, block 1's reward has 100 blocks on top of it when the next block spends it.
  built.mine(miner, 101);
  Chain& chain = built.chain();
  const Json before = answers_about(chain, {miner, other});
  const Json status_before = chain_status(chain, true);
  // A block paying `other` from block 1's reward, then two more paying it.
  Json coin;
  const Json utxos = utxos_answer(chain, miner);
  for (const Json& u : utxos.at("utxos").as_array()) {
    if (u.at("height") == Json(1)) coin = u;
  }
  // The outputs add up to 499900000 of the 500000000 spent, which leaves a fee of 100000 for the
  // miner of the block.
  Json tx = Json::object({{"timestamp", 1},
                          {"inputs", Json::array({Json::object({{"txid", coin.at("txid")},
                                                                {"vout", coin.at("vout")},
                                                                {"pubkey", public_key_for_address(wallet, miner)},
                                                                {"signature", ""}})})},
                          {"outputs", Json::array({Json::object({{"address", other}, {"amount", 100000000}}),
                                                   Json::object({{"address", miner}, {"amount", 399900000}})})}});
  // The input is signed while its signature is still the empty placeholder, and the id is taken
  // last, from the finished transaction.
  tx.at("inputs").as_array()[0].set("signature", sign_transaction_input(tx, 0, wallet, miner));
  tx.set("txid", tx_id(tx));
  built.pool(tx);
  built.mine(other, 3);
  // One payment of 100000000, three rewards and the fee make 1600100000. Checking this first
  // proves that the blocks changed the state, so the comparison after disconnecting means
  // something.
  ASSERT_EQ(balance_answer(chain, other).at("balance"), Json(100000000 + 3 * 500000000 + 100000));
  for (int i = 0; i < 3; ++i) chain.disconnect_tip();
  EXPECT_EQ(answers_about(chain, {miner, other}), before);
  EXPECT_EQ(chain_status(chain, true), status_before);
  // The genesis block contributes 1000000 and each of the 101 remaining blocks contributes 1.
  EXPECT_EQ(chain.work(), BigInt(1000000 + 101));
  // The builder still lists the disconnected blocks, so its last hash can be used to show that the
  // chain no longer finds it.
  EXPECT_FALSE(chain.height_of(built.blocks().back().at("hash").as_string()));
  // The spent coin is spendable again: the payment goes back to the pool.
  chain.restore_mempool({tx});
  EXPECT_EQ(chain.mempool().size(), 1u);
}

// Each case lays out the files as a crash at that moment would leave them and then loads. The
// journal is the turning point: without it the old chain stands, and with it load() must complete
// the new one, however far the block file had got.
TEST(BlockStore, ASwitchOfBranchInterruptedAnywhereEndsOnOneWholeChain) {
  // Records 1 to 10, and a branch from record 5 on of seven others.
  const auto record = [](int height, const char* branch) {
    return Json::object({{"height", height}, {"branch", Json(branch)}});
  };
  std::vector<Json> old_chain;
  for (int h = 1; h <= 10; ++h) old_chain.push_back(record(h, h <= 5 ? "common" : "old"));
  std::vector<Json> branch;
  for (int h = 6; h <= 12; ++h) branch.push_back(record(h, "new"));
  // Five common records and seven of the branch make twelve, two more than the old chain had.
  std::vector<Json> new_chain(old_chain.begin(), old_chain.begin() + 5);
  new_chain.insert(new_chain.end(), branch.begin(), branch.end());
  const auto lines = [](const std::vector<Json>& records, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += canonical_json(records[i]) + "\n";
    return text;
  };
  // The journal's first line says how many records of the block file stay and how many follow; the
  // branch's records come after it, one to a line.
  std::string journal = canonical_json(Json::object({{"keep", 5}, {"records", 7}})) + "\n" + lines(branch, 0, 7);
  // Seven characters of the branch's fourth record, without a line end, stand for an append that
  // was cut off.
  const std::string half_record = canonical_json(branch[3]).substr(0, 7);
  struct Case {
    const char* moment;
    std::string blocks_file;
    bool journal_written;
    bool temporary_left;
    const std::vector<Json>* expected;
  };
  const Case cases[] = {
      {"while writing the journal", lines(old_chain, 0, 10), false, true, &old_chain},
      {"after the journal", lines(old_chain, 0, 10), true, false, &new_chain},
      {"after cutting the file", lines(old_chain, 0, 5), true, false, &new_chain},
      {"while appending the branch", lines(old_chain, 0, 5) + lines(branch, 0, 3) + half_record, true, false, &new_chain},
      {"before removing the journal", lines(new_chain, 0, 12), true, false, &new_chain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    TempDir dir;
    BlockStore store(dir / "blocks.jsonl");
    write_text(dir / "blocks.jsonl", c.blocks_file);
    if (c.journal_written) write_text(store.journal_path(), journal);
    // An unfinished journal exists just under a temporary name, so load() must not take it for a
    // real one.
    if (c.temporary_left) write_text(dir / ".blocks.jsonl.switch.AbC123.tmp", journal.substr(0, 40));
    bool dropped = false;
    // Loading has to finish the switch on disk as well: the journal is gone afterwards and the
    // block file holds exactly the expected records. In the last case the file was complete
    // already, so repeating the switch must not add the branch twice.
    EXPECT_EQ(store.load(dropped), *c.expected);
    EXPECT_FALSE(fs::exists(store.journal_path()));
    EXPECT_EQ(read_text(dir / "blocks.jsonl"), lines(*c.expected, 0, c.expected->size()));
    // Appending after the finished switch goes on the right record.
    store.append(record(13, "next"));
    EXPECT_EQ(store.load(dropped).back(), record(13, "next"));
  }
  // The switch itself, uninterrupted.
  TempDir dir;
  BlockStore store(dir / "blocks.jsonl");
  bool dropped = false;
  store.load(dropped);
  store.append_many(old_chain);
  // Keeps records 1 to 5 and puts the branch in place of records 6 to 10.
  store.replace_tail(5, branch);
  EXPECT_FALSE(fs::exists(store.journal_path()));
  store.append(record(13, "next"));
  std::vector<Json> expected = new_chain;
  expected.push_back(record(13, "next"));
  EXPECT_EQ(store.load(dropped), expected);
  // A journal that names more records than the file holds is damage.
  write_text(store.journal_path(), canonical_json(Json::object({{"keep", 50}, {"records", 0}})) + "\n");
  EXPECT_THROW(store.load(dropped), RuntimeError);
}

TEST(Chain, HeadersAreCheckedBeforeTheirBlocks) {
  ChainBuilder built;
  built.mine(_base_wallet(fixture_seed()).at("address").as_string(), 1);
  const Json header = header_of(built.blocks()[0]);
  const Json& genesis = genesis_block();
  const std::int64_t parent_time = genesis.at("timestamp").as_int64();
  const std::int64_t now = parent_time + 100;
  // The check needs no chain: the parent's height, hash and time, the required difficulty and the
  // current time are passed in, and the header's hash comes back.
  EXPECT_EQ(check_header(header, 0, std::string(GENESIS_HASH), parent_time, 1, now), built.hash_at(1));
  struct Case {
    const char* change;
    std::function<void(Json&)> edit;
    const char* reason;
  };
  // The edits leave the stated hash as it was, so most of them make it stale too. The reasons
  // expected show that the other checks come before the hash comparison; the nonce case has no
  // other fault and reaches it.
  const std::vector<Case> cases = {
      {"height", [](Json& h) { h.set("height", 2); }, "Block height does not follow its parent's."},
      {"link", [](Json& h) { h.set("prev_hash", std::string(64, 'a')); }, "Block does not link to its parent."},
      {"time before parent", [&](Json& h) { h.set("timestamp", parent_time - 1); }, "Block timestamp is before its parent's."},
      {"time ahead", [&](Json& h) { h.set("timestamp", now + 7201); }, "Block timestamp is more than two hours ahead."},
      {"difficulty", [](Json& h) { h.set("difficulty", 2); }, "Block difficulty is not the required difficulty."},
      {"nonce", [](Json& h) { h.set("nonce", h.at("nonce").as_int64() + 1); }, "Block hash does not match its header."},
      {"extra member", [](Json& h) { h.set("transactions", Json::array()); }, "Header has a member that is not part of a header."},
      {"missing member", [](Json& h) { h.erase("merkle_root"); }, "Header member is missing: merkle_root."},
      {"number as text", [](Json& h) { h.set("nonce", "1"); }, "Header nonce must be a JSON whole number."},
      {"version", [](Json& h) { h.set("version", 1); }, "Block version must be 2."},
  };
  for (const Case& c : cases) {
    Json changed = header;
    c.edit(changed);
    try {
      check_header(changed, 0, std::string(GENESIS_HASH), parent_time, 1, now);
      ADD_FAILURE() << c.change << " passed";
    } catch (const Rejection& e) {
      EXPECT_STREQ(e.what(), c.reason) << c.change;
    }
  }
}

TEST(NodeConfig, DefaultsAndValidation) {
  TempDir dir;
  // A missing file is not an error and gives the defaults.
  const NodeConfig defaults = load_config(dir / "absent.json");
  EXPECT_EQ(defaults.rpc_port, 22444);
  EXPECT_TRUE(defaults.seed_mode);
  EXPECT_EQ(defaults.chain.target_block_seconds, 150);
  EXPECT_EQ(defaults.p2p_port, 22445);
  EXPECT_EQ(defaults.p2p_bind, "127.0.0.1");
  write_text(dir / "c.json", R"({"peers": ["a:1", "http://A:1/", "ftp://b"], "seed_mode": false, "max_adjust_up": 1.5})");
  const NodeConfig c = load_config(dir / "c.json");
  // The first two peers become the same address once the scheme is added, the host put in lower
  // case and the slash removed, so one remains. The ftp entry is dropped without failing the load.
  EXPECT_EQ(c.peers, std::vector<std::string>{"http://a:1"});
  EXPECT_FALSE(c.seed_mode);
  EXPECT_EQ(c.chain.max_adjust_up, 1.5);
  // Each text is a whole config file with one fault, and load_config must throw for it instead of
  // falling back to a default.
  for (const char* bad : {"[]", "{", R"({"rpc_port": 0})", R"({"seed_mode": 1})", R"({"initial_difficulty": 0})",
                          R"({"max_adjust_up": 0.5})", R"({"peers": [1]})", R"({"p2p_bind": "localhost"})",
                          R"({"p2p_port": 70000})", R"({"peer_poll_seconds": 0})"}) {
    write_text(dir / "c.json", bad);
    EXPECT_THROW(load_config(dir / "c.json"), RuntimeError) << bad;
  }
  // The shipped settings load.
  EXPECT_EQ(load_config(fs::path(LUMORA_SOURCE_DIR) / "config.json").chain.target_block_seconds, 5);
}

// HeaderWork is built once and then hashes for any nonce, so it must agree with block_hash() on
// the full block. If the two differed, a miner would find nonces that the node refuses.
TEST(MinerWork, SplicedHeaderHashesLikeTheBlock) {
  Json block = Json::object({{"version", 2}, {"height", 77}, {"prev_hash", std::string(64, 'a')},
                             {"timestamp", 1767312345}, {"difficulty", 123456789}, {"merkle_root", std::string(64, 'b')},
                             {"nonce", 0}});
  miner::HeaderWork work(block);
  // The nonces differ in their number of digits, from one up to the twenty of the largest 64-bit
  // value, so the header's length changes around the spliced number; 9 and 10 sit on either side
  // of such a change.
  for (std::uint64_t nonce : {0ULL, 9ULL, 10ULL, 123456789012ULL, 18446744073709551615ULL}) {
    block.set("nonce", Json(nonce));
    EXPECT_EQ(hex_encode(work.hash(nonce)), block_hash(block)) << nonce;
    EXPECT_EQ(work.meets(nonce), meets_work(block_hash(block), 123456789)) << nonce;
  }
  // Three leading zero digits mean that about one hash in 4096 meets difficulty 1000000, while at
  // difficulty 1 every hash does.
  EXPECT_EQ(hex_encode(miner::target_bytes(1000000)), "000" + std::string(61, 'f'));
  EXPECT_EQ(hex_encode(miner::target_bytes(1)), std::string(64, 'f'));
}

}  // namespace
}  // namespace lumora::node
