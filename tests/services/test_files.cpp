// The file work of the wallet actions: names of imported wallets and safety
// backups, the same-file test, and the copy that never leaves half a file.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "../lumora/wallet/wallet_test_support.h"
#include "wallet_gui/services/files.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;
using services::copy_file_atomic;

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type. The
// struct starts zeroed, so a path that cannot be read gives 0 rather than a random mode.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Sorted because a directory iterator promises no order. Hidden and temporary names are listed
// too, so comparing the whole list also catches leftovers of a copy.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The source path is never created in the outside folder, so the expected name follows from the
// path's text and the entries of the wallet folder alone.
TEST(ImportedWalletDestination, NaturalNameOrTheNextImportedNumber) {
  struct Case {
    std::vector<std::string> existing;
    std::string source;
    std::string expected;
  };
  // Only the last extension is dropped, so archive.tar.gz keeps its .tar. When the natural name is
  // taken the lowest free number wins: with 002 present and 001 free, the answer is 001.
  const std::vector<Case> cases = {
      {{}, "savings.json", "savings.wallet.json"},
      {{}, "keys", "keys.wallet.json"},
      {{}, "mine.wallet.json", "mine.wallet.json"},
      {{}, "Mine.WALLET.JSON", "Mine.WALLET.wallet.json"},  // the suffix test is case-sensitive
      {{}, "archive.tar.gz", "archive.tar.wallet.json"},
      {{}, "caf\xC3\xA9 \"q\" 'x'.json", "caf\xC3\xA9 \"q\" 'x'.wallet.json"},
      {{"savings.wallet.json"}, "savings.json", "imported_001.wallet.json"},
      {{"savings.wallet.json", "imported_001.wallet.json"}, "savings.json", "imported_002.wallet.json"},
      {{"savings.wallet.json", "imported_002.wallet.json"}, "savings.json", "imported_001.wallet.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const TempDir wallets;
    const TempDir outside;
    for (const auto& name : c.existing) write_text(wallets / name, "x");
    EXPECT_EQ(services::imported_wallet_destination(wallets.path(), outside / c.source), wallets / c.expected);
  }
}

TEST(ImportedWalletDestination, CounterGrowsPastThreeDigitsAndCountsAnyEntry) {
  const TempDir wallets;
  // Takes the natural name of the source below, which forces the search into the numbered names.
  write_text(wallets / "keys.wallet.json", "x");
  for (int i = 1; i <= 999; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "imported_%03d.wallet.json", i);
    if (i == 500) {
      fs::create_directory(wallets / name);  // a folder of that name also counts
    } else if (i == 501) {
      // The target is never created, so a check that follows links would see number 501 as free
      // and the result would not be 1000.
      fs::create_symlink(wallets / "nowhere", wallets / name);  // so does a dangling link
    } else {
      write_text(wallets / name, "x");
    }
  }
  EXPECT_EQ(services::imported_wallet_destination(wallets.path(), "/elsewhere/keys"), wallets / "imported_1000.wallet.json");
}

TEST(PlaintextBackupPath, LocalTimeStampBesideTheWallet) {
  const char* old = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-03-14 09:30:05 UTC.
  EXPECT_EQ(services::plaintext_backup_path("/w/wallet_001.wallet.json", 1773480605),
            fs::path("/w/wallet_001.wallet.json.unencrypted-backup-20260314-093005.json"));
  // The same instant moves by five and a half hours, 09:30:05 to 15:00:05, which shows the stamp
  // is local time and not UTC.
  setenv("TZ", "Asia/Kolkata", 1);  // UTC+05:30
  tzset();
  EXPECT_EQ(services::plaintext_backup_path("/w/a b.wallet.json", 1773480605),
            fs::path("/w/a b.wallet.json.unencrypted-backup-20260314-150005.json"));
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // absent is removed again, not set to "".
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(SameFile, LinksAndDotsResolvedDifferentFilesNot) {
  const TempDir dir;
  fs::create_directory(dir / "wallets");
  const fs::path wallet = dir / "wallets" / "w.wallet.json";
  write_text(wallet, "wallet");
  // Same bytes as the wallet, so comparing contents would wrongly call the two files the same.
  write_text(dir / "other.wallet.json", "wallet");
  fs::create_directory_symlink(dir / "wallets", dir / "link");
  fs::create_symlink(wallet, dir / "file link.json");
  fs::create_hard_link(wallet, dir / "hard.json");
  // The working folder belongs to the whole process. It is changed for the relative case and put
  // back at the end, so later tests do not run from this folder.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir / "wallets");
  struct Case {
    fs::path other;
    bool same;
  };
  const std::vector<Case> cases = {
      {wallet, true},
      {"w.wallet.json", true},  // relative to the working folder
      {dir / "wallets" / ".." / "wallets" / "w.wallet.json", true},
      {dir / "link" / "w.wallet.json", true},
      {dir / "file link.json", true},
      {dir / "hard.json", false},  // another name: a copy there replaces that name only
      {dir / "other.wallet.json", false},
      {dir / "missing.wallet.json", false},
      {dir / "missing folder" / "w.wallet.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other.string());
    EXPECT_EQ(services::same_file(c.other, wallet), c.same);
    // Asked in both directions, since the answer must not depend on which path comes first.
    EXPECT_EQ(services::same_file(wallet, c.other), c.same);
  }
  fs::current_path(old_cwd);
}

TEST(CopyFileAtomic, CopiesBytesTimeAndBitsOverAnExistingFile) {
  const TempDir dir;
  const fs::path src = dir / "src.wallet.json";
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "line " + std::to_string(i) + "\n";
  write_text(src, content);
  ::chmod(src.c_str(), 0640);
  // Two days back, so a copy that merely got the current time cannot match by chance.
  const auto stamp = fs::last_write_time(src) - std::chrono::hours(48);
  fs::last_write_time(src, stamp);
  const fs::path dst = dir / "dst \xC3\xBC.wallet.json";
  write_text(dst, "older content");

  copy_file_atomic(src, dst);
  EXPECT_EQ(read_text(dst), content);
  EXPECT_EQ(mode_of(dst), 0640u);
  EXPECT_EQ(fs::last_write_time(dst), stamp);

  // Owner-only whatever the source allows.
  ::chmod(src.c_str(), 0644);
  copy_file_atomic(src, dir / "backup.json", true);
  EXPECT_EQ(mode_of(dir / "backup.json"), 0600u);
  EXPECT_EQ(read_text(dir / "backup.json"), content);
  // The exact list shows that neither copy left a temporary file beside its result.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"backup.json", "dst \xC3\xBC.wallet.json", "src.wallet.json"}));
}

TEST(CopyFileAtomic, AFailureLeavesTheDestinationAsItWasAndNoPartialFile) {
  const TempDir dir;
  const fs::path src = dir / "big.wallet.json";
  write_text(src, std::string(200000, 'w'));
  const fs::path dst = dir / "backup" / "w.wallet.json";
  fs::create_directory(dir / "backup");
  write_text(dst, "the previous backup");

  // The file-size limit makes a write fail part-way, as a full disk would.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an error
  // that the copy can report.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops, so it can be raised again without privileges. The 200000-byte
  // source was written before this and exceeds the 50000 allowed.
  small.rlim_cur = 50000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string message = error_of<RuntimeError>([&] { copy_file_atomic(src, dst); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  // Searching backwards from position 0 tests for a prefix; the system's reason after the colon is
  // left open.
  EXPECT_EQ(message.rfind("Could not write " + dst.string() + ": ", 0), 0u) << message;
  EXPECT_EQ(read_text(dst), "the previous backup");
  EXPECT_EQ(names_in(dir / "backup"), (std::vector<std::string>{"w.wallet.json"}));

  // A source that is gone: nothing is created.
  EXPECT_EQ(error_of<RuntimeError>([&] { copy_file_atomic(dir / "gone.wallet.json", dir / "backup" / "n.wallet.json"); })
                .rfind("Could not read ", 0),
            0u);
  EXPECT_EQ(names_in(dir / "backup"), (std::vector<std::string>{"w.wallet.json"}));
}

}  // namespace
}  // namespace lumora::testing
