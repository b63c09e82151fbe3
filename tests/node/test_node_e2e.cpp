// The real node and miner programs on loopback, driven through the wallet's
// own services.
#include <signal.h>


#include "../services/services_test_support.h"
#include "node_process.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/miner_lines.h"
#include "wallet_gui/services/payments.h"

namespace lumora {
namespace {

using namespace lumora::testing;
using namespace lumora::services;
namespace fs = std::filesystem;

// Amounts are whole numbers of the smallest unit, so the "1.5" typed into the payment service
// below shows up as 150000000.
constexpr std::int64_t LUMA = 100000000;

// A signed transaction spending `utxos` (all owned by `owner`) to one output.
Json spend_all(const Json& wallet, const std::vector<Json>& utxos, const std::string& owner, const std::string& to,
               std::int64_t amount) {
  // The signatures start empty because sign_transaction_input takes the whole transaction: inputs,
  // output and timestamp must be in place before the first one is signed.
  Json inputs = Json::array();
  for (const Json& utxo : utxos) {
    inputs.push_back(Json::object({{"txid", utxo.at("txid")},
                                   {"vout", utxo.at("vout")},
                                   {"pubkey", public_key_for_address(wallet, owner)},
                                   {"signature", ""}}));
  }
  // The transaction names neither a fee nor change. What the inputs hold beyond `amount` is the
  // fee: a 5 LUMA reward spent with an amount of 4 LUMA pays 1 LUMA to the miner.
  Json tx = Json::object({{"timestamp", static_cast<std::int64_t>(std::time(nullptr))},
                          {"inputs", inputs},
                          {"outputs", Json::array({output(to, amount)})}});
  for (std::size_t i = 0; i < utxos.size(); ++i) {
    tx.at("inputs").as_array()[i].set("signature", sign_transaction_input(tx, i, wallet, owner));
  }
  // The id is set last, once the signatures are filled in. A test that alters the transaction
  // afterwards takes the id again, or the node refuses it for its id instead of for the change
  // under test.
  tx.set("txid", tx_id(tx));
  return tx;
}

Json spend(const Json& wallet, const Json& utxo, const std::string& owner, const std::string& to, std::int64_t amount) {
  return spend_all(wallet, {utxo}, owner, to, amount);
}

// The unspent coinbase output of the block at `height`.
Json coinbase_output(const NodeProcess& node, const std::string& address, std::int64_t height) {
  const Json answer = request_json(node.url(), "/utxos/" + address);
  for (const Json& u : answer.at("utxos").as_array()) {
    // The match is by height alone, which is enough while the address receives nothing but the
    // reward in that block. Both callers ask before any payment has been made.
    if (u.at("height") == Json(height)) return u;
  }
  throw std::runtime_error("no unspent output of that height");
}

// Gives the node's own sentence for a refused transaction, or "accepted". A call that succeeds
// changes the node, because the spent outputs are then taken for later calls. Errors other than an
// HTTP status pass through and fail the test.
std::string refusal(const NodeProcess& node, const Json& tx) {
  try {
    request_json(node.url(), "/tx", "POST", Json::object({{"tx", tx}}));
  } catch (const HttpStatusError& e) {
    return e.what();
  }
  return "accepted";
}

class NodeEndToEnd : public ::testing::Test {
 protected:
  // This must stay the first member: wallet_path is built from it, and members are initialised in
  // the order they are declared.
  TempDir dir;
  fs::path wallet_path = dir / "w.wallet.json";
  Json wallet;
  std::string miner_address;

  // The wallet exists twice, in memory for the spend helpers and on disk for the payment service
  // and the miner program, which take a path. The two are equal only until a service writes to the
  // file.
  void SetUp() override {
    wallet = create_wallet("e2e");
    save_wallet(wallet, wallet_path);
    miner_address = current_mining_record(wallet).at("address").as_string();
  }
};

TEST_F(NodeEndToEnd, MinePayAndConfirmThroughTheServices) {
  NodeProcess node(dir.path());
  node.mine(miner_address);
  BalanceTotals b = wallet_balance_details(wallet, node.endpoint());
  // The reward of block 1 counts as immature at once and stays out of the spendable sum until
  // enough blocks follow.
  EXPECT_EQ(b.immature_balance, 5 * LUMA);
  EXPECT_EQ(b.spendable_balance, 0);
  EXPECT_EQ(wallet_stats(wallet, node.endpoint()).mined_blocks, 1);

  node.mine(miner_address, 100);  // the rewards of blocks 1 and 2 are mature for height 102
  b = wallet_balance_details(wallet, node.endpoint());
  // The 101 rewards add up to 505 LUMA: 10 spendable from blocks 1 and 2, and 495 immature from
  // blocks 3 to 101.
  EXPECT_EQ(b.balance, 101 * 5 * LUMA);
  EXPECT_EQ(b.spendable_balance, 2 * 5 * LUMA);
  EXPECT_EQ(b.immature_balance, 99 * 5 * LUMA);
  const Json status = node.status();
  EXPECT_EQ(status.at("height"), Json(101));
  EXPECT_EQ(status.at("sync_status"), Json("SEED"));
  EXPECT_EQ(status.at("circulating_supply"), Json(101 * 5 * LUMA));

  const std::string to = outside_address(1);
  const std::string txid = build_and_submit_transaction(wallet_path, to, "1.5", std::nullopt, node.endpoint());
  // The payment service stores a new change address in the wallet file. The copy in `wallet` does
  // not have it, so the checks from here on use the reloaded one.
  const Json saved = load_wallet(wallet_path);
  ASSERT_EQ(saved.at("change_addresses").size(), 1u);
  const std::string change = address_of(saved, "change_addresses");

  // The first number is the chain height of the moment: 101 while the payment waits, and 102 after
  // the next block.
  std::vector<ActivityRow> rows = recent_activity(saved, 101, 100, node.endpoint());
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].status, "Pending");
  EXPECT_EQ(rows[0].type, "Sent");
  // The row shows the payment alone, as a negative amount. The fee of 100000 is not part of it.
  EXPECT_EQ(rows[0].amount, -150000000);
  EXPECT_EQ(rows[0].address, to);
  EXPECT_EQ(rows[0].txid, txid);
  // The payment of 1.5 LUMA takes a whole reward of 5 LUMA as its input, so of the 10 LUMA only
  // the other mature reward is left. The change does not count as spendable yet.
  EXPECT_EQ(wallet_balance_details(saved, node.endpoint()).spendable_balance, 5 * LUMA);  // one input is pending

  // Block 102 takes in the waiting payment, which gives it its first confirmation.
  node.mine(miner_address);
  rows = recent_activity(saved, 102, 100, node.endpoint());
  const auto sent = std::find_if(rows.begin(), rows.end(), [&](const ActivityRow& r) { return r.txid == txid; });
  ASSERT_NE(sent, rows.end());
  EXPECT_EQ(sent->status, "Confirmed");
  EXPECT_EQ(sent->height, 102);
  EXPECT_EQ(sent->confirmations, 1);
  // The block's reward row carries the fee the stored block pays.
  EXPECT_EQ(rows.front().type, "Sent");
  // The newest row is the payment, so the reward of the same block has to be looked up by its
  // height and type.
  const auto reward = std::find_if(rows.begin(), rows.end(), [](const ActivityRow& r) { return r.height == 102 && r.type == "Mining reward"; });
  ASSERT_NE(reward, rows.end());
  // The miner of block 102 is this same wallet, so the fee comes back to it: 500000000 + 100000 =
  // 500100000.
  EXPECT_EQ(reward->amount, 5 * LUMA + 100000);
  const Json change_balance = request_json(node.url(), "/balance/" + change);
  // What is left of the 5 LUMA input goes to the change address: 500000000 - 150000000 - 100000 =
  // 349900000.
  EXPECT_EQ(change_balance.at("balance"), Json(5 * LUMA - 150000000 - 100000));
  EXPECT_EQ(request_json(node.url(), "/balance/" + to).at("balance"), Json(150000000));
}

TEST_F(NodeEndToEnd, RefusalsCarryTheirSentence) {
  NodeProcess node(dir.path());
  node.mine(miner_address, 102);
  const Json utxos = request_json(node.url(), "/utxos/" + miner_address).at("utxos");
  std::vector<Json> mature_outputs;
  std::vector<Json> immature_outputs;
  // The node's own `spendable` flag does the sorting, so the count below also checks that flag.
  for (const Json& u : utxos.as_array()) (u.at("spendable").as_bool() ? mature_outputs : immature_outputs).push_back(u);
  ASSERT_EQ(mature_outputs.size(), 3u);  // heights 1 to 3 are mature for height 103
  // The same mature output serves several refusals in a row. That works because a refused
  // transaction leaves its inputs free. The accepted spend has to come after them, since from then
  // on the output is taken.
  const Json mature = mature_outputs[0];
  const Json immature = immature_outputs.at(0);
  const std::string to = outside_address(2);

  Json bad_signature = spend(wallet, mature, miner_address, to, 4 * LUMA);
  bad_signature.at("inputs").as_array()[0].set("signature", std::string(128, '0'));
  // With a fresh id the bad signature is what the node objects to, not an id that no longer fits
  // the content.
  bad_signature.set("txid", tx_id(bad_signature));
  EXPECT_EQ(refusal(node, bad_signature), "Transaction signature is not valid.");

  Json wrong_id = spend(wallet, mature, miner_address, to, 4 * LUMA);
  // Here it is the other way round: the transaction is properly signed and only its id is false.
  wrong_id.set("txid", std::string(64, 'f'));
  EXPECT_EQ(refusal(node, wrong_id), "Transaction id does not match its content.");

  // The amount leaves a fee of 99999, one unit less than the 100000 that the payment service pays
  // in the test above and the node accepts there.
  EXPECT_EQ(refusal(node, spend(wallet, mature, miner_address, to, 5 * LUMA - 99999)), "Transaction fee is too low.");
  // One output listed twice would pay out its amount twice.
  EXPECT_EQ(refusal(node, spend_all(wallet, {mature, mature}, miner_address, to, 10 * LUMA - 100000)),
            "Transaction input is already spent.");
  EXPECT_EQ(refusal(node, spend(wallet, immature, miner_address, to, LUMA)),
            "Transaction spends an immature coinbase output.");

  // No block is mined between this spend and the next, so the second one is refused because of a
  // transaction that is still waiting, not because of one in the chain.
  EXPECT_EQ(refusal(node, spend(wallet, mature, miner_address, to, 4 * LUMA)), "accepted");
  EXPECT_EQ(refusal(node, spend(wallet, mature, miner_address, outside_address(3), 3 * LUMA)),
            "Transaction input is already spent.");
  Json stranger = create_wallet();
  // The second mature output is used because the first is now taken. The stranger signs with its
  // own key, so what is wrong is the ownership of the output.
  EXPECT_EQ(refusal(node, spend(stranger, mature_outputs[1], current_mining_record(stranger).at("address").as_string(), to, LUMA)),
            "Transaction input public key does not own the spent output.");

  // Blocks are refused with their reason too.
  Json block = request_json(node.url(), "/mining/template?address=" + miner_address).at("block");
  block.set("prev_hash", std::string(64, '0'));
  try {
    request_json(node.url(), "/mining/submit", "POST", Json::object({{"block", block}}));
    ADD_FAILURE() << "accepted";
  } catch (const HttpStatusError& e) {
    EXPECT_STREQ(e.what(), "Block does not link to the chain tip.");
  }
  // The log repeats the refusal sentence after a prefix, so a change of wording shows up in both
  // places.
  const std::string log = read_text(node.log_file());
  EXPECT_NE(log.find("Refused transaction: Transaction fee is too low."), std::string::npos);
  EXPECT_NE(log.find("Accepted block 102 "), std::string::npos);
}

TEST_F(NodeEndToEnd, ABlockWhoseTransactionsSpendOneOutputTwiceIsRefused) {
  NodeProcess node(dir.path());
  node.mine(miner_address, 101);
  const Json mature = coinbase_output(node, miner_address, 1);
  // Each of the two payments is valid alone. They conflict only because both spend the reward of
  // block 1.
  const Json first = spend(wallet, mature, miner_address, outside_address(1), 4 * LUMA);
  const Json second = spend(wallet, mature, miner_address, outside_address(2), 3 * LUMA);
  // Builds a block around chosen transactions without sending them to /tx first, where the second
  // one would be refused before it could reach a block.
  const auto block_with = [&](const std::vector<Json>& txs) {
    Json block = request_json(node.url(), "/mining/template?address=" + miner_address).at("block");
    // Only the template's coinbase is kept. It was made without these payments and so claims none
    // of their fees, which the node accepts, as the last submit shows.
    Json list = Json::array({block.at("transactions").as_array()[0]});
    for (const Json& tx : txs) list.push_back(tx);
    std::vector<std::string> ids;
    for (const Json& tx : list.as_array()) ids.push_back(tx.at("txid").as_string());
    block.set("transactions", list);
    // The order counts: the merkle root follows from the final list of ids, and the work is done
    // last because it has to cover the new root.
    block.set("merkle_root", merkle_root(ids));
    return NodeProcess::with_work(block);
  };
  // The refused block must leave nothing behind. If it had marked the reward as spent, the block
  // with `first` alone would fail next.
  EXPECT_EQ(node.submit(block_with({first, second})), std::make_pair(400, std::string("Transaction input is already spent.")));
  EXPECT_EQ(node.submit(block_with({first})), std::make_pair(200, std::string("accepted")));
  EXPECT_EQ(request_json(node.url(), "/balance/" + outside_address(1)).at("balance"), Json(4 * LUMA));
  EXPECT_EQ(request_json(node.url(), "/balance/" + outside_address(2)).at("balance"), Json(0));
}

TEST_F(NodeEndToEnd, ACoinbaseIsSpendableExactlyAtMaturity) {
  NodeProcess node(dir.path());
  // Below height 500 a coinbase waits 100 blocks: block 1's reward may be
  // spent from block 101 on.
  node.mine(miner_address, 99);
  // An immature output is listed too, so the payment can be signed before its time has come.
  const Json reward = coinbase_output(node, miner_address, 1);
  const Json payment = spend(wallet, reward, miner_address, outside_address(1), 4 * LUMA);
  EXPECT_EQ(refusal(node, payment), "Transaction spends an immature coinbase output.");  // it would enter block 100
  node.mine(miner_address);
  // The very same signed payment is sent again, so the earlier refusal must not be held against
  // it.
  EXPECT_EQ(refusal(node, payment), "accepted");  // it enters block 101
  node.mine(miner_address);
  EXPECT_EQ(request_json(node.url(), "/balance/" + outside_address(1)).at("balance"), Json(4 * LUMA));
}

TEST_F(NodeEndToEnd, RestartKeepsTheChainAndDropsATornRecord) {
  // Declared outside the blocks below, whose closing braces end each node before the test touches
  // its files.
  std::string tip;
  {
    NodeProcess node(dir.path());
    node.mine(miner_address, 5);
    tip = node.status().at("tip_hash").as_string();
    EXPECT_EQ(node.stop(), 0);
  }
  const fs::path blocks = dir / "data" / "blocks.jsonl";
  // The exact bytes after a clean stop, compared again once the torn record has been dropped.
  const std::string intact = read_text(blocks);
  {
    std::ofstream append(blocks, std::ios::app | std::ios::binary);
    // The text has neither a closing brace nor a line end, so it cannot be taken for a complete
    // record.
    append << R"({"difficulty":1,"height":6,"merk)";  // a crash mid-write
  }
  {
    NodeProcess node(dir.path());
    // The torn record claimed height 6, so the chain must come back at 5 with the same tip.
    EXPECT_EQ(node.status().at("height"), Json(5));
    EXPECT_EQ(node.status().at("tip_hash").as_string(), tip);
    node.stop();
  }
  EXPECT_EQ(read_text(blocks), intact);
  EXPECT_NE(read_text(dir / "logs" / "node.log").find("Dropped an incomplete last block record"), std::string::npos);

  // Damage inside the file stops the node with a clear log line.
  std::string damaged = intact;
  // The quoted name is 7 characters long and the colon is the eighth, so this hits the first digit
  // of the first nonce. That record has whole ones after it, so it is not a torn tail that may be
  // dropped.
  damaged[damaged.find("\"nonce\"") + 8] = 'x';
  write_text(blocks, damaged);
  // Started directly instead of through NodeProcess because this node is meant to end by itself.
  // It uses the same folders as the nodes before it.
  auto process = ChildProcess::start({{program("LumoraZazadodNode"), "--config", (dir / "config.json").string(),
                                       "--data-dir", (dir / "data").string(), "--log-dir", (dir / "logs").string()},
                                      dir.path(), {}, false});
  // A chain that cannot be loaded ends with status 1. Wrong settings or arguments give 2, as the
  // next test shows.
  EXPECT_EQ(process->wait(std::chrono::seconds(10)), 1);
  EXPECT_NE(read_text(dir / "logs" / "node.log").find("Cannot start: Block file"), std::string::npos);
}

TEST(NodeProgram, ConfigAndArgumentErrors) {
  TempDir dir;
  write_text(dir / "bad.json", R"({"rpc_port": "many"})");
  // Reads the output to its end before waiting for the status, so the program cannot get stuck on
  // a full pipe.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), program("LumoraZazadodNode"));
    auto p = ChildProcess::start({args, dir.path(), {}, true});
    std::string output;
    while (auto line = p->read_line()) output += *line + "\n";
    return std::make_pair(p->wait(), output);
  };
  auto [status, output] = run({"--config", (dir / "bad.json").string(), "--data-dir", "d", "--log-dir", "l"});
  EXPECT_EQ(status, 2);
  EXPECT_NE(output.find("rpc_port must be a whole number"), std::string::npos) << output;
  // A known setting stands beside the unknown one, and the message must name the unknown one.
  write_text(dir / "bad.json", R"({"target_block_seconds": 5, "colour": "blue"})");
  std::tie(status, output) = run({"--config", (dir / "bad.json").string(), "--data-dir", "d", "--log-dir", "l"});
  EXPECT_EQ(status, 2);
  EXPECT_NE(output.find("unknown setting colour"), std::string::npos) << output;
  // This time the data and log folders are not given either, and just the status is checked.
  std::tie(status, output) = run({"--config", "x"});
  EXPECT_EQ(status, 2);
}

// The rule of the window's miner-output pump that a line meets.
std::string pump_rule(const std::string& line) {
  using Kind = MinerLineEffect::Kind;
  // The line goes through the wallet's own parser, so a change of wording in the miner that the
  // window would no longer understand fails the tests here. There is no default case, which lets
  // compiler warnings point out a Kind added later.
  switch (parse_miner_line(line).kind) {
    case Kind::Progress: return "progress";
    case Kind::BlockResult: return "result";
    case Kind::SessionCount: return "session";
    case Kind::NewWork: return "new work";
    case Kind::Accepted: return "accepted";
    case Kind::Rejected: return "rejected";
    case Kind::ExitMarker: return "exit";
    case Kind::None: break;
  }
  return "none";
}

// True when no process, zombies included, is left in the group.
bool group_gone(long pgid) { return ::kill(static_cast<pid_t>(-pgid), 0) != 0 && errno == ESRCH; }

// A process's children as /proc shows them, zombies included.
struct Child {
  long pid = 0;
  char state = '?';
  long pgid = 0;
};
// Walks the whole of /proc and keeps the entries whose parent is `parent`. It is a snapshot:
// processes may come and go during the walk.
std::vector<Child> children_of(long parent) {
  std::vector<Child> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string content;
    // Entries that are not processes have no such file, and a process may end between the listing
    // and the read.
    if (!std::getline(stat, content)) continue;
    // The command name stands in parentheses and may itself hold spaces or brackets, so the fields
    // are read after the last bracket: "42 (a b) S 7 42" leaves "S 7 42", that is state, parent
    // and group.
    std::istringstream rest(content.substr(content.rfind(')') + 2));
    Child child;
    long ppid = 0;
    rest >> child.state >> ppid >> child.pgid;
    if (ppid != parent) continue;
    // The name is turned into a number only after the parent has matched, because /proc also lists
    // names that are not numbers.
    child.pid = std::stol(entry.path().filename().string());
    children.push_back(child);
  }
  return children;
}

TEST_F(NodeEndToEnd, MinerPrintsThePumpsLinesAndStopsWithItsWorkers) {
  // The difficulty starts at its minimum and so cannot fall below it. Each block then takes real
  // work, which leaves time for the progress line the loop waits for.
  Json config = Json::object({{"initial_difficulty", 100000000}, {"minimum_difficulty", 100000000}, {"max_adjust_up", 1.0},
                              {"target_block_seconds", 1}});
  NodeProcess node(dir.path(), config);
  auto miner = ChildProcess::start({{program("LumoraZazadodMiner"), "--wallet", wallet_path.string(), "--pool-tag",
                                     "", "--threads", "2", "--report-every", "150", "--log-dir",
                                     (dir / "logs").string(), "--node", node.url()},
                                    dir.path(), {}, true});
  std::map<std::string, int> seen;
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends once two blocks have been counted and one progress line was seen. The deadline is looked
  // at between lines, and the end of the output also ends the loop.
  while (std::chrono::steady_clock::now() < deadline && (seen["session"] < 2 || seen["progress"] < 1)) {
    auto line = miner->read_line();
    if (!line) break;
    lines.push_back(*line);
    ++seen[pump_rule(*line)];
  }
  EXPECT_GE(seen["new work"], 1);
  EXPECT_GE(seen["progress"], 1);
  EXPECT_GE(seen["result"], 2);
  EXPECT_GE(seen["accepted"], 2);
  EXPECT_GE(seen["session"], 2);
  // A rule that no line met is created here with a count of 0, so this also holds when the miner
  // printed nothing of that kind.
  EXPECT_EQ(seen["rejected"], 0);
  EXPECT_GE(wallet_stats(wallet, node.endpoint()).mined_blocks, 2);

  // The workers are in the miner's process group; stopping the group ends all.
  int workers = 0;
  for (const Child& child : children_of(miner->pid())) {
    // The group's number is the miner's own process id, which is why one signal to the group
    // reaches the miner and its workers.
    EXPECT_EQ(child.pgid, miner->pid());
    // A worker that has ended but was not reaped still has an entry, so zombies are left out of
    // the count.
    workers += child.state != 'Z';
  }
  EXPECT_EQ(workers, 2);
  terminate_process_tree(*miner);
  EXPECT_EQ(miner->poll(), 0);  // it stops its workers and ends cleanly on SIGINT
  EXPECT_TRUE(group_gone(miner->pid()));
  EXPECT_NE(read_text(dir / "logs" / "miner.log").find("Accepted block"), std::string::npos);
}

// Whether the process ignores `signal_number` yet, from its /proc status.
bool ignores(long pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The value is a hexadecimal mask in which signal n has bit n - 1. For SIGINT, which is 2, a
    // mask of 0000000000000002 shifted right by 1 gives 1.
    if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1)) & 1U;
  }
  return false;
}

// Gives the state letter from /proc, with 'Z' for a zombie, or '?' once the process has been
// reaped and has no entry.
char process_state(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  return std::getline(stat, content) ? content[content.rfind(')') + 2] : '?';
}

// A Stop pressed right after Start interrupts the group while a worker is
// still starting. The test freezes the miner and its first worker before the
// worker has set up its signals, interrupts the group, and lets the worker go
// on alone: it must survive the interrupt, and the miner then stop and reap it.
TEST_F(NodeEndToEnd, AWorkerStillStartingSurvivesTheGroupInterrupt) {
  // The moment before the signal set-up cannot be forced, only hit. The loop makes up to 50
  // attempts and stops after three that came in time.
  int caught = 0;
  for (int attempt = 0; attempt < 50 && caught < 3; ++attempt) {
    // Each attempt logs to its own folder, so the log check at the end reads the lines of that run
    // alone.
    const fs::path logs = dir / ("logs" + std::to_string(attempt));
    auto miner = ChildProcess::start(
        {{program("LumoraZazadodMiner"), "--wallet", wallet_path.string(), "--pool-tag", "", "--threads", "2",
          "--report-every", "150", "--log-dir", logs.string(), "--node",
          "http://127.0.0.1:" + std::to_string(unused_loopback_port())},
         dir.path(), {}, true});
    const auto leader = static_cast<pid_t>(miner->pid());
    // The kernel lists a thread's children here by process id. The main thread has the same id as
    // its process, hence the repeated number.
    const std::string children = "/proc/" + std::to_string(leader) + "/task/" + std::to_string(leader) + "/children";
    long worker = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (worker == 0 && std::chrono::steady_clock::now() < deadline) std::ifstream(children) >> worker;
    ASSERT_NE(worker, 0) << "the miner started no worker";
    ::kill(static_cast<pid_t>(worker), SIGSTOP);
    ::kill(leader, SIGSTOP);
    // Checked with both processes already stopped, so the answer cannot change between this test
    // and the interrupt.
    if (ignores(worker, SIGINT)) {  // too late: it has set up its signals
      ::kill(static_cast<pid_t>(worker), SIGCONT);
      ::kill(leader, SIGCONT);
      terminate_process_tree(*miner);
      continue;
    }
    SCOPED_TRACE(attempt);
    ++caught;
    ::kill(-leader, SIGINT);
    ::kill(static_cast<pid_t>(worker), SIGCONT);
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until the worker ignores the interrupt, has died or 10 seconds are over. Any of the
    // three ends the wait, so the next check tells them apart.
    while (!ignores(worker, SIGINT) && process_state(worker) != 'Z' && std::chrono::steady_clock::now() < settled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The miner is still frozen and cannot reap its child, so a worker killed by the interrupt
    // would be seen here as a zombie.
    EXPECT_NE(process_state(worker), 'Z') << "the interrupt killed the starting worker";
    ::kill(leader, SIGCONT);
    // The interrupt sent earlier has been waiting for the frozen miner, which acts on it once it
    // goes on.
    EXPECT_EQ(miner->wait(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(group_gone(leader)) << "a worker was left behind";
    EXPECT_NE(read_text(logs / "miner.log").find("Miner stopped after 0 block(s) this session"), std::string::npos)
        << read_text(logs / "miner.log");
  }
  // Without this the test would pass without checking anything if every attempt came too late.
  EXPECT_GT(caught, 0) << "no worker was caught before its signal set-up";
}

// A worker that dies while blocks come every few milliseconds: the miner,
// which writes new work to every worker after each block, must not die of the
// broken pipe but say so, stop the other worker and end.
TEST_F(NodeEndToEnd, AWorkerThatDiesIsReportedAndTheOthersAreStopped) {
  NodeProcess node(dir.path());
  // When the miner notices the death depends on timing, so the case is played five times against
  // the same node, whose chain grows from round to round.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const fs::path logs = dir / ("logs" + std::to_string(round));
    auto miner = ChildProcess::start({{program("LumoraZazadodMiner"), "--wallet", wallet_path.string(), "--pool-tag",
                                       "", "--threads", "2", "--report-every", "150", "--log-dir", logs.string(),
                                       "--node", node.url()},
                                      dir.path(), {}, true});
    std::string line;
    // After two counted blocks both workers are running and new work is being handed out, which is
    // the situation the kill has to hit.
    while (line.find("Session blocks mined: 2") == std::string::npos) {
      auto next = miner->read_line();
      ASSERT_TRUE(next) << "the miner ended early";
      line = *next;
    }
    std::vector<Child> workers = children_of(miner->pid());
    ASSERT_EQ(workers.size(), 2u);
    ::kill(static_cast<pid_t>(std::max(workers[0].pid, workers[1].pid)), SIGKILL);
    std::string output;
    while (auto next = miner->read_line()) output += *next + "\n";
    // The death of a worker is an error, so the status is 1 and not the 0 of a requested stop.
    EXPECT_EQ(miner->wait(std::chrono::seconds(10)), 1) << output;
    EXPECT_NE(output.find("A mining worker ended unexpectedly"), std::string::npos) << output;
    EXPECT_TRUE(group_gone(miner->pid())) << "a worker was left behind";
  }
}

// The wallet that read the miner's output has gone: the miner notices at its
// next line, stops its workers and ends instead of mining on unseen.
TEST_F(NodeEndToEnd, TheMinerStopsWhenItsOutputIsClosed) {
  NodeProcess node(dir.path());
  const fs::path logs = dir / "logs";
  // The shell receives the program as $0 and its arguments as "$@", so paths need no quoting
  // inside the script. `head` ends after one line and thereby closes the miner's output.
  auto shell = ChildProcess::start({{"/bin/sh", "-c", "\"$0\" \"$@\" | head -n 1", program("LumoraZazadodMiner"),
                                     "--wallet", wallet_path.string(), "--pool-tag", "", "--threads", "2",
                                     "--report-every", "150", "--log-dir", logs.string(), "--node", node.url()},
                                    dir.path(), {}, true});
  EXPECT_TRUE(shell->read_line());
  // A pipeline has the status of its last command, so the 0 is that of `head`. The miner's own end
  // shows in the empty process group and in its log.
  EXPECT_EQ(shell->wait(std::chrono::seconds(20)), 0) << "the miner went on after its reader had gone";
  EXPECT_TRUE(group_gone(shell->pid())) << "a worker was left behind";
  const std::string log = read_text(logs / "miner.log");
  EXPECT_NE(log.find("Standard output closed; stopping"), std::string::npos) << log;
  EXPECT_NE(log.find("Miner stopped after"), std::string::npos) << log;
}

TEST(MinerProgram, AWalletItCannotReadIsAClearError) {
  TempDir dir;
  auto p = ChildProcess::start({{program("LumoraZazadodMiner"), "--wallet", (dir / "none.wallet.json").string(),
                                 "--pool-tag", "x", "--threads", "1", "--report-every", "1000", "--log-dir",
                                 (dir / "logs").string()},
                                dir.path(), {}, true});
  // If the program prints nothing, the line is empty and the check below fails with a plain
  // message.
  const std::string line = p->read_line().value_or("");
  EXPECT_NE(line.find("Cannot read wallet"), std::string::npos) << line;
  EXPECT_EQ(p->wait(), 1);
}

}  // namespace
}  // namespace lumora
