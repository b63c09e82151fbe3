// Nodes that find each other: the rules an address must meet, the peer book
// on disk, address exchange along a line of real nodes, the outbound and
// inbound limits, and the /peers answer of the wallet port.
#include <sys/stat.h>

#include <set>

#include "hostile_peer.h"
#include "node/inbound.h"
#include "node/peer_book.h"
#include "node/server.h"
#include "peer_test_support.h"

namespace lumora {
namespace {

using namespace lumora::testing;
using namespace lumora::node;
namespace fs = std::filesystem;

// Each row of the first table goes through checked_peer_address and must give either its canonical
// form or the exact refusal text. The second table runs advertisable_to on an address and a
// caller, and needs no server or book.
TEST(PeerAddressRules, ReachableFormsAndWhoIsToldLoopbackAddresses) {
  struct Case {
    const char* text;
    const char* refusal;  // nullptr: taken, as `canonical`
    const char* canonical;
  };
  const Case cases[] = {
      {"127.0.0.1:9000", nullptr, "http://127.0.0.1:9000"},
      {"Node-7.Example.org", nullptr, "http://node-7.example.org:22445"},
      {"https://[2001:db8::5]:80", nullptr, "https://[2001:db8::5]:80"},
      {"203.0.113.9", nullptr, "http://203.0.113.9:22445"},
      {"0.0.0.0:22445", "Peer address 0.0.0.0 is not a reachable address.", nullptr},
      {"0.1.2.3", "Peer address 0.1.2.3 is not a reachable address.", nullptr},
      {"255.255.255.255", "Peer address 255.255.255.255 is a broadcast address.", nullptr},
      {"224.0.0.1", "Peer address 224.0.0.1 is a multicast address.", nullptr},
      {"240.1.1.1", "Peer address 240.1.1.1 is a reserved address.", nullptr},
      {"http://[::]:5", "Peer address :: is not a reachable address.", nullptr},
      {"http://[ff02::1]", "Peer address ff02::1 is a multicast address.", nullptr},
      {"bad_host!", "Peer host bad_host! is not a host name or address.", nullptr},
      {"ftp://host-a", "Peer must use http or https", nullptr},
      {"   ", "Empty peer", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.refusal == nullptr) {
      EXPECT_EQ(checked_peer_address(c.text), c.canonical);
    } else {
      // Only InvalidValueError is caught here; an exception of another type leaves the test body
      // and fails the whole test. ADD_FAILURE does not stop the loop, so the remaining rows still
      // run when one address is wrongly taken.
      try {
        (void)checked_peer_address(c.text);
        ADD_FAILURE() << "taken";
      } catch (const InvalidValueError& e) {
        EXPECT_STREQ(e.what(), c.refusal);
      }
    }
  }

  // A loopback address is told only to a caller on loopback; any other
  // address to anyone.
  struct Told {
    const char* address;
    const char* caller;
    bool told;
  };
  // Loopback covers all of 127.x.x.x, the name localhost and ::1, on whichever side they appear;
  // the address and the caller need not match, as with [::1] told to 127.0.0.1. Private ranges
  // such as 10.x and 192.168.x count as other machines, and so does an empty caller.
  const Told told[] = {
      {"http://127.0.0.1:9000", "127.0.0.1", true},      {"http://127.0.0.1:9000", "127.5.6.7", true},
      {"http://127.0.0.1:9000", "10.0.0.8", false},      {"http://127.0.0.1:9000", "203.0.113.5", false},
      {"http://127.200.0.1:9000", "192.168.1.2", false}, {"http://localhost:9000", "198.51.100.1", false},
      {"http://[::1]:9000", "203.0.113.5", false},       {"http://[::1]:9000", "127.0.0.1", true},
      {"http://203.0.113.9:22445", "127.0.0.1", true},   {"http://203.0.113.9:22445", "198.51.100.1", true},
      {"http://node.example.org:22445", "10.0.0.8", true}, {"http://127.0.0.1:9000", "", false},
  };
  for (const Told& t : told) {
    SCOPED_TRACE(std::string(t.address) + " to " + t.caller);
    EXPECT_EQ(advertisable_to(t.address, t.caller), t.told);
  }
}

// Two books take turns on one file, then a third meets a damaged copy of it. The first book lives
// in its own block, so it is gone before the file's mode and contents are examined.
TEST(PeerBookFile, BoundedOwnerOnlyAndADamagedFileIsMovedAside) {
  TempDir dir;
  Logger log(dir / "node.log");
  const fs::path file = dir / "peers.json";
  {
    // The last argument is the bound of five entries, which the adds below overrun on purpose.
    PeerBook book(file, log, 1.0, 5);
    book.load({"127.0.0.1:1", "0.0.0.0:2"}, "http://127.0.0.1:99");
    EXPECT_FALSE(book.add("http://127.0.0.1:99", "http://127.0.0.1:1"));  // itself
    // Ports 10 to 19 give ten candidates for five places. Port 12 is marked as reached while seven
    // more are still to come, so it has to hold its place against the later ones.
    for (int port = 10; port < 20; ++port) {
      book.add("127.0.0.1:" + std::to_string(port), "http://127.0.0.1:1");
      if (port == 12) book.reached("http://127.0.0.1:12");
    }
    book.ban("http://127.0.0.1:18", "it lies", unix_now() + 600);
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask keeps just the permission bits: the owner may read and write, group and others
  // nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  PeerBook again(file, log, 1.0, 5);
  // Loaded with no configured peers and no own address, so whatever entries appear can come only
  // from the file.
  again.load({}, "");
  std::vector<std::string> kept;
  for (const BookEntry& e : again.entries()) kept.push_back(e.address);
  // At most five: the configured one, the ban and the one reached stay.
  EXPECT_EQ(kept.size(), 5u);
  // Three of the five places are certain. Which unreached addresses fill the other two is left
  // open, so the test does not depend on that choice.
  for (const char* must : {"http://127.0.0.1:1", "http://127.0.0.1:18", "http://127.0.0.1:12"}) {
    EXPECT_NE(std::find(kept.begin(), kept.end(), must), kept.end()) << must;
  }
  // This has to be an ASSERT: the next line dereferences the result, which must not happen when
  // the ban is missing.
  ASSERT_TRUE(again.ban_of("http://127.0.0.1:18"));
  EXPECT_EQ(again.ban_of("http://127.0.0.1:18")->ban_reason, "it lies");
  EXPECT_NE(read_text(dir / "node.log").find("Not following configured peer 0.0.0.0:2"), std::string::npos);

  // JSON cut off in the middle cannot be parsed, which forces the damaged-file path on the next
  // load.
  write_text(file, "{\"peers\": [tor");
  PeerBook damaged(file, log, 1.0, 5);
  damaged.load({"127.0.0.1:1"}, "");
  // One entry means the configured peer was still taken and nothing was carried over from the
  // earlier five.
  EXPECT_EQ(damaged.entries().size(), 1u);
  EXPECT_NE(read_text(dir / "node.log").find("is damaged"), std::string::npos);
  bool aside = false;
  // The name of the moved file ends in a part the test does not know, so the directory is searched
  // by prefix. Comparing the text shows that the damaged bytes were kept as they were.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("peers.json.damaged-", 0) == 0) {
      aside = read_text(entry.path()) == "{\"peers\": [tor";
    }
  }
  EXPECT_TRUE(aside);
}

// The peer port's own answer, asked in-process as a caller on loopback and
// as one elsewhere (the socket's address is what the rule reads).
TEST(PeerAddressRules, TheAddressesAnswerKeepsLoopbackAddressesFromOtherMachines) {
  TempDir dir;
  const std::int64_t now = unix_now();
  fs::create_directories(dir / "data");
  // The book must be on disk before the server below is built and loaded on this directory. Two
  // entries carry a recent last_reached and the third has 0, which stands for never reached.
  write_text(dir / "data" / "peers.json",
             write_json(Json::object({{"peers", Json::array({Json::object({{"address", "http://127.0.0.1:7001"},
                                                                          {"source", "config"},
                                                                          {"last_reached", now}}),
                                                            Json::object({{"address", "http://198.51.100.7:22445"},
                                                                          {"source", "config"},
                                                                          {"last_reached", now}}),
                                                            Json::object({{"address", "http://198.51.100.8:22445"},
                                                                          {"source", "config"},
                                                                          {"last_reached", 0}})})}}),
                        JsonLayout::Indented));
  Logger log(dir / "node.log");
  NodeConfig config;
  config.p2p_port = unused_loopback_port();
  NodeServer server(config, dir / "data", log);
  server.load_chain();
  // Calls the handler directly, so remote_address can be any caller, including ones a local socket
  // could not produce. Collecting into a set makes the comparison independent of the order of the
  // answer.
  const auto told = [&](const std::string& caller) {
    HttpRequest req;
    req.method = "GET";
    req.path = "/p2p/addresses";
    req.remote_address = caller;
    const HttpResponse answer = server.handle_peer(req);
    EXPECT_EQ(answer.status, 200);
    std::set<std::string> out;
    const Json doc = parse_json(answer.body);
    for (const Json& a : doc.at("addresses").as_array()) out.insert(a.as_string());
    return out;
  };
  // Never reached: not told to anyone.
  EXPECT_EQ(told("127.0.0.1"), (std::set<std::string>{"http://127.0.0.1:7001", "http://198.51.100.7:22445"}));
  EXPECT_EQ(told("127.9.9.9"), (std::set<std::string>{"http://127.0.0.1:7001", "http://198.51.100.7:22445"}));
  EXPECT_EQ(told("203.0.113.5"), (std::set<std::string>{"http://198.51.100.7:22445"}));
  // A caller on a private network is still another machine, so it gets the same answer as a public
  // one.
  EXPECT_EQ(told("10.1.2.3"), (std::set<std::string>{"http://198.51.100.7:22445"}));
}

// Two nodes in one process (as the benchmarks run them) are still two
// nodes: each greets with its own name, so neither takes the other for
// itself and the follower catches up.
TEST(PeerAddressRules, TwoNodesInOneProcessFollowEachOther) {
  TempDir dir;
  // Members are built in this order, so the log exists before the server that is given it, and the
  // thread starts last, once the chain is loaded.
  struct InProcess {
    Logger log;
    NodeServer server;
    std::thread thread;
    InProcess(const NodeConfig& config, const fs::path& root) : log(root / "node.log"), server(config, root / "data", log) {
      server.load_chain();
      // The thread uses the server through this, so the object must stay in place until the join.
      // The failure text is not passed on; a server that cannot serve shows up as the height wait
      // below timing out.
      thread = std::thread([this] {
        std::string failure;
        server.serve(failure);
      });
    }
    // stop must come before join, or join would wait for a serve that does not return. Without the
    // join, destroying a running std::thread would end the process.
    ~InProcess() {
      server.stop();
      thread.join();
    }
    // Asks the server object in-process, as a loopback caller, so the height is read without a
    // client connection.
    std::int64_t height() {
      HttpRequest ask{"GET", "/status", {}, "", "127.0.0.1"};
      return parse_json(server.handle(ask).body).at("height").as_int64();
    }
  };
  ChainBuilder chain;
  chain.mine(_record(Bytes(32, 9), "receive", 0).at("address").as_string(), 3);
  // Only the first node gets the three blocks. The second starts from an empty data directory, so
  // reaching height 3 means it fetched them.
  chain.write_to(dir / "a" / "data");
  NodeConfig a_config;
  a_config.chain = trivial_settings();
  a_config.rpc_port = unused_loopback_port();
  a_config.p2p_port = unused_loopback_port();
  // Copying keeps the chain settings the same on both sides; the ports must then be replaced,
  // since both nodes listen in one process.
  NodeConfig b_config = a_config;
  b_config.rpc_port = unused_loopback_port();
  b_config.p2p_port = unused_loopback_port();
  b_config.seed_mode = false;
  b_config.peers = {"http://127.0.0.1:" + std::to_string(a_config.p2p_port)};
  // A short poll interval lets the follower catch up well within the ten-second wait.
  b_config.peer.poll_seconds = 0.05;
  fs::create_directories(dir / "b" / "data");
  InProcess a(a_config, dir / "a");
  InProcess b(b_config, dir / "b");
  EXPECT_TRUE(wait_until([&] { return b.height() == 3; }, std::chrono::seconds(10))) << read_text(dir / "b" / "node.log");
  EXPECT_EQ(read_text(dir / "b" / "node.log").find("is this node itself"), std::string::npos);
}

// Fixture helpers that read a node's view of its peers from /peers. Each call to peers_of fetches
// a fresh answer, so checks that belong together should share one.
class PeerDiscovery : public PeerNetworkTest {
 protected:
  static Json peers_of(const NodeProcess& n) { return request_json(n.url(), "/peers").at("peers"); }
  // Direction is part of the key, because one address can be listed both as outbound and as
  // inbound. The pointer goes into the caller's array and is good only while that array lives;
  // nullptr means not listed.
  static const Json* peer_in(const Json& peers, const std::string& address, const std::string& direction) {
    for (const Json& p : peers.as_array()) {
      if (p.at("address") == Json(address) && p.at("direction") == Json(direction)) return &p;
    }
    return nullptr;
  }
  // The entry of `address` in the node's /peers answer, if listed.
  static std::optional<Json> seen_by(const NodeProcess& n, const std::string& address, const std::string& direction) {
    // The answer is held in a local while it is searched, and the entry is copied out, since a
    // pointer into it would dangle after the return.
    const Json peers = peers_of(n);
    const Json* p = peer_in(peers, address, direction);
    return p == nullptr ? std::nullopt : std::optional<Json>(*p);
  }
  static std::size_t count_of(const Json& peers, const std::string& direction) {
    std::size_t n = 0;
    for (const Json& p : peers.as_array()) {
      // Ignored peers stay listed but do not count towards the limits the tests compare with.
      if (p.at("direction") == Json(direction) && p.at("state") != Json("ignored")) ++n;
    }
    return n;
  }
};

TEST_F(PeerDiscovery, AddressesCrossALineAndThePeersCallListsWhatTheNodeSees) {
  // A <- B <- C: C is told only of B, and finds A through B's book.
  const int pa = unused_loopback_port();
  // The ports are picked before any node starts, because each node's config names the address of
  // the one before it.
  const int pb = unused_loopback_port();
  const int pc = unused_loopback_port();
  auto a = node("a", node_config(true, {}, pa));
  auto b = node("b", node_config(false, {peer_url(pa)}, pb));
  auto c = node("c", node_config(false, {peer_url(pb)}, pc));
  // C's config names only B, so an outbound entry for A can only come from address exchange.
  // Mining waits until that link exists.
  ASSERT_TRUE(wait_until([&] { return seen_by(*c, peer_url(pa), "outbound").has_value(); },
                         std::chrono::seconds(30)))
      << log_of(*c);
  a->mine(miner, 3);
  const std::string tip = tip_of(*a);
  // Both conditions are needed: C may get the blocks through B before its own entry for A shows
  // the new height, and the checks below read that entry.
  ASSERT_TRUE(wait_until([&] {
    const auto seen = seen_by(*c, peer_url(pa), "outbound");
    return tip_of(*c) == tip && seen && seen->at("height") == Json(3);
  }));
  // What C sees of A: its address as normalize_peer writes it, the tip it
  // showed, when and how fast it last answered, the bytes both ways.
  const Json peers = peers_of(*c);
  // A reference into peers, which must therefore stay alive until the last check on it. All these
  // fields come from one answer and so describe one moment.
  const Json& seen = *peer_in(peers, peer_url(pa), "outbound");
  EXPECT_EQ(seen.at("tip"), Json(tip));
  EXPECT_EQ(seen.at("state"), Json("following"));
  EXPECT_EQ(seen.at("source"), Json(peer_url(pb)));
  EXPECT_GE(seen.at("last_answer").as_int64(), unix_now() - 10);
  EXPECT_GE(seen.at("round_trip_ms").as_double(), 0.0);
  EXPECT_GT(seen.at("bytes_in").as_int64(), 0);
  EXPECT_GT(seen.at("bytes_out").as_int64(), 0);
  // A sees C as a node that follows it, checked back at C's own address.
  ASSERT_TRUE(wait_until([&] { return seen_by(*a, peer_url(pc), "inbound").has_value(); }));
  const Json inbound = *seen_by(*a, peer_url(pc), "inbound");
  EXPECT_GT(inbound.at("bytes_in").as_int64(), 0);
  EXPECT_GT(inbound.at("bytes_out").as_int64(), 0);
  // The status counts each peer once, whichever way it is linked.
  EXPECT_EQ(c->status().at("peer_count"), Json(2));
  // C's book on disk holds A, and says who told of it.
  const Json book = parse_json(read_text(c->data_dir() / "peers.json"));
  // An entry for A with a different source leaves this false, so both the address and who told of
  // it must be right.
  bool listed = false;
  for (const Json& e : book.at("peers").as_array()) {
    if (e.at("address") == Json(peer_url(pa))) listed = e.at("source") == Json(peer_url(pb));
  }
  EXPECT_TRUE(listed);
  // The wallet port's own call adds a peer; the peer port has no such call.
  EXPECT_THROW(request_json(c->peer_url(), "/peers"), HttpStatusError);
}

// Addresses are posted to the wallet port of a node with no configured peers. Bad ones must come
// back as status 400 with the rule's own sentence; a good one must be followed without a restart.
TEST_F(PeerDiscovery, AUserAddsAPeerAndEveryBadAddressHasItsSentence) {
  const int pa = unused_loopback_port();
  auto a = node("a", node_config(true, {}, pa));
  auto lone = node("lone", node_config(false, {}, unused_loopback_port()));
  const struct {
    const char* address;
    const char* sentence;
  } refusals[] = {
      {"ftp://127.0.0.1:5", "Peer must use http or https"},
      {"0.0.0.0:5", "Peer address 0.0.0.0 is not a reachable address."},
      {"  ", "Empty peer"},
      {"127.0.0.1:70000", nullptr},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.address);
    try {
      request_json(lone->url(), "/peers", "POST", Json::object({{"address", r.address}}));
      ADD_FAILURE() << "taken";
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), 400);
      // A row without a sentence checks the status alone. That is port 70000, above the highest
      // possible port 65535.
      if (r.sentence != nullptr) {
        EXPECT_STREQ(e.what(), r.sentence);
      }
    }
  }
  // The surrounding spaces and the path /x are dropped, and the answer holds the address in the
  // form peer_url gives, which is also the form /peers lists it under.
  const Json added = request_json(lone->url(), "/peers", "POST", Json::object({{"address", " 127.0.0.1:" + std::to_string(pa) + "/x "}}));
  EXPECT_EQ(added.at("address"), Json(peer_url(pa)));
  ASSERT_TRUE(wait_until([&] {
    const auto p = seen_by(*lone, peer_url(pa), "outbound");
    return p && p->at("state") == Json("following");
  }, std::chrono::seconds(10))) << write_json(peers_of(*lone), JsonLayout::Indented) << log_of(*lone);
  EXPECT_EQ(lone->status().at("sync_status"), Json("SYNCED"));
}

TEST_F(PeerDiscovery, TheBookAndABanSurviveARestart) {
  ChainBuilder chain;
  chain.mine(miner, 5);
  // This peer answers greetings with a false claim: the tip at height 5 that the node already
  // holds, but with a thousand times the work of the chain that leads to it.
  HostilePeer liar(chain.blocks(), {.hello = HostilePeer::Act::FalseClaim}, trivial_settings());
  liar.claim({chain.hash_at(5), 5, chain.chain().work() * 1000});
  const int pa = unused_loopback_port();
  // A and the node under test start from the same five blocks, so neither has anything to fetch
  // from the other and the liar's claim is the one that stands out.
  auto a = node("a", node_config(true, {}, pa), &chain);
  Json config = node_config(false, {liar.url(), peer_url(pa)}, unused_loopback_port());
  auto n = node("n", config, &chain);
  // Gives the liar's entry only while its state is ignored, so a missing entry and one in another
  // state both read as nothing.
  const auto ignored = [&]() -> std::optional<Json> {
    const auto p = seen_by(*n, liar.url(), "outbound");
    if (!p || p->at("state") != Json("ignored")) return std::nullopt;
    return p;
  };
  ASSERT_TRUE(wait_until([&] { return ignored().has_value(); })) << log_of(*n);
  // Kept to compare with after the restart. The whole entry must match then, including the reason
  // and the end time, so a ban that was merely issued anew with a later end would not pass.
  const Json before = *ignored();
  EXPECT_EQ(before.at("reason"), Json("it claims work its headers do not deliver"));
  EXPECT_GT(before.at("ignored_until").as_int64(), unix_now() + 500);

  // The liar leaves the config; the node still knows it, and still ignores it.
  n->stop();
  // The node is stopped first and started after the rewrite, so it comes up with the new list.
  // With the liar gone from the config, the book on disk is the remaining place to know it from.
  config.set("peers", Json::array({Json(peer_url(pa))}));
  n->rewrite_config(config);
  n->start();
  const int hellos = liar.hellos();
  // The bytes sent to A serve as a clock for polling: as they grow, the node is doing its rounds.
  // A missing entry gives -1, so it never passes for progress.
  const auto sent_to_a = [&]() -> std::int64_t {
    const auto p = seen_by(*n, peer_url(pa), "outbound");
    return p ? p->at("bytes_out").as_int64() : -1;
  };
  ASSERT_TRUE(wait_until([&] { return sent_to_a() > 0; }));
  ASSERT_TRUE(ignored().has_value());
  EXPECT_EQ(*ignored(), before);
  // Ten greetings of A later, the liar has not been greeted again.
  const std::int64_t start = sent_to_a();
  // Counts a greeting as about 100 bytes, so the wait asks for more than 1000 further bytes; from
  // 250 it ends above 1250.
  ASSERT_TRUE(wait_until([&] { return sent_to_a() > start + 10 * 100; }));
  EXPECT_EQ(liar.hellos(), hellos);
}

TEST_F(PeerDiscovery, OutboundAndInboundLimitsHoldAndTheLeastUsefulInboundPeerGoes) {
  // A node told of four peers follows two of them.
  std::vector<std::unique_ptr<NodeProcess>> seeds;
  std::vector<std::string> urls;
  for (int i = 0; i < 4; ++i) {
    const int p = unused_loopback_port();
    urls.push_back(peer_url(p));
    Json config = node_config(true, {}, p);
    // Room for more followers than this test starts, so the limit seen below is the one set on the
    // outbound side.
    config.set("max_inbound_peers", 8);
    seeds.push_back(node("s" + std::to_string(i), config));
  }
  Json limited = node_config(false, urls, unused_loopback_port());
  limited.set("max_outbound_peers", 2);
  auto few = node("few", limited);
  ASSERT_TRUE(wait_until([&] { return count_of(peers_of(*few), "outbound") == 2; }));
  // Reaching two is not enough, as a third link could follow later. Ten samples over about a
  // second check that the count stays at or below the limit.
  for (int i = 0; i < 10; ++i) {
    EXPECT_LE(count_of(peers_of(*few), "outbound"), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // A hub that serves two inbound peers: A brings it a block, B nothing;
  // when C arrives, B goes.
  const int hub_port = unused_loopback_port();
  Json hub_config = node_config(false, {}, hub_port);
  hub_config.set("max_inbound_peers", 2);
  // Far longer than the test runs, so an ignore period set by the hub does not lapse before the
  // last checks.
  hub_config.set("peer_ignore_seconds", 600);
  auto hub = node("hub", hub_config);
  const auto follower = [&](const std::string& name, bool seed) {
    Json config = node_config(seed, {peer_url(hub_port)}, unused_loopback_port());
    // With a single outbound place, taken by the hub, a follower has no room to link to another
    // follower it hears of.
    config.set("max_outbound_peers", 1);
    return node(name, config);
  };
  auto a = follower("a", true);
  auto b = follower("b", false);
  // Both must be listed in the same answer, which means the hub is full at two before anything is
  // mined.
  ASSERT_TRUE(wait_until([&] {
    const Json p = peers_of(*hub);
    return peer_in(p, a->peer_url(), "inbound") != nullptr && peer_in(p, b->peer_url(), "inbound") != nullptr;
  })) << log_of(*hub);
  a->mine(miner);
  // The hub must have A's block before C arrives; that delivery is what sets A apart from B when
  // one of them has to go.
  ASSERT_TRUE(wait_until([&] { return height_of(*hub) == 1; }));
  auto c = follower("c", false);
  ASSERT_TRUE(wait_until([&] { return seen_by(*hub, c->peer_url(), "inbound").has_value(); }))
      << log_of(*hub);
  // One answer serves the three checks, so A present, B absent and a total of two hold at the same
  // moment; the second place is C's.
  const Json after = peers_of(*hub);
  EXPECT_NE(peer_in(after, a->peer_url(), "inbound"), nullptr);
  EXPECT_EQ(peer_in(after, b->peer_url(), "inbound"), nullptr);
  EXPECT_EQ(count_of(after, "inbound"), 2u);
  EXPECT_NE(log_of(*hub).find("Let go of inbound peer " + b->peer_url() + " to make room for " + c->peer_url()),
            std::string::npos);
  // B's greetings are turned away now, with the reason.
  try {
    // The test sends the greeting itself with B's address in from, so it gets to see the status
    // and the sentence that B would be given.
    request_json(hub->peer_url(), "/p2p/hello?from=" + b->peer_url(), "GET");
    ADD_FAILURE() << "greeted";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_STREQ(e.what(), "This node serves as many peers as it takes; try another.");
  }
}

TEST_F(PeerDiscovery, ALoopbackCallerIsToldLoopbackAddressesOverTheSocket) {
  // The process side of the rule: a caller on loopback (127.0.0.1 or any
  // other 127.x source address) is told the loopback peers its book reached.
  const int pa = unused_loopback_port();
  const int pb = unused_loopback_port();
  auto a = node("a", node_config(true, {}, pa));
  auto b = node("b", node_config(false, {peer_url(pa)}, pb));
  // Waits for the following state, because an address is passed on only once it has been reached.
  ASSERT_TRUE(wait_until([&] {
    const auto p = seen_by(*b, peer_url(pa), "outbound");
    return p && p->at("state") == Json("following");
  }));
  // The test process connects over loopback itself, so here the caller's address comes from a real
  // socket and not from a filled-in request field.
  const Json told = request_json(b->peer_url(), "/p2p/addresses");
  EXPECT_EQ(told.at("addresses"), Json::array({Json(peer_url(pa))}));
}

}  // namespace
}  // namespace lumora
