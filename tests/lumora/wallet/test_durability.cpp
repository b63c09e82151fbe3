// The order in which the atomic write reaches the disk. This program's own
// fsync and rename stand in front of the C library's: each call is recorded
// while a test listens, then passed on unchanged.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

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
  if (journal != nullptr) journal->push_back("fsync " + path_of_descriptor(fd));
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

TEST(AtomicWrite, TheNewTextIsOnDiskBeforeItReplacesTheOldFile) {
  TempDir dir;
  const fs::path path = fs::weakly_canonical(dir / "w.wallet.json");
  const fs::path temporary = path.string() + ".tmp";
  Json wallet = normalize_wallet(parse_json(read_text(wallet_fixture_path("plain_v2.wallet.json"))));
  save_wallet(wallet, path);
  wallet.set("current_receive_index", 1);
  std::vector<std::string> calls;
  {
    Listening listening;
    save_wallet(wallet, path);
    calls = listening.calls;
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync " + temporary.string(),
                                             "rename " + temporary.string() + " -> " + path.string(),
                                             "fsync " + path.parent_path().string()}));
  EXPECT_EQ(load_wallet(path).at("current_receive_index"), Json(1));
}

}  // namespace
}  // namespace lumora
