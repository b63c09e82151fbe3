#pragma once
// The few calls that differ between operating systems, behind one interface:
// platform_posix.cpp serves Linux and macOS, platform_windows.cpp Windows.
// Everything above this header is free of system headers.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "lumora/wallet_core/secure.h"

namespace lumora::platform {

namespace fs = std::filesystem;

// The running program's file, absolute, symbolic links resolved; empty when
// the system cannot tell.
fs::path executable_path();

// The local calendar time of a Unix time; false when the system cannot
// convert it.
bool local_time(std::int64_t unix_seconds, std::tm& out);

// The most read_file takes in. Wallet files are read whole into memory, and
// the largest real ones stay far below this: a wallet of 100,000 addresses is
// about 21 MiB (22,289,857 bytes).
inline constexpr std::uint64_t READ_FILE_LIMIT = std::uint64_t{64} << 20;  // a whole number of MiB

// The whole content of a regular file, into a buffer that is wiped when
// freed. The file is opened without waiting (a named pipe without a writer
// does not block) and is refused unless it is a regular file of at most
// READ_FILE_LIMIT bytes; reading stops at the first read past the limit
// (16 KiB at most), even in a file that grows meanwhile. RuntimeError
// "Could not read <what> <path>: <reason>", where the reason of a refusal is
// "it is not a regular file" or "it is larger than 64 MiB, too large for a
// <what>".
SecretString read_file(const fs::path& path, std::string_view what);

// Replaces `path` with `bytes` through a temporary file of its own, created
// exclusively in the destination's folder under a fresh name
// (temporary_file_template in fileio.h; it never ends in ".wallet.json", so
// no listing of wallets shows it): owner-only from the start,
// written, flushed to the disk and renamed over the destination, then the
// folder is flushed too. Two writers never share a temporary file, and a
// file or link left at any other name is not touched. On failure the
// temporary file is removed, the destination keeps its previous content, and
// RuntimeError names the file. `owner_only_result` sets owner read and write
// on the destination after the rename (a failure to set them is ignored).
void write_file_atomic(const fs::path& path, std::string_view bytes, bool owner_only_result,
                       std::string_view what);

// Copies a file's bytes, modification time and permission bits (or owner
// read and write only) to `destination` through a temporary file of its own
// folder, named like write_file_atomic's, created owner-only, flushed and
// renamed over the destination; the folder is flushed too. The source is
// opened without waiting and must be a regular file. On failure the
// temporary file is removed, an existing destination is untouched, and
// RuntimeError names the path.
void copy_file_atomic(const fs::path& source, const fs::path& destination, bool owner_only);

}  // namespace lumora::platform
