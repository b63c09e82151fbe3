// The parts of downloading blocks that need no peer: the request's body and
// the threads the requests run on.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lumora/json.h"
#include "node/follower.h"
#include "node/request_threads.h"

namespace lumora {
namespace {

// The blocks request written straight to text reads back as the values it
// stands for, in the compact writer's exact bytes.
TEST(BlocksRequest, TheTextIsWhatTheCompactWriterWouldWrite) {
  const std::string hash(64, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> hashes;
    std::string from;
  };
  const Case cases[] = {
      {"no hashes, no address", {}, ""},
      {"hashes and an address", {hash, std::string(64, '0')}, "http://127.0.0.1:22445"},
      {"a hash to escape", {"a\"b\\c\n\u00e9"}, "http://127.0.0.1:22445"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json list = Json::array();
    for (const std::string& h : c.hashes) list.push_back(Json(h));
    Json expected = Json::object({{"chain", Json("chain \"x\"")}, {"hashes", list}});
    if (!c.from.empty()) expected.set("from", Json(c.from));
    const std::string text = node::blocks_request_body("chain \"x\"", c.hashes, c.from);
    EXPECT_EQ(text, write_json(expected, JsonLayout::Compact));
    EXPECT_EQ(parse_json(text), expected);
  }
}

// Calls on the request threads never wait for one another, and a thread
// that finished a call takes the next instead of a new one starting.
TEST(RequestThreads, EveryCallRunsAtOnceAndThreadsAreKept) {
  constexpr int CALLS = 6;
  std::mutex m;
  std::condition_variable all_in;
  int started = 0;
  bool together = true;
  std::set<std::thread::id> first_round;
  std::atomic<int> reused{0};
  {
    node::RequestThreads threads;
    for (int i = 0; i < CALLS; ++i) {
      threads.run([&] {
        std::unique_lock<std::mutex> lock(m);
        first_round.insert(std::this_thread::get_id());
        ++started;
        all_in.notify_all();
        // Each call waits until all have started: one queued behind another
        // would never start, and this one would give up.
        if (!all_in.wait_for(lock, std::chrono::seconds(10), [&] { return started == CALLS; })) together = false;
      });
    }
    {
      std::unique_lock<std::mutex> lock(m);
      ASSERT_TRUE(all_in.wait_for(lock, std::chrono::seconds(20), [&] { return started == CALLS; }));
    }
    // All idle again: the next calls run on the same threads.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < CALLS; ++i) {
      threads.run([&] {
        std::lock_guard<std::mutex> lock(m);
        if (first_round.count(std::this_thread::get_id()) != 0) ++reused;
      });
    }
    // Leaving the scope waits for the calls given.
  }
  EXPECT_EQ(reused.load(), CALLS);
  EXPECT_TRUE(together);
  EXPECT_EQ(first_round.size(), static_cast<std::size_t>(CALLS));
}

}  // namespace
}  // namespace lumora
