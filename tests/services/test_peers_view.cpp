// The Peers table of the Network tab: what the refresh reads of /peers, the
// texts of each row and of the note above the table, and adding a peer.

#include <gtest/gtest.h>

#include "services_test_support.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/peers.h"
#include "wallet_gui/services/refresh.h"

namespace lumora::testing {
namespace {

using services::PeerRow;
using services::PeersReading;

// Readings without peers come first: each gives its own note and no rows. An empty optional stands
// for a node that is offline, while a reading marked unsupported comes from a node that answers
// but has no peer list.
TEST(PeersView, NoteAndRowsForEveryKindOfReading) {
  PeersReading unsupported;
  unsupported.unsupported = true;
  PeersReading failed;
  failed.failure = "Peer list unavailable.";
  PeersReading none;
  none.peers = Json::array();
  struct Case {
    const char* name;
    std::optional<PeersReading> reading;
    std::string note;
  };
  const Case cases[] = {
      {"the node is offline", std::nullopt, "Peers: node offline"},
      {"a node without /peers", unsupported, "Peers: this node does not list its peers"},
      {"a failure", failed, "Peers could not be read: Peer list unavailable."},
      {"no peers", none, "Peers: none yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const services::PeersView view = services::peers_view(c.reading);
    EXPECT_EQ(view.note, c.note);
    EXPECT_TRUE(view.rows.empty());
  }

  // The four entries cover a complete outbound peer, one still syncing, an inbound one and an
  // ignored one. Nulls are spread over them so that each optional column is tried empty at least
  // once.
  PeersReading listed;
  listed.peers = parse_json(R"([
    {"address": "http://127.0.0.1:22445", "direction": "outbound", "height": 1234, "tip": "00ab34cd56ef7890aa11bb22cc33dd44ee55ff6600112233445566778899aabb",
     "last_answer": 1797416344, "round_trip_ms": 12.26, "bytes_in": 1536, "bytes_out": 512, "state": "following"},
    {"address": "http://10.0.0.7:22445", "direction": "outbound", "height": 99, "tip": "ff00", "last_answer": null,
     "round_trip_ms": null, "bytes_in": 3145728, "bytes_out": 0, "state": "syncing"},
    {"address": "http://127.0.0.1:40001", "direction": "inbound", "height": null, "tip": null, "last_answer": 1797416344,
     "round_trip_ms": null, "bytes_in": 0, "bytes_out": 1073741824, "state": "following"},
    {"address": "http://127.0.0.1:40002", "direction": "outbound", "height": null, "tip": null, "last_answer": null,
     "round_trip_ms": null, "bytes_in": 0, "bytes_out": 0, "state": "ignored", "ignored_until": 1797417000,
     "reason": "it claims work its headers do not deliver"}
  ])");
  const services::PeersView view = services::peers_view(listed);
  // Each peer is counted once. The two outbound peers not ignored count as followed, the syncing
  // one included. The fourth is outbound as well but appears only among the ignored.
  EXPECT_EQ(view.note, "Peers: 2 followed, 1 following this node, 1 ignored");
  // The expected times come from the same formatter the view is compared with, so the rows check
  // where a time appears and not how it is written.
  const std::string at = services::format_timestamp(Json(1797416344));
  const std::string until = services::format_timestamp(Json(1797417000));
  // A null becomes "-". Long tips are cut to 16 characters plus three dots, while the short "ff00"
  // stays whole. 12.26 ms is rounded to 12.3, and 1536 bytes are 1.5 KiB at 1024 to the unit.
  const std::vector<PeerRow> rows = {
      {"http://127.0.0.1:22445", "Outbound", "1234", "00ab34cd56ef7890...", at, "12.3 ms", "1.5 KiB", "512 B",
       "Following"},
      {"http://10.0.0.7:22445", "Outbound", "99", "ff00", "-", "-", "3.0 MiB", "0 B", "Syncing"},
      {"http://127.0.0.1:40001", "Inbound", "-", "-", at, "-", "0 B", "1.0 GiB", "Following"},
      {"http://127.0.0.1:40002", "Outbound", "-", "-", "-", "-", "0 B", "0 B",
       "Ignored until " + until + ": it claims work its headers do not deliver"},
  };
  ASSERT_EQ(view.rows.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(view.rows[i], rows[i]) << i;
  // The tags run parallel to the rows, one per row in the same order, and an ordinary following
  // peer has an empty one.
  EXPECT_EQ(view.tags, (std::vector<std::string>{"", "syncing", "", "ignored"}));
}

// The peer list is an extra: when it cannot be read, the refresh must still deliver the status and
// report no error of its own.
TEST(PeersView, ReadingPeersNeverFailsTheRefresh) {
  const Json status =
      parse_json(R"({"network": "lumora-mainnet", "node_version": "1.1.0", "height": 10, "seed_mode": true})");
  // This node has a route for /status and none for /peers, which must be read as unsupported and
  // not as a failure.
  FakeNode without;
  without.json("GET", "/status", status);
  FakeNode broken;
  broken.json("GET", "/status", status);
  broken.json("GET", "/peers", parse_json(R"({"error": "The node failed to answer this request: boom"})"), 500);
  FakeNode with;
  with.json("GET", "/status", status);
  // The entry has just an address and a direction. It must still make a row, so the other fields
  // may be absent.
  with.json("GET", "/peers", parse_json(R"({"peers": [{"address": "http://127.0.0.1:1", "direction": "outbound"}]})"));
  struct Case {
    const char* name;
    std::string url;
    bool unsupported;
    std::optional<std::string> failure;
    std::size_t rows;
  };
  const Case cases[] = {
      {"a node without /peers", without.url(), true, std::nullopt, 0},
      {"a node that fails it", broken.url(), false, "The node failed to answer this request: boom", 0},
      {"a node that lists one", with.url(), false, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = services::read_refresh({}, {c.url, 2.0});
    // The outcome of reading /peers is kept inside the peers value. It is present in all three
    // cases, and holds either the list, the unsupported mark or the node's own error text.
    EXPECT_FALSE(result.error.has_value());
    ASSERT_TRUE(result.status.has_value());
    ASSERT_TRUE(result.peers.has_value());
    EXPECT_EQ(result.peers->unsupported, c.unsupported);
    EXPECT_EQ(result.peers->failure, c.failure);
    EXPECT_EQ(services::peers_view(result.peers).rows.size(), c.rows);
  }
}

// Negative counts are shown as 0 B, and a unit changes at exactly 1024 of the one before. TiB is
// the last unit, so 1024^5 bytes appear as 1,024.0 TiB, with a separator for thousands.
TEST(PeersView, BytesAndAddingAPeer) {
  const std::pair<std::int64_t, const char*> sizes[] = {
      {-5, "0 B"}, {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"}, {1048576, "1.0 MiB"},
      {5368709120, "5.0 GiB"}, {1125899906842624, "1,024.0 TiB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(services::format_bytes(bytes), text) << bytes;

  FakeNode node;
  node.on("POST", "/peers", [](const FakeNode::Request& r) {
    const Json body = parse_json(r.body);
    if (body.at("address") == Json("http://0.0.0.0:5")) {
      return FakeNode::Reply{400, R"({"error": "Peer address 0.0.0.0 is not a reachable address."})"};
    }
    return FakeNode::Reply{200, write_json(Json::object({{"address", body.at("address")}, {"added", true}}),
                                           JsonLayout::Compact)};
  });
  EXPECT_EQ(services::add_peer(" Host-A:8080/x ", {node.url(), 2.0}), "http://host-a:8080");
  // The first two are refused before any request is made. The third is well formed, so it goes to
  // the node, and the node's error text reaches the caller unchanged.
  const std::pair<const char*, const char*> refusals[] = {
      {"ftp://host-a", "Peer must use http or https"},
      {"   ", "Empty peer"},
      {"0.0.0.0:5", "Peer address 0.0.0.0 is not a reachable address."},
  };
  for (const auto& [text, sentence] : refusals) {
    try {
      services::add_peer(text, {node.url(), 2.0});
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), sentence);
    }
  }
  // Only the one the node itself refused reached it.
  EXPECT_EQ(node.targets(), (std::vector<std::string>{"POST /peers", "POST /peers"}));
}

}  // namespace
}  // namespace lumora::testing
