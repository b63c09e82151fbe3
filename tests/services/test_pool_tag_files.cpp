/*
 * Tries the pool tag rules, the wallet file helpers and the node compatibility check, using real
 * files in temporary folders. The copy tests share one rule: the destination holds either its old
 * content or the complete new one, and no temporary file stays beside it. Copies noted in a
 * journal add a second step, in which a later start reads the journal and removes what an
 * interrupted copy left. Some tests change settings of the whole process, namely a signal handler,
 * the file size limit and the time zone, which matters to tests that run after them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "../lumora/wallet/wallet_test_support.h"
#include "lumora/network.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/files.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/pool_tag.h"

namespace lumora::services {
namespace {

using lumora::testing::read_text;
using lumora::testing::TempDir;
using lumora::testing::write_text;

// The mask keeps the permission bits and drops the file type. The structure starts zeroed, so if
// stat fails the result is 0 and the comparison in the test fails. Links are followed.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// An empty result and no result mean different things: blank input is a valid, empty tag, while no
// value means the entry was refused. Runs of blanks, Unicode ones included, become one space, and
// the limit of 32 applies after that, so 32 letters with blanks around them pass.
TEST(PoolTag, NormalisedAndValidated) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"   ", ""},
      {"  my \t  pool  ", "my pool"},
      {"\xE3\x80\x80wide\xE2\x80\x83space\xE3\x80\x80", "wide space"},  // ideographic and em spaces
      {"Team_A-1.0", "Team_A-1.0"},
      {"\xC3\x89quipe \xE6\xB1\xA0 \xD0\x9F\xD1\x83\xD0\xBB", "\xC3\x89quipe \xE6\xB1\xA0 \xD0\x9F\xD1\x83\xD0\xBB"},
      {"\xD9\xA3\xE2\x85\xA7\xC2\xBD", "\xD9\xA3\xE2\x85\xA7\xC2\xBD"},  // Arabic-Indic 3, Roman VIII, one half
      {"\xCA\xB0\xC7\x85", "\xCA\xB0\xC7\x85"},                          // modifier and title-case letters
      {std::string(32, 'a'), std::string(32, 'a')},
      {"  " + std::string(32, 'a') + "  ", std::string(32, 'a')},
      {std::string(33, 'a'), std::nullopt},  // refused, never shortened
      {std::string(32, 'a') + " b", std::nullopt},
      {"bang!", std::nullopt},
      {"a/b", std::nullopt},
      {"tab\x01", std::nullopt},
      {"emoji \xF0\x9F\x98\x80", std::nullopt},
      {"mark e\xCC\x81", std::nullopt},  // a combining accent is not a letter
      {"\xFF", std::nullopt},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(normalize_pool_tag(entry), expected) << entry;
}

// Files are the same when they are one file on disk, whatever path leads there. Equal content is
// not enough, as "a" and "b" show, and a missing file is not even the same as itself.
TEST(Files, SameFileResolvesLinks) {
  TempDir dir;
  write_text(dir / "a", "x");
  write_text(dir / "b", "x");
  fs::create_hard_link(dir / "a", dir / "hard");
  fs::create_symlink(dir / "a", dir / "soft");
  EXPECT_TRUE(same_file(dir / "a", dir / "hard"));
  EXPECT_TRUE(same_file(dir / "soft", dir / "a"));
  EXPECT_TRUE(same_file(dir / "a", dir.path() / "." / "a"));
  EXPECT_FALSE(same_file(dir / "a", dir / "b"));
  EXPECT_FALSE(same_file(dir / "a", dir / "missing"));
  EXPECT_FALSE(same_file(dir / "missing", dir / "missing"));
}

TEST(Files, CopyKeepsBytesTimeAndPermissions) {
  TempDir dir;
  const fs::path source = dir / "w.wallet.json";
  // The content is longer than 64 KiB and ends in a zero byte, so a copy that stopped after one
  // block of that size, or treated the bytes as a C string, would differ.
  const std::string bytes = std::string("{\"seed\": 1}\n") + std::string(70000, 'z') + std::string(1, '\0');
  write_text(source, bytes);
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A time 30 hours back cannot be mistaken for the time at which the copy is made.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(source, when);
  const fs::path target = dir / "backups" / "copy.json";
  fs::create_directories(target.parent_path());
  // The target exists already, so the copy has to replace its content and also take over the
  // source's permissions.
  write_text(target, "older content");
  copy_file_atomic(source, target);
  EXPECT_EQ(read_text(target), bytes);
  EXPECT_EQ(fs::last_write_time(target), when);
  EXPECT_EQ(mode_of(target), 0640u);
  // With true as the last argument the copy is readable and writable by its owner alone, although
  // the source also lets its group read.
  copy_file_atomic(source, dir / "private.json", true);
  EXPECT_EQ(mode_of(dir / "private.json"), 0600u);
  EXPECT_EQ(read_text(dir / "private.json"), bytes);
  // No temporary file is left behind.
  std::vector<std::string> names;
  // The backups folder should hold the copy and nothing else; a forgotten temporary file would
  // show up as a second name.
  for (const auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"copy.json"});
}

TEST(Files, AFailedCopyLeavesTheDestinationAndNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "copy.json";
  write_text(target, "keep me");
  try {
    copy_file_atomic(dir / "missing.json", target);
    ADD_FAILURE() << "copied a missing file";
  } catch (const RuntimeError& e) {
    // The error names the source, since that is the file that could not be read.
    EXPECT_THAT(e.what(), ::testing::HasSubstr((dir / "missing.json").string()));
  }
  EXPECT_THROW(copy_file_atomic(dir.path(), target), RuntimeError);  // a folder is not copied
  {
    // Nor a pipe with no writer, which is refused without waiting for one, nor
    // an endless device.
    const lumora::testing::WriterlessPipe pipe(dir / "pipe.json");
    // Opening a pipe for reading normally waits until someone opens it for writing, and reading
    // /dev/zero never reaches an end. Both must be refused because of their file type, before any
    // content is read.
    for (const fs::path& source : {pipe.path(), fs::path("/dev/zero")}) {
      EXPECT_EQ(lumora::testing::error_of<RuntimeError>([&] { copy_file_atomic(source, target); }),
                "Could not copy " + source.string() + ": it is not a regular file");
    }
    EXPECT_FALSE(pipe.rescued()) << "opening the pipe waited for a writer";
  }
  // Root is not held back by folder permissions, so the copy would succeed and this part would
  // prove nothing.
  if (geteuid() != 0) {
    // A folder that cannot take the temporary file.
    write_text(dir / "source.json", "new");
    fs::create_directories(dir / "locked");
    write_text(dir / "locked" / "copy.json", "keep me");
    // The folder can be read and entered but not written to. The copy.json inside is itself still
    // writable, so a copy that wrote straight into it would get through and destroy "keep me".
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(copy_file_atomic(dir / "source.json", dir / "locked" / "copy.json"), RuntimeError);
    // Write permission is given back so that the folder's content can be deleted again during
    // clean-up.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(read_text(dir / "locked" / "copy.json"), "keep me");
  }
  EXPECT_EQ(read_text(target), "keep me");
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file() ? 1 : 0;
  // As root there is only copy.json, as source.json is written in the skipped part, hence "at most
  // 2". The iterator does not enter subfolders, so the file in "locked" is not counted.
  EXPECT_LE(entries, 2u);  // copy.json and source.json only
}

TEST(Files, ACopyFailingPartWayLeavesNoPartialFile) {
  // A file-size limit makes the copy's writes fail part-way, as a full disk would.
  TempDir dir;
  write_text(dir / "source.json", std::string(100000, 's'));
  write_text(dir / "copy.json", "keep me");
  // By default this signal ends the process when a write passes the size limit. With it ignored,
  // the write fails with an error that the copy can handle.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Half of the 100000 bytes fit. Only the soft limit is lowered, since a process without
  // privileges could not raise the hard limit again.
  small.rlim_cur = 50000;
  setrlimit(RLIMIT_FSIZE, &small);
  // Stays empty if the copy does not throw, and then the check for the path below fails.
  std::string message;
  try {
    copy_file_atomic(dir / "source.json", dir / "copy.json");
  } catch (const RuntimeError& e) {
    message = e.what();
  }
  // The limit and the handler are restored before the first check, so that they cannot affect the
  // test's own output or later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  // Here the error names the destination, because writing failed and not reading.
  EXPECT_THAT(message, ::testing::HasSubstr((dir / "copy.json").string()));
  EXPECT_EQ(read_text(dir / "copy.json"), "keep me");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"copy.json", "source.json"}));
}

TEST(Files, ImportedNames) {
  TempDir dir;
  const fs::path wallets = dir / "wallets";
  fs::create_directories(wallets);
  struct Case {
    std::vector<std::string> present;
    std::string source;
    std::string expected;
  };
  // The last extension is replaced by .wallet.json, so "a.b.c" becomes "a.b.wallet.json", and a
  // name that already ends that way is kept. If the name is taken, the first free imported number
  // is used: with 002 present the result is 001, so gaps are filled.
  const std::vector<Case> cases = {
      {{}, "/media/usb/savings.json", "savings.wallet.json"},
      {{}, "/media/usb/keys", "keys.wallet.json"},
      {{}, "/media/usb/old.wallet.json", "old.wallet.json"},
      {{}, "/media/usb/old.WALLET.JSON", "old.WALLET.wallet.json"},  // the suffix test is case-sensitive
      {{}, "/media/usb/a.b.c", "a.b.wallet.json"},
      {{"savings.wallet.json", "imported_001.wallet.json"}, "/x/savings.json", "imported_002.wallet.json"},
      {{"savings.wallet.json", "imported_002.wallet.json"}, "/x/savings.json", "imported_001.wallet.json"},
      {{"old.wallet.json"}, "/x/old.wallet.json", "imported_001.wallet.json"},
  };
  for (const auto& c : cases) {
    // The folder is emptied for each row, so files from one case cannot take names in the next.
    fs::remove_all(wallets);
    fs::create_directories(wallets);
    for (const auto& name : c.present) write_text(wallets / name, "{}");
    EXPECT_EQ(imported_wallet_destination(wallets, c.source), wallets / c.expected) << c.source;
  }
  // The series grows past 999.
  fs::remove_all(wallets);
  fs::create_directories(wallets);
  write_text(wallets / "s.wallet.json", "{}");
  for (int i = 1; i <= 999; ++i) {
    std::string n = std::to_string(i);
    // Pads the number to three digits: "7" gets two zeros. The min keeps the unsigned subtraction
    // from wrapping round if a number had more than three digits.
    n.insert(0, 3 - std::min<std::size_t>(3, n.size()), '0');
    write_text(wallets / ("imported_" + n + ".wallet.json"), "{}");
  }
  EXPECT_EQ(imported_wallet_destination(wallets, "/x/s.json"), wallets / "imported_1000.wallet.json");
}

TEST(Files, PlaintextBackupName) {
  // The C library reads TZ again when tzset is called, so both calls are needed for the new zone
  // to count.
  setenv("TZ", "Asia/Tokyo", 1);  // UTC+9, so local time is what is used
  tzset();
  // 2026-03-14 00:30:05 UTC is 09:30:05 in Tokyo.
  EXPECT_EQ(plaintext_backup_path("/w/wallet_001.wallet.json", 1773448205),
            fs::path("/w/wallet_001.wallet.json.unencrypted-backup-20260314-093005.json"));
  // The same moment gives another name in another zone. The process stays on UTC after this test.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(plaintext_backup_path("/w/wallet_001.wallet.json", 1773448205),
            fs::path("/w/wallet_001.wallet.json.unencrypted-backup-20260314-003005.json"));
}

TEST(Files, StaleTemporariesOfWalletWritesAreRemovedAndNothingElse) {
  TempDir dir;
  const fs::path wallets = dir / "wallets";
  fs::create_directories(wallets);
  // A temporary name is a dot, the name of the wallet file or its backup, a dot, exactly six
  // letters or digits, and .tmp. The older form is the wallet name with .tmp added and no leading
  // dot.
  const std::vector<std::string> ours = {
      ".wallet_001.wallet.json.AbC123.tmp",                                          // a wallet's
      ".caf\xC3\xA9 'q'.wallet.json.000000.tmp",                                     // any wallet name
      ".wallet_001.wallet.json.unencrypted-backup-20260314-093005.json.zZ9yY8.tmp",  // a safety backup's
      "wallet_001.wallet.json.tmp",                                                  // the older fixed name
  };
  // Most of these miss the pattern by one detail: five or seven characters instead of six, a
  // hyphen among them, no leading dot, or something after .tmp. A looser pattern would delete
  // files that belong to the user.
  const std::vector<std::string> others = {
      "wallet_001.wallet.json",
      "notes.tmp",
      ".notes.txt.AbC123.tmp",
      ".wallet_001.wallet.json.AbC12.tmp",
      ".wallet_001.wallet.json.AbC1234.tmp",
      ".wallet_001.wallet.json.AbC-12.tmp",
      "wallet_001.wallet.json.AbC123.tmp",
      ".wallet_001.wallet.json.AbC123.tmp.bak",
      "wallet_001.wallet.json.tmp.json",
  };
  for (const auto& name : ours) write_text(wallets / name, "half");
  for (const auto& name : others) write_text(wallets / name, "kept");
  // Named like ours, but not regular files: a folder, a pipe, and links (to a
  // file outside, and dangling), which are never followed.
  fs::create_directory(wallets / ".d.wallet.json.AbC123.tmp");
  ASSERT_EQ(::mkfifo((wallets / ".p.wallet.json.AbC123.tmp").c_str(), 0600), 0);
  write_text(dir / "outside.json", "outside");
  fs::create_symlink(dir / "outside.json", wallets / ".l.wallet.json.AbC123.tmp");
  fs::create_symlink(dir / "missing.json", wallets / "l.wallet.json.tmp");

  // The result counts the files actually removed, so the folder, the pipe and the links with
  // matching names must not be included.
  EXPECT_EQ(remove_stale_wallet_temporaries(wallets), ours.size());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(wallets)) left.push_back(e.path().filename().string());
  std::vector<std::string> expected = others;
  expected.insert(expected.end(), {".d.wallet.json.AbC123.tmp", ".p.wallet.json.AbC123.tmp",
                                   ".l.wallet.json.AbC123.tmp", "l.wallet.json.tmp"});
  // A directory is listed in no particular order, so both lists are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  for (const auto& name : others) EXPECT_EQ(read_text(wallets / name), "kept") << name;
  // Deleting or emptying a file through a link would reach outside the wallets folder, so the
  // link's target is checked too.
  EXPECT_EQ(read_text(dir / "outside.json"), "outside");
  // A missing folder is no failure.
  EXPECT_EQ(remove_stale_wallet_temporaries(dir / "none"), 0u);
}

TEST(Files, ABackupCutShortLeavesNoTemporaryForGood) {
  TempDir dir;
  const fs::path journal = dir / "copies-in-progress.json";
  const fs::path source = dir / "w.wallet.json";
  write_text(source, "wallet");
  fs::create_directories(dir / "usb");
  const fs::path backup = dir / "usb" / "w-backup.json";
  // A finished copy is off the journal at once.
  services::copy_file_atomic_noted(journal, source, backup);
  EXPECT_EQ(read_text(backup), "wallet");
  EXPECT_EQ(services::remove_temporaries_of_noted_copies(journal), 0U);

  // One that a kill cut short stays on it; its temporary file is found and
  // removed at the next start, and nothing else beside it.
  write_text(journal, write_json(Json(JsonArray{Json(backup.string())}), JsonLayout::Compact));
  // These must survive: the finished backup itself, a name with five characters where six are
  // needed, the temporary of a destination not in the journal, and an unrelated file.
  const std::vector<std::string> others = {"w-backup.json", ".w-backup.json.AbC12.tmp", ".other.json.AbC123.tmp",
                                           "notes.tmp"};
  for (const auto& name : others) write_text(dir / "usb" / name, "kept");
  write_text(dir / "usb" / ".w-backup.json.x1Y2z3.tmp", "half");
  // The link's name fits the pattern of a listed destination, but it is not a regular file, so it
  // is neither removed nor counted.
  fs::create_symlink(dir / "outside", dir / "usb" / ".w-backup.json.LINK00.tmp");
  EXPECT_EQ(services::remove_temporaries_of_noted_copies(journal), 1U);
  EXPECT_FALSE(fs::exists(dir / "usb" / ".w-backup.json.x1Y2z3.tmp"));
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / "usb" / name)) << name;
  EXPECT_TRUE(fs::is_symlink(dir / "usb" / ".w-backup.json.LINK00.tmp"));
  // The journal is empty again: a later start looks nowhere.
  EXPECT_EQ(services::remove_temporaries_of_noted_copies(journal), 0U);

  // A copy that fails is taken off the journal too.
  EXPECT_THROW(services::copy_file_atomic_noted(journal, dir / "missing", dir / "usb" / "x.json"), Error);
  // The name is what a temporary of the failed copy would have. If x.json were still in the
  // journal, this file would be deleted and the count would be 1.
  write_text(dir / "usb" / ".x.json.AbC123.tmp", "someone else's");
  EXPECT_EQ(services::remove_temporaries_of_noted_copies(journal), 0U);
}

// A node is compatible only if both the network name and the version match exactly, and further
// fields are ignored. Missing fields, null, a number in place of the version text, or a status
// that is no object give false and must not throw.
TEST(NodeCompatibility, NetworkAndVersion) {
  const std::string network(NETWORK_NAME);
  const std::string version(APP_VERSION);
  const std::vector<std::pair<Json, bool>> cases = {
      {Json::object({{"network", network}, {"node_version", version}}), true},
      {Json::object({{"network", network}, {"node_version", version}, {"height", 5}}), true},
      {Json::object({{"network", network}}), false},
      {Json::object({{"network", network}, {"node_version", Json()}}), false},
      {Json::object({{"network", network}, {"node_version", "1.1.1"}}), false},
      {Json::object({{"network", network}, {"node_version", 1.1}}), false},
      {Json::object({{"network", "lumora-testnet"}, {"node_version", version}}), false},
      {Json::object({{"node_version", version}}), false},
      {Json::array({network, version}), false},
      {Json(), false},
  };
  for (const auto& [status, compatible] : cases) {
    EXPECT_EQ(node_is_compatible(status), compatible) << write_json(status, JsonLayout::Compact);
  }
}

}  // namespace
}  // namespace lumora::services
