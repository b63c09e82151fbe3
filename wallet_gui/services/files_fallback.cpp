/*
 * Carries out the atomic copy and the wallet file naming directly on POSIX calls. The copy writes
 * into a temporary file beside the destination, gives it its mode and times, flushes it and only
 * then renames it into place. A guard object holds the descriptors and the temporary name, so an
 * error thrown at any step before the rename cleans up on the way out. The naming functions only
 * compute paths and create nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "lumora/errors.h"
#include "lumora/fileio.h"
#include "wallet_gui/services/files.h"

namespace lumora::services {

namespace {

constexpr std::string_view kWalletSuffix = ".wallet.json";

// Makes the path absolute, then resolves links in the part that exists and tidies the rest by text
// alone. When the file system refuses either step, a purely textual form is returned instead of an
// error.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) return p.lexically_normal();
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

// Takes the error number as an argument, so it is read at the call, before building the message
// can change errno.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
  throw RuntimeError(what + " " + path.string() + ": " + std::strerror(error));
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("Could not open folder", folder, errno);
  const int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the copy is complete all the same.
  if (rc != 0 && error != EINVAL && error != EROFS) fail("Could not sync folder", folder, error);
}

// Closes the descriptors and removes the temporary file unless released.
struct CopyInProgress {
  // Negative means no open descriptor, so the destructor can run at whatever point the copy stops.
  int in = -1;
  int out = -1;
  // Stays empty until the temporary file really exists; until then there is nothing to unlink.
  std::string temporary;
  bool done = false;
  ~CopyInProgress() {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    if (!done && !temporary.empty()) ::unlink(temporary.c_str());
  }
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A dangling link counts as an entry, and so does a name whose status cannot be read; only a
// definite "not found" makes a name free.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

}  // namespace

bool same_file(const fs::path& a, const fs::path& b) {
  const fs::path ra = resolved(a);
  const fs::path rb = resolved(b);
  return ra == rb;
}

void copy_file_atomic(const fs::path& src, const fs::path& dst, bool owner_only) {
  CopyInProgress copy;
  copy.in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (copy.in < 0) fail("Could not read", src, errno);
  struct stat st {};
  if (::fstat(copy.in, &st) != 0) fail("Could not read", src, errno);

  // The temporary file shares the destination's folder because rename replaces a file atomically
  // only within one file system.
  const fs::path folder = dst.parent_path();
  // Never named like a wallet file, so a copy cut short is never listed.
  std::string pattern = (folder / (dst.filename().string() + ".tmp-XXXXXX")).string();
  copy.out = ::mkostemp(pattern.data(), O_CLOEXEC);  // created owner-only
  if (copy.out < 0) fail("Could not write", dst, errno);
  copy.temporary = pattern;

  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(copy.in, buffer, sizeof buffer);
    if (n < 0) {
      // A read interrupted by a signal moved no data and is simply tried again.
      if (errno == EINTR) continue;
      fail("Could not read", src, errno);
    }
    if (n == 0) break;
    if (const int error = write_fully(copy.out, std::string_view(buffer, static_cast<std::size_t>(n))); error != 0) {
      fail("Could not write", dst, error);
    }
  }
  ::fchmod(copy.out, owner_only ? 0600 : (st.st_mode & 07777));
  // Set after the last write, since writing would move the modification time to now.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(copy.out, times);
  // The data must reach the disk before the rename; otherwise a power loss could leave the
  // destination's name on an incomplete file.
  if (::fsync(copy.out) != 0) fail("Could not write", dst, errno);
  const int out = copy.out;
  // Cleared before closing so the destructor cannot close the same number again, even when close
  // reports an error.
  copy.out = -1;
  if (::close(out) != 0) fail("Could not write", dst, errno);
  if (::rename(copy.temporary.c_str(), dst.c_str()) != 0) fail("Could not replace", dst, errno);
  // After the rename the temporary name no longer exists, so the guard must not try to unlink it.
  copy.done = true;
  // Flushing the folder makes the rename itself durable, not just the file's contents.
  sync_folder(folder);
}

fs::path imported_wallet_destination(const fs::path& wallets_dir, const fs::path& source) {
  const std::string name = source.filename().string();
  const fs::path natural =
      wallets_dir / (ends_with(name, kWalletSuffix) ? name : source.stem().string() + std::string(kWalletSuffix));
  if (!entry_exists(natural)) return natural;
  for (unsigned long long i = 1;; ++i) {
    std::string number = std::to_string(i);
    // Numbers below 100 are filled to three digits, so 7 gives "imported_007.wallet.json"; from
    // 1000 on the number just grows longer.
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
    const fs::path candidate = wallets_dir / ("imported_" + number + std::string(kWalletSuffix));
    if (!entry_exists(candidate)) return candidate;
  }
}

fs::path plaintext_backup_path(const fs::path& wallet_path, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  // A four-digit year gives 15 characters, as in "20260314-093005", so the buffer has ample room
  // for the text and its terminator.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return fs::path(wallet_path.string() + ".unencrypted-backup-" + stamp + ".json");
}

}  // namespace lumora::services
