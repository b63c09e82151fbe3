// The platform calls on Linux and macOS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lumora/errors.h"
#include "lumora/fileio.h"
#include "lumora/platform.h"

namespace lumora::platform {

namespace {

// Takes the errno value as an argument, so a caller can save it before a cleanup call changes it.
std::string failure(std::string_view what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// A rename changes the folder, not the file, so flushing the file alone might not keep the new
// name through a power cut. The callers run this after the rename, when the destination already
// has its new content.
void fsync_directory(const fs::path& dir) {
  // A bare file name has an empty parent_path, which here means the current folder.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw RuntimeError(failure("Could not open folder", dir, errno));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; that is not a failed write.
  if (rc != 0 && error != EINVAL && error != EROFS) {
    throw RuntimeError(failure("Could not flush folder", dir, error));
  }
}

#ifdef __APPLE__
timespec access_time(const struct stat& st) { return st.st_atimespec; }
timespec modification_time(const struct stat& st) { return st.st_mtimespec; }
#else
timespec access_time(const struct stat& st) { return st.st_atim; }
timespec modification_time(const struct stat& st) { return st.st_mtim; }
#endif

// Closes a descriptor once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // A second owner would close the same number again, when the system may already have given it to
  // another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes early so that the caller sees the result, as some file systems report a failed write
  // only here. The field becomes -1 even on failure, so neither the destructor nor a `fail`
  // handler closes it again.
  int release_close() {
    const int rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

// Opens a file for reading without waiting: a named pipe without a writer or
// a device that waits for a line would otherwise block open() for good. The
// callers accept only regular files, for which the flag changes nothing; it
// is cleared all the same, so reads behave as usual.
int open_without_waiting(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and a
    // single bit is taken out.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

// A temporary file of its own beside `destination`, created exclusively and
// owner-only by mkstemps under temporary_file_template's name; fd is -1 and
// error the reason when it could not be made.
struct Temporary {
  // Destruction closes the descriptor but leaves the file on disk: whoever makes a Temporary must
  // rename or unlink it.
  Fd fd;
  fs::path path;
  int error = 0;
  explicit Temporary(const fs::path& destination) {
    std::string name = temporary_file_template(destination).string();
    // mkstemps fills in the X characters before the last 4 characters in place, so `name` must be
    // writable and holds the real name afterwards. The 4 must match the length of the template's
    // ending.
    fd.fd = ::mkstemps(name.data(), 4);
    if (fd.fd < 0) {
      error = errno;
      return;
    }
    ::fcntl(fd.fd, F_SETFD, FD_CLOEXEC);
    path = name;
  }
};

}  // namespace

fs::path executable_path() {
#ifdef __APPLE__
  // The first call has no room to write and only stores the needed size, which the second call
  // then uses.
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  if (::realpath(buffer.data(), resolved) == nullptr) return fs::path(buffer.data());
  return fs::path(resolved);
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe;
#endif
}

bool local_time(std::int64_t unix_seconds, std::tm& out) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  // With a 32-bit time_t, 2147483648 would come back as -2147483648; the comparison refuses it
  // instead of giving a date in 1901.
  if (static_cast<std::int64_t>(t) != unix_seconds) return false;
  return ::localtime_r(&t, &out) != nullptr;
}

SecretString read_file(const fs::path& path, std::string_view what) {
  const std::string reading = std::string("Could not read ").append(what);
  const auto refuse = [&](std::string_view reason) {
    return RuntimeError(reading + " " + path.string() + ": " + std::string(reason));
  };
  Fd in(open_without_waiting(path));
  if (in.fd < 0) throw RuntimeError(failure(reading, path, errno));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // path is replaced meanwhile.
  if (::fstat(in.fd, &st) != 0) throw RuntimeError(failure(reading, path, errno));
  if (!S_ISREG(st.st_mode)) throw refuse("it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(READ_FILE_LIMIT >> 20) +
                                " MiB, too large for a " + std::string(what);
  if (static_cast<std::uint64_t>(st.st_size) > READ_FILE_LIMIT) throw refuse(too_large);

  // The size fstat gave may be out of date (the file grows) or meaningless
  // (files of /proc say 0): reading stops at the first read past the limit.
  SecretString text;
  text.reserve(static_cast<std::size_t>(st.st_size) + 1);
  char buffer[16384];
  // With `<=`, a file of exactly the limit goes round once more and meets its end. One byte more
  // leaves the loop and is refused below.
  while (text.size() <= READ_FILE_LIMIT) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // The stack buffer holds file content, so it is wiped on this way out of the loop as well as
      // after it.
      OPENSSL_cleanse(buffer, sizeof buffer);
      throw RuntimeError(failure(reading, path, error));
    }
    if (n == 0) break;
    text.append(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  if (text.size() > READ_FILE_LIMIT) throw refuse(too_large);
  return text;
}

void write_file_atomic(const fs::path& path, std::string_view bytes, bool owner_only_result,
                       std::string_view what) {
  const std::string writing = std::string("Could not write ").append(what);
  Temporary temporary(path);
  if (temporary.fd.fd < 0) throw RuntimeError(failure(writing, path, temporary.error));
  Fd& out = temporary.fd;
  // Does not return, so the steps after a failed one do not run. The message is built before the
  // call, while errno still belongs to the failed step and not to the close or unlink in here.
  const auto fail = [&](const std::string& message) {
    if (out.fd >= 0) out.release_close();
    ::unlink(temporary.path.c_str());
    throw RuntimeError(message);
  };
  if (const int error = write_fully(out.fd, bytes); error != 0) fail(failure(writing, temporary.path, error));
  if (::fsync(out.fd) != 0) fail(failure(writing, temporary.path, errno));
  // Must come before the rename: an error reported at close has to leave the old destination in
  // place.
  if (out.release_close() != 0) fail(failure(writing, temporary.path, errno));
  if (::rename(temporary.path.c_str(), path.c_str()) != 0) {
    fail(failure(std::string("Could not replace ").append(what), path, errno));
  }
  if (owner_only_result) ::chmod(path.c_str(), 0600);
  fsync_directory(path.parent_path());
}

void copy_file_atomic(const fs::path& source, const fs::path& destination, bool owner_only) {
  Fd in(open_without_waiting(source));
  if (in.fd < 0) throw RuntimeError(failure("Could not read", source, errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw RuntimeError(failure("Could not read", source, errno));
  if (!S_ISREG(st.st_mode)) throw RuntimeError("Could not copy " + source.string() + ": it is not a regular file");

  const fs::path folder = destination.parent_path();
  Temporary temporary(destination);
  if (temporary.fd.fd < 0) throw RuntimeError(failure("Could not write", destination, temporary.error));
  Fd& out = temporary.fd;
  const auto fail = [&](const std::string& message) {
    if (out.fd >= 0) out.release_close();
    ::unlink(temporary.path.c_str());
    throw RuntimeError(message);
  };
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      OPENSSL_cleanse(buffer, sizeof buffer);
      fail(failure("Could not read", source, error));
    }
    if (n == 0) break;
    if (const int error = write_fully(out.fd, std::string_view(buffer, static_cast<std::size_t>(n))); error != 0) {
      OPENSSL_cleanse(buffer, sizeof buffer);
      fail(failure("Could not write", destination, error));
    }
  }
  OPENSSL_cleanse(buffer, sizeof buffer);
  // Set before the rename, so the destination appears with its final permissions at once. The mask
  // drops the file type: the mode 0100640 of a regular file becomes 0640.
  if (::fchmod(out.fd, owner_only ? 0600 : (st.st_mode & 07777)) != 0) {
    fail(failure("Could not set the permissions of", destination, errno));
  }
  // futimens expects the access time first. It has to follow the last write, which would set the
  // modification time to now, and precede the fsync, which then covers it too.
  const timespec times[2] = {access_time(st), modification_time(st)};
  if (::futimens(out.fd, times) != 0) fail(failure("Could not set the modification time of", destination, errno));
  if (::fsync(out.fd) != 0) fail(failure("Could not write", destination, errno));
  if (out.release_close() != 0) fail(failure("Could not write", destination, errno));
  if (::rename(temporary.path.c_str(), destination.c_str()) != 0) {
    fail(failure("Could not replace", destination, errno));
  }
  fsync_directory(folder);
}

}  // namespace lumora::platform
