// The node program under hostile input and bad days: blocks in another form,
// repeated coinbases, a full disk, damaged records, a clock that stepped back.
#include <sys/resource.h>

#include <fstream>

#include "chain_builder.h"
#include "lumora/genesis.h"
#include "node/chain.h"
#include "node/config.h"
#include "node/server.h"
#include "node_process.h"
#include "raw_http.h"

namespace lumora {
namespace {

using namespace lumora::testing;
namespace fs = std::filesystem;

constexpr std::int64_t LUMA = 100000000;

// The exact body bytes the node sends for a refusal, for tests that read the raw connection
// instead of going through the client.
std::string error_body_text(const std::string& sentence) {
  return write_json(Json::object({{"error", sentence}}), JsonLayout::Compact);
}

// Runs the node program on a data folder it must refuse; its exit status.
int refused_start(const fs::path& root) {
  auto process = services::ChildProcess::start({{program("LumoraZazadodNode"), "--config", (root / "config.json").string(),
                                                 "--data-dir", (root / "data").string(), "--log-dir",
                                                 (root / "logs").string()},
                                                root,
                                                {},
                                                false});
  auto status = process->wait(std::chrono::seconds(10));
  // A node that wrongly accepted the folder would run on and hold up the tests, so it is killed.
  // Its status is then not the 1 the caller expects, or it is -1 if none can be had.
  if (!status) {
    process->kill();
    status = process->wait(std::chrono::seconds(5));
  }
  return status.value_or(-1);
}

// Asks the peer port for one block until it answers (a few seconds at most).
bool wait_until_answered(const std::string& peer, const std::string& identity, const std::string& hash) {
  for (int i = 0; i < 100; ++i) {
    try {
      const Json answer = p2p_request(peer, "/p2p/blocks", "POST",
                                      Json::object({{"chain", Json(identity)}, {"hashes", Json::array({Json(hash)})}}));
      // An answer without the block does not count. An Error, such as a busy reply or a failed
      // connection, just means another try after 100 ms.
      if (answer.at("blocks").size() == 1) return true;
    } catch (const Error&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class NodeHardening : public ::testing::Test {
 protected:
  TempDir dir;
  // Only the address is needed, as rewards are paid to it but not spent here. The wallet comes
  // from a fixed seed.
  std::string miner_address = _base_wallet(fixture_seed()).at("address").as_string();
  // Built from `dir`, so it has to be declared after it.
  fs::path block_file = dir / "data" / "blocks.jsonl";
};

TEST_F(NodeHardening, BlocksAreTakenOnlyInTheirExactFormAndNothingIsStoredBeforeEveryCheck) {
  NodeProcess node(dir.path());
  node.mine(miner_address, 2);
  const std::string stored = read_text(block_file);
  // A finished block for height 3 that is held back. The cases below are copies of it with one
  // member changed.
  const Json good = node.mined_block(miner_address);
  struct Case {
    const char* member;
    Json value;
    const char* sentence;
  };
  // Most rows carry the right value in the wrong JSON type, such as the height 3 as a text. The
  // expected sentence names the form, so a node that quietly converted the value would fail here.
  const std::vector<Case> cases = {
      {"timestamp", Json(std::to_string(good.at("timestamp").as_int64())), "Block timestamp must be a JSON whole number."},
      {"difficulty", Json("1"), "Block difficulty must be a JSON whole number."},
      {"difficulty", Json(true), "Block difficulty must be a JSON whole number."},
      {"height", Json("3"), "Block height must be a JSON whole number."},
      {"version", Json(2.0), "Block version must be a JSON whole number."},
      {"nonce", Json(std::to_string(good.at("nonce").as_int64())), "Block nonce must be a JSON whole number."},
      {"prev_hash", Json(0), "Block prev_hash must be a text."},
      {"note", Json("hello"), "Block has a member that is not part of a block."},
  };
  for (const Case& c : cases) {
    Json block = good;
    block.set(c.member, c.value);
    EXPECT_EQ(node.submit(block), std::make_pair(400, std::string(c.sentence))) << c.member;
  }
  EXPECT_EQ(read_text(block_file), stored);  // nothing written for a refused block
  // The unchanged block is still accepted afterwards. So the refusals were due to the changed
  // member alone, and they left the chain at height 2.
  EXPECT_EQ(node.submit(good), std::make_pair(200, std::string("accepted")));
  EXPECT_EQ(node.status().at("height"), Json(3));
  node.mine(miner_address);
  EXPECT_EQ(node.stop(), 0);
  // The second start has to read back what was stored: two blocks, the held-back one and one more,
  // which makes height 4.
  NodeProcess restarted(dir.path());
  EXPECT_EQ(restarted.status().at("height"), Json(4));
}

TEST_F(NodeHardening, ARepeatedCoinbaseIsRefusedAndSupplyMatchesBalances) {
  NodeProcess node(dir.path());
  node.mine(miner_address);
  // The complete coinbase of block 1, with the id it already has in the chain. A second copy in
  // block 2 would create the same output again.
  const Json first_coinbase = request_json(node.url(), "/block/1").at("block").at("transactions").as_array().at(0);
  Json block = request_json(node.url(), "/mining/template?address=" + miner_address).at("block");
  block.set("transactions", Json::array({first_coinbase}));
  // The merkle root and the work are redone for the swapped coinbase, so the block is sound except
  // for the height its coinbase carries.
  block.set("merkle_root", merkle_root({first_coinbase.at("txid").as_string()}));
  EXPECT_EQ(node.submit(NodeProcess::with_work(block)),
            std::make_pair(400, std::string("The coinbase must carry its block's height.")));

  node.mine(miner_address);
  const Json status = node.status();
  // With one address receiving all rewards, the supply and its balance must be the same: 2 *
  // 500000000 = 1000000000.
  EXPECT_EQ(status.at("circulating_supply"), Json(2 * 5 * LUMA));
  EXPECT_EQ(request_json(node.url(), "/balance/" + miner_address).at("balance"), Json(2 * 5 * LUMA));
  EXPECT_EQ(request_json(node.url(), "/walletstats/" + miner_address).at("mined_blocks"), Json(2));
  // Two separate outputs, so neither reward has taken the place of the other.
  EXPECT_EQ(request_json(node.url(), "/utxos/" + miner_address).at("utxos").size(), 2u);
}

TEST_F(NodeHardening, AnAppendThatHitsAFullDiskLeavesTheFileLoadable) {
  std::string tip;
  {
    NodeProcess node(dir.path());
    node.mine(miner_address, 4);
    const auto complete = fs::file_size(block_file);
    // The limit set below holds for each file the node writes. The log has to be smaller than the
    // block file, or it would hit the limit as well.
    ASSERT_LT(fs::file_size(node.log_file()), complete);  // the log keeps writing under the limit
    // The disk fills up part-way through the next record.
    rlimit original{};
    // Reads the limit of the running node without changing it, so that it can be put back later.
    ASSERT_EQ(prlimit(static_cast<pid_t>(node.pid()), RLIMIT_FSIZE, nullptr, &original), 0);
    // Leaves room for 100 more bytes, so the next record breaks off part-way. The hard limit stays
    // as it was, because an ordinary process could not raise it again.
    const rlimit full{static_cast<rlim_t>(complete + 100), original.rlim_max};
    ASSERT_EQ(prlimit(static_cast<pid_t>(node.pid()), RLIMIT_FSIZE, &full, nullptr), 0);
    try {
      node.mine(miner_address);
      ADD_FAILURE() << "stored beyond the file-size limit";
    } catch (const HttpStatusError& e) {
      // Status 500, not 400: the block was good and the failure is the node's own.
      EXPECT_EQ(e.status(), 500);
      EXPECT_THAT(e.what(), ::testing::HasSubstr("Could not write block file"));
    }
    // The part that was written has been cut off again. Left in place, it would sit in front of
    // the next record and spoil the file.
    EXPECT_EQ(fs::file_size(block_file), complete);
    // The chain in memory must not have moved on either, or the next block would follow one that
    // is not stored.
    EXPECT_EQ(node.status().at("height"), Json(4));
    // Space returns: the next block follows the last complete record.
    ASSERT_EQ(prlimit(static_cast<pid_t>(node.pid()), RLIMIT_FSIZE, &original, nullptr), 0);
    node.mine(miner_address);
    tip = node.status().at("tip_hash").as_string();
    EXPECT_EQ(node.stop(), 0);
  }
  // Only a fresh start reads the file again and so shows that the block after the failure was
  // appended to a sound end.
  NodeProcess restarted(dir.path());
  EXPECT_EQ(restarted.status().at("height"), Json(5));
  EXPECT_EQ(restarted.status().at("tip_hash").as_string(), tip);
}

TEST_F(NodeHardening, ADamagedStoredRecordStopsTheStart) {
  {
    NodeProcess node(dir.path());
    node.mine(miner_address, 2);
    EXPECT_EQ(node.stop(), 0);
  }
  // A clean stop leaves the mark of checked records, and a start with the
  // file as it was takes them without checking each again...
  ASSERT_TRUE(fs::exists(block_file.parent_path() / "blocks.checked.json"));
  {
    NodeProcess node(dir.path());
    // Answering at height 2 means the load is over, so its line in the log can be checked
    // afterwards.
    EXPECT_EQ(node.status().at("height"), Json(2));
  }
  EXPECT_THAT(read_text(dir / "logs" / "node.log"), ::testing::HasSubstr("Loaded chain at height 2 (0 block(s) checked again)"));
  // ...but any change to those bytes means every record is checked.
  const std::string intact = read_text(block_file);
  // The searched text is 8 characters long, so this is the position of the first digit of the
  // first block's hash. The opening quote keeps prev_hash from matching.
  const std::size_t hash_at = intact.find("\"hash\":\"") + 8;
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"renamed hash member", [](std::string& t) { t[t.find("\"hash\"") + 4] = 'i'; },
       "Block has a member that is not part of a block."},
      {"flipped stored hash", [&](std::string& t) { t[hash_at] = t[hash_at] == '0' ? '1' : '0'; },
       "Block hash does not match its header."},
      {"added member", [](std::string& t) { t.insert(1, "\"junk\":1,"); }, "Block has a member that is not part of a block."},
      {"number as text", [](std::string& t) { t.replace(t.find("\"height\":1"), 10, "\"height\":\"1\""); },
       "Block height must be a JSON whole number."},
  };
  for (const Case& c : cases) {
    // Each case starts again from the intact text, so the damages do not add up.
    std::string damaged = intact;
    c.damage(damaged);
    write_text(block_file, damaged);
    // The log is appended to from run to run. Without the old file, the sentence found below can
    // only come from this start.
    fs::remove(dir / "logs" / "node.log");
    EXPECT_EQ(refused_start(dir.path()), 1) << c.name;
    EXPECT_THAT(read_text(dir / "logs" / "node.log"),
                ::testing::HasSubstr("Cannot start: Block file " + block_file.string() + " is damaged at line 1: " + c.reason))
        << c.name;
  }
}

TEST_F(NodeHardening, AStoredChainLoadsAfterTheClockStepsBack) {
  // Blocks taken in while the clock read three hours later than now.
  const std::int64_t later = static_cast<std::int64_t>(std::time(nullptr)) + 3 * 3600;
  // The chain is built inside the test, not by a node process, because here the current time can
  // be handed in as a number.
  node::ChainSettings settings;
  settings.initial_difficulty = 1;
  settings.minimum_difficulty = 1;
  settings.max_adjust_up = 1.0;
  node::Chain chain(settings);
  fs::create_directories(dir / "data");
  // The store writes straight to the path from which the node loads its blocks later.
  node::BlockStore store(block_file);
  for (int i = 0; i < 3; ++i) {
    // `later + i` is both the block's time and the clock it is checked against, so the block is
    // not ahead by that clock. By the real one it is about three hours ahead.
    Json stored = chain.validate_block(NodeProcess::with_work(chain.block_template(miner_address, "", later + i)), later + i);
    // A block is checked, then stored, then connected, so each template builds on the block before
    // it.
    store.append(stored);
    chain.connect_block(stored);
  }
  NodeProcess node(dir.path());
  // The stored blocks are beyond the two-hour limit by the node's clock and must be loaded all the
  // same, or a clock set back would make the chain unusable.
  EXPECT_EQ(node.status().at("height"), Json(3));
  EXPECT_EQ(node.status().at("tip_hash"), chain.tip().at("hash"));
  // New blocks still meet the rule: this one would be more than two hours ahead.
  EXPECT_EQ(node.submit(node.mined_block(miner_address)),
            std::make_pair(400, std::string("Block timestamp is more than two hours ahead.")));
}

TEST_F(NodeHardening, KnownPathsAnswerWithASentenceNeverUnknownRequest) {
  NodeProcess node(dir.path());
  struct Case {
    const char* method;
    std::string path;
    int status;
    const char* sentence;
  };
  const char* not_text = "The request path or query is not valid UTF-8 text.";
  // All rows but the last name a path the node knows. They must be answered with what is wrong:
  // 400 for broken text, 404 for a missing block, 405 for the wrong method.
  const std::vector<Case> cases = {
      {"GET", "/balance/%FF", 400, not_text},
      {"GET", "/utxos/%FF", 400, not_text},
      {"GET", "/walletstats/%FF", 400, not_text},
      {"GET", "/balance/%C0%AF", 400, not_text},    // an overlong "/"
      {"GET", "/balance/%ED%A0%80", 400, not_text},  // a lone surrogate
      {"GET", "/mining/template?address=" + miner_address + "&pool_tag=%FF", 400, not_text},
      {"GET", "/balance/%F", 400, "The request path holds a broken percent escape."},
      {"GET", "/block/abc", 404, "No block at that height."},
      {"GET", "/tx", 405, "Use POST for this request."},
      {"POST", "/status", 405, "Use GET for this request."},
      {"GET", "/nowhere", 404, "Unknown request."},
  };
  for (const Case& c : cases) {
    try {
      // A body goes with POST only, so the GET rows are plain requests without one.
      request_json(node.url(), c.path, c.method, std::string(c.method) == "POST" ? std::optional(Json::object()) : std::nullopt);
      ADD_FAILURE() << c.path << " answered";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(std::make_pair(e.status(), std::string(e.what())), std::make_pair(c.status, std::string(c.sentence))) << c.path;
    }
  }
  // After the whole list the node still answers, and no request has changed the chain.
  EXPECT_EQ(node.status().at("height"), Json(0));
}

TEST_F(NodeHardening, AnOversizedBodyIsRefusedBeforeItArrivesAndTheLargestBlockEnvelopeFits) {
  NodeProcess node(dir.path());
  // The port is what follows the last colon of the address. The raw connection needs it as a
  // number.
  const int port = std::stoi(node.url().substr(node.url().rfind(':') + 1));
  RawConnection huge(port);
  // The header announces 100 MiB but only 8 bytes of the body follow. The rest never comes, so the
  // node has to answer from the header alone.
  ASSERT_TRUE(huge.send("POST /mining/submit HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: 104857600\r\n\r\n[0,0,0,0"));
  const auto [status, body] = status_and_body(huge.read_all());
  EXPECT_EQ(status, 413);
  EXPECT_EQ(parse_json(body), Json::object({{"error", "The request body is larger than " +
                                                           std::to_string(node::MAX_REQUEST_BODY_BYTES) + " bytes."}}));

  // A request exactly at the limit is read and answered.
  Json envelope = Json::object({{"block", node.mined_block(miner_address)}, {"padding", ""}});
  // The size with an empty padding. Each 'x' then adds one byte, so MAX_REQUEST_BODY_BYTES - bare
  // of them reach the limit exactly.
  const std::size_t bare = write_json(envelope, JsonLayout::Spaced).size();
  envelope.set("padding", std::string(node::MAX_REQUEST_BODY_BYTES - bare, 'x'));
  ASSERT_EQ(write_json(envelope, JsonLayout::Spaced).size(), node::MAX_REQUEST_BODY_BYTES);
  // The extra member stands beside the block, not inside it, where it would be refused. The block
  // itself is valid and is taken as height 1.
  EXPECT_EQ(request_json(node.url(), "/mining/submit", "POST", envelope).at("height"), Json(1));
}

TEST_F(NodeHardening, IdleAndSlowClientsNeitherLockOthersOutNorStayForever) {
  NodeProcess node(dir.path());
  const int port = std::stoi(node.url().substr(node.url().rfind(':') + 1));
  std::vector<std::unique_ptr<RawConnection>> idle;
  // These connections are opened and send nothing at all.
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<RawConnection>(port));
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port));
    // The blank line that ends the headers is missing, so the request stays unfinished however
    // many lines follow.
    ASSERT_TRUE(slow.back()->send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  // The slow clients send one more header line every half second, for up to
  // 20 seconds, until the node answers them.
  std::vector<std::string> slow_answers(slow.size());
  // The thread is declared after the connections and answers it uses. Should the test leave early,
  // it is joined before they are destroyed.
  std::jthread drip([&] {
    for (int round = 0; round < 40; ++round) {
      bool all_answered = true;
      for (std::size_t i = 0; i < slow.size(); ++i) {
        // An answer marks its client as done. Each one has its own place in the list, which the
        // test reads after the join.
        if (!slow_answers[i].empty()) continue;
        if (slow[i]->readable()) {
          slow_answers[i] = slow[i]->read_all(std::chrono::seconds(5));
        } else {
          all_answered = false;
          slow[i]->send("X-Slow: " + std::to_string(round) + "\r\n");
        }
      }
      if (all_answered) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // Meanwhile everyone else is answered at once (a 10 s bound on the whole call).
  try {
    // The request is made while the 208 other connections are open, so a node that gave each of
    // them a worker and waited would miss the bound.
    EXPECT_EQ(request_json(node.url(), "/status", "GET", std::nullopt, 10.0, 10.0).at("height"), Json(0));
  } catch (const Error& e) {
    ADD_FAILURE() << "status was not answered: " << e.what();
  }
  drip.join();
  const std::string too_slow = "The request did not arrive within 5 seconds.";
  for (const std::string& answer : slow_answers) {
    const auto [code, body] = status_and_body(answer);
    // The clients sent a line every half second and are refused all the same: the 5 seconds count
    // for the whole request and do not start again with each line.
    EXPECT_EQ(code, 408) << answer;
    EXPECT_EQ(body, error_body_text(too_slow));
  }
  // A client that sent nothing gets the same status and is not simply kept.
  const auto [code, body] = status_and_body(idle.front()->read_all());
  EXPECT_EQ(code, 408);
}

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or -1.
long memory_kib(long pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The line reads like "VmRSS:   1234 kB". The conversion skips the blanks and stops at the
    // unit, which gives 1234.
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

TEST_F(NodeHardening, ThePeerPortHoldsNoMoreThanItsMemoryBudget) {
  // Blocks of about 37 KB: 128 of them make an answer of 4.8 MB.
  ChainBuilder chain;
  chain.mine_padded(miner_address, 256, 37000);
  chain.write_to(dir / "data");
  Json config = NodeProcess::trivial_config();
  config.set("peer_memory_mib", 32);
  NodeProcess node(dir.path(), config);
  const long pid = node.pid();
  // Taken once the chain is loaded, so the comparison at the end leaves out what the node needs
  // for the chain itself.
  const long before = memory_kib(pid, "VmRSS");
  ASSERT_GT(before, 0);
  const std::string identity = node::chain_identity(trivial_settings());
  const int peer_port = std::stoi(node.peer_url().substr(node.peer_url().rfind(':') + 1));
  // Requests are put together by hand because the client would read the answer, and here it has to
  // stay unread. The length must match the body exactly.
  const auto post = [&](const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  int unanswered = 0;
  // Counts failures instead of stopping at the first. It is called from the main thread alone, so
  // a plain int is enough.
  const auto wallet_port_answers = [&] {
    try {
      request_json(node.url(), "/status", "GET", std::nullopt, 10.0, 10.0);
    } catch (const Error&) {
      ++unanswered;
    }
  };
  // 200 asks for 128 large blocks each, whose answers are never read.
  std::vector<std::unique_ptr<RawConnection>> unread;
  for (int i = 0; i < 200; ++i) {
    Json hashes = Json::array();
    // Even rounds ask for blocks 1 to 128 and odd ones for 129 to 256. Held all at once, 200
    // answers of 4.8 MB would take about 960 MB, far beyond the 32 MiB allowed.
    for (int h = 1 + (i % 2) * 128; h <= 128 + (i % 2) * 128; ++h) hashes.push_back(Json(chain.hash_at(h)));
    unread.push_back(std::make_unique<RawConnection>(peer_port));
    unread.back()->send(post("/p2p/blocks", write_json(Json::object({{"chain", Json(identity)}, {"hashes", hashes}}),
                                                       JsonLayout::Compact)));
    if (i % 20 == 0) wallet_port_answers();
  }
  // 200 pushed bodies of 6 MB each, sent in full, 8 at a time.
  const std::string big = post("/p2p/block", "{\"chain\":\"" + identity + "\",\"block\":\"" + std::string(6000000, 'x') + "\"}");
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        RawConnection pushing(peer_port);
        pushing.send(big);  // refused part-way is fine
        // Waiting for the answer or the close before the next push keeps it to one body per
        // thread: 8 threads with 25 rounds make the 200.
        pushing.read_all(std::chrono::seconds(10));
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    wallet_port_answers();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Joined before the peak is read, so the figure covers the pushes as well, and before `big` goes
  // away, which the threads use by reference.
  for (std::thread& t : senders) t.join();
  // VmHWM is the highest resident size so far, so a short peak between two looks is not missed.
  const long peak = memory_kib(pid, "VmHWM");
  // Past the budget the node says it is busy; later it answers again.
  const auto [code, body] = status_and_body(unread.back()->read_all(std::chrono::seconds(15)));
  // Whether the last of the 200 asks still found room depends on timing, so both answers are
  // right. Any other status, or no answer, is not.
  EXPECT_TRUE(code == 200 || code == 503) << code;
  if (code == 503) {
    EXPECT_EQ(parse_json(body), Json::object({{"error", "The node is busy with other requests; try again shortly."}}));
  }
  // Closing the connections lets the node give up the answers nobody read. Only then can it be
  // expected to serve blocks again.
  unread.clear();
  EXPECT_TRUE(wait_until_answered(node.peer_url(), identity, chain.hash_at(1)));
  // The wallet's port has to answer throughout, even while the peer port is turning requests away.
  EXPECT_EQ(unanswered, 0);
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's own allocator keeps freed memory aside: the figure says
  // nothing about the node's budget there.
  std::printf("peak resident memory %ld KiB over %ld KiB at start\n", peak - before, before);
#else
  // The budget (32 MiB) and a margin for the rest of the node's work.
  EXPECT_LT(peak - before, 96 * 1024) << "peak " << peak << " KiB, at start " << before << " KiB";
#endif
}

}  // namespace
}  // namespace lumora
