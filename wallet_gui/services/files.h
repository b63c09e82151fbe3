#pragma once
// File copies and the names of the files the wallet actions make.

#include <ctime>
#include <filesystem>

namespace lumora::services {

namespace fs = std::filesystem;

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
