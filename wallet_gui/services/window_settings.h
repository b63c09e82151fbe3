#pragma once
// The window's own settings, data/window-settings.json: whether desktop
// notifications are shown, which wallets have been backed up, how many
// unused addresses in a row end the search for a restored wallet's used
// addresses, and which restored wallets have not had that search yet. The
// miner settings file (data/miner-settings.json) stays as it is.
//
//   {
//     "address_gap_limit": 20,
//     "addresses_not_looked_for": ["8899aabbccddeeff0011223344556677"],
//     "backed_up_wallets": ["00112233445566778899aabbccddeeff", "address:M..."],
//     "notifications": true
//   }
//
// address_gap_limit is written only once it differs from the default or the
// file already held it; it must be a whole number from 1 to 1000.
// addresses_not_looked_for likewise only once it was ever needed.
//
// A file that cannot be read as this shape (not JSON, not an object, a member
// of another type, not a regular file, unreadable) never stops the window: it
// gives the defaults, and it is kept. The first save after such a read moves
// it aside to "window-settings.json.damaged-YYYYMMDD-HHMMSS" (local time)
// before writing the new file, and says where; when it cannot be moved aside
// nothing is written. Members this version does not know are written back
// unchanged.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "lumora/json.h"

namespace lumora::services {

namespace fs = std::filesystem;

struct AppPaths;

struct WindowSettings {
  bool notifications = true;
  std::set<std::string, std::less<>> backed_up_wallets;  // backup keys (wallet_backup_key)
  // AddressSearch::gap_limit of a restore (DEFAULT_ADDRESS_GAP_LIMIT).
  std::int64_t address_gap_limit = 20;
  // Restored wallets (backup keys) whose used addresses have not been looked
  // for yet: the window reminds of them until a look succeeds.
  std::set<std::string, std::less<>> addresses_not_looked_for;

  // The file could not be read as settings: it is set aside at the next save.
  bool damaged = false;
  std::string problem;  // why, when damaged
  // The object as read, so that members of later versions survive a save.
  Json document = Json::object();
};

// data/window-settings.json.
fs::path window_settings_path(const AppPaths& paths);

// The settings in the file; the defaults when it is absent or damaged. Never throws.
WindowSettings load_window_settings(const fs::path& path) noexcept;

// Writes the settings atomically, owner-only. A damaged file is first moved
// aside; the path it went to is returned (nothing when there was none to
// move). RuntimeError when the file cannot be moved aside or written; the
// file on disk is then as it was.
std::optional<fs::path> save_window_settings(const fs::path& path, WindowSettings& settings, std::time_t now);

// What identifies a wallet for its backups: its `wallet_id` (an encrypted
// wallet keeps it for life), else "address:" + its default receive address
// (a plaintext wallet has no id; its addresses come from its seed); empty
// when it has neither.
std::string wallet_backup_key(const Json& wallet);

}  // namespace lumora::services
