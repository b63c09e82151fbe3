/*
 * Runs real /bin/sh scripts as children and checks what the parent sees: their lines, exit status
 * and death by signal. The shell helper starts a script, read_line drains its output until the
 * stream ends, and wait or poll then gives the status, which stays the same however often it is
 * asked for. LineSplitter is also fed directly, so that read boundaries are exact instead of
 * depending on pipe timing. The tree tests look in /proc to see whether grandchildren, which the
 * parent cannot wait for, are gone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "../lumora/wallet/wallet_test_support.h"
#include "wallet_gui/services/process.h"

namespace lumora::services {
namespace {

using lumora::testing::read_text;
using lumora::testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::unique_ptr<ChildProcess> shell(const std::string& script, bool capture = true, const fs::path& dir = {},
                                    std::map<std::string, std::string> env = {}) {
  return ChildProcess::start({{"/bin/sh", "-c", script}, dir, std::move(env), capture});
}

// Running, and not a zombie waiting for a parent that may never reap it.
bool alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return false;
  // The command name sits in parentheses and may itself hold a ')', so the last one is searched
  // for. In "42 (sh) S 1" it is at 6, and the state letter is at 8.
  const auto close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] != 'Z';
}

TEST(ChildProcess, ReadsLinesWithEveryLineEnd) {
  // The unterminated "four" on stdout and " err" on stderr must come back as one line, which shows
  // that both streams share one pipe in write order.
  auto p = shell(R"(printf 'one\ntwo\r\nthree\rfour'; printf ' err\n' >&2)");
  std::vector<std::string> lines;
  while (auto line = p->read_line()) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four err"}));
  EXPECT_EQ(p->wait(), 0);
}

TEST(ChildProcess, CrLfSplitAcrossWritesIsOneLineEnd) {
  // The pause makes the CR arrive alone, so the LF that follows must be swallowed and not reported
  // as an empty line.
  auto p = shell(R"(printf 'a\r'; sleep 0.2; printf '\nb\n')");
  std::vector<std::string> lines;
  while (auto line = p->read_line()) lines.push_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));
}

TEST(LineSplitter, LinesWhateverTheReadsAndAnOverLongLineCut) {
  const std::size_t cap = LineSplitter::MAX_LINE_BYTES;
  const std::string x(cap, 'x');
  std::vector<std::string> bytewise;
  for (const char c : std::string("x\r\ny\r\rz\n")) bytewise.emplace_back(1, c);
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;  // after the end of the stream
  };
  const std::vector<Case> cases = {
      {"LF, CR LF, lone CR, unterminated rest", {"one\ntwo\r\nthree\rfour"}, {"one", "two", "three", "four"}},
      {"CR LF split across reads", {"a\r", "\nb\n"}, {"a", "b"}},
      {"CR at the end of a read, then a CR", {"a\r", "\rb"}, {"a", "", "b"}},
      {"one byte per read", bytewise, {"x", "y", "", "z"}},
      {"empty lines", {"\n\r\n\r"}, {"", "", ""}},
      {"a line of exactly the limit", {x + "\n"}, {x}},
      {"an over-long line keeps its start",
       {x + "yyy", std::string(3 * cap, 'z'), "z\r\nnext\n"},
       {x, "next"}},
      {"an over-long rest at the end", {std::string(cap / 2, 'x'), std::string(cap, 'x')}, {x}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const auto& read : c.reads) {
      // Lines are drained after each read, so a CR or an over-long rest has to be remembered from
      // one feed to the next.
      splitter.feed(read);
      while (auto line = splitter.next()) lines.push_back(*line);
    }
    splitter.finish();
    while (auto line = splitter.next()) lines.push_back(*line);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(ChildProcess, FolderEnvironmentStatusAndOwnGroup) {
  TempDir dir;
  // The fifth field of the stat line is the process group. It must equal the child's own pid,
  // which makes the child the leader of its own group.
  auto p = shell(R"(pwd; echo "$LUMORA_TEST_VALUE"; read -r _ _ _ _ group _ < /proc/$$/stat; echo "$group"; exit 3)", true, dir.path(),
                 {{"LUMORA_TEST_VALUE", "hello there"}});
  const auto pid = p->pid();
  EXPECT_EQ(p->read_line().value_or(""), fs::canonical(dir.path()).string());
  EXPECT_EQ(p->read_line().value_or(""), "hello there");
  EXPECT_EQ(p->read_line().value_or(""), std::to_string(pid));
  EXPECT_EQ(p->wait(5s), 3);
  EXPECT_EQ(p->poll(), 3);
  EXPECT_THROW(ChildProcess::start({{"/no/such/program"}, {}, {}, false}), RuntimeError);
}

TEST(ChildProcess, WaitTimesOutAndKillEnds) {
  auto p = shell("sleep 30", false);
  EXPECT_FALSE(p->poll());
  EXPECT_FALSE(p->wait(100ms));
  p->kill();
  // Death by a signal is reported as the negated signal number.
  EXPECT_EQ(p->wait(5s), -SIGKILL);
}

TEST(ChildProcess, AWaitDoesNotHoldUpAKillFromAnotherThread) {
  auto p = shell("sleep 30", false);
  int status = 0;
  std::thread waiter([&] { status = p->wait(); });
  std::this_thread::sleep_for(100ms);  // the waiter is blocked in wait() by now
  std::thread killer([&] {
    p->terminate();
    (void)p->poll();
    p->kill();
  });
  killer.join();
  waiter.join();
  EXPECT_TRUE(status == -SIGTERM || status == -SIGKILL) << status;
  EXPECT_EQ(p->poll(), status);
  // Waiting again gives the same status.
  EXPECT_EQ(p->wait(), status);
}

TEST(TerminateTree, StopsTheChildAndItsDescendants) {
  TempDir dir;
  // A child that starts two workers, prints their ids and ignores SIGINT and
  // SIGTERM itself, so only SIGKILL to the group ends it.
  auto p = shell(R"(trap '' INT TERM; sleep 60 & echo $!; sleep 60 & echo $!; wait)");
  // Reading both ids also proves that the trap is set and the workers run before the tree is
  // stopped.
  const long first = std::stol(p->read_line().value());
  const long second = std::stol(p->read_line().value());
  ASSERT_TRUE(alive(first));
  terminate_process_tree(*p, 0.2);
  EXPECT_TRUE(p->poll().has_value());
  // SIGKILL reached them with the child; give the kernel a moment to end them.
  for (int i = 0; i < 500 && (alive(first) || alive(second)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(first));
  EXPECT_FALSE(alive(second));
}

TEST(TerminateTree, GracefulChildEndsOnInterrupt) {
  // "ready" comes after the trap is set, so the interrupt cannot arrive too early. The short
  // sleeps let the shell run its trap soon.
  auto p = shell(R"(trap 'echo bye; exit 0' INT; echo ready; while true; do sleep 0.05; done)");
  EXPECT_EQ(p->read_line().value_or(""), "ready");
  terminate_process_tree(*p);
  EXPECT_EQ(p->read_line().value_or(""), "bye");
  EXPECT_EQ(p->poll(), 0);
}

TEST(TerminateTree, AnExitedChildIsLeftAlone) {
  auto p = shell("exit 7", false);
  // The status has been collected, so the pid may already belong to another process and must not
  // be signalled.
  EXPECT_EQ(p->wait(), 7);
  terminate_process_tree(*p);
  EXPECT_EQ(p->poll(), 7);
}

}  // namespace
}  // namespace lumora::services
