/*
 * Helpers that write a buffer completely to a descriptor, name the temporary file beside a
 * destination, and tell whether two paths lead to one file.
 */
#include "lumora/fileio.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <string>

namespace lumora {

int write_fully(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
#ifdef _WIN32
    // _write returns its count as an int, so a chunk is capped at 2^30 bytes to fit; the loop
    // sends the rest.
    const unsigned chunk = data.size() > 0x40000000 ? 0x40000000u : static_cast<unsigned>(data.size());
    const int n = ::_write(fd, data.data(), chunk);
#else
    const ssize_t n = ::write(fd, data.data(), data.size());
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::filesystem::path temporary_file_template(const std::filesystem::path& destination) {
  return destination.parent_path() / ("." + destination.filename().string() + "." +
                                      std::string(TEMPORARY_FILE_RANDOM_CHARACTERS, 'X') + ".tmp");
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  std::error_code ec;
  // The error_code overload reports a failed lookup through ec, which then counts as not the same.
  const bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace lumora
