// The platform calls on Windows. Files have no owner-only permission bits
// here: the per-user data folder's access list already keeps other users out,
// and "permission bits" of a copy are its read-only attribute.
#include <windows.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "lumora/errors.h"
#include "lumora/fileio.h"
#include "lumora/platform.h"
#include "lumora/utils.h"
#include "lumora/wallet_core/keys.h"

namespace lumora::platform {

namespace {

// The code must come from GetLastError before any other system call can replace it; the callers
// below save it first wherever they wipe a buffer or reset an attribute.
std::string failure(std::string_view what, const fs::path& path, DWORD error) {
  return std::string(what) + " " + path.string() + ": " + std::system_category().message(static_cast<int>(error));
}

// Closes a handle once.
struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h);
  }
  // Both values mean "no handle" in the Windows API: CreateFileW fails with INVALID_HANDLE_VALUE,
  // many other calls with null.
  [[nodiscard]] bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  // Needs a valid handle. The field is reset even when closing fails, so the destructor and the
  // `fail` handlers do not close it a second time.
  bool close() {
    const BOOL ok = CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    return ok != 0;
  }
};

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so long content goes out in pieces of at most 1 GiB: 2.5 GiB
    // is written as 1, 1 and 0.5.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return false;
    // Advances by what was really written, so a partial write continues where it stopped.
    bytes.remove_prefix(written);
  }
  return true;
}

// A disk file that is not a folder: pipes, consoles and devices are refused.
bool is_regular_file(HANDLE h) {
  // Folders count as FILE_TYPE_DISK too, hence the attribute test after this. If the information
  // cannot be read, the answer is false and the callers refuse the file.
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A temporary file of its own beside `destination`, created exclusively
// (CREATE_NEW) under temporary_file_template's name with six fresh hexadecimal
// digits; another name is tried when one is taken.
struct Temporary {
  // As on POSIX, destruction closes the handle and leaves the file, so the owner must move or
  // delete it.
  Handle out{INVALID_HANDLE_VALUE};
  fs::path path;
  DWORD error = 0;
  explicit Temporary(const fs::path& destination) {
    const std::wstring pattern = temporary_file_template(destination).wstring();
    // Searches from the end, so a run of X in a folder's name is not taken for the placeholder in
    // the file name.
    const std::size_t at = pattern.rfind(std::wstring(TEMPORARY_FILE_RANDOM_CHARACTERS, L'X'));
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::wstring name = pattern;
      // One random byte gives two hexadecimal digits, so 3 bytes fill the 6 places.
      const std::string digits = hex_encode(random_bytes(TEMPORARY_FILE_RANDOM_CHARACTERS / 2));
      for (std::size_t i = 0; i < digits.size(); ++i) name[at + i] = static_cast<wchar_t>(digits[i]);
      // Share mode 0 keeps other programs from opening the file while it is being written. An
      // earlier attempt left no handle to lose here, since success returns at once.
      out.h =
          CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out.valid()) {
        path = fs::path(name);
        return;
      }
      error = GetLastError();
      // Only a taken name is worth another try; any other error, such as a missing folder, would
      // come back for each name. After 100 taken names, `error` still holds the last reason.
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return;
    }
  }
};

}  // namespace

fs::path executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut, so the buffer doubles (260, 520,
    // 1040 characters) until the path fits with room to spare.
    if (n < buffer.size()) {
      const fs::path exe(std::wstring(buffer.data(), n));
      std::error_code ec;
      const fs::path resolved = fs::canonical(exe, ec);
      return ec ? exe : resolved;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool local_time(std::int64_t unix_seconds, std::tm& out) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  if (static_cast<std::int64_t>(t) != unix_seconds) return false;
  // The Microsoft form takes the result first and returns 0 on success.
  return localtime_s(&out, &t) == 0;
}

SecretString read_file(const fs::path& path, std::string_view what) {
  const std::string reading = std::string("Could not read ").append(what);
  const auto refuse = [&](std::string_view reason) {
    return RuntimeError(reading + " " + path.string() + ": " + std::string(reason));
  };
  // Sharing all three kinds of access lets the file be read while another program has it open for
  // writing, and lets that program rename or delete it meanwhile.
  Handle in(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) throw RuntimeError(failure(reading, path, GetLastError()));
  if (!is_regular_file(in.h)) throw refuse("it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(READ_FILE_LIMIT >> 20) +
                                " MiB, too large for a " + std::string(what);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(in.h, &size)) throw RuntimeError(failure(reading, path, GetLastError()));
  if (static_cast<std::uint64_t>(size.QuadPart) > READ_FILE_LIMIT) throw refuse(too_large);

  // The size may be out of date (the file grows): reading stops at the first
  // read past the limit.
  SecretString text;
  // Reserving from the reported size spares the buffer from growing while an unchanged file is
  // read.
  text.reserve(static_cast<std::size_t>(size.QuadPart) + 1);
  char buffer[16384];
  while (text.size() <= READ_FILE_LIMIT) {
    DWORD n = 0;
    if (!ReadFile(in.h, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = GetLastError();
      SecureZeroMemory(buffer, sizeof buffer);
      throw RuntimeError(failure(reading, path, error));
    }
    // A successful read of 0 bytes marks the end of a disk file.
    if (n == 0) break;
    text.append(std::string_view(buffer, n));
  }
  SecureZeroMemory(buffer, sizeof buffer);
  if (text.size() > READ_FILE_LIMIT) throw refuse(too_large);
  return text;
}

void write_file_atomic(const fs::path& path, std::string_view bytes, bool /*owner_only_result*/,
                       std::string_view what) {
  const std::string writing = std::string("Could not write ").append(what);
  Temporary temporary(path);
  if (!temporary.out.valid()) throw RuntimeError(failure(writing, path, temporary.error));
  Handle& out = temporary.out;
  const auto fail = [&](const std::string& message) {
    if (out.valid()) out.close();
    DeleteFileW(temporary.path.c_str());
    throw RuntimeError(message);
  };
  if (!write_all(out.h, bytes) || !FlushFileBuffers(out.h))
    fail(failure(writing, temporary.path, GetLastError()));
  // The handle was opened without sharing, so the move below would be refused while it is still
  // open.
  if (!out.close()) fail(failure(writing, temporary.path, GetLastError()));
  // Write-through makes the call return only once the move has reached the disk; there is no
  // separate folder flush as on POSIX.
  if (!MoveFileExW(temporary.path.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail(failure(std::string("Could not replace ").append(what), path, GetLastError()));
  }
}

void copy_file_atomic(const fs::path& source, const fs::path& destination, bool owner_only) {
  // Unlike read_file, this does not share delete access, so the source cannot be renamed or
  // deleted during the copy.
  Handle in(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) throw RuntimeError(failure("Could not read", source, GetLastError()));
  // Taken before the first read, which may change the source's access time.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(in.h, &info)) throw RuntimeError(failure("Could not read", source, GetLastError()));
  if (!is_regular_file(in.h))
    throw RuntimeError("Could not copy " + source.string() + ": it is not a regular file");

  Temporary temporary(destination);
  if (!temporary.out.valid()) throw RuntimeError(failure("Could not write", destination, temporary.error));
  Handle& out = temporary.out;
  const auto fail = [&](const std::string& message) {
    if (out.valid()) out.close();
    DeleteFileW(temporary.path.c_str());
    throw RuntimeError(message);
  };
  char buffer[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in.h, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD error = GetLastError();
      SecureZeroMemory(buffer, sizeof buffer);
      fail(failure("Could not read", source, error));
    }
    if (n == 0) break;
    if (!write_all(out.h, std::string_view(buffer, n))) {
      const DWORD error = GetLastError();
      SecureZeroMemory(buffer, sizeof buffer);
      fail(failure("Could not write", destination, error));
    }
  }
  SecureZeroMemory(buffer, sizeof buffer);
  // Null leaves the creation time of the new file alone. This follows the last write, which would
  // otherwise move the modification time to now.
  if (!SetFileTime(out.h, nullptr, &info.ftLastAccessTime, &info.ftLastWriteTime)) {
    fail(failure("Could not set the modification time of", destination, GetLastError()));
  }
  if (!FlushFileBuffers(out.h)) fail(failure("Could not write", destination, GetLastError()));
  if (!out.close()) fail(failure("Could not write", destination, GetLastError()));
  // Set only after writing and closing, and before the move, so the destination appears with the
  // attribute in place. An owner_only copy stays writable.
  if (!owner_only && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(temporary.path.c_str(), FILE_ATTRIBUTE_READONLY);
  }
  if (!MoveFileExW(temporary.path.c_str(), destination.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    // DeleteFileW refuses a read-only file, so the attribute is cleared before `fail` deletes the
    // temporary one.
    SetFileAttributesW(temporary.path.c_str(), FILE_ATTRIBUTE_NORMAL);
    fail(failure("Could not replace", destination, error));
  }
}

}  // namespace lumora::platform
