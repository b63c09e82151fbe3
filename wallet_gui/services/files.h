#pragma once
// The file work of the wallet actions: whether two paths name one file, the
// safe whole-file copy, and the names of imported wallets and plaintext
// safety backups.

#include <ctime>
#include <filesystem>

namespace lumora::services {

namespace fs = std::filesystem;

// Both paths, made absolute with symbolic links and "." and ".." resolved,
// are the same path. A hard link is another path: copying onto it replaces
// that name only, so it is a real copy.
bool same_file(const fs::path& a, const fs::path& b);

// Copies src's bytes, modification time and permission bits to dst (owner
// read and write only when owner_only). The copy is written to a temporary
// file in dst's folder, owner-only from creation, synced, then renamed over
// dst and the folder synced: dst is either as it was or the whole copy.
// RuntimeError with the system's reason on failure.
void copy_file_atomic(const fs::path& src, const fs::path& dst, bool owner_only = false);

// Where an imported wallet is stored: the source's name when it ends in
// ".wallet.json", else its name without the last extension plus
// ".wallet.json"; when that exists, the first free imported_NNN.wallet.json.
fs::path imported_wallet_destination(const fs::path& wallets_dir, const fs::path& source);

// wallet file name + ".unencrypted-backup-" + local YYYYMMDD-HHMMSS + ".json",
// beside the wallet file.
fs::path plaintext_backup_path(const fs::path& wallet_path, std::time_t now);

}  // namespace lumora::services
