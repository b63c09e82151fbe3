#pragma once
// What the application settles before its window exists: constants, folders,
// the miner settings file, packaged resources, version comparison, and the
// listing and naming of wallet files.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/json.h"

#ifndef LUMORA_UPDATE_HOST
// The maker's web site is a deployment setting (-DLUMORA_UPDATE_HOST=...).
#define LUMORA_UPDATE_HOST "https://updates.example.invalid"
#endif

namespace lumora::services {

namespace fs = std::filesystem;

inline constexpr std::string_view APP_VERSION = "1.1.0";
inline constexpr std::string_view NODE_URL = "http://127.0.0.1:22444";
inline constexpr std::string_view WALLET_SUFFIX = ".wallet.json";
inline constexpr std::int64_t COIN = 100000000;
inline constexpr int REFRESH_MS = 4000;
inline constexpr std::string_view UPDATE_MANIFEST_URL = LUMORA_UPDATE_HOST "/lumora/zazadod-latest.json";
inline constexpr std::string_view DOWNLOAD_PAGE_URL = LUMORA_UPDATE_HOST "/lumora/";
inline constexpr std::string_view WINDOWS_APP_ID = "Quenwick.Lumora.Zazadod";
// Written beside the executables of a build tree (never installed): its
// content is the source folder, and its presence makes a development run.
inline constexpr std::string_view DEVELOPMENT_MARKER = "lumora-development-run.txt";

struct AppPaths {
  bool development = false;
  // The folder holding the programs (the wallet, the node and the miner):
  // the executable's folder in both run modes, which in a development run is
  // the build's bin folder while app_dir is the source folder.
  fs::path bin_dir;
  fs::path app_dir;
  fs::path app_data_dir;
  fs::path wallets_dir;
  fs::path data_dir;
  fs::path logs_dir;
  fs::path miner_settings_path;
  fs::path resource_root;
};

// Environment lookup; the default reads the process environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// Resolves every folder from the running executable's path and the environment.
AppPaths resolve_app_paths(const fs::path& executable, const EnvLookup& env = process_env);
// The running executable (symbolic links resolved); the working folder only
// when the system cannot tell.
fs::path current_executable();
// Creates the wallets, data and logs folders, in that order. RuntimeError when
// one cannot be created.
void create_app_folders(const AppPaths& paths);

std::string load_pool_tag(const fs::path& settings_path);
// Write failures reach the caller as RuntimeError.
void save_pool_tag(const fs::path& settings_path, std::string_view value);

fs::path bundled_resource(const AppPaths& paths, std::string_view relative_path);
void configure_windows_app_identity() noexcept;

std::vector<BigInt> version_tuple(std::string_view value);

std::vector<fs::path> wallet_files(const fs::path& wallets_dir);
fs::path next_wallet_path(const fs::path& wallets_dir);

// Replaces a file's content through a temporary file and a rename.
void write_text_file_atomic(const fs::path& path, std::string_view text);

}  // namespace lumora::services
