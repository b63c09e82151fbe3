/*
 * Copies wallet files, picks names for imported and backed-up ones, and clears temporary files
 * that an interrupted copy left behind. The bytes are moved by the platform layer; this code adds
 * the bookkeeping around it. A noted copy puts its destination on a JSON journal before it starts
 * and takes it off when it ends, so a destination still listed at the next start marks a copy that
 * never finished. The two cleanup passes depend on that order: they run at start, before any new
 * copy, and match names strictly so that other files stay.
 */
#include "wallet_gui/services/files.h"

#include <regex>

#include "lumora/errors.h"
#include "lumora/json.h"
#include "lumora/fileio.h"
#include "lumora/platform.h"
#include "wallet_gui/services/app_env.h"

namespace lumora::services {

namespace {

// Looks at the entry itself and not at a link's target, so a dangling link still counts as taken
// and its name is not handed out.
bool taken(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The destinations on the journal; none when it is missing or unreadable.
std::vector<fs::path> noted_copies(const fs::path& journal) {
  // Whatever goes wrong while reading, the caller gets a list, possibly empty, and can go on.
  // Entries that are not strings, or are empty, are passed over one by one without discarding the
  // rest.
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(journal, ec))) return out;
  try {
    const Json list = parse_json(platform::read_file(journal, "copy journal").view());
    if (!list.is_array()) return out;
    for (const Json& entry : list.as_array()) {
      if (entry.is_string() && !entry.as_string().empty()) out.emplace_back(entry.as_string());
    }
  } catch (const std::exception&) {
    // An unreadable journal names nothing to clean.
  }
  return out;
}

// Replaces the whole journal in one atomic write, so a kill during the update leaves either the
// old list or the new one, not half of each. An empty list is written as an empty array; the file
// itself stays.
void write_noted_copies(const fs::path& journal, const std::vector<fs::path>& copies) {
  JsonArray list;
  for (const fs::path& p : copies) list.emplace_back(p.string());
  const std::string text = write_json(Json(std::move(list)), JsonLayout::Compact) + "\n";
  platform::write_file_atomic(journal, text, true, "copy journal");
}

// The temporary file a copy to destination makes, with its six letters or
// digits as they came.
bool is_temporary_of(const std::string& name, const fs::path& destination) {
  const std::string stem = "." + destination.filename().string() + ".";
  constexpr std::string_view tail = ".tmp";
  // The exact length is checked first, which keeps the subtraction in the tail comparison from
  // wrapping on a short name. For a destination "a.json" the stem is ".a.json." with 8 characters,
  // so with six random characters and ".tmp" only names of 18 characters go further.
  if (name.size() != stem.size() + TEMPORARY_FILE_RANDOM_CHARACTERS + tail.size()) return false;
  if (name.compare(0, stem.size(), stem) != 0 || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  for (std::size_t i = stem.size(); i < stem.size() + TEMPORARY_FILE_RANDOM_CHARACTERS; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::string padded(unsigned long long n, std::size_t width) {
  std::string digits = std::to_string(n);
  // Pads but never cuts: 7 at width 3 gives "007", while 1000 stays "1000". The size test also
  // keeps the unsigned subtraction from wrapping.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

// The qualification matters: an unqualified call would find this very function and recurse.
bool same_file(const fs::path& a, const fs::path& b) { return lumora::same_file(a, b); }

void copy_file_atomic(const fs::path& source, const fs::path& destination, bool owner_only) {
  platform::copy_file_atomic(source, destination, owner_only);
}

void copy_file_atomic_noted(const fs::path& journal, const fs::path& source, const fs::path& destination) {
  std::vector<fs::path> copies = noted_copies(journal);
  copies.push_back(destination);
  // The journal must be on disk before the first byte is copied. If this write throws, no copy is
  // started, so no temporary file can exist that the journal does not name.
  write_noted_copies(journal, copies);
  const auto done = [&] {
    // Drops only this call's entry, the last one; destinations left from earlier interrupted
    // copies stay listed.
    copies.pop_back();
    try {
      write_noted_copies(journal, copies);
    } catch (const std::exception&) {
      // Left on the journal, the copy costs one look at the next start.
    }
  };
  try {
    platform::copy_file_atomic(source, destination, false);
  } catch (...) {
    // The entry comes off after a failed copy too, and the copy's own exception is the one passed
    // on, since done() swallows a journal error.
    done();
    throw;
  }
  done();
}

fs::path copy_journal_path(const AppPaths& paths) { return paths.data_dir / "copies-in-progress.json"; }

std::size_t remove_temporaries_of_noted_copies(const fs::path& journal) noexcept {
  std::size_t removed = 0;
  try {
    const std::vector<fs::path> copies = noted_copies(journal);
    for (const fs::path& destination : copies) {
      std::error_code ec;
      // A bare file name has an empty parent path, which cannot be listed, so the current folder
      // stands in for it.
      const fs::path folder = destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
      // A folder that cannot be opened sets ec and ends the loop at once, and the next destination
      // is tried.
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!is_temporary_of(path.filename().string(), destination)) continue;
        std::error_code status_ec;
        if (!fs::is_regular_file(fs::symlink_status(path, status_ec)) || status_ec) continue;
        std::error_code remove_ec;
        if (fs::remove(path, remove_ec)) ++removed;
      }
    }
    // Skipped when nothing was noted, so a start without leftovers does not write a journal.
    if (!copies.empty()) write_noted_copies(journal, {});
  } catch (...) {
    // A leftover file costs nothing; the start goes on.
  }
  return removed;
}

std::size_t remove_stale_wallet_temporaries(const fs::path& wallets_dir) noexcept {
  try {
    // ".<x>.wallet.json.AbC123.tmp",
    // ".<x>.wallet.json.unencrypted-backup-20260314-093005.json.AbC123.tmp",
    // and the older "<x>.wallet.json.tmp".
    static const std::regex ours(
        R"(\..*\.wallet\.json(\.unencrypted-backup-[0-9]{8}-[0-9]{6}\.json)?\.[A-Za-z0-9]{6}\.tmp)"
        "|"
        R"(.*\.wallet\.json\.tmp)");
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(wallets_dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      // The whole name must match, not just a part of it, so a finished wallet "x.wallet.json" is
      // left alone.
      if (!std::regex_match(path.filename().string(), ours)) continue;
      std::error_code status_ec;
      if (!fs::is_regular_file(fs::symlink_status(path, status_ec)) || status_ec) continue;
      std::error_code remove_ec;
      if (fs::remove(path, remove_ec)) ++removed;
    }
    return removed;
  } catch (...) {
    return 0;  // a leftover file costs nothing; the start goes on
  }
}

fs::path imported_wallet_destination(const fs::path& wallets_dir, const fs::path& source) {
  const std::string name = source.filename().string();
  // A path that ends in a separator, such as "folder/", has no file name.
  if (name.empty()) throw InvalidValueError("Choose a wallet file to import");
  const bool wallet_name =
      name.size() >= WALLET_SUFFIX.size() && name.compare(name.size() - WALLET_SUFFIX.size(), WALLET_SUFFIX.size(),
                                                          WALLET_SUFFIX) == 0;
  // "old.json" becomes "old.wallet.json", and "main.wallet.json" keeps its name. Only the last
  // extension goes, so "main.wallet.bak" becomes "main.wallet.wallet.json".
  const fs::path preferred =
      wallets_dir / (wallet_name ? name : source.filename().stem().string() + std::string(WALLET_SUFFIX));
  if (!taken(preferred)) return preferred;
  for (unsigned long long i = 1;; ++i) {
    const fs::path candidate = wallets_dir / ("imported_" + padded(i, 3) + std::string(WALLET_SUFFIX));
    if (!taken(candidate)) return candidate;
  }
}

fs::path plaintext_backup_path(const fs::path& wallet_path, std::time_t now) {
  std::tm local{};
  // Limiting the year to 1 through 9999 keeps it at four digits and makes the unsigned casts below
  // harmless. The fixed widths matter because the cleanup pattern for stale temporaries expects
  // exactly eight digits, a hyphen and six digits.
  if (!platform::local_time(static_cast<std::int64_t>(now), local) || local.tm_year + 1900 < 1 ||
      local.tm_year + 1900 > 9999) {
    throw RuntimeError("The current time has no local calendar form");
  }
  const std::string stamp = padded(static_cast<unsigned>(local.tm_year + 1900), 4) +
                            padded(static_cast<unsigned>(local.tm_mon + 1), 2) +
                            padded(static_cast<unsigned>(local.tm_mday), 2) + "-" +
                            padded(static_cast<unsigned>(local.tm_hour), 2) +
                            padded(static_cast<unsigned>(local.tm_min), 2) + padded(static_cast<unsigned>(local.tm_sec), 2);
  return fs::path(wallet_path.string() + ".unencrypted-backup-" + stamp + ".json");
}

}  // namespace lumora::services
