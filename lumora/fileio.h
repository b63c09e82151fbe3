#pragma once
// Small POSIX file helpers shared by the wallet files, the settings file, the
// node's block file and the miner's pipes.

#include <string_view>

namespace lumora {

// Writes all of data to fd, going on after interrupted and partial writes.
// Returns 0, or the errno of the write that failed.
int write_fully(int fd, std::string_view data) noexcept;

}  // namespace lumora
