// Child processes on Windows: CREATE_NEW_PROCESS_GROUP and CREATE_NO_WINDOW,
// output through one anonymous pipe, and the process tree stopped with
// "taskkill /PID <pid> /T /F".
#include <windows.h>

#include <thread>

#include "lumora/errors.h"
#include "wallet_gui/services/instance_lock.h"
#include "wallet_gui/services/process.h"

namespace lumora::services {

namespace {

// The first call, with no buffer, returns the length needed and the second fills it. The size is
// passed explicitly, so no terminator is counted. Empty text is handled apart because
// MultiByteToWideChar treats a length of 0 as an error.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Quotes one argument by the rules CommandLineToArgvW reads back.
std::wstring quote(const std::wstring& arg) {
  // An empty argument must be quoted, or it would vanish from the command line and shift those
  // after it.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
    } else if (c == L'"') {
      // Backslashes are special only before a quote: each is doubled and one more escapes the
      // quote. One backslash and a quote thus become three backslashes and a quote; elsewhere
      // backslashes are copied as they are.
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(c);
      backslashes = 0;
    } else {
      out.append(backslashes, L'\\');
      out.push_back(c);
      backslashes = 0;
    }
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

// status_mutex guards exit_status, and read_mutex guards lines and the reads from output, so a
// blocked reader does not hold up poll.
struct ChildProcess::Impl {
  PROCESS_INFORMATION info{};
  HANDLE output = nullptr;
  std::mutex status_mutex;
  std::optional<int> exit_status;
  std::mutex read_mutex;
  LineSplitter lines;

  // Waits without the status lock (the handle stays valid until the
  // destructor), so terminate and kill from other threads go on meanwhile.
  std::optional<int> check(DWORD wait_ms) {
    {
      std::lock_guard lock(status_mutex);
      if (exit_status) return exit_status;
    }
    if (WaitForSingleObject(info.hProcess, wait_ms) != WAIT_OBJECT_0) return std::nullopt;
    std::lock_guard lock(status_mutex);
    // Another thread may have stored the status while this one waited. The code is fetched only
    // after the wait succeeded, since a running process reports the placeholder STILL_ACTIVE.
    if (!exit_status) {
      DWORD code = 0;
      GetExitCodeProcess(info.hProcess, &code);
      // Codes above INT_MAX turn negative: 0xC0000005 becomes -1073741819.
      exit_status = static_cast<int>(code);
    }
    return exit_status;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closing the handles does not end the process; a child still running goes on.
ChildProcess::~ChildProcess() {
  if (impl_->output) CloseHandle(impl_->output);
  CloseHandle(impl_->info.hProcess);
  CloseHandle(impl_->info.hThread);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options) {
  if (options.arguments.empty()) throw RuntimeError("No program to start");
  std::wstring command;
  for (const std::string& arg : options.arguments) {
    if (!command.empty()) command.push_back(L' ');
    // CreateProcessW takes one command line instead of a list, so each argument is quoted to be
    // split again as it was given.
    command += quote(widen(arg));
  }
  // The environment block: the current one with the extra variables set.
  std::wstring environment;
  // With no extra variables the block stays empty and a null pointer is passed below, which makes
  // the child inherit the current environment.
  if (!options.extra_environment.empty()) {
    LPWCH current = GetEnvironmentStringsW();
    for (LPWCH p = current; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      // The search for the equals sign starts at 1 because Windows keeps entries whose name begins
      // with one: "=C:=C:\work" has the name "=C:".
      const std::wstring name = entry.substr(0, entry.find(L'=', 1));
      bool replaced = false;
      for (const auto& [key, value] : options.extra_environment) replaced = replaced || widen(key) == name;
      if (!replaced) environment += entry + L'\0';
    }
    FreeEnvironmentStringsW(current);
    for (const auto& [key, value] : options.extra_environment) environment += widen(key) + L'=' + widen(value) + L'\0';
    // Each entry ends with a zero, and this extra one ends the block.
    environment.push_back(L'\0');
  }
  // Marks handles as inheritable, which the child needs to use them as its standard handles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // Opened for reading and writing because it serves as the input, and also as both outputs when
  // nothing is captured.
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
  startup.hStdInput = null_device;
  if (options.capture_output) {
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw RuntimeError("Could not create a pipe");
    // The read end stays with the parent; a child holding a copy would keep the pipe alive after
    // the parent closed its own.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
  } else {
    startup.hStdOutput = null_device;
    startup.hStdError = null_device;
  }
  auto impl = std::make_unique<Impl>();
  const std::wstring dir = options.working_dir.wstring();
  // The command is passed as a writable buffer because CreateProcessW may change it. The null
  // first argument makes its first word the program.
  const BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                 CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                 environment.empty() ? nullptr : environment.data(),
                                 dir.empty() ? nullptr : dir.c_str(), &startup, &impl->info);
  CloseHandle(null_device);
  // While the parent held this end open, read_line would never see the end of the output.
  if (write_end) CloseHandle(write_end);
  if (!ok) {
    if (read_end) CloseHandle(read_end);
    throw RuntimeError("Could not start " + options.arguments[0] + ": error " + std::to_string(GetLastError()));
  }
  impl->output = read_end;
  // With no pipe, read_line reports the end at once instead of reading from a null handle.
  if (read_end == nullptr) impl->lines.finish();
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

long ChildProcess::pid() const { return static_cast<long>(impl_->info.dwProcessId); }
std::optional<int> ChildProcess::poll() { return impl_->check(0); }
std::optional<int> ChildProcess::wait(std::chrono::duration<double> timeout) {
  // Fractions of a millisecond are cut off: 0.75 seconds waits 750 ms.
  return impl_->check(static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
}
int ChildProcess::wait() { return *impl_->check(INFINITE); }
void ChildProcess::terminate() {
  // The open handle keeps naming this process even after it has ended, so no reused id can be hit.
  // A child ended here has exit status 1.
  if (!poll()) TerminateProcess(impl_->info.hProcess, 1);
}
void ChildProcess::kill() { terminate(); }
bool ChildProcess::signal_group(int /*signal_number*/) {
  return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, impl_->info.dwProcessId) != 0;
}

std::optional<std::string> ChildProcess::read_line() {
  std::lock_guard lock(impl_->read_mutex);
  Impl& s = *impl_;
  for (;;) {
    if (auto line = s.lines.next()) return line;
    if (s.lines.finished()) return std::nullopt;
    char buffer[4096];
    DWORD n = 0;
    // Once the last write end is closed ReadFile fails with a broken pipe, which is the ordinary
    // end of output. The next round hands out an unended last line.
    if (!ReadFile(s.output, buffer, sizeof buffer, &n, nullptr) || n == 0) {
      s.lines.finish();
      continue;
    }
    s.lines.feed(std::string_view(buffer, n));
  }
}

void terminate_process_tree(ChildProcess& process, double /*graceful_timeout*/) noexcept {
  try {
    if (process.poll()) return;
    bool done = false;
    try {
      // Ending the child through its handle would leave its descendants running; /T includes them
      // and /F forces the end.
      auto killer = ChildProcess::start(
          {{"taskkill", "/PID", std::to_string(process.pid()), "/T", "/F"}, {}, {}, false});
      if (killer->wait(std::chrono::seconds(5))) {
        done = true;
      } else {
        killer->kill();
      }
    } catch (...) {
    }
    // Reached with done unset when taskkill could not start or took over 5 seconds; the child
    // alone is then ended.
    if (!done) process.kill();
    process.wait(std::chrono::seconds(2));
  } catch (...) {
  }
}

std::unique_ptr<InstanceLock> InstanceLock::try_acquire(const std::filesystem::path& path) {
  // Opened without sharing: a second open fails until this handle closes,
  // which the system does when the process ends, however it ends.
  HANDLE file = ::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // These errors mean that another handle holds the file, which gives null; other errors throw.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return nullptr;
    throw RuntimeError("Could not open " + path.string() + ": system error " + std::to_string(error));
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(reinterpret_cast<std::intptr_t>(file)));
}

// Closing the handle lets the next open succeed; the file is not deleted.
InstanceLock::~InstanceLock() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace lumora::services
