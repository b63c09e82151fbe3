// Restoring a wallet from its recovery phrase, and finding the addresses it
// had used, against a scripted node.
#include <atomic>

#include "../support/net.h"
#include "services_test_support.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/message_actions.h"
#include "wallet_gui/services/recovery.h"
#include "wallet_gui/services/recovery_actions.h"
#include "wallet_gui/services/signed_messages.h"

namespace lumora::services {
namespace {

using namespace lumora::testing;
namespace fs = std::filesystem;

// A low key derivation cost keeps the many restores in these tests quick. The first restore test
// reads the 1 iteration and 8192 KiB back from the file.
const KdfCost CHEAP{1, 1, 8192};

std::string fixture_phrase() { return std::string(recovery_phrase_from_seed(fixture_seed()).view()); }

// Derives the expected address straight from the seed, without going through a wallet file, so the
// tests can pay addresses that the restored wallet does not hold yet.
std::string address_at(std::string_view branch, std::int64_t index) {
  return _record(fixture_seed(), branch, index).at("address").as_string();
}
std::string pubkey_at(std::string_view branch, std::int64_t index) {
  return _record(fixture_seed(), branch, index).at("public_key").as_string();
}

// A chain served by a fake node: GET /status, /block/<height> and
// /mempool?limit=250. Every block holds one transaction paying the addresses
// given for it.
class ScriptedChain {
 public:
  // The handlers capture this object and run while the test thread waits for a search, so the
  // members are guarded by mutex_ and the chain must live until the last request is answered.
  explicit ScriptedChain(FakeNode& node) {
    node.on("GET", "/status", [this](const FakeNode::Request&) {
      std::lock_guard lock(mutex_);
      Json s = status_;
      s.set("height", static_cast<std::int64_t>(blocks_.size()) - 1);
      // Scripted heights replace the real one. With {1, 3} the first answer says 1, and the second
      // and later ones say 3, because the last entry is never removed.
      if (!tips_.empty()) {
        s.set("height", tips_.front());
        if (tips_.size() > 1) tips_.erase(tips_.begin());
      }
      return FakeNode::Reply{200, write_json(s, JsonLayout::Compact)};
    });
    node.on(
        "GET", "/block/",
        [this](const FakeNode::Request& r) {
          std::lock_guard lock(mutex_);
          // "/block/" is 7 characters long, so "/block/12" gives height 12.
          const std::size_t h = std::stoul(r.target.substr(7));
          if (fail_at_ && *fail_at_ == h) return FakeNode::Reply{500, R"({"error": "disk on fire"})"};
          if (h >= blocks_.size()) return FakeNode::Reply{404, R"({"error": "No block at that height."})"};
          Json block = blocks_[h];
          // A new hash for every answer means that the same block read twice never matches, so a
          // search can never confirm its tip.
          if (changing_hash_) block.set("hash", "h" + std::to_string(++hash_serial_));
          return FakeNode::Reply{200, write_json(Json::object({{"block", block}}), JsonLayout::Compact)};
        },
        true);
    node.on("GET", "/mempool?limit=250", [this](const FakeNode::Request&) {
      std::lock_guard lock(mutex_);
      return FakeNode::Reply{200, write_json(Json::object({{"transactions", pool_}}), JsonLayout::Compact)};
    });
    // With the genesis at height 0, the first block a test adds is at height 1 and a status
    // without further blocks reports 0.
    block({});  // genesis: pays no one
  }

  // Builds one transaction. Receivers appear by address in the outputs, while spenders appear by
  // public key in the inputs, so a search has to recognise the wallet in both forms.
  static Json paying(const std::vector<std::string>& addresses, const std::vector<std::string>& pubkeys = {}) {
    Json outputs = Json::array();
    for (const std::string& a : addresses) outputs.push_back(output(a, 5));
    Json inputs = Json::array();
    for (const std::string& k : pubkeys) inputs.push_back(input_from(k));
    return Json::object({{"txid", "t"}, {"timestamp", 1}, {"inputs", inputs}, {"outputs", outputs}});
  }
  void block(const std::vector<std::string>& addresses, const std::vector<std::string>& pubkeys = {}) {
    std::lock_guard lock(mutex_);
    // The height is taken under the same lock as the push, so a block's height always equals its
    // index in blocks_.
    const auto h = static_cast<std::int64_t>(blocks_.size());
    blocks_.push_back(Json::object({{"height", h},
                                    {"hash", "hash" + std::to_string(h)},
                                    {"timestamp", 1767225600 + h},
                                    {"transactions", Json::array({paying(addresses, pubkeys)})}}));
  }
  // Pool transactions never enter a block, so they raise neither the height nor the number of
  // blocks a search reads.
  void pending(const std::vector<std::string>& addresses) {
    std::lock_guard lock(mutex_);
    pool_.push_back(paying(addresses));
  }
  void status(const std::string& name, Json value) {
    std::lock_guard lock(mutex_);
    status_.set(name, std::move(value));
  }
  void erase_status(const std::string& name) {
    std::lock_guard lock(mutex_);
    status_.erase(name);
  }
  // The heights the next status answers report, one per answer (the last one stays).
  void tips(std::vector<std::int64_t> heights) {
    std::lock_guard lock(mutex_);
    tips_ = std::move(heights);
  }
  // The block request for this height is answered with status 500 and an error text, which the
  // search is expected to quote in its own message.
  void fail_at(std::size_t height) {
    std::lock_guard lock(mutex_);
    fail_at_ = height;
  }
  void hashes_keep_changing() {
    std::lock_guard lock(mutex_);
    changing_hash_ = true;
  }

 private:
  std::mutex mutex_;
  // The defaults describe a node that a search accepts: the right network and version, a good
  // status word and no lag. A test changes just the field it is about.
  Json status_ = Json::object(
      {{"network", "lumora-mainnet"}, {"node_version", "1.1.0"}, {"sync_status", "SEED"}, {"sync_lag", 0}});
  std::vector<Json> blocks_;
  Json pool_ = Json::array();
  std::vector<std::int64_t> tips_;
  std::optional<std::size_t> fail_at_;
  bool changing_hash_ = false;
  int hash_serial_ = 0;
};

AddressSearch gap_of(std::int64_t gap) {
  AddressSearch search;
  search.gap_limit = gap;
  return search;
}

std::vector<std::int64_t> indices(const Json& wallet, const char* list) {
  std::vector<std::int64_t> out;
  for (const Json& r : wallet.at(list).as_array()) out.push_back(r.at("index").as_int64());
  return out;
}

// The list 0 to last without holes. up_to(0) is {0} and up_to(-1) is empty, which fits a branch
// without records.
std::vector<std::int64_t> up_to(std::int64_t last) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = 0; i <= last; ++i) out.push_back(i);
  return out;
}

class Recovery : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path wallets = dir / "wallets";

  // An empty name asks for the next free numbered one, so repeated calls in one test give separate
  // files.
  fs::path restored(const std::string& name = "") {
    return restore_wallet_from_phrase(wallets, fixture_phrase(), name, test_password(), CHEAP);
  }
};

TEST_F(Recovery, RestoreWritesAnEncryptedWalletOfThePhrasesSeed) {
  const fs::path path = restored("savings");
  EXPECT_EQ(path, wallets / "savings.wallet.json");
  const Json file = parse_json(read_text(path));
  EXPECT_EQ(file.at("version"), Json(3));
  // The seed must not stand in the file in clear text; it appears only after loading with the
  // password, as checked below.
  EXPECT_FALSE(file.contains("master_seed"));
  EXPECT_EQ(file.at("label"), Json("savings"));
  EXPECT_EQ(file.at("encryption").at("iterations"), Json(1));
  EXPECT_EQ(file.at("encryption").at("memory_cost_kib"), Json(8192));
  EXPECT_EQ(file.at("wallet_id").as_string().size(), 32u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const Json unlocked = load_wallet(path, test_password());
  EXPECT_EQ(unlocked.at("master_seed").as_string(), hex_encode(fixture_seed()));
  // A fresh restore holds index 0 of the receive and mining branches and no change address. The
  // counts of added addresses in the later tests build on this start.
  EXPECT_EQ(indices(unlocked, "receive_addresses"), up_to(0));
  EXPECT_EQ(indices(unlocked, "mining_addresses"), up_to(0));
  EXPECT_EQ(indices(unlocked, "change_addresses"), std::vector<std::int64_t>{});
  // Its phrase is the one it came from; the password is needed to see it.
  EXPECT_EQ(recovery_phrase_of_wallet_file(path, test_password()).view(), fixture_phrase());
  const RecoveryWords words = recovery_words_of_wallet_file(path, test_password());
  ASSERT_EQ(words.size(), 24u);
  EXPECT_EQ(words[0], fixture_phrase().substr(0, fixture_phrase().find(' ')));
  // No password and a wrong password are different errors: the first means locked, the second
  // cannot be told apart from damaged data.
  EXPECT_EQ(error_of<WalletLockedError>([&] { recovery_words_of_wallet_file(path, std::nullopt); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
  EXPECT_EQ(error_of<WalletLockedError>([&] { recovery_phrase_of_wallet_file(path, std::nullopt); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
  EXPECT_EQ(error_of<WalletPasswordError>([&] { recovery_phrase_of_wallet_file(path, "wrong password 123"); }),
            "Incorrect wallet password or encrypted wallet data is corrupted");

  // No name: the next free wallet_NNN, labelled as Create New labels it.
  EXPECT_EQ(restored(), wallets / "wallet_001.wallet.json");
  // A name of blanks alone counts as no name. 001 was taken by the line before, so the number
  // moves on to 002.
  EXPECT_EQ(restored("  \t"), wallets / "wallet_002.wallet.json");
  // The label can be read without a password, since only the secrets are encrypted.
  EXPECT_EQ(load_wallet(wallets / "wallet_002.wallet.json").at("label"), Json("wallet_002"));
  // A typed file suffix is not doubled; letters of any script are fine.
  EXPECT_EQ(restored("old.wallet.json"), wallets / "old.wallet.json");
  // Blanks around the name are dropped while those inside it stay.
  EXPECT_EQ(restored(" na\u00efve (\u65e5\u672c)_1.2-x "), wallets / "na\u00efve (\u65e5\u672c)_1.2-x.wallet.json");
}

TEST_F(Recovery, RestoreChecksThePhraseThenTheNameThenThePasswordAndWritesNothingOnFailure) {
  const std::string good = fixture_phrase();
  std::string bad_phrase = good;
  bad_phrase.replace(0, bad_phrase.find(' '), "qqqq");
  write_text(dir / "keep", "");
  fs::create_directories(wallets);
  // This file is no wallet at all, yet its name must still count as taken and its content must
  // survive.
  write_text(wallets / "savings.wallet.json", "the user's own file");
  const std::string characters =
      "A wallet name may hold only letters, digits, spaces and . _ - ( ), and may not begin with a dot.";
  struct Case {
    std::string phrase, name, password, error;
  };
  // Rows with several faults at once prove the order of the checks. The first has a bad phrase,
  // name and password and must report the phrase; the third has a good phrase and must report the
  // name. The short password shows up only in the last row, where the rest is in order.
  const std::vector<Case> cases = {
      {bad_phrase, "../evil", "short", "The recovery phrase is not valid: word 1 is not in the list"},
      {"", "x", test_password(), "The recovery phrase is empty: enter its 24 words."},
      {good, "../evil", "short", characters},
      {good, "a/b", test_password(), characters},
      {good, "a\\b", test_password(), characters},
      {good, ".hidden", test_password(), characters},
      {good, "tab\there", test_password(), characters},
      {good, "semi;colon", test_password(), characters},
      {good, "bad\xff", test_password(), characters},
      {good, std::string(65, 'w'), test_password(), "A wallet name may be at most 64 characters long."},
      {good, "con", test_password(), "The name \u201ccon\u201d is reserved by the system; choose another wallet name."},
      {good, "LPT1", test_password(), "The name \u201cLPT1\u201d is reserved by the system; choose another wallet name."},
      {good, "savings", test_password(), "A wallet named \u201csavings\u201d already exists; choose another name."},
      {good, "fresh", "short", "Wallet password must be at least 12 characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of<InvalidValueError>([&] { restore_wallet_from_phrase(wallets, c.phrase, c.name, c.password, CHEAP); }),
              c.error)
        << c.name;
  }
  EXPECT_EQ(read_text(wallets / "savings.wallet.json"), "the user's own file");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(wallets)) names.push_back(e.path().filename().string());
  // Nothing but the old file may be left, which also rules out half-written or temporary files.
  EXPECT_EQ(names, std::vector<std::string>{"savings.wallet.json"});
  EXPECT_TRUE(fs::exists(dir / "keep"));
  // 64 characters are still accepted, while the row with 65 above is refused.
  EXPECT_EQ(restored(std::string(64, 'w')), wallets / (std::string(64, 'w') + ".wallet.json"));
}

// The gap rule, branch by branch: which addresses have history, the number of
// unused addresses in a row that ends the search, and what the file keeps.
TEST_F(Recovery, TheGapRuleKeepsEveryAddressUpToTheLastUsedOneOfEachBranch) {
  struct Case {
    std::string name;
    std::int64_t gap;
    std::vector<std::int64_t> receive, change, mining;  // indices paid in blocks
    std::vector<std::int64_t> pending_receive;           // paid only in the pool
    std::vector<std::int64_t> spent_change;              // seen only as inputs
    std::int64_t kept_receive, kept_change, kept_mining;  // last index kept (-1: no change records)
    // Used addresses counted in the order receive, change, mining. Unused ones that are kept to
    // fill gaps are not counted.
    std::array<std::int64_t, 3> used;
  };
  // In the first row receive 4 to 21 are unused, which is 18 in a row and below 20, so 22 is still
  // found. In the second, 1 to 20 are exactly 20, so 21 is missed and just index 0 stays. With a
  // limit of one, the unused index 3 ends the search before 4, and mining 1 is missed because
  // mining 0 is unused.
  const std::vector<Case> cases = {
      {"gaps below the limit", 20, {0, 3, 22}, {0, 1, 2}, {}, {}, {}, 22, 2, 0, {3, 3, 0}},
      {"twenty unused end the search", 20, {0, 21}, {}, {}, {}, {}, 0, -1, 0, {1, 0, 0}},
      {"nineteen unused do not", 20, {0, 20}, {}, {}, {}, {}, 20, -1, 0, {2, 0, 0}},
      {"a smaller limit", 5, {}, {4}, {5}, {}, {}, 0, 4, 0, {0, 1, 0}},
      {"mining gaps", 5, {}, {}, {0, 2, 6}, {}, {}, 0, -1, 6, {0, 0, 3}},
      {"a limit of one", 1, {0, 1, 2, 4}, {}, {1}, {}, {}, 2, -1, 0, {3, 0, 0}},
      {"pending and spent history count", 20, {}, {}, {}, {2}, {1}, 2, 1, 0, {1, 1, 0}},
      {"nothing used", 20, {}, {}, {}, {}, {}, 0, -1, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path path = restore_wallet_from_phrase(folder / "w", fixture_phrase(), "", test_password(), CHEAP);
    FakeNode node;
    ScriptedChain chain(node);
    // Every index gets a block of its own, which keeps the expected number of blocks a plain sum
    // of the list sizes.
    for (std::int64_t i : c.receive) chain.block({address_at("receive", i)});
    for (std::int64_t i : c.change) chain.block({address_at("change", i)});
    for (std::int64_t i : c.mining) chain.block({address_at("mining", i)});
    // The payment goes to an outside address, so the wallet can be recognised here by the public
    // key of the input alone.
    for (std::int64_t i : c.spent_change) chain.block({outside_address(1)}, {pubkey_at("change", i)});
    for (std::int64_t i : c.pending_receive) chain.pending({address_at("receive", i)});
    const std::string before = read_text(path);

    const UsedAddressReport report = find_used_addresses(path, test_password(), endpoint(node), gap_of(c.gap));
    const Json wallet = load_wallet(path);
    EXPECT_EQ(indices(wallet, "receive_addresses"), up_to(c.kept_receive));
    EXPECT_EQ(indices(wallet, "change_addresses"), up_to(c.kept_change));
    EXPECT_EQ(indices(wallet, "mining_addresses"), up_to(c.kept_mining));
    // The next index to hand out follows the last one kept, so used addresses are not given out
    // again. For an empty change branch it is -1 + 1 = 0.
    EXPECT_EQ(wallet.at("next_receive_index"), Json(c.kept_receive + 1));
    EXPECT_EQ(wallet.at("next_change_index"), Json(c.kept_change + 1));
    EXPECT_EQ(wallet.at("current_receive_index"), Json(c.kept_receive));
    EXPECT_EQ(wallet.at("current_mining_index"), Json(c.kept_mining));
    for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(report.branches[b].use.used, c.used[b]) << b;
    EXPECT_EQ(report.branches[0].branch, "receive");
    // Receive 0 and mining 0 were in the file already, so those branches add as many as their last
    // index, while change starts empty and adds one more than its last index. The first row gives
    // 22 + 3 + 0 = 25.
    EXPECT_EQ(report.added(), c.kept_receive + (c.kept_change + 1) + c.kept_mining);
    // The leading 1 is the genesis; pending payments have no block. The first row gives 1 + 3 + 3
    // = 7.
    const auto blocks = static_cast<std::int64_t>(1 + c.receive.size() + c.change.size() + c.mining.size() +
                                                  c.spent_change.size());
    // Reading the tip a second time to confirm it is not counted.
    EXPECT_EQ(report.blocks_read, blocks);
    if (report.added() == 0) {
      EXPECT_EQ(read_text(path), before);  // nothing to add: not written
    }
    // Labels as the wallet gives them, and the file still unlocks.
    const Json unlocked = load_wallet(path, test_password());
    // Gives a null value for an empty list, since back() on an empty array is undefined.
    const auto last_label = [&](const char* list) {
      const JsonArray& records = unlocked.at(list).as_array();
      return records.empty() ? Json() : records.back().at("label");
    };
    // Index 0 of receive and mining is left out because the restore made it, not the search.
    // Change is checked from index 0 on, since the search adds that one too.
    if (c.kept_receive > 0) {
      EXPECT_EQ(last_label("receive_addresses"), Json("Receive " + std::to_string(c.kept_receive)));
    }
    if (c.kept_change >= 0) {
      EXPECT_EQ(last_label("change_addresses"), Json("Change " + std::to_string(c.kept_change)));
    }
    if (c.kept_mining > 0) {
      EXPECT_EQ(last_label("mining_addresses"), Json("Mining " + std::to_string(c.kept_mining)));
    }

    // The node calls: status, every block from the genesis, status and the
    // tip again, the pool.
    std::vector<std::string> expected = {"GET /status"};
    for (std::int64_t h = 0; h < blocks; ++h) expected.push_back("GET /block/" + std::to_string(h));
    // Asking for the status and the tip once more shows whether blocks were added or replaced
    // during the reading. With 7 blocks the calls are 0 to 6, the status, then 6 again, and the
    // pool comes last.
    expected.push_back("GET /status");
    expected.push_back("GET /block/" + std::to_string(blocks - 1));
    expected.push_back("GET /mempool?limit=250");
    EXPECT_EQ(node.targets(), expected);

    // Looking again finds the same and adds nothing.
    const std::string after = read_text(path);
    // The second search starts from a file that already holds the found addresses, so it must
    // neither add them twice nor write the file.
    EXPECT_EQ(find_used_addresses(path, test_password(), endpoint(node), gap_of(c.gap)).added(), 0);
    EXPECT_EQ(read_text(path), after);
  }
}

TEST_F(Recovery, ANodeThatIsNotReadyIsOneSentenceAndLookingAgainLaterWorks) {
  // One file serves all the failing cases, so each of them has to leave it as it was for the next
  // one to start from the same state.
  const fs::path path = restored();
  const std::string before = read_text(path);
  const std::string cannot = "so the addresses this wallet has used cannot all be found. Look again when it is "
                             "synchronized.";
  struct Case {
    std::string name;
    std::function<void(ScriptedChain&)> script;
    std::string sentence;
  };
  // The status word alone does not decide: SYNCED with a lag of 3 is refused, and so is SEED with
  // a lag of 1, which also checks the singular "block". A missing word is shown as a dash. Network
  // and version have their own sentence, because waiting would not cure them.
  const std::vector<Case> cases = {
      {"another network", [](ScriptedChain& c) { c.status("network", "othernet"); },
       "The local node is not a lumora-mainnet node of version 1.1.0, so the addresses this wallet has used "
       "cannot be looked for."},
      {"another version", [](ScriptedChain& c) { c.status("node_version", "1.0.0"); },
       "The local node is not a lumora-mainnet node of version 1.1.0, so the addresses this wallet has used "
       "cannot be looked for."},
      {"no peers", [](ScriptedChain& c) { c.status("sync_status", "NO PEERS"); },
       "The local node is not synchronized yet (NO PEERS), " + cannot},
      {"offline", [](ScriptedChain& c) { c.status("sync_status", "OFFLINE"); },
       "The local node is not synchronized yet (OFFLINE), " + cannot},
      {"no status word", [](ScriptedChain& c) { c.erase_status("sync_status"); },
       "The local node is not synchronized yet (\u2014), " + cannot},
      {"behind", [](ScriptedChain& c) { c.status("sync_status", "SYNCED"); c.status("sync_lag", 3); },
       "The local node is not synchronized yet (SYNCED, 3 blocks behind), " + cannot},
      {"one behind", [](ScriptedChain& c) { c.status("sync_lag", 1); },
       "The local node is not synchronized yet (SEED, 1 block behind), " + cannot},
      {"a block fails", [](ScriptedChain& c) { c.fail_at(2); },
       "The local node stopped answering while the addresses this wallet has used were being looked for (disk "
       "on fire). Look again later."},
      {"the chain keeps changing", [](ScriptedChain& c) { c.hashes_keep_changing(); },
       "The local node's chain kept changing while the addresses this wallet has used were being looked for. "
       "Look again later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    ScriptedChain chain(node);
    // The wallet has history on this chain, so a search that saved part of its findings before
    // failing would change the file and be noticed.
    chain.block({address_at("receive", 4)});
    chain.block({address_at("change", 0)});
    c.script(chain);
    EXPECT_EQ(error_of<NodeNotReadyError>([&] { find_used_addresses(path, test_password(), endpoint(node)); }),
              c.sentence);
    EXPECT_EQ(read_text(path), before);
  }
  // No node at all.
  const NodeEndpoint nobody{"http://127.0.0.1:" + std::to_string(unused_loopback_port()), 2.0};
  EXPECT_EQ(error_of<NodeNotReadyError>([&] { find_used_addresses(path, test_password(), nobody); }),
            "The local node is not answering, so the addresses this wallet has used cannot be looked for yet. "
            "Start the node, then look again.");
  EXPECT_EQ(read_text(path), before);

  // Later, on the same file, with the node ready.
  FakeNode node;
  ScriptedChain chain(node);
  chain.block({address_at("receive", 4)});
  chain.block({address_at("change", 0)});
  // The same chain is first refused and then accepted, with only the status word changed between
  // the two searches.
  chain.status("sync_status", "NO PEERS");
  EXPECT_THROW(find_used_addresses(path, test_password(), endpoint(node)), NodeNotReadyError);
  chain.status("sync_status", "SYNCED");
  const UsedAddressReport report = find_used_addresses(path, test_password(), endpoint(node));
  // Receive 1 to 4 and change 0 make 5 added addresses, although only two were used; the text
  // below gives both numbers.
  EXPECT_EQ(report.added(), 5);
  EXPECT_EQ(indices(load_wallet(path), "receive_addresses"), up_to(4));
  EXPECT_EQ(used_addresses_text(report),
            "Found the addresses this wallet has used: 1 receive, 1 change and 0 mining (3 blocks looked through). "
            "5 addresses were added to the wallet.");
}

TEST_F(Recovery, BlocksFoundDuringTheSearchAreReadAndAChangedChainIsReadAgain) {
  const fs::path path = restored();
  FakeNode node;
  ScriptedChain chain(node);
  chain.block({address_at("receive", 1)});
  chain.block({address_at("receive", 2)});
  chain.block({address_at("receive", 3)});  // height 3, announced only at the second status
  // The first status announces height 1, so blocks 0 and 1 are read. The second announces 3, so
  // blocks 2 and 3 follow, and the total in the progress reports grows from 2 to 4.
  chain.tips({1, 3});
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  AddressSearch search;
  search.progress = [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); };
  const UsedAddressReport report = find_used_addresses(path, test_password(), endpoint(node), search);
  EXPECT_EQ(report.branches[0].use.last_used, 3);
  EXPECT_EQ(report.blocks_read, 4);
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {2, 2}, {3, 4}, {4, 4}}));

  // A chain whose hashes change once is read again from the start.
  const fs::path second = restored();
  FakeNode moving;
  ScriptedChain other(moving);
  other.block({address_at("change", 1)});
  // Counts the answers for block 1. The first says "old" and the check of the tip says "new", so
  // the search starts over; the second round sees "new" both times and is accepted.
  int serial = 0;
  // Registered after the chain's own handlers, this exact route answers for block 1 in place of
  // the general block route.
  moving.on(
      "GET", "/block/1",
      [&](const FakeNode::Request&) {
        ++serial;
        Json block = Json::object({{"height", 1},
                                   {"hash", serial == 1 ? "old" : "new"},
                                   {"transactions", Json::array({ScriptedChain::paying({address_at("change", 1)})})}});
        return FakeNode::Reply{200, write_json(Json::object({{"block", block}}), JsonLayout::Compact)};
      },
      false);
  const UsedAddressReport again = find_used_addresses(second, test_password(), endpoint(moving));
  EXPECT_EQ(again.branches[1].use.last_used, 1);
  // The blocks of the abandoned round stay in the count, so it tells how much was read and not how
  // long the chain is.
  EXPECT_EQ(again.blocks_read, 4);  // two blocks, twice
}

TEST_F(Recovery, PasswordProblemsComeBeforeAnyNodeCallAndAStoppedSearchChangesNothing) {
  const fs::path path = restored();
  FakeNode node;
  ScriptedChain chain(node);
  chain.block({address_at("receive", 1)});
  chain.block({address_at("receive", 2)});
  EXPECT_EQ(error_of<WalletLockedError>([&] { find_used_addresses(path, std::nullopt, endpoint(node)); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
  EXPECT_EQ(error_of<WalletPasswordError>([&] { find_used_addresses(path, "wrong password 123", endpoint(node)); }),
            "Incorrect wallet password or encrypted wallet data is corrupted");
  // Both password errors must come without a single request, so a user does not wait for a whole
  // search before learning of a typing mistake.
  EXPECT_TRUE(node.targets().empty());
  // The two values lie just outside the allowed range of 1 to 1000.
  for (const std::int64_t gap : {0, 1001}) {
    EXPECT_EQ(error_of<InvalidValueError>([&] { find_used_addresses(path, test_password(), endpoint(node), gap_of(gap)); }),
              "The number of unused addresses that ends the search must be from 1 to 1000.");
  }

  const std::string before = read_text(path);
  std::atomic<bool> stop{false};
  AddressSearch search;
  // The search gets a pointer to the flag, so the flag has to outlive the call. It is atomic so
  // that another thread may set it as well.
  search.stop = &stop;
  // The chain has 3 blocks and the flag is set after the second, so the search is stopped midway
  // with receive 1 already seen. The file must still stay as it was.
  search.progress = [&](std::int64_t done, std::int64_t) { stop = done >= 2; };
  EXPECT_EQ(error_of<AddressSearchStopped>([&] { find_used_addresses(path, test_password(), endpoint(node), search); }),
            "Looking for used addresses was stopped.");
  EXPECT_EQ(read_text(path), before);

  // A plaintext wallet needs no password.
  const fs::path plain = dir / "plain.wallet.json";
  // Saved without encryption, so the seed can be read and new addresses derived without a
  // password.
  save_wallet(_base_wallet(fixture_seed()), plain);
  EXPECT_EQ(find_used_addresses(plain, std::nullopt, endpoint(node)).added(), 2);
  EXPECT_EQ(indices(load_wallet(plain), "receive_addresses"), up_to(2));
}

TEST_F(Recovery, TheWholeRestoreKeepsTheFileWhenTheNodeIsNotReady) {
  const NodeEndpoint nobody{"http://127.0.0.1:" + std::to_string(unused_loopback_port()), 2.0};
  // A node that cannot be reached does not make the restore fail: the wallet file is written
  // first, and the missing search shows as an empty found.
  const RestoreOutcome offline = restore_wallet(wallets, fixture_phrase(), "lost", test_password(), nobody, {}, CHEAP);
  EXPECT_EQ(offline.path, wallets / "lost.wallet.json");
  EXPECT_FALSE(offline.found);
  EXPECT_EQ(restored_wallet_text(offline),
            "Restored lost.wallet.json from its recovery phrase.\n\nReceive address:\n" + address_at("receive", 0) +
                "\n\nThe local node is not answering, so the addresses this wallet has used cannot be looked for "
                "yet. Start the node, then look again.");

  FakeNode node;
  ScriptedChain chain(node);
  // One transaction pays both addresses. Mining 0 counts as used but was in the file from the
  // start, so only receive 1 and 2 are added.
  chain.block({address_at("receive", 2), address_at("mining", 0)});
  const RestoreOutcome online = restore_wallet(wallets, fixture_phrase(), "", test_password(), endpoint(node), {}, CHEAP);
  ASSERT_TRUE(online.found);
  // The address offered moves on to the last one kept, index 2, instead of staying at index 0.
  EXPECT_EQ(online.receive_address, address_at("receive", 2));
  EXPECT_EQ(restored_wallet_text(online),
            "Restored wallet_001.wallet.json from its recovery phrase.\n\nReceive address:\n" +
                address_at("receive", 2) +
                "\n\nFound the addresses this wallet has used: 1 receive, 0 change and 1 mining (2 blocks looked "
                "through). 2 addresses were added to the wallet.");
  // A taken name is a real error and is thrown, while a node that is not ready is only reported in
  // the outcome.
  EXPECT_EQ(error_of<InvalidValueError>([&] {
              restore_wallet(wallets, fixture_phrase(), "lost", test_password(), endpoint(node), {}, CHEAP);
            }),
            "A wallet named \u201clost\u201d already exists; choose another name.");
}

TEST(RecoveryTexts, UsedAddressesText) {
  UsedAddressReport none;
  // Each entry holds the branch, what was used on it, and how many addresses the search added.
  none.branches = {BranchFindings{"receive", {}, 0}, BranchFindings{"change", {}, 0}, BranchFindings{"mining", {}, 0}};
  none.blocks_read = 1;
  EXPECT_EQ(used_addresses_text(none), "No address of this wallet has been used yet (1 block looked through).");
  UsedAddressReport some = none;
  some.blocks_read = 12345;
  // One address used, the last at index 0, and nothing added: this gives the sentence that the
  // wallet already held all of them.
  some.branches[2].use = {1, 0};
  EXPECT_EQ(used_addresses_text(some),
            "Found the addresses this wallet has used: 0 receive, 0 change and 1 mining (12,345 blocks looked "
            "through). The wallet already held all of them.");
  // Two used, the last at index 1, and one added. The closing sentence depends on the sum of the
  // added counts, here 1, and so uses the singular.
  some.branches[1] = {"change", {2, 1}, 1};
  EXPECT_EQ(used_addresses_text(some),
            "Found the addresses this wallet has used: 0 receive, 2 change and 1 mining (12,345 blocks looked "
            "through). 1 address was added to the wallet.");
}

TEST_F(Recovery, SignedMessagesFromAWalletFile) {
  const fs::path path = restored();
  // The choices are listed without a password, receive before mining; only signing itself needs
  // the password.
  const std::vector<SigningAddress> choices = signing_addresses(path);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].address, address_at("receive", 0));
  EXPECT_EQ(choices[0].branch, "receive");
  EXPECT_EQ(choices[0].label, "Default");
  EXPECT_EQ(choices[1].address, address_at("mining", 0));

  const std::string text = sign_message_with_wallet_file(path, choices[1].address, "I mine here.", test_password());
  EXPECT_EQ(verify_signed_message(choices[1].address, "I mine here.", text).text,
            "The signature is valid for this address.");
  // A genuine signature checked against the wallet's other address is reported as made with
  // another key, and not just as invalid.
  EXPECT_EQ(verify_signed_message(choices[0].address, "I mine here.", text).result, MessageCheck::other_key);
  EXPECT_EQ(error_of<WalletLockedError>([&] { sign_message_with_wallet_file(path, choices[1].address, "x", std::nullopt); }),
            "Wallet is locked. Enter the wallet password to use private keys.");
  // With the right password an address outside the wallet is still refused, since the wallet has
  // no key for it.
  EXPECT_EQ(error_of<InvalidValueError>([&] { sign_message_with_wallet_file(path, outside_address(2), "x", test_password()); }),
            "Address is not owned by this wallet");

  // As the window offers and checks them.
  const std::vector<SigningChoice> offered = signing_choices(path);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0].address, choices[0].address);
  EXPECT_EQ(offered[0].text, "Receive \u00b7 Default  \u2014  " + choices[0].address);
  EXPECT_EQ(offered[1].text, "Mining \u00b7 " + choices[1].label + "  \u2014  " + choices[1].address);
  // The message has a line break and ends with a blank, so any trimming or joining of lines would
  // show in the checks that follow.
  const std::string line = sign_wallet_message(path, offered[0].address, "Line one\nline two ", test_password());
  EXPECT_EQ(check_signed_message(offered[0].address, "Line one\nline two ", line).text,
            "The signature is valid for this address.");
  EXPECT_TRUE(check_signed_message(offered[0].address, "Line one\nline two ", line).valid);
  // Leaving out just the trailing blank must break the signature: the message is signed exactly as
  // typed.
  const MessageCheckResult changed = check_signed_message(offered[0].address, "Line one\nline two", line);
  EXPECT_FALSE(changed.valid);
  EXPECT_EQ(changed.text, "The signature is not valid: it does not match this message.");
}

// ---- What the window calls -----------------------------------------------------------------

TEST_F(Recovery, ATypedPhraseIsCheckedAsTypedAndTheWalletAlreadyHereIsFound) {
  const std::string phrase = fixture_phrase();
  EXPECT_EQ(check_typed_phrase("  " + phrase + "\n").text, "The recovery phrase is valid.");
  EXPECT_TRUE(check_typed_phrase(phrase).valid);
  // The seventh word one letter short: its near miss is suggested.
  std::vector<std::string> words;
  for (std::size_t at = 0, next = 0; at < phrase.size(); at = next + 1) {
    // After the last word find gives npos, which is cut down to the phrase's length, so substr
    // stays in range and the next start lies past the end and ends the loop.
    next = std::min(phrase.find(' ', at), phrase.size());
    words.push_back(phrase.substr(at, next - at));
  }
  ASSERT_EQ(words.size(), 24u);
  std::string typo;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Index 6 is the seventh word; it loses its last letter and the others stay whole.
    typo += (i == 0 ? "" : " ") + (i == 6 ? words[i].substr(0, words[i].size() - 1) : words[i]);
  }
  const PhraseCheck bad = check_typed_phrase(typo);
  EXPECT_FALSE(bad.valid);
  // A rfind at position 0 is a test for the beginning of the text. What follows it, the
  // suggestion, is left open.
  EXPECT_EQ(bad.text.rfind("The recovery phrase is not valid: word 7 is not in the list", 0), 0u) << bad.text;
  EXPECT_EQ(check_typed_phrase("").text, "The recovery phrase is empty: enter its 24 words.");
  std::swap(words[0], words[1]);
  std::string swapped;
  for (const std::string& w : words) swapped += w + " ";
  // Swapping two equal words would leave the phrase valid, so the check runs only if they differ.
  // Both words are in the list, so the checksum alone can reveal the swap.
  if (words[0] != words[1]) {
    EXPECT_EQ(check_typed_phrase(swapped).text,
              "The recovery phrase is not valid: its checksum does not match, so a word is wrong or two words are in "
              "the wrong order.");
  }

  // Before a password: the phrase first, then the name; nothing written.
  EXPECT_EQ(error_of<InvalidValueError>([&] { plan_restore(wallets, typo, "CON"); }), bad.text);
  EXPECT_EQ(error_of<InvalidValueError>([&] { plan_restore(wallets, phrase, "CON"); }),
            "The name \u201cCON\u201d is reserved by the system; choose another wallet name.");
  // Planning returns the path that a restore would use without creating the file, as the next line
  // confirms.
  EXPECT_EQ(plan_restore(wallets, phrase, ""), wallets / "wallet_001.wallet.json");
  EXPECT_TRUE(wallet_files(wallets).empty());

  // The wallet already here: by its public addresses, without a password.
  EXPECT_TRUE(wallets_of_phrase(wallets, phrase).empty());
  restored("mine");
  // A wallet with another seed and a file that is not valid JSON stand beside the match. Neither
  // may be listed, and the broken one must not end the search.
  save_wallet(create_wallet("other"), wallets / "other.wallet.json");
  write_text(wallets / "broken.wallet.json", "{");
  EXPECT_EQ(wallets_of_phrase(wallets, phrase), std::vector<std::string>{"mine.wallet.json"});
  EXPECT_EQ(error_of<InvalidValueError>([&] { plan_restore(wallets, phrase, "mine"); }),
            "A wallet named \u201cmine\u201d already exists; choose another name.");
}

TEST_F(Recovery, LookingForUsedAddressesAsTheWindowReportsIt) {
  const fs::path path = restored("lost");
  const NodeEndpoint nobody{"http://127.0.0.1:" + std::to_string(unused_loopback_port()), 2.0};
  // The unreachable node ends in a result with done unset, not in an exception, so the window can
  // still show the receive address and the reason.
  const AddressLookup offline = look_for_used_addresses(path, test_password(), nobody, {});
  EXPECT_FALSE(offline.done);
  EXPECT_EQ(offline.receive_address, address_at("receive", 0));
  EXPECT_EQ(restored_text(path, offline),
            "Restored lost.wallet.json from its recovery phrase.\n\nReceive address:\n" + address_at("receive", 0) +
                "\n\nThe local node is not answering, so the addresses this wallet has used cannot be looked for "
                "yet. Start the node, then look again.");

  FakeNode node;
  ScriptedChain chain(node);
  chain.block({address_at("receive", 2), address_at("mining", 0)});
  // A wrong password is thrown, unlike a node that is not ready, because looking again later would
  // not help.
  EXPECT_THROW(look_for_used_addresses(path, "wrong password 123", endpoint(node), {}), WalletPasswordError);
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  AddressSearch search;
  search.progress = [&](std::int64_t read, std::int64_t total) { reports.emplace_back(read, total); };
  const AddressLookup online = look_for_used_addresses(path, test_password(), endpoint(node), search);
  EXPECT_TRUE(online.done);
  EXPECT_EQ(online.receive_address, address_at("receive", 2));
  EXPECT_EQ(restored_text(path, online),
            "Restored lost.wallet.json from its recovery phrase.\n\nReceive address:\n" + address_at("receive", 2) +
                "\n\nFound the addresses this wallet has used: 1 receive, 0 change and 1 mining (2 blocks looked "
                "through). 2 addresses were added to the wallet.");
  // One report for each block read, the genesis and the one added above, both with the final total
  // of 2.
  EXPECT_EQ(reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(address_search_progress_text(1234, 5678), "Looking for used addresses: block 1,234 of 5,678");
}

}  // namespace
}  // namespace lumora::services
