#pragma once
// A child process: started with an argument list, a working folder and extra
// environment, in its own session and process group, with its output either
// discarded or merged into one pipe read as text lines. Every method may be
// called from any thread.

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::services {

struct ProcessOptions {
  std::vector<std::string> arguments;  // arguments[0] is the program
  std::filesystem::path working_dir;   // empty: the current folder
  std::map<std::string, std::string> extra_environment;
  bool capture_output = false;         // stdout and stderr merged into one pipe
};

class ChildProcess {
 public:
  // Starts the process; RuntimeError with the system's reason when it cannot.
  static std::unique_ptr<ChildProcess> start(const ProcessOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] long pid() const;
  // The exit status when the process has ended (negative: the signal that
  // ended it), without blocking.
  std::optional<int> poll();
  // Waits up to timeout for the process to end.
  std::optional<int> wait(std::chrono::duration<double> timeout);
  // Waits until the process ends.
  int wait();
  // SIGTERM (Windows: TerminateProcess) to the child alone.
  void terminate();
  // SIGKILL (Windows: TerminateProcess) to the child alone.
  void kill();
  // A signal to the child's whole process group; false when it failed.
  bool signal_group(int signal_number);

  // The next line of captured output without its line end (LF, CR LF or a
  // lone CR), blocking until one is complete; empty at the end of output.
  std::optional<std::string> read_line();

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Splits a byte stream into text lines ended by LF, CR LF or a lone CR, also
// when a CR LF pair arrives split across two reads. Each byte is looked at
// once, however the stream is cut into reads. A line longer than
// MAX_LINE_BYTES keeps its first MAX_LINE_BYTES bytes and the rest of it, up
// to its line end, is dropped: a program that writes without line breaks
// costs a bounded buffer, and the texts the window looks for are short and
// start at the line's beginning.
class LineSplitter {
 public:
  static constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

  void feed(std::string_view bytes);
  void finish() { finished_ = true; }
  // The next complete line, or (after finish) the unterminated rest.
  std::optional<std::string> next();
  [[nodiscard]] bool finished() const { return finished_; }

 private:
  std::deque<std::string> complete_;  // ended lines not yet taken
  std::string partial_;               // the line being read, at most MAX_LINE_BYTES
  bool after_cr_ = false;             // the last byte fed was a CR: a LF next belongs to it
  bool finished_ = false;
};

// Stops a child and every process descended from it: SIGINT to its group and
// up to graceful_timeout seconds, then SIGTERM and 1.5 seconds, then SIGKILL
// and up to 2 seconds. Never fails.
void terminate_process_tree(ChildProcess& process, double graceful_timeout = 0.75) noexcept;

}  // namespace lumora::services
