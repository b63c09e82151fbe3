/*
 * Works out where the program keeps its files and handles the small ones among them: the pool tag
 * setting, the bundled resources and the names of wallet files. resolve_app_paths only computes
 * paths, from the executable's folder and the environment; create_app_folders then makes the
 * folders. Reading the pool tag falls back to an empty value, while a folder that cannot be
 * created is thrown as a RuntimeError. version_tuple stands apart and turns version text into
 * numbers.
 */
#include "wallet_gui/services/app_env.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lumora/errors.h"
#include "lumora/fileio.h"
#include "lumora/platform.h"
#include "lumora/wallet_core/format.h"
#include "wallet_gui/services/unicode.h"

namespace lumora::services {

// Returns a copy, since the buffer of getenv may change with a later change to the environment. A
// variable that is set but empty gives empty text, not nullopt.
std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

fs::path current_executable() {
  fs::path exe = platform::executable_path();
  // When the platform cannot tell the path, a file name in the working directory stands in, so
  // that taking its parent folder still gives a usable folder.
  if (exe.empty()) return fs::current_path() / "LumoraZazadodWallet";
  return exe;
}

namespace {

// Treats an empty variable like an unset one, so that an empty LOCALAPPDATA lets the choice go on
// to APPDATA instead of yielding a relative path.
std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (value && !value->empty()) return value;
  return std::nullopt;
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist yet; on an error the plain
  // absolute path is used.
  fs::path out = fs::weakly_canonical(fs::absolute(p, ec), ec);
  return ec ? fs::absolute(p) : out;
}

// The first line of the marker file beside the executable names the source folder. No marker, or a
// blank first line, means an installed copy.
std::optional<fs::path> development_source(const fs::path& exe_dir) {
  std::ifstream marker(exe_dir / std::string(DEVELOPMENT_MARKER));
  if (!marker) return std::nullopt;
  std::string line;
  std::getline(marker, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return fs::path(line);
}

}  // namespace

AppPaths resolve_app_paths(const fs::path& executable, const EnvLookup& env) {
  AppPaths paths;
  const fs::path exe_dir = resolved(executable).parent_path();
  paths.bin_dir = exe_dir;
  if (const auto source = development_source(exe_dir)) {
    paths.development = true;
    paths.app_dir = resolved(*source);
    // Read in the development layout only; an installed copy does not look at this variable.
    const auto home = env("LUMORA_DATA_HOME");
    paths.app_data_dir = home ? resolved(*home) : paths.app_dir;
  } else {
    // The first variable that is not empty decides: with only HOME=/home/u, wallets go to
    // /home/u/LumoraZazadod/wallets. The working directory is the last resort.
    paths.app_dir = exe_dir;
    fs::path base;
    if (auto local = non_empty(env, "LOCALAPPDATA")) {
      base = *local;
    } else if (auto roaming = non_empty(env, "APPDATA")) {
      base = *roaming;
    } else if (auto home = non_empty(env, "HOME")) {
      base = *home;
    } else {
      base = fs::current_path();
    }
    paths.app_data_dir = base / "LumoraZazadod";
  }
  paths.wallets_dir = paths.app_data_dir / "wallets";
  paths.data_dir = paths.app_data_dir / "data";
  paths.logs_dir = paths.app_data_dir / "logs";
  paths.miner_settings_path = paths.data_dir / "miner-settings.json";
  paths.resource_root = paths.app_dir;
  return paths;
}

void create_app_folders(const AppPaths& paths) {
  // Folders that already exist are no error, so this can run at each start. The first failure
  // throws and leaves the folders made before it in place.
  for (const fs::path& dir : {paths.wallets_dir, paths.data_dir, paths.logs_dir}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw RuntimeError("Could not create folder " + dir.string() + ": " + ec.message());
  }
}

// The tag is optional, so a missing, unreadable or malformed file gives an empty tag and never an
// exception from the read.
std::string load_pool_tag(const fs::path& settings_path) {
  try {
    // Read like a wallet file: never waiting on a pipe, never past the cap.
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(settings_path, ec))) return "";
    const Json settings = parse_json(platform::read_file(settings_path, "settings file").view());
    if (!settings.is_object()) return "";
    const Json* tag = settings.find("pool_tag");
    if (tag == nullptr || tag->is_null()) return "";
    std::u32string code_points;
    if (!decode_utf8(display_text(*tag), code_points)) return "";
    std::u32string joined;
    for (const std::u32string& piece : split_on_space(code_points)) {
      if (!joined.empty()) joined.push_back(U' ');
      joined += piece;
    }
    // Cut as code points, before encoding, so the limit of 32 cannot split a UTF-8 sequence.
    if (joined.size() > 32) joined.resize(32);
    return encode_utf8(joined);
  } catch (const std::exception&) {
    return "";
  }
}

namespace {
#ifdef _WIN32
constexpr std::string_view LINE_END = "\r\n";
#else
constexpr std::string_view LINE_END = "\n";
#endif
}  // namespace

// Builds the complete file with this single member and replaces what was there, so another setting
// kept in the same file would have to be written here too. The value is stored as given;
// load_pool_tag does the trimming and cutting.
void save_pool_tag(const fs::path& settings_path, std::string_view value) {
  std::string text = "{";
  text.append(LINE_END);
  text.append("  \"pool_tag\": ");
  text.append(write_json(Json(value), JsonLayout::Compact));
  text.append(LINE_END);
  text.append("}");
  write_text_file_atomic(settings_path, text);
}

void write_text_file_atomic(const fs::path& path, std::string_view text) {
  // Passes false where the address book passes true for a file that only its owner may read.
  platform::write_file_atomic(path, text, false, "file");
}

fs::path bundled_resource(const AppPaths& paths, std::string_view relative_path) {
  return paths.resource_root / fs::path(std::string(relative_path));
}

void configure_windows_app_identity() noexcept {
#ifdef _WIN32
  // SetCurrentProcessExplicitAppUserModelID(L"Quenwick.Lumora.Zazadod"),
  // looked up at run time so an older shell without it is fine.
  using SetId = long(__stdcall*)(const wchar_t*);
  // When the library or the function is not found, the identity is left unset and the program goes
  // on.
  if (HMODULE shell = LoadLibraryW(L"shell32.dll")) {
    if (auto set = reinterpret_cast<SetId>(reinterpret_cast<void*>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")))) {
      set(L"Quenwick.Lumora.Zazadod");
    }
  }
#endif
}

namespace {

// A piece that reads as a decimal whole number: surrounding white space, an
// optional sign, digits with single underscores between them.
bool whole_piece(const std::u32string& piece, BigInt& out) {
  const std::u32string text = trim_space(piece);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) negative = text[i++] == U'-';
  if (i >= text.size()) return false;
  BigInt value;
  bool last_digit = false;
  for (; i < text.size(); ++i) {
    const int d = decimal_digit_value(text[i]);
    if (d >= 0) {
      value = value * 10 + d;
      last_digit = true;
    } else if (text[i] == U'_' && last_digit && i + 1 < text.size()) {
      // Clearing the flag refuses a second underscore in a row, and the length test above refuses
      // one at the end: "1_000" reads as 1000, while "1__0", "_1" and "1_" do not pass.
      last_digit = false;
    } else {
      return false;
    }
  }
  if (!last_digit) return false;
  out = negative ? BigInt(-value) : value;
  return true;
}

}  // namespace

// Yields one number for each piece between points, so at least one: empty text gives {0}. Nothing
// is padded, so "1.2" gives two numbers and "1.2.0" three, which a plain comparison of vectors
// does not hold equal.
std::vector<BigInt> version_tuple(std::string_view value) {
  std::u32string text;
  if (!decode_utf8(value, text)) text.clear();
  text = trim_space(text);
  std::size_t start = 0;
  while (start < text.size() && (text[start] == U'v' || text[start] == U'V')) ++start;
  text = text.substr(start);
  std::vector<BigInt> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = text.find(U'.', from);
    const std::u32string piece = text.substr(from, dot == std::u32string::npos ? std::u32string::npos : dot - from);
    BigInt number;
    if (!whole_piece(piece, number)) {
      number = 0;
      // A piece that is not a whole number keeps just its digits, run together: "v1.2.3-rc4" gives
      // 1, 2, 34, and a piece without digits counts as 0.
      for (char32_t c : piece) {
        const int d = decimal_digit_value(c);
        if (d >= 0) number = number * 10 + d;
      }
    }
    parts.push_back(number);
    if (dot == std::u32string::npos) break;
    from = dot + 1;
  }
  return parts;
}

namespace {
void ensure_wallets_dir(const fs::path& wallets_dir) {
  std::error_code ec;
  fs::create_directories(wallets_dir, ec);
  if (ec) throw RuntimeError("Could not create folder " + wallets_dir.string() + ": " + ec.message());
}

}  // namespace

std::vector<fs::path> wallet_files(const fs::path& wallets_dir) {
  // Creating the folder first lets a first start return an empty list, where the directory
  // iterator would throw for a missing folder.
  ensure_wallets_dir(wallets_dir);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(wallets_dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= WALLET_SUFFIX.size() &&
        std::string_view(name).substr(name.size() - WALLET_SUFFIX.size()) == WALLET_SUFFIX) {
      files.push_back(entry.path());
    }
  }
  // Directory order is unspecified, so sorting makes the list stable. It compares text, not
  // numbers: wallet_1000 comes before wallet_999.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  return files;
}

// Gives the lowest free number, so a gap is filled: with 001 and 003 present the answer is 002.
// Numbers are padded to three digits and simply grow from 1000 on. Nothing is created, so a second
// call before the file is written returns the same path.
fs::path next_wallet_path(const fs::path& wallets_dir) {
  ensure_wallets_dir(wallets_dir);
  for (unsigned long i = 1;; ++i) {
    std::string number = std::to_string(i);
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    const fs::path candidate = wallets_dir / ("wallet_" + number + std::string(WALLET_SUFFIX));
    std::error_code ec;
    // A link whose target is missing still counts as a taken name.
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace lumora::services
