// The order in which the atomic write reaches the disk, and the temporary file
// each write makes. This program's own fsync and rename stand in front of the
// C library's: each call is recorded while a test listens, then passed on
// unchanged.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <set>

#include "wallet_test_support.h"

namespace {

std::vector<std::string>* journal = nullptr;

std::string path_of_descriptor(int fd) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
}

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  if (journal != nullptr) {
    struct stat st {};
    ::fstat(fd, &st);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 0777));
    journal->push_back("fsync " + path_of_descriptor(fd) + " mode " + mode);
  }
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  if (journal != nullptr) journal->push_back(std::string("rename ") + from + " -> " + to);
  return real(from, to);
}

namespace lumora {
namespace {

using namespace lumora::testing;
namespace fs = std::filesystem;

// Records the file system calls made while it lives.
struct Listening {
  std::vector<std::string> calls;
  Listening() { journal = &calls; }
  ~Listening() { journal = nullptr; }
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
};

// The temporary file of one write, from the calls it made.
std::string temporary_of(const std::vector<std::string>& calls) {
  if (calls.empty() || calls[0].rfind("fsync ", 0) != 0) return "";
  return calls[0].substr(6, calls[0].rfind(" mode ") - 6);
}

TEST(AtomicWrite, TheNewTextIsOnDiskBeforeItReplacesTheOldFile) {
  TempDir dir;
  const fs::path path = fs::weakly_canonical(dir / "w.wallet.json");
  Json wallet = normalize_wallet(parse_json(read_text(wallet_fixture_path("plain_v2.wallet.json"))));
  save_wallet(wallet, path);
  wallet.set("current_receive_index", 1);
  std::vector<std::string> calls;
  {
    Listening listening;
    save_wallet(wallet, path);
    calls = listening.calls;
  }
  const std::string temporary = temporary_of(calls);
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + temporary + " mode 600",
                                             "rename " + temporary + " -> " + path.string(),
                                             "fsync " + path.parent_path().string() + " mode 700"}));
  EXPECT_EQ(load_wallet(path).at("current_receive_index"), Json(1));
}

TEST(AtomicWrite, EveryWriteHasATemporaryFileOfItsOwn) {
  // Two writers of one wallet (two programs, say) must never write through
  // one temporary file: each write creates its own, under a fresh name in the
  // wallet's folder that no listing of wallets shows.
  TempDir dir;
  const fs::path path = fs::weakly_canonical(dir / "w.wallet.json");
  Json wallet = normalize_wallet(parse_json(read_text(wallet_fixture_path("plain_v2.wallet.json"))));
  std::set<std::string> temporaries;
  for (int i = 0; i < 20; ++i) {
    Listening listening;
    save_wallet(wallet, path);
    const fs::path temporary = temporary_of(listening.calls);
    EXPECT_EQ(temporary.parent_path(), path.parent_path());
    EXPECT_THAT(temporary.filename().string(),
                ::testing::MatchesRegex(R"(\.w\.wallet\.json\.[A-Za-z0-9]{6}\.tmp)"));
    temporaries.insert(temporary.string());
  }
  EXPECT_EQ(temporaries.size(), 20u);
}
}  // namespace
}  // namespace lumora
