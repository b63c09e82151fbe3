// The header tree in process: which checked chain is best, which headers are
// refused, where a switch of branch first pays, and how many headers it holds.
// Chains come from ChainBuilder with the node's own rules; the tree reads the
// active chain it is given, as the node's owner hands it over.
#include <functional>

#include "../lumora/wallet/wallet_test_support.h"
#include "chain_builder.h"
#include "lumora/consensus.h"
#include "node/headers.h"

namespace lumora::node {
namespace {

using namespace lumora::testing;

std::string address() { return _base_wallet(fixture_seed()).at("address").as_string(); }

// Settings whose difficulty moves with block spacing: blocks a second apart
// raise it, blocks 1,000 seconds apart lower it. At 1,000 units about one
// hash in four meets the target, so mining stays quick.
ChainSettings moving_settings() {
  ChainSettings s;
  s.target_block_seconds = 10;
  s.initial_difficulty = 1000;
  s.minimum_difficulty = 100;
  s.difficulty_window = 4;
  s.max_adjust_up = 1.25;
  s.max_adjust_down = 0.5;
  return s;
}

// The blocks a branch added on top of `common`.
std::vector<Json> branch_of(const ChainBuilder& common, int count, const std::string& tag, std::int64_t spacing) {
  ChainBuilder b = common;
  const std::size_t before = b.blocks().size();
  b.mine(address(), count, tag, spacing);
  return {b.blocks().begin() + static_cast<std::ptrdiff_t>(before), b.blocks().end()};
}

BigInt work_of(const std::vector<Json>& blocks) {
  BigInt w = 0;
  for (const Json& b : blocks) w += block_work(b.at("difficulty").as_bigint());
  return w;
}

// Adds a branch's headers in order; the outcome of each.
std::vector<HeaderTree::Taken> add_all(HeaderTree& tree, const Chain& chain, const std::vector<Json>& blocks,
                                       std::uint64_t peer = 1) {
  std::vector<HeaderTree::Taken> out;
  for (const Json& b : blocks) out.push_back(tree.add(chain, header_of(b), b.at("timestamp").as_int64() + 100, peer).taken);
  return out;
}

std::size_t count_of(const std::vector<HeaderTree::Taken>& outcomes, HeaderTree::Taken kind) {
  return static_cast<std::size_t>(std::count(outcomes.begin(), outcomes.end(), kind));
}

TEST(HeaderTree, TheBestChainIsTheOneWithTheMostWorkNotTheLongest) {
  ChainBuilder common(moving_settings());
  common.mine(address(), 2, "", 10);
  // Three blocks a second apart raise the difficulty; six blocks 1,000
  // seconds apart lower it: the longer branch holds less work.
  const std::vector<Json> heavy = branch_of(common, 3, "heavy", 1);
  const std::vector<Json> long_light = branch_of(common, 6, "long", 1000);
  ASSERT_GT(long_light.size(), heavy.size());
  ASSERT_GT(work_of(heavy), work_of(long_light));
  ASSERT_GT(heavy.back().at("difficulty").as_bigint(), BigInt(1000));
  ASSERT_LT(long_light.back().at("difficulty").as_bigint(), BigInt(1000));
  struct Case {
    const char* order;
    bool heavy_first;
  };
  for (const Case& c : {Case{"heavy first", true}, Case{"long first", false}}) {
    SCOPED_TRACE(c.order);
    HeaderTree tree(moving_settings(), 1000);
    const auto first = add_all(tree, common.chain(), c.heavy_first ? heavy : long_light);
    // Asked in between too: the best is then kept as headers come.
    EXPECT_EQ(tree.best(), (c.heavy_first ? heavy : long_light).back().at("hash").as_string());
    const auto second = add_all(tree, common.chain(), c.heavy_first ? long_light : heavy);
    EXPECT_EQ(count_of(first, HeaderTree::Taken::Added), first.size());
    EXPECT_EQ(count_of(second, HeaderTree::Taken::Added), second.size());
    EXPECT_EQ(tree.best(), heavy.back().at("hash").as_string());
    EXPECT_EQ(tree.find(*tree.best())->work, common.chain().work() + work_of(heavy));
    EXPECT_TRUE(tree.outweighs(common.chain()));
  }
}

TEST(HeaderTree, HeaderRefusals) {
  // A real difficulty: about one hash in 4,096 meets it.
  ChainSettings settings;
  settings.initial_difficulty = 1000000;
  settings.minimum_difficulty = 1000;
  ChainBuilder common(settings);
  const std::vector<Json> good = branch_of(common, 2, "", 1);
  // The same header with the first later nonce that misses the target, its
  // `hash` restated to match: only the proof of work is wrong.
  Json weak = header_of(good[0]);
  for (std::int64_t nonce = weak.at("nonce").as_int64() + 1;; ++nonce) {
    weak.set("nonce", Json(nonce));
    if (!meets_work(block_hash(weak), 1000000)) break;
  }
  weak.set("hash", Json(block_hash(weak)));
  // Equal timestamps: a block may carry its parent's time.
  ChainBuilder same_time_chain(trivial_settings());
  const std::vector<Json> same_time = branch_of(same_time_chain, 3, "", 0);
  ASSERT_EQ(same_time[0].at("timestamp"), same_time[2].at("timestamp"));
  Json before_parent = header_of(same_time[1]);
  before_parent.set("timestamp", Json(same_time[0].at("timestamp").as_int64() - 1));

  struct Case {
    const char* what;
    const Chain* chain;
    std::vector<Json> headers;
    HeaderTree::Taken last;
    const char* sentence;
  };
  const std::vector<Case> cases = {
      {"a valid branch", &common.chain(), {header_of(good[0]), header_of(good[1])}, HeaderTree::Taken::Added, ""},
      {"work below the target", &common.chain(), {weak}, HeaderTree::Taken::Invalid,
       "Block hash does not meet the required work."},
      {"the parent's own timestamp", &same_time_chain.chain(),
       {header_of(same_time[0]), header_of(same_time[1]), header_of(same_time[2])}, HeaderTree::Taken::Added, ""},
      {"a timestamp before the parent's", &same_time_chain.chain(), {header_of(same_time[0]), before_parent},
       HeaderTree::Taken::Invalid, "Block timestamp is before its parent's."},
      {"no known parent", &common.chain(), {header_of(good[1])}, HeaderTree::Taken::Unconnected, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderTree tree(c.chain->settings(), 1000);
    HeaderTree::Outcome outcome;
    for (const Json& h : c.headers) {
      outcome = tree.add(*c.chain, h, h.at("timestamp").as_int64() + 100, 1);
      if (outcome.taken != HeaderTree::Taken::Added) break;
    }
    EXPECT_EQ(outcome.taken, c.last);
    EXPECT_EQ(outcome.sentence, c.sentence);
    if (c.last == HeaderTree::Taken::Added) {
      EXPECT_EQ(tree.size(), c.headers.size());
    }
  }
}

TEST(HeaderTree, EqualWorkKeepsTheFirstSeenAndASwitchWaitsForMoreWork) {
  ChainBuilder common;
  common.mine(address(), 3);
  const std::vector<Json> a = branch_of(common, 3, "a", 1);
  const std::vector<Json> b = branch_of(common, 4, "b", 1);
  const std::vector<Json> b3(b.begin(), b.begin() + 3);
  ASSERT_EQ(work_of(a), work_of(b3));
  // Among equal branches the first seen leads, whichever hash is smaller.
  for (const bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "a first" : "b first");
    HeaderTree tree(trivial_settings(), 1000);
    add_all(tree, common.chain(), a_first ? a : b3);
    add_all(tree, common.chain(), a_first ? b3 : a);
    EXPECT_EQ(tree.best(), (a_first ? a : b3).back().at("hash").as_string());
  }
  // On A's chain, B's branch pays only at its fourth block: its first three
  // bring no more work than A has, so a peer that serves only those is not
  // followed.
  ChainBuilder on_a = common;
  on_a.mine(address(), 3, "a");
  ASSERT_EQ(on_a.hash_at(6), a.back().at("hash").as_string());
  HeaderTree tree(trivial_settings(), 1000);
  add_all(tree, on_a.chain(), b);
  std::int64_t fork = -1;
  const std::vector<std::string> full = tree.branch_to(on_a.chain(), b.back().at("hash").as_string(), fork);
  ASSERT_EQ(full.size(), 4u);
  EXPECT_EQ(fork, 3);
  EXPECT_EQ(tree.switch_point(full, on_a.chain().work()), 3u);
  const std::vector<std::string> equal(full.begin(), full.begin() + 3);
  EXPECT_EQ(tree.switch_point(equal, on_a.chain().work()), std::nullopt);
  EXPECT_TRUE(tree.outweighs(on_a.chain()));
  HeaderTree equal_only(trivial_settings(), 1000);
  add_all(equal_only, on_a.chain(), b3);
  EXPECT_FALSE(equal_only.outweighs(on_a.chain()));
}

TEST(HeaderTree, HoldsNoMoreHeadersThanItsCap) {
  ChainBuilder common;
  common.mine(address(), 1);
  const std::vector<Json> branch = branch_of(common, 25, "", 1);
  HeaderTree tree(trivial_settings(), 10);
  const auto outcomes = add_all(tree, common.chain(), branch);
  EXPECT_EQ(count_of(outcomes, HeaderTree::Taken::Added), 10u);
  EXPECT_EQ(outcomes[10], HeaderTree::Taken::Full);  // and those after it have no parent held
  EXPECT_EQ(tree.size(), 10u);
  EXPECT_TRUE(tree.full());
  // Once the first of them join the chain, room is made for more.
  ChainBuilder joined = common;
  Chain& chain = joined.chain();
  for (std::size_t i = 0; i < 5; ++i) chain.connect_block(branch[i]);
  tree.prune(chain);
  EXPECT_EQ(tree.size(), 5u);
  EXPECT_EQ(count_of(add_all(tree, chain, std::vector<Json>(branch.begin() + 10, branch.end())), HeaderTree::Taken::Added),
            5u);
}

TEST(HeaderTree, TheBestBranchFollowsTheChainAndTheTree) {
  ChainBuilder common;
  common.mine(address(), 2);
  const std::vector<Json> branch = branch_of(common, 12, "", 1);
  HeaderTree tree(trivial_settings(), 1000);
  const std::vector<Json> first(branch.begin(), branch.begin() + 8);
  add_all(tree, common.chain(), first, 1);
  const auto hashes_of = [](const HeaderTree::Branch& b) {
    return std::vector<std::string>(b.hashes, b.hashes + b.size);
  };
  const auto expected = [&](const Chain& chain) {
    std::int64_t fork = -1;
    return tree.branch_to(chain, *tree.best(), fork);
  };
  EXPECT_EQ(hashes_of(tree.best_branch(common.chain())), expected(common.chain()));
  // Its front joins the chain.
  ChainBuilder joined = common;
  for (std::size_t i = 0; i < 3; ++i) {
    joined.chain().connect_block(branch[i]);
    tree.erase(branch[i].at("hash").as_string());
  }
  HeaderTree::Branch now = tree.best_branch(joined.chain());
  EXPECT_EQ(hashes_of(now), expected(joined.chain()));
  EXPECT_EQ(now.size, 5u);
  EXPECT_EQ(now.fork_height, 5);
  // More headers grow it; another peer's bit reaches every header below.
  add_all(tree, joined.chain(), std::vector<Json>(branch.begin() + 8, branch.end()), 2);
  now = tree.best_branch(joined.chain());
  EXPECT_EQ(hashes_of(now), expected(joined.chain()));
  EXPECT_EQ(now.size, 9u);
  for (std::size_t i = 0; i < now.size; ++i) EXPECT_EQ(now.shown[i], i < 5 ? 3u : 2u) << i;
  // A chain that left the fork: worked out afresh.
  EXPECT_EQ(hashes_of(tree.best_branch(common.chain())), std::vector<std::string>{});
}

// A header must carry the difficulty the blocks before it ask for. A run of
// headers each on the one before reads those blocks once; branches taken in
// turns, a chain that moved on meanwhile, and a chain that went back to
// another branch must still give every header exactly its own.
TEST(HeaderTree, EachHeaderMeetsTheDifficultyOfItsOwnAncestors) {
  ChainBuilder common(moving_settings());
  common.mine(address(), 3, "", 10);
  const std::vector<Json> fast = branch_of(common, 10, "fast", 1);     // the difficulty climbs
  const std::vector<Json> slow = branch_of(common, 10, "slow", 1000);  // and falls
  ASSERT_NE(fast.back().at("difficulty"), slow.back().at("difficulty"));
  const auto taken = [](HeaderTree& tree, const Chain& chain, const Json& block) {
    return tree.add(chain, header_of(block), block.at("timestamp").as_int64() + 100, 1).taken;
  };
  // In turns, one header of each branch.
  HeaderTree tree(moving_settings(), 1000);
  for (std::size_t i = 0; i < fast.size(); ++i) {
    EXPECT_EQ(taken(tree, common.chain(), fast[i]), HeaderTree::Taken::Added) << "fast " << i;
    EXPECT_EQ(taken(tree, common.chain(), slow[i]), HeaderTree::Taken::Added) << "slow " << i;
  }
  // The chain grows into the fast branch halfway through its headers.
  ChainBuilder grown = common;
  HeaderTree growing(moving_settings(), 1000);
  for (std::size_t i = 0; i < fast.size(); ++i) {
    EXPECT_EQ(taken(growing, grown.chain(), fast[i]), HeaderTree::Taken::Added) << i;
    if (i < 5) {
      grown.chain().connect_block(fast[i]);
      growing.erase(fast[i].at("hash").as_string());
    }
  }
  // Headers of the slow branch read against a chain on the fast one, then a
  // header with the other branch's difficulty: refused for it.
  HeaderTree crossed(moving_settings(), 1000);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(taken(crossed, grown.chain(), slow[i]), HeaderTree::Taken::Added) << i;
  }
  Json wrong = header_of(slow[6]);
  wrong.set("difficulty", fast[6].at("difficulty"));
  const HeaderTree::Outcome refused = crossed.add(grown.chain(), wrong, slow[6].at("timestamp").as_int64() + 100, 1);
  EXPECT_EQ(refused.taken, HeaderTree::Taken::Invalid);
  EXPECT_EQ(refused.sentence, "Block difficulty is not the required difficulty.");
  EXPECT_EQ(taken(crossed, grown.chain(), slow[6]), HeaderTree::Taken::Added);
}

TEST(HeaderTree, HeadersNoLivePeerShowedAreLetGo) {
  ChainBuilder common;
  common.mine(address(), 2);
  const std::vector<Json> shared = branch_of(common, 3, "", 1);
  ChainBuilder with_shared = common;
  for (const Json& b : shared) with_shared.chain().connect_block(b);
  const std::vector<Json> mine_only = branch_of(with_shared, 2, "x", 1);
  HeaderTree tree(trivial_settings(), 1000);
  // Peer 1 showed the shared part and its own two; peer 2 showed only one
  // header past the shared part, whose ancestors peer 1 sent.
  add_all(tree, common.chain(), shared, 1);
  add_all(tree, common.chain(), mine_only, 1);
  ChainBuilder other = with_shared;
  other.mine(address(), 1, "y");
  add_all(tree, common.chain(), {other.blocks().back()}, 2);
  ASSERT_EQ(tree.size(), 6u);
  // Peer 1 is blamed: what only it showed goes, the ancestors of peer 2's
  // header stay.
  EXPECT_EQ(tree.drop_unbacked(2, [](const std::string&) { return false; }), 2u);
  EXPECT_EQ(tree.size(), 4u);
  EXPECT_EQ(tree.best(), other.blocks().back().at("hash").as_string());
  EXPECT_EQ(tree.drop_unbacked(0, [](const std::string&) { return false; }), 4u);
  EXPECT_EQ(tree.best(), std::nullopt);
}

TEST(HeaderTree, ABlockMatchesItsHeldHeaderOnlyWithEveryMemberTheSame) {
  ChainBuilder common;
  common.mine(address(), 2);
  const std::vector<Json> next = branch_of(common, 1, "", 1);
  HeaderTree tree(trivial_settings(), 1000);
  add_all(tree, common.chain(), next);
  const HeaderEntry* entry = tree.find(next[0].at("hash").as_string());
  ASSERT_NE(entry, nullptr);
  Json block = next[0];
  block.as_object().erase("hash");
  struct Case {
    const char* change;
    std::function<void(Json&)> apply;
    bool matches;
  };
  const Case cases[] = {
      {"none", [](Json&) {}, true},
      {"its transactions", [](Json& b) { b.set("transactions", Json::array()); }, true},
      {"another hash member", [](Json& b) { b.set("hash", Json(std::string(64, 'e'))); }, true},
      {"version", [](Json& b) { b.set("version", 3); }, false},
      {"height", [](Json& b) { b.set("height", b.at("height").as_int64() + 1); }, false},
      {"timestamp", [](Json& b) { b.set("timestamp", b.at("timestamp").as_int64() + 1); }, false},
      {"difficulty", [](Json& b) { b.set("difficulty", b.at("difficulty").as_bigint() + 1); }, false},
      {"nonce", [](Json& b) { b.set("nonce", b.at("nonce").as_bigint() + 1); }, false},
      {"a number written as a fraction", [](Json& b) { b.set("version", 2.0); }, false},
      {"prev_hash", [](Json& b) { b.set("prev_hash", Json(std::string(64, '0'))); }, false},
      {"merkle_root", [](Json& b) { b.set("merkle_root", Json(std::string(64, '0'))); }, false},
      {"merkle_root as a number", [](Json& b) { b.set("merkle_root", 7); }, false},
      {"no nonce", [](Json& b) { b.as_object().erase("nonce"); }, false},
      {"no prev_hash", [](Json& b) { b.as_object().erase("prev_hash"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Json changed = block;
    c.apply(changed);
    EXPECT_EQ(entry->carried_by(changed), c.matches);
  }
  EXPECT_FALSE(entry->carried_by(Json::array()));
}

}  // namespace
}  // namespace lumora::node
