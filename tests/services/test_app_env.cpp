/*
 * Checks how the program finds its folders, keeps the miner's pool tag, turns version texts into
 * comparable numbers and lists and names wallet files. The path tests pass in an environment made
 * from a map, so the machine's own variables do not affect them, except for one test that asks the
 * system for the running program. Files go into temporary folders, and the exact text on disk is
 * compared where its form matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "../lumora/wallet/wallet_test_support.h"
#include "wallet_gui/services/app_env.h"

namespace lumora::services {
namespace {

using lumora::testing::read_text;
using lumora::testing::TempDir;
using lumora::testing::write_text;

// The lambda keeps its own copy of the map, so the lookup stays valid after the argument is gone.
// A name not in the map gives nullopt, as an unset variable would.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Without a marker file beside the program the build counts as packaged. LOCALAPPDATA goes before
// APPDATA, and HOME serves when neither is given.
TEST(AppPaths, PackagedBuildFollowsTheEnvironment) {
  TempDir dir;
  const fs::path exe = dir / "LumoraZazadodWallet";
  write_text(exe, "");
  AppPaths p = resolve_app_paths(exe, env_of({{"LOCALAPPDATA", ""}, {"APPDATA", "/roaming"}, {"HOME", "/home/u"}}));
  EXPECT_FALSE(p.development);
  EXPECT_EQ(p.app_data_dir, fs::path("/roaming/LumoraZazadod"));
  // The expected folder is made canonical because the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(p.app_dir, fs::canonical(dir.path()));
  EXPECT_EQ(p.bin_dir, p.app_dir);
  p = resolve_app_paths(exe, env_of({{"LOCALAPPDATA", "/local"}, {"APPDATA", "/roaming"}}));
  EXPECT_EQ(p.app_data_dir, fs::path("/local/LumoraZazadod"));
  p = resolve_app_paths(exe, env_of({{"HOME", "/home/u"}}));
  EXPECT_EQ(p.app_data_dir, fs::path("/home/u/LumoraZazadod"));
  EXPECT_EQ(p.wallets_dir, fs::path("/home/u/LumoraZazadod/wallets"));
  EXPECT_EQ(p.miner_settings_path, fs::path("/home/u/LumoraZazadod/data/miner-settings.json"));
}

TEST(AppPaths, DevelopmentRunUsesTheSourceFolder) {
  TempDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "bin");
  // The marker beside the program holds the path of the source folder; its final line end must not
  // become part of that path.
  write_text(dir / "bin" / std::string(DEVELOPMENT_MARKER), (dir / "src").string() + "\n");
  const fs::path exe = dir / "bin" / "LumoraZazadodWallet";
  AppPaths p = resolve_app_paths(exe, env_of({{"HOME", "/home/u"}}));
  EXPECT_TRUE(p.development);
  EXPECT_EQ(p.app_dir, fs::canonical(dir / "src"));
  EXPECT_EQ(p.bin_dir, fs::canonical(dir / "bin"));  // the programs stay in the build
  EXPECT_EQ(p.app_data_dir, p.app_dir);
  EXPECT_EQ(p.resource_root, p.app_dir);
  // LUMORA_DATA_HOME moves the data alone: the resource looked up below still comes from the
  // source folder.
  p = resolve_app_paths(exe, env_of({{"LUMORA_DATA_HOME", (dir / "data-home").string()}}));
  EXPECT_EQ(p.app_data_dir, dir.path() / "data-home");
  create_app_folders(p);
  for (const char* sub : {"wallets", "data", "logs"}) EXPECT_TRUE(fs::is_directory(dir / "data-home" / sub));
  EXPECT_EQ(bundled_resource(p, "assets/lumora_protocol_full.png"), p.app_dir / "assets" / "lumora_protocol_full.png");
}

TEST(AppPaths, TheRunningProgramIsFoundBySystemCall) {
  // This test program runs from the build's bin folder, beside the marker.
  const AppPaths p = resolve_app_paths(current_executable());
  EXPECT_TRUE(p.development);
  EXPECT_TRUE(fs::exists(p.bin_dir / std::string(DEVELOPMENT_MARKER)));
  EXPECT_EQ(fs::canonical(p.bin_dir), fs::canonical(fs::path(current_executable()).parent_path()));
}

TEST(PoolTag, LoadAndSave) {
  TempDir dir;
  const fs::path path = dir / "miner-settings.json";
  EXPECT_EQ(load_pool_tag(path), "");
  save_pool_tag(path, "Caf\xC3\xA9");
  EXPECT_EQ(read_text(path), "{\n  \"pool_tag\": \"Caf\\u00e9\"\n}");
  EXPECT_EQ(load_pool_tag(path), "Caf\xC3\xA9");
  save_pool_tag(path, "a \"q\" \\ \xF0\x9F\x98\x80");
  EXPECT_EQ(read_text(path), "{\n  \"pool_tag\": \"a \\\"q\\\" \\\\ \\ud83d\\ude00\"\n}");
  // Runs of blanks become one space before the tag is cut to 32 characters. With 31 x's, a space
  // and "yy" the cut falls right after the space, which stays. Text that is not a JSON object with
  // a tag, or that starts with a byte order mark, gives no tag.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"pool_tag": "  my \t  pool\n tag  "})", "my pool tag"},
      {R"({"pool_tag": ")" + std::string(40, 'x') + "\"}", std::string(32, 'x')},
      {R"({"pool_tag": ")" + std::string(31, 'x') + " yy\"}", std::string(31, 'x') + " "},
      {"\xEF\xBB\xBF{\"pool_tag\": \"x\"}", ""},
      {R"({"other": 1})", ""},
      {R"(["x"])", ""},
      {"{", ""},
      {"{\"pool_tag\": \"a\xE2\x80\x83" "b\"}", "a b"},  // an em space
  };
  for (const auto& [content, expected] : cases) {
    write_text(path, content);
    EXPECT_EQ(load_pool_tag(path), expected) << content;
  }
  // Saving does not create the missing folder; it reports the failure.
  EXPECT_THROW(save_pool_tag(dir / "missing" / "x.json", "t"), RuntimeError);

  // A settings file that is a pipe or a device holds up nothing: no tag.
  fs::remove(path);
  {
    // Opening a pipe for reading normally waits until somebody opens it for writing. rescued()
    // staying false shows that the load came back without such help.
    lumora::testing::WriterlessPipe pipe(path);
    EXPECT_EQ(load_pool_tag(path), "");
    EXPECT_FALSE(pipe.rescued());
  }
  fs::remove(path);
  // This device never ends, so a load that read to the end of the file would not return.
  fs::create_symlink("/dev/zero", path);
  EXPECT_EQ(load_pool_tag(path), "");
}

TEST(Versions, Tuples) {
  const auto v = [](const char* text) { return version_tuple(text); };
  EXPECT_EQ(v("v1.2.10"), (std::vector<BigInt>{1, 2, 10}));
  EXPECT_EQ(v("1.2.0-beta"), (std::vector<BigInt>{1, 2, 0}));
  EXPECT_EQ(v("1.2.0-rc1"), (std::vector<BigInt>{1, 2, 1}));
  EXPECT_EQ(v(""), (std::vector<BigInt>{0}));
  EXPECT_EQ(v("V2"), (std::vector<BigInt>{2}));
  EXPECT_EQ(v("vV3.1"), (std::vector<BigInt>{3, 1}));
  EXPECT_EQ(v("1..2"), (std::vector<BigInt>{1, 0, 2}));
  // Blanks around the text, an underscore between digits and a sign are all accepted: 1_0 is 10,
  // +2 is 2 and -3 stays negative.
  EXPECT_EQ(v(" 1_0.+2.-3 "), (std::vector<BigInt>{10, 2, -3}));
  // Tuples compare number by number, and a longer one with the same start is the greater. That
  // puts 1.9.9 before 1.10, as 9 is less than 10, where a comparison of texts would not.
  EXPECT_LT(v("1.1"), v("1.1.0"));
  EXPECT_LT(v("1.1.0"), v("1.1.0.1"));
  EXPECT_LT(v("1.9.9"), v("1.10"));
}

TEST(WalletFiles, ListingAndNextName) {
  TempDir dir;
  const fs::path wallets = dir / "wallets";
  EXPECT_TRUE(wallet_files(wallets).empty());
  for (const char* name : {"wallet_999.wallet.json", "wallet_1000.wallet.json", "imported_001.wallet.json",
                           "notes.txt", "x.wallet.json.tmp", "Upper.WALLET.JSON"}) {
    write_text(wallets / name, "{}");
  }
  fs::create_directories(wallets / "sub.wallet.json.d");
  std::vector<std::string> names;
  for (const fs::path& p : wallet_files(wallets)) names.push_back(p.filename().string());
  // The order is that of the names as text, which puts wallet_1000 before wallet_999. The ending
  // must match in lower case and at the very end, so the .tmp file and the upper-case name are
  // left out.
  EXPECT_EQ(names, (std::vector<std::string>{"imported_001.wallet.json", "wallet_1000.wallet.json", "wallet_999.wallet.json"}));

  TempDir other;
  write_text(other / "wallet_002.wallet.json", "{}");
  // The lowest free number is used, not the one after the highest: 002 is taken and 001 is not.
  EXPECT_EQ(next_wallet_path(other.path()).filename(), "wallet_001.wallet.json");
  for (int i = 1; i <= 999; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "wallet_%03d.wallet.json", i);
    if (fs::exists(other / name)) continue;
    if (i % 2 == 0) {
      fs::create_directory(other / name);  // any entry takes the name
    } else {
      write_text(other / name, "");
    }
  }
  // With 001 to 999 taken the number grows to four digits; three is a minimum width, not a limit.
  EXPECT_EQ(next_wallet_path(other.path()).filename(), "wallet_1000.wallet.json");
}

}  // namespace
}  // namespace lumora::services
