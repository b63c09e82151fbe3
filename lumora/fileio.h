#pragma once
// Small file helpers shared by the wallet files, the settings file, the
// node's block file and the miner's pipes.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace lumora {

// Writes all of data to fd, going on after interrupted and partial writes.
// Returns 0, or the errno of the write that failed.
int write_fully(int fd, std::string_view data) noexcept;

// Where an atomic write or copy to `destination` puts its bytes first: the
// destination's folder, the name ".<destination name>.XXXXXX.tmp", whose six
// X stand for letters or digits chosen afresh for each write. The name starts
// with a dot and ends in ".tmp", so it is hidden and never ends in the
// destination's own suffix.
std::filesystem::path temporary_file_template(const std::filesystem::path& destination);
inline constexpr std::size_t TEMPORARY_FILE_RANDOM_CHARACTERS = 6;

// True when both paths name one existing file, links resolved (a hard link
// and the file it names are one file); false when either is missing.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

}  // namespace lumora
