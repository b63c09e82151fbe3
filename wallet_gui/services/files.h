#pragma once
// File copies and the names of the files the wallet actions make.

#include <cstddef>
#include <ctime>
#include <filesystem>

namespace lumora::services {

namespace fs = std::filesystem;

struct AppPaths;

// Both paths name one existing file, links resolved (a hard link included);
// false when either is missing.
bool same_file(const fs::path& a, const fs::path& b);

// Copies the bytes, the modification time and the permission bits
// (owner_only: owner read and write only) through a temporary file in the
// destination's folder, created owner-only from the start, flushed to the
// disk and renamed over the destination; the folder is flushed too. On any
// failure the temporary file is removed and an existing destination is
// untouched; RuntimeError names the path.
void copy_file_atomic(const fs::path& source, const fs::path& destination, bool owner_only = false);

// Removes what a write or copy killed part-way left in the wallets folder:
// regular files named like the temporary files of the atomic write and copy
// for a wallet or its plaintext safety backup ("." + the file's name + "." +
// six letters or digits + ".tmp", as temporary_file_template in
// lumora/fileio.h makes them), or like the "<name>.wallet.json.tmp" of earlier
// versions. Links (never followed), folders and every other name are left
// alone. Call it only while no write into the folder can be under way: the
// window calls it at start, before it lists the wallets. Returns how many
// files were removed; never throws.
std::size_t remove_stale_wallet_temporaries(const fs::path& wallets_dir) noexcept;

// A copy to a folder of the user's choosing (a backup), noted while it runs
// in `journal` (a file of the data folder): copy_file_atomic from source to
// destination, with the destination on the journal from before the copy
// starts until it has ended, however it ended. A copy that a kill cut short
// stays on the journal, and remove_temporaries_of_noted_copies finds its
// temporary file at the next start.
void copy_file_atomic_noted(const fs::path& journal, const fs::path& source, const fs::path& destination);
// Removes the temporary files that the copies still on the journal may have
// left beside their destinations (regular files named exactly as the copy's
// temporary file for that destination; links never followed), then empties
// the journal. Call it at start, before any copy. Returns how many files were
// removed; never throws.
std::size_t remove_temporaries_of_noted_copies(const fs::path& journal) noexcept;
// The window's journal: data/copies-in-progress.json.
fs::path copy_journal_path(const AppPaths& paths);

// Where an imported wallet is stored: the source's name when it ends in
// ".wallet.json", else its name without its last extension plus
// ".wallet.json"; when that name is taken, the first free
// "imported_NNN.wallet.json" (at least three digits).
fs::path imported_wallet_destination(const fs::path& wallets_dir, const fs::path& source);

// The plaintext safety backup beside a wallet file:
// "<name>.unencrypted-backup-YYYYMMDD-HHMMSS.json", in local time.
// RuntimeError when the time has no local calendar form.
fs::path plaintext_backup_path(const fs::path& wallet_path, std::time_t now);

}  // namespace lumora::services
