// Child processes and the instance lock on Linux and macOS.
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "lumora/errors.h"
#include "wallet_gui/services/instance_lock.h"
#include "wallet_gui/services/process.h"

extern char** environ;

namespace lumora::services {

// status_mutex guards exit_status and the reaping, read_mutex guards lines and the reads from
// output_fd. They are separate so that a reader blocked on a quiet child does not hold up poll,
// terminate or kill.
struct ChildProcess::Impl {
  pid_t pid = -1;
  int output_fd = -1;
  std::mutex status_mutex;
  std::optional<int> exit_status;
  std::mutex read_mutex;
  LineSplitter lines;

  // Reaps the child if it has ended; the status mutex is held by the caller.
  std::optional<int> reap(bool block) {
    // Once the child is reaped the system may give its id to another process, so the stored status
    // answers from then on and waitpid is not called again.
    if (exit_status) return exit_status;
    int status = 0;
    pid_t r = 0;
    do {
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG a running child gives 0, which matches neither branch and leaves the status
    // empty. An exit with code 3 is stored as 3, an end by SIGKILL as -9.
    if (r == pid) {
      if (WIFEXITED(status)) {
        exit_status = WEXITSTATUS(status);
      } else if (WIFSIGNALED(status)) {
        exit_status = -WTERMSIG(status);
      }
    } else if (r < 0 && errno == ECHILD) {
      exit_status = -1;  // already reaped elsewhere
    }
    return exit_status;
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  // Closes the pipe but neither stops nor reaps the child; a caller that wants it gone must do
  // that first.
  if (impl_->output_fd >= 0) ::close(impl_->output_fd);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options) {
  if (options.arguments.empty()) throw RuntimeError("No program to start");
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    // An inherited variable that is also in extra_environment is left out, so its name appears
    // once in the block, with the new value.
    if (options.extra_environment.count(name) == 0) env_storage.push_back(entry);
  }
  for (const auto& [name, value] : options.extra_environment) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken after env_storage has stopped growing; a later push_back could move the
  // strings and leave envp dangling.
  for (std::string& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A copy, because argv needs writable char pointers and the options are const.
  std::vector<std::string> args = options.arguments;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session, so it leads its own process group (group id = pid).
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The signal mask is inherited, so without this a signal blocked in the starting thread would
  // stay blocked in the child.
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attributes, &empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec. Resetting these lets SIGINT and SIGTERM from
  // terminate_process_tree take effect unless the program itself handles them.
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  int pipe_fds[2] = {-1, -1};
  if (options.capture_output) {
    if (::pipe(pipe_fds) != 0) throw RuntimeError(std::string("Could not create a pipe: ") + std::strerror(errno));
    // Close-on-exec, so other children started meanwhile do not hold the pipe open.
    ::fcntl(pipe_fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);
    // The copies made by dup2 do not carry close-on-exec, so the child keeps descriptors 1 and 2
    // while the pipe's original ones close when the program starts.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // A child that reads its input gets end of file at once instead of waiting on the parent's
  // terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!options.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's write end must go: while it is open, read_line would never see the end of the
  // output.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc).
  if (rc != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    throw RuntimeError("Could not start " + options.arguments[0] + ": " + std::strerror(rc));
  }
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->output_fd = pipe_fds[0];
  // Without a pipe there is nothing to read, so read_line reports the end at once and never reads
  // from descriptor -1.
  if (pipe_fds[0] < 0) impl->lines.finish();
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

long ChildProcess::pid() const { return impl_->pid; }

std::optional<int> ChildProcess::poll() {
  std::lock_guard lock(impl_->status_mutex);
  return impl_->reap(false);
}

std::optional<int> ChildProcess::wait(std::chrono::duration<double> timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // Polling comes before the deadline test, so a zero timeout still checks once.
    if (auto status = poll()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    // The pauses run 1, 2, 4, 8, 16 and then 20 ms: a quick end is noticed soon, and a long wait
    // costs about 50 polls a second.
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

int ChildProcess::wait() {
  // Blocks until the child has ended without reaping it (WNOWAIT), and
  // without the status lock, so poll, terminate and kill from other threads
  // go on meanwhile; the reaping itself happens under the lock.
  for (;;) {
    {
      std::lock_guard lock(impl_->status_mutex);
      if (impl_->exit_status) return *impl_->exit_status;
    }
    siginfo_t info{};
    const int rc = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT);
    if (rc != 0 && errno == EINTR) continue;
    std::lock_guard lock(impl_->status_mutex);
    // Another thread may have reaped the child since waitid returned; reap then hands back the
    // status that thread stored.
    if (auto status = impl_->reap(false)) return *status;
    if (rc != 0) {
      impl_->exit_status = -1;  // no such child any more
      return -1;
    }
  }
}

void ChildProcess::terminate() {
  // Under the status lock: the child cannot be reaped (and its id reused)
  // between the test and the signal.
  std::lock_guard lock(impl_->status_mutex);
  if (!impl_->reap(false)) ::kill(impl_->pid, SIGTERM);
}

void ChildProcess::kill() {
  std::lock_guard lock(impl_->status_mutex);
  if (!impl_->reap(false)) ::kill(impl_->pid, SIGKILL);
}

// A negative id addresses a process group. The child's group has its pid as id because start gave
// it a session of its own.
bool ChildProcess::signal_group(int signal_number) { return ::kill(-impl_->pid, signal_number) == 0; }

std::optional<std::string> ChildProcess::read_line() {
  std::lock_guard lock(impl_->read_mutex);
  Impl& s = *impl_;
  for (;;) {
    if (auto line = s.lines.next()) return line;
    if (s.lines.finished()) return std::nullopt;
    char buffer[4096];
    const ssize_t n = ::read(s.output_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of output and a read error are treated alike. The loop goes round once more so that next
    // can hand out an unended last line. A descendant that still holds the pipe delays this point
    // even after the child has ended.
    if (n <= 0) {
      s.lines.finish();
      continue;
    }
    s.lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

void terminate_process_tree(ChildProcess& process, double graceful_timeout) noexcept {
  try {
    using seconds = std::chrono::duration<double>;
    if (process.poll()) return;
    // A step passes to the next when its signal could not be sent or the child outlived the wait.
    // With the default timeout SIGKILL comes after up to 2.25 seconds, and the waits add up to at
    // most 4.25.
    if (process.signal_group(SIGINT) && process.wait(seconds(graceful_timeout))) return;
    if (process.signal_group(SIGTERM) && process.wait(seconds(1.5))) return;
    // If the group cannot be signalled, the child alone is killed.
    if (!process.signal_group(SIGKILL)) process.kill();
    process.wait(seconds(2.0));
  } catch (...) {
    // Stopping never reports a failure.
  }
}

std::unique_ptr<InstanceLock> InstanceLock::try_acquire(const std::filesystem::path& path) {
  // flock belongs to the open file, so the system drops it with the last
  // descriptor: at exit, on a crash, on a kill.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, which ends here as
  // well.
  if (fd < 0) throw RuntimeError("Could not open " + path.string() + ": " + std::strerror(errno));
  int rc = 0;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Another holder is an expected outcome and gives null; other failures throw.
    if (error == EWOULDBLOCK) return nullptr;
    throw RuntimeError("Could not lock " + path.string() + ": " + std::strerror(error));
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Closing the descriptor releases the lock; the file itself stays in place.
InstanceLock::~InstanceLock() { ::close(static_cast<int>(handle_)); }

}  // namespace lumora::services
