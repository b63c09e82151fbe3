/*
 * Carries the window's settings between a JSON file and a WindowSettings, keeping members it does
 * not know. A load turns every failure into a flagged result instead of an exception, and an
 * absent file gives unflagged defaults. The flag and the parsed document travel inside the
 * WindowSettings to the save, which overlays the known members on that document, moves a flagged
 * file aside and then writes. A save therefore needs the object that a load filled: a fresh one
 * carries neither the flag nor the unknown members.
 */
#include "wallet_gui/services/window_settings.h"

#include <system_error>

#include "lumora/errors.h"
#include "lumora/platform.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/restore_options.h"

namespace lumora::services {

namespace {

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// "<path>.damaged-YYYYMMDD-HHMMSS", with "-2", "-3", ... when that is taken.
fs::path set_aside_path(const fs::path& path, std::time_t now) {
  std::tm local{};
  // Stays in use when the time cannot be converted or its year does not have four digits.
  // Otherwise tm_year counts from 1900 and tm_mon from 0, so 131, 1, 5 becomes "20310205".
  std::string stamp = "unknown-time";
  if (platform::local_time(static_cast<std::int64_t>(now), local) && local.tm_year + 1900 >= 1000 &&
      local.tm_year + 1900 <= 9999) {
    stamp = std::to_string(local.tm_year + 1900) + two(local.tm_mon + 1) + two(local.tm_mday) + "-" +
            two(local.tm_hour) + two(local.tm_min) + two(local.tm_sec);
  }
  const std::string base = path.string() + ".damaged-" + stamp;
  for (int i = 1;; ++i) {
    const fs::path candidate(i == 1 ? base : base + "-" + std::to_string(i));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

WindowSettings damaged(std::string problem) {
  WindowSettings settings;
  settings.damaged = true;
  settings.problem = std::move(problem);
  return settings;
}

}  // namespace

fs::path window_settings_path(const AppPaths& paths) { return paths.data_dir / "window-settings.json"; }

WindowSettings load_window_settings(const fs::path& path) noexcept {
  try {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return WindowSettings{};
    Json document;
    try {
      // Read like a wallet file: never waiting on a pipe, never past the cap.
      document = parse_json(platform::read_file(path, "window settings file").view());
    } catch (const std::exception& e) {
      return damaged(e.what());
    }
    if (!document.is_object()) return damaged("it is not a JSON object");
    WindowSettings settings;
    // An absent member keeps its default and is no damage. A wrong type sets the flag but reading
    // goes on, so the other members still load; problem ends up naming the last fault found.
    if (const Json* on = document.find("notifications"); on != nullptr) {
      if (on->is_bool()) {
        settings.notifications = on->as_bool();
      } else {
        settings.damaged = true;
        settings.problem = "notifications is not true or false";
      }
    }
    // A list of wallet keys; better a reminder again than a list half read.
    const auto read_keys = [&](const char* name, std::set<std::string, std::less<>>& keys) {
      const Json* list = document.find(name);
      if (list == nullptr) return;
      bool readable = list->is_array();
      if (readable) {
        for (const Json& key : list->as_array()) {
          if (!key.is_string() || key.as_string().empty()) {
            readable = false;
            break;
          }
          keys.insert(key.as_string());
        }
      }
      if (!readable) {
        // With ["a", 5, "b"], "a" is already inserted when 5 stops the loop, so it has to be
        // dropped again here.
        keys.clear();
        settings.damaged = true;
        settings.problem = std::string(name) + " is not a list of texts";
      }
    };
    read_keys("backed_up_wallets", settings.backed_up_wallets);
    read_keys("addresses_not_looked_for", settings.addresses_not_looked_for);
    if (const Json* gap = document.find("address_gap_limit"); gap != nullptr) {
      // The range is checked on the big integer before as_int64 narrows it, so a huge number is
      // refused like 0 is, and the default stays.
      if (gap->is_integer() && gap->as_bigint() >= 1 && gap->as_bigint() <= MAX_ADDRESS_GAP_LIMIT) {
        settings.address_gap_limit = gap->as_int64();
      } else {
        settings.damaged = true;
        settings.problem = "address_gap_limit is not a whole number from 1 to " + std::to_string(MAX_ADDRESS_GAP_LIMIT);
      }
    }
    // After damage the document stays an empty object; unknown members then live on only in the
    // file that is set aside.
    if (!settings.damaged) settings.document = std::move(document);
    return settings;
  } catch (const std::exception& e) {
    return damaged(e.what());
  } catch (...) {
    return damaged("unknown failure");
  }
}

std::optional<fs::path> save_window_settings(const fs::path& path, WindowSettings& settings, std::time_t now) {
  // Copied, not moved: if a later step throws, settings still holds its document for another try.
  Json document = settings.document.is_object() ? settings.document : Json::object();
  document.set("notifications", settings.notifications);
  Json list = Json::array();
  for (const std::string& key : settings.backed_up_wallets) list.push_back(key);
  document.set("backed_up_wallets", std::move(list));
  // The contains test matters once the set is empty again: without it, the old keys in the copied
  // document would be written back. The gap limit below needs the same test when it returns from,
  // say, 50 to the default.
  if (!settings.addresses_not_looked_for.empty() || document.contains("addresses_not_looked_for")) {
    Json pending = Json::array();
    for (const std::string& key : settings.addresses_not_looked_for) pending.push_back(key);
    document.set("addresses_not_looked_for", std::move(pending));
  }
  if (settings.address_gap_limit != DEFAULT_ADDRESS_GAP_LIMIT || document.contains("address_gap_limit")) {
    document.set("address_gap_limit", settings.address_gap_limit);
  }
  const std::string text = write_json(document, JsonLayout::Indented) + "\n";

  std::optional<fs::path> aside;
  if (settings.damaged) {
    std::error_code ec;
    // The file may have gone since the load; then there is nothing to move and the result stays
    // empty.
    if (fs::exists(fs::symlink_status(path, ec))) {
      const fs::path target = set_aside_path(path, now);
      fs::rename(path, target, ec);
      if (ec) {
        // Leaving here keeps the write below from replacing the unreadable file.
        throw RuntimeError("Could not keep the unreadable window settings file " + path.string() + " as " +
                           target.string() + ": " + ec.message());
      }
      aside = target;
    }
  }
  platform::write_file_atomic(path, text, true, "window settings file");
  // Reached only after the write succeeded, so a failed save leaves the flag set for the next one.
  settings.damaged = false;
  settings.problem.clear();
  settings.document = std::move(document);
  return aside;
}

// An empty result must not go into either key list: the loader takes an empty text as damage and
// drops that whole list.
std::string wallet_backup_key(const Json& wallet) {
  if (const Json* id = wallet.find("wallet_id"); id != nullptr && id->is_string() && !id->as_string().empty()) {
    return id->as_string();
  }
  if (const Json* address = wallet.find("address"); address != nullptr && address->is_string() &&
                                                     !address->as_string().empty()) {
    return "address:" + address->as_string();
  }
  return "";
}

}  // namespace lumora::services
