// The window settings file: defaults, a round trip in its exact form, members
// of later versions kept, and a damaged file kept aside instead of lost.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../lumora/wallet/wallet_test_support.h"
#include "lumora/wallet_core.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/recovery.h"
#include "wallet_gui/services/window_settings.h"

namespace lumora::services {
namespace {

using lumora::testing::read_text;
using lumora::testing::TempDir;
using lumora::testing::write_text;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // The mask drops the file type and keeps the permission bits with the set-id and sticky bits: a
  // regular file's 0100600 becomes 0600.
  return st.st_mode & 07777;
}

// Lists the direct entries of a folder by name, without going into subfolders. The tests use it to
// show that a save leaves no extra file beside the real one. The names are sorted because a
// directory iterator promises no order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Just the path is worked out here: the folder need not exist.
TEST(WindowSettings, TheFileLivesInTheDataFolder) {
  AppPaths paths;
  paths.data_dir = "/home/u/LumoraZazadod/data";
  EXPECT_EQ(window_settings_path(paths), fs::path("/home/u/LumoraZazadod/data/window-settings.json"));
}

// Goes through the whole round: no file, a save, and a second load that must give back what was
// saved. A missing file is a normal start and does not count as damaged.
TEST(WindowSettings, AbsentGivesTheDefaultsAndASaveWritesTheExactFormOwnerOnly) {
  const TempDir dir;
  const fs::path path = dir / "window-settings.json";
  WindowSettings settings = load_window_settings(path);
  EXPECT_TRUE(settings.notifications);
  EXPECT_TRUE(settings.backed_up_wallets.empty());
  EXPECT_FALSE(settings.damaged);

  settings.notifications = false;
  settings.backed_up_wallets = {"00112233445566778899aabbccddeeff", "address:MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU"};
  // The result is the place where a damaged old file was put. Nothing was there before, so there
  // is none.
  EXPECT_EQ(save_window_settings(path, settings, 0), std::nullopt);
  // The text is compared byte for byte: members in alphabetical order, two spaces of indent and a
  // newline at the end. The address gap limit is missing because it still has its default and was
  // not read from a file.
  EXPECT_EQ(read_text(path),
            "{\n"
            "  \"backed_up_wallets\": [\n"
            "    \"00112233445566778899aabbccddeeff\",\n"
            "    \"address:MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU\"\n"
            "  ],\n"
            "  \"notifications\": false\n"
            "}\n");
  EXPECT_EQ(mode_of(path), 0600u);
  // A temporary file left over from the save would show up here as a second name.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"window-settings.json"});

  const WindowSettings again = load_window_settings(path);
  EXPECT_FALSE(again.notifications);
  EXPECT_EQ(again.backed_up_wallets, settings.backed_up_wallets);
  EXPECT_FALSE(again.damaged);
}

TEST(WindowSettings, MembersOfLaterVersionsSurviveASave) {
  const TempDir dir;
  const fs::path path = dir / "window-settings.json";
  // "theme" stands for a member this code has no field for. It is an object, so the test also
  // shows that nested content is carried over whole.
  write_text(path, R"({"notifications": true, "theme": {"dark": 1}, "backed_up_wallets": []})");
  WindowSettings settings = load_window_settings(path);
  ASSERT_FALSE(settings.damaged);
  // Changes a known member, so the save has to merge the new value with the unknown one instead of
  // copying the old text.
  settings.backed_up_wallets.insert("ab");
  save_window_settings(path, settings, 0);
  EXPECT_EQ(read_text(path),
            "{\n  \"backed_up_wallets\": [\n    \"ab\"\n  ],\n  \"notifications\": true,\n  \"theme\": {\n"
            "    \"dark\": 1\n  }\n}\n");
}

// One unreadable file and what can still be used of it. A valid notifications value is honoured
// even when another member is damaged, so a row with false there expects false and not the
// default.
struct DamagedCase {
  const char* name;
  std::string content;
  bool notifications;  // what is still read
};

// Follows the limit from its default to 1000, back to 20 and down to 1. Both ends of the range, 1
// and 1000, are accepted here, while the damaged-file cases refuse 0 and 1001.
TEST(WindowSettings, TheAddressGapLimitIsKeptOnceChanged) {
  const TempDir dir;
  const fs::path path = dir / "window-settings.json";
  WindowSettings settings = load_window_settings(path);
  EXPECT_EQ(settings.address_gap_limit, DEFAULT_ADDRESS_GAP_LIMIT);
  settings.address_gap_limit = 1000;
  save_window_settings(path, settings, 1767225600);
  // The indent, comma and newline are part of the search, so the number must be written in full as
  // a top-level member with another one after it.
  EXPECT_NE(read_text(path).find("  \"address_gap_limit\": 1000,\n"), std::string::npos);
  WindowSettings again = load_window_settings(path);
  EXPECT_FALSE(again.damaged);
  EXPECT_EQ(again.address_gap_limit, 1000);
  // Back to the default: still written, so the file says what is used.
  again.address_gap_limit = 20;
  save_window_settings(path, again, 1767225600);
  EXPECT_EQ(load_window_settings(path).address_gap_limit, 20);
  EXPECT_NE(read_text(path).find("\"address_gap_limit\": 20"), std::string::npos);
  write_text(path, R"({"address_gap_limit": 1})");
  EXPECT_EQ(load_window_settings(path).address_gap_limit, 1);
}

// The list has three states in the file: absent while it was not needed, filled, and present but
// empty once the work is done. The empty and the absent list load alike, so the difference shows
// in the text alone.
TEST(WindowSettings, RestoredWalletsStillToBeLookedForAreKeptOnceNeeded) {
  const TempDir dir;
  const fs::path path = dir / "window-settings.json";
  WindowSettings settings = load_window_settings(path);
  EXPECT_TRUE(settings.addresses_not_looked_for.empty());
  // Never needed: not written.
  save_window_settings(path, settings, 0);
  EXPECT_EQ(read_text(path).find("addresses_not_looked_for"), std::string::npos);
  settings.addresses_not_looked_for = {"8899aabbccddeeff0011223344556677"};
  save_window_settings(path, settings, 0);
  EXPECT_EQ(read_text(path),
            "{\n"
            "  \"addresses_not_looked_for\": [\n"
            "    \"8899aabbccddeeff0011223344556677\"\n"
            "  ],\n"
            "  \"backed_up_wallets\": [],\n"
            "  \"notifications\": true\n"
            "}\n");
  WindowSettings again = load_window_settings(path);
  EXPECT_FALSE(again.damaged);
  EXPECT_EQ(again.addresses_not_looked_for, settings.addresses_not_looked_for);
  // Once looked for, the list stays, empty.
  again.addresses_not_looked_for.clear();
  save_window_settings(path, again, 0);
  EXPECT_NE(read_text(path).find("\"addresses_not_looked_for\": []"), std::string::npos);
}

TEST(WindowSettings, ADamagedFileGivesTheDefaultsAndIsKeptAsideAtTheNextSave) {
  // Each row is damaged in one way. A list with one bad entry is dropped whole: ["ab", 7] gives no
  // wallets, not just "ab". An empty text in addresses_not_looked_for counts as damage as well. In
  // the UTF-8 row, \xC3 opens a two-byte character whose second byte does not follow.
  const std::vector<DamagedCase> cases = {
      {"empty", "", true},
      {"not JSON", "{\"notifications\": fal", true},
      {"not an object", "[true]", true},
      {"notifications not a truth value", R"({"notifications": "no"})", true},
      {"backups not a list", R"({"notifications": false, "backed_up_wallets": "ab"})", false},
      {"a backup not a text", R"({"backed_up_wallets": ["ab", 7]})", true},
      {"invalid UTF-8", "{\"backed_up_wallets\": [\"\xC3\"]}", true},
      {"gap limit out of range", R"({"notifications": false, "address_gap_limit": 0})", false},
      {"gap limit too large", R"({"address_gap_limit": 1001})", true},
      {"gap limit not a number", R"({"address_gap_limit": "20"})", true},
      {"looks due not a list", R"({"notifications": false, "addresses_not_looked_for": {}})", false},
      {"a look due not a text", R"({"addresses_not_looked_for": [""]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path path = dir / "window-settings.json";
    write_text(path, c.content);
    WindowSettings settings = load_window_settings(path);
    EXPECT_TRUE(settings.damaged);
    // Damage must come with a reason in problem, whichever row caused it.
    EXPECT_FALSE(settings.problem.empty());
    EXPECT_EQ(settings.notifications, c.notifications);
    EXPECT_TRUE(settings.backed_up_wallets.empty());
    EXPECT_TRUE(settings.addresses_not_looked_for.empty());
    // Reading leaves it alone.
    EXPECT_EQ(read_text(path), c.content);

    settings.backed_up_wallets.insert("cd");
    // One call does two things: it moves the unreadable content to a new name, which it returns,
    // and writes the present settings at the usual path.
    const std::optional<fs::path> aside = save_window_settings(path, settings, 1767225600);
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(aside->parent_path(), dir.path());
    // rfind with position 0 tests for a prefix. What follows the prefix is left open.
    EXPECT_EQ(aside->filename().string().rfind("window-settings.json.damaged-", 0), 0u) << *aside;
    EXPECT_EQ(read_text(*aside), c.content);
    // The save clears the mark in the caller's object. Had it stayed set, the next save would take
    // the good file for a damaged one.
    EXPECT_FALSE(settings.damaged);
    EXPECT_EQ(load_window_settings(path).backed_up_wallets, (std::set<std::string, std::less<>>{"cd"}));
    // A second damaged file at the same second gets a name of its own.
    write_text(path, "{");
    WindowSettings second = load_window_settings(path);
    const auto aside2 = save_window_settings(path, second, 1767225600);
    ASSERT_TRUE(aside2.has_value());
    // The time is the same as in the first save, so the plain name is already taken and "-2" is
    // added to it. The check after this one shows that the first copy was not overwritten.
    EXPECT_EQ(aside2->string(), aside->string() + "-2");
    EXPECT_EQ(read_text(*aside), c.content);
  }
}

TEST(WindowSettings, AFolderOrAPipeAtItsPlaceDoesNotHoldUpTheStart) {
  const TempDir dir;
  const fs::path folder = dir / "folder.json";
  fs::create_directory(folder);
  // A folder exists but cannot be read as a file, so it counts as damaged, unlike a path where
  // there is nothing.
  EXPECT_TRUE(load_window_settings(folder).damaged);
  const fs::path pipe = dir / "pipe.json";
  // Must succeed for the test to mean anything: without the pipe the path would be absent, and
  // that loads as undamaged defaults. A plain open of a pipe for reading blocks until a writer
  // opens it, which would hang the load.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const WindowSettings from_pipe = load_window_settings(pipe);  // returns at once: no writer is waited for
  EXPECT_TRUE(from_pipe.damaged);
  EXPECT_TRUE(from_pipe.notifications);
}

TEST(WindowSettings, AFailedWriteRaisesAndLeavesNothingBehind) {
  const TempDir dir;
  WindowSettings settings;
  // The parent folder does not exist. The save reports this by throwing and does not create the
  // folder, as the empty listing below confirms.
  EXPECT_THROW(save_window_settings(dir / "missing" / "window-settings.json", settings, 0), RuntimeError);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The key is what backed_up_wallets stores. An id is used bare, while an address gets the prefix
// "address:", so the two kinds cannot be mistaken for each other. A wallet with neither gives an
// empty key instead of an error.
TEST(WindowSettings, AWalletIsKnownByItsIdElseByItsDefaultAddress) {
  EXPECT_EQ(wallet_backup_key(load_wallet(lumora::testing::wallet_fixture_path("locked_v3.wallet.json"))),
            "00112233445566778899aabbccddeeff");
  EXPECT_EQ(wallet_backup_key(load_wallet(lumora::testing::wallet_fixture_path("plain_v2.wallet.json"))),
            "address:MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU");
  EXPECT_EQ(wallet_backup_key(load_wallet(lumora::testing::wallet_fixture_path("legacy_v1.wallet.json"))),
            "address:MwmFkjzT69NBGuNj5LJZoVP2PjqeqoioG");
  EXPECT_EQ(wallet_backup_key(parse_json("{}")), "");
}

}  // namespace
}  // namespace lumora::services
