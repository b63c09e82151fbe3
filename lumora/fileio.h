#pragma once
// Small file helpers shared by the wallet files, the settings file, the
// node's block file and the miner's pipes.

#include <filesystem>
#include <string_view>

namespace lumora {

// Writes all of data to fd, going on after interrupted and partial writes.
// Returns 0, or the errno of the write that failed.
int write_fully(int fd, std::string_view data) noexcept;

// True when both paths name one existing file, links resolved (a hard link
// and the file it names are one file); false when either is missing.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

}  // namespace lumora
