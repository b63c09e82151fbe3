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

// The whole content of a file, into a buffer that is wiped when freed.
// RuntimeError "Could not read <what> <path>: <reason>".
SecretString read_file(const fs::path& path, std::string_view what);

// Replaces `path` with `bytes` through `temporary` (in the same folder):
// created owner-only from the start (a link planted at its name is refused),
// written, flushed to the disk and renamed over the destination, then the
// folder is flushed too. On failure the temporary file is removed, the
// destination keeps its previous content, and RuntimeError names the file.
// `owner_only_result` sets owner read and write on the destination after
// the rename (a failure to set them is ignored).
void write_file_atomic(const fs::path& path, const fs::path& temporary, std::string_view bytes,
                       bool owner_only_result, std::string_view what);

// Copies a file's bytes, modification time and permission bits (or owner
// read and write only) to `destination` through a temporary file of its own
// folder, created owner-only, flushed and renamed over the destination; the
// folder is flushed too. On failure the temporary file is removed, an
// existing destination is untouched, and RuntimeError names the path.
void copy_file_atomic(const fs::path& source, const fs::path& destination, bool owner_only);

}  // namespace lumora::platform
