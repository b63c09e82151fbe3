// LumoraZazadodMiner --wallet FILE --pool-tag TAG --threads N --report-every MS --log-dir DIR [--node URL]
//
// Mines to the wallet's current mining address through the local node. The
// search runs in N worker processes (this program again, with --worker), which
// stay in the miner's process group so that stopping the group stops them all.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <locale>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "lumora/consensus.h"
#include "lumora/fileio.h"
#include "lumora/number_text.h"
#include "lumora/platform.h"
#include "lumora/rpc.h"
#include "lumora/wallet_core.h"
#include "miner/work.h"

// The environment handed to posix_spawn, so workers run with the miner's own variables.
extern char** environ;

namespace fs = std::filesystem;
using lumora::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* DEFAULT_NODE = "http://127.0.0.1:22444";

// ---- Worker ------------------------------------------------------------------------------

bool write_all(int fd, const std::string& text) { return lumora::write_fully(fd, text) == 0; }

// Reads what is available on fd into buffer; false at end of input.
bool read_available(int fd, std::string& buffer) {
  // One read of at most 4096 bytes a call. A longer message arrives over several calls, and its
  // unfinished line waits in buffer until the newline comes.
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  // An interrupted or momentarily empty read is not the end of the stream: the buffer stays as it
  // was and the caller polls again. Other errors count as end of input.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Takes the finished lines out of buffer, without their newlines, and leaves the trailing fragment
// for the next read: "COUNT 3 4096\nFOU" gives one line and leaves "FOU".
std::vector<std::string> complete_lines(std::string& buffer) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(buffer.substr(start, end - start));
  }
  buffer.erase(0, start);
  return lines;
}

// Text that is not valid hexadecimal gives an empty string, just as empty text does.
std::string from_hex(const std::string& hex) {
  lumora::Bytes bytes;
  if (!lumora::hex_decode(hex, bytes)) return {};
  return std::string(bytes.begin(), bytes.end());
}

// Commands on standard input: "WORK job prefix suffix target start step" (the
// three byte runs in hexadecimal) and "STOP". Reports on standard output:
// "COUNT job attempts" now and then, "FOUND job nonce attempts".
int worker_main() {
  // An interrupt to the process group is the miner's to handle: it stops its
  // workers itself. The miner starts a worker with interrupts blocked, so one
  // that arrives before this line is held and then dropped here rather than
  // ending a worker that is still starting. SIGTERM, SIGKILL and the miner's
  // death still end a worker.
  ::signal(SIGINT, SIG_IGN);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A miner that died before the prctl call sends no death signal. Its orphan, once adopted by
  // process 1, sees that here and leaves.
  if (::getppid() == 1) return 0;
  // A null work means the worker is idle.
  std::unique_ptr<lumora::miner::HeaderWork> work;
  std::string job;
  std::uint64_t nonce = 0;
  std::uint64_t step = 1;
  // Tries since the last COUNT or FOUND. Reports carry differences, which the miner adds up.
  std::uint64_t uncounted = 0;
  auto last_count = Clock::now();
  std::string input;
  for (;;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    // While there is work the poll returns at once and the search goes on; an idle worker sleeps
    // up to 200 ms instead of spinning.
    const int ready = ::poll(&in, 1, work ? 0 : 200);
    if (ready > 0) {
      if (!read_available(STDIN_FILENO, input)) return 0;
      // All queued commands are carried out before the next nonce is tried, so a STOP and a WORK
      // read together leave the worker on the new work.
      for (const std::string& line : complete_lines(input)) {
        std::istringstream words(line);
        words.imbue(std::locale::classic());
        std::string command;
        words >> command;
        if (command == "WORK") {
          std::string prefix, suffix, target_hex;
          words >> job >> prefix >> suffix >> target_hex >> nonce >> step;
          lumora::Digest target{};
          const std::string target_raw = from_hex(target_hex);
          // The shorter of the two lengths bounds the copy, so target text of the wrong length
          // cannot write past the digest.
          std::memcpy(target.data(), target_raw.data(), std::min(target_raw.size(), target.size()));
          work = std::make_unique<lumora::miner::HeaderWork>(from_hex(prefix), from_hex(suffix), target);
          // Tries not yet reported belong to the former job and would inflate the new one's total.
          uncounted = 0;
        } else if (command == "STOP") {
          work.reset();
        }
      }
    }
    if (!work) continue;
    // Standard input is looked at once per 4096 nonces, which bounds how late a STOP is noticed.
    // nonce lives outside the loop, so the next batch goes on where this one ended.
    for (int i = 0; i < 4096; ++i, nonce += step) {
      ++uncounted;
      if (work->meets(nonce)) {
        write_all(STDOUT_FILENO, "FOUND " + job + " " + std::to_string(nonce) + " " + std::to_string(uncounted) + "\n");
        // The worker falls idle after a find and waits for the next WORK, whatever the node says
        // of the block.
        work.reset();
        uncounted = 0;
        break;
      }
    }
    // The time is checked once a batch, so reports come at most about five times a second and do
    // not flood the pipe.
    if (work && Clock::now() - last_count > std::chrono::milliseconds(200)) {
      write_all(STDOUT_FILENO, "COUNT " + job + " " + std::to_string(uncounted) + "\n");
      uncounted = 0;
      last_count = Clock::now();
    }
  }
}

// ---- Miner ------------------------------------------------------------------------------

struct Options {
  fs::path wallet;
  std::string pool_tag;
  // The number of worker processes; main admits 1 to 256.
  int threads = 1;
  long report_every_ms = 2000;
  fs::path log_dir;
  std::string node = DEFAULT_NODE;
};

// Writes the miner's messages to standard output and to a log file. Without a log file the lines
// still reach standard output.
class Output {
 public:
  // Append mode keeps the lines of earlier runs. A file that cannot be opened leaves log_ null,
  // which log and the destructor check for.
  explicit Output(const fs::path& log_path) : log_(std::fopen(log_path.c_str(), "a")) {}
  ~Output() {
    if (log_ != nullptr) std::fclose(log_);
  }
  // One complete line to standard output at once, and to miner.log.
  void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    // EPIPE can be seen here only because miner_main ignores SIGPIPE; otherwise the signal would
    // end the process first. The flag is never cleared, and the main loop checks it once a round.
    if (std::fflush(stdout) != 0 && errno == EPIPE) reader_gone_ = true;
    log(text);
  }
  // Whoever read standard output has closed it (the supervising wallet ended).
  bool reader_gone() const { return reader_gone_; }
  void log(const std::string& text) {
    if (log_ == nullptr) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    lumora::platform::local_time(static_cast<std::int64_t>(now), local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(log_, "%s %s\n", stamp, text.c_str());
    // Flushed line by line, so a miner that is killed loses no line already logged.
    std::fflush(log_);
  }

 private:
  std::FILE* log_;
  bool reader_gone_ = false;
};

// Groups the digits before the decimal point in threes. A minus sign would be counted as a digit,
// so callers pass values that are not negative.
std::string with_commas(std::string digits) {
  const std::size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  const std::string rest = point == std::string::npos ? "" : digits.substr(point);
  // Works from the right so that an insertion does not shift the places still to come: "1234567"
  // gets a comma at 4, then at 1, and becomes "1,234,567". With three digits i starts at 0 and
  // nothing is inserted.
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(static_cast<std::size_t>(i), ",");
  return whole + rest;
}

// Every byte but letters and digits as %XX.
std::string query_encode(const std::string& text) {
  std::string encoded;
  // Read as unsigned because isalnum is undefined for negative values and %02X would print a
  // sign-extended byte at full width.
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0) {
      encoded.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two digits and the closing null: "-" becomes "%2D".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  return encoded;
}

// Numbers the wallet's pump reads: the same under every locale.
std::string fixed(double v, int decimals) { return lumora::fixed_decimal(v, decimals); }

// The miner's side of one child: to feeds its standard input, from carries its standard output,
// and buffer keeps a line that has not fully arrived. Nothing is released by a destructor;
// stop_workers closes both ends and reaps the process.
struct Worker {
  pid_t pid = -1;
  int to = -1;
  int from = -1;
  std::string buffer;
};

// Starts this program again with its standard input and output on two pipes. Standard error stays
// shared with the miner.
Worker spawn_worker(const fs::path& self) {
  int down[2];
  int up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) throw lumora::RuntimeError("Cannot create worker pipes");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they were added: the pipe ends are copied
  // onto 0 and 1 first, then the four originals are closed. A worker that kept its copy of down[1]
  // would hold its own input open.
  posix_spawn_file_actions_adddup2(&actions, down[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, up[1], STDOUT_FILENO);
  for (int fd : {down[0], down[1], up[0], up[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Interrupts stay blocked until the worker has chosen to ignore them.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  // This mask replaces the inherited one. The miner itself blocks SIGTERM, so without it a worker
  // would start with SIGTERM blocked too, and stop_workers could not end it with that signal.
  posix_spawnattr_setsigmask(&attributes, &interrupts);
  sigset_t defaults;  // the miner ignores broken pipes; a worker need not
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the default has to be restored explicitly.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The mask and the default set take effect only when these flags name them.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = self.string();
  std::string flag = "--worker";
  char* argv[] = {program.data(), flag.data(), nullptr};
  Worker w;
  // posix_spawn returns the error number instead of setting errno. The child's ends are closed
  // after it on success and failure alike: while the miner held up[1], a worker's death would not
  // show as the end of its output.
  const int rc = ::posix_spawn(&w.pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(down[0]);
  ::close(up[1]);
  if (rc != 0) throw lumora::RuntimeError(std::string("Cannot start a mining worker: ") + std::strerror(rc));
  w.to = down[1];
  w.from = up[0];
  return w;
}

// Ends and reaps all workers. Signalling them all before waiting for the first lets them end side
// by side.
void stop_workers(std::vector<Worker>& workers) {
  // The signal before the end of input, so a worker ends by the signal and
  // never runs its exit path meanwhile.
  for (Worker& w : workers) {
    ::kill(w.pid, SIGTERM);
    ::close(w.to);
  }
  for (Worker& w : workers) {
    ::waitpid(w.pid, nullptr, 0);
    ::close(w.from);
  }
  // The process ids are spent once reaped and may be reused, so a second call must find nothing to
  // signal.
  workers.clear();
}

// Takes one pending signal from the set without waiting; with none pending the call fails and the
// answer is false. The signals must be blocked beforehand, or they would act before this could
// collect them.
bool stop_requested(const sigset_t& signals) {
  timespec zero{0, 0};
  return ::sigtimedwait(&signals, nullptr, &zero) > 0;
}

// Returns the exit status, so callers can write "return usage(...)". Status 2 keeps a wrong
// command line apart from a failed run, which gives 1.
int usage(const std::string& message) {
  std::fprintf(stderr,
               "LumoraZazadodMiner: %s\nUsage: LumoraZazadodMiner --wallet FILE --pool-tag TAG --threads N "
               "--report-every MS --log-dir DIR [--node URL]\n",
               message.c_str());
  return 2;
}

// Starts the workers, then loops: check for a stop, ask the node about once a second, wait briefly
// for worker reports, print statistics. Returns 0 after an orderly stop and 1 when the wallet, a
// worker start or a running worker fails.
int miner_main(const Options& options) {
  std::error_code ec;
  // A failure is not fatal: the log then cannot be opened and mining goes on without it.
  fs::create_directories(options.log_dir, ec);
  Output out(options.log_dir / "miner.log");

  // Read once, so a change of the wallet's mining address takes effect at the next start.
  std::string reward_address;
  try {
    const Json wallet = lumora::load_wallet(options.wallet);
    reward_address = lumora::current_mining_record(wallet).at("address").as_string();
  } catch (const std::exception& e) {
    out.line(std::string("Cannot read wallet ") + options.wallet.string() + ": " + e.what());
    return 1;
  }

  // Blocked instead of handled, a stop request stays pending until the loop asks for it and cannot
  // cut a block submission short. This must precede the first spawn, so that a signal arriving
  // then still leads to stop_workers.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A worker that has ended makes a write to it fail rather than end the miner,
  // which then notices the end on the worker's output, stops the others and
  // says so; a closed standard output stops the miner the same orderly way.
  ::signal(SIGPIPE, SIG_IGN);

  out.log("Starting LumoraZazadodMiner 1.1.0 with " + std::to_string(options.threads) + " worker(s), rewards to " +
          reward_address);
  std::vector<Worker> workers;
  const fs::path self = lumora::platform::executable_path();
  try {
    for (int i = 0; i < options.threads; ++i) workers.push_back(spawn_worker(self));
  } catch (const std::exception& e) {
    out.line(e.what());
    // Workers started before the failing one are already running and have to be ended.
    stop_workers(workers);
    return 1;
  }

  Json block;            // the work in progress
  std::string job;       // its id among the workers
  std::string basis;     // what the node looked like when it was fetched
  // Ids do not repeat within a run, which lets late reports from an earlier block be recognised.
  std::uint64_t job_counter = 0;
  std::uint64_t attempts = 0;
  std::int64_t session_blocks = 0;
  auto job_start = Clock::now();
  auto last_report = Clock::now();
  // An hour in the past makes the first round ask the node at once.
  auto last_poll = Clock::now() - std::chrono::hours(1);
  // Limits an outage to one message; the next successful poll clears it.
  bool node_warned = false;

  const auto send_all = [&](const std::string& text) {
    for (Worker& w : workers) write_all(w.to, text);
  };
  // Fetches a block template and hands it to the workers under a new job id. An exception here
  // reaches the catch of the status poll, which stops the workers and clears block, so no
  // half-prepared job remains.
  const auto new_work = [&]() {
    const Json answer = lumora::request_json(
        options.node, "/mining/template?address=" + query_encode(reward_address) + "&pool_tag=" + query_encode(options.pool_tag),
        "GET", std::nullopt, 10.0);
    block = answer.at("block");
    // Built just to derive the byte runs and the target once; the search uses the workers' own
    // objects.
    lumora::miner::HeaderWork work(block);
    job = std::to_string(++job_counter);
    // attempts and job_start are reset together because the hash rate is their quotient.
    attempts = 0;
    job_start = Clock::now();
    last_report = job_start;
    const lumora::BigInt difficulty = block.at("difficulty").as_bigint();
    out.line("Mining block " + std::to_string(block.at("height").as_int64()) + " at difficulty " +
             fixed(lumora::difficulty_factor(difficulty), 6) + "x");
    std::string target_hex = lumora::hex_encode(work.target());
    for (std::size_t i = 0; i < workers.size(); ++i) {
      // Hexadecimal keeps spaces out of the byte runs, so the worker can split the line into
      // words. Worker i starts at i and steps by the worker count: of 4 workers, number 1 tries 1,
      // 5, 9, and no two try the same nonce.
      write_all(workers[i].to, "WORK " + job + " " + lumora::hex_encode(lumora::as_bytes(work.prefix())) + " " +
                                   lumora::hex_encode(lumora::as_bytes(work.suffix())) + " " + target_hex + " " +
                                   std::to_string(i) + " " + std::to_string(workers.size()) + "\n");
    }
  };

  int status = 0;
  while (!stop_requested(signals)) {
    if (out.reader_gone()) {
      out.log("Standard output closed; stopping");
      break;
    }
    // Follow the node: new work when its tip or its pool moves.
    if (Clock::now() - last_poll > std::chrono::seconds(1)) {
      // Set before the request, so a failing node is not asked again on every round.
      last_poll = Clock::now();
      try {
        const Json s = lumora::request_json(options.node, "/status", "GET", std::nullopt, 10.0);
        // Height, tip and pool size as one text: "120/ab12/3" becomes "120/ab12/4" when a
        // transaction joins the pool. A different tip at the same height changes it too.
        const std::string now_basis = lumora::write_json(s.at("height"), lumora::JsonLayout::Compact) + "/" +
                                      lumora::display_text(s.find("tip_hash") ? *s.find("tip_hash") : Json()) + "/" +
                                      lumora::write_json(s.at("mempool_transactions"), lumora::JsonLayout::Compact);
        if (now_basis != basis || block.is_null()) {
          // If new_work throws, the catch clears basis again, so the next poll retries even though
          // the node's state has not changed.
          basis = now_basis;
          new_work();
        }
        node_warned = false;
      } catch (const std::exception& e) {
        if (!node_warned) out.line(std::string("Node unavailable: ") + e.what() + "; retrying");
        node_warned = true;
        // Without the node a find could not be submitted, so the workers idle until a later poll
        // succeeds.
        send_all("STOP\n");
        block = Json();
        basis.clear();
      }
    }

    // fds[i] belongs to workers[i]. The wait on them is limited to 100 ms, so stop requests, node
    // polls and statistics get their turn when no worker reports.
    std::vector<pollfd> fds;
    for (const Worker& w : workers) fds.push_back({w.from, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 100);
    for (std::size_t i = 0; i < workers.size(); ++i) {
      // A hang-up without data also has to be read, since the read is what reveals the end of the
      // output.
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      if (!read_available(workers[i].from, workers[i].buffer)) {
        // A SIGTERM to the whole group can end a worker before the loop has collected the miner's
        // own copy. That copy is still pending here, and the end then counts as an orderly stop,
        // not as a failure.
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGINT) == 0 && sigismember(&pending, SIGTERM) == 0) {
          out.line("A mining worker ended unexpectedly");
          status = 1;
        }
        goto finish;
      }
      for (const std::string& line : complete_lines(workers[i].buffer)) {
        std::istringstream words(line);
        words.imbue(std::locale::classic());
        std::string kind, id;
        words >> kind >> id;
        if (id != job || block.is_null()) continue;  // from earlier work
        if (kind == "COUNT") {
          std::uint64_t n = 0;
          words >> n;
          attempts += n;
        } else if (kind == "FOUND") {
          std::uint64_t nonce = 0, n = 0;
          words >> nonce >> n;
          // n covers the finder's tries since its last COUNT, the successful one included. Tries
          // the other workers have not yet reported are left out.
          attempts += n;
          // The submission waits on the node, so the workers are idled first instead of searching
          // on for a block already solved.
          send_all("STOP\n");
          const double elapsed = std::chrono::duration<double>(Clock::now() - job_start).count();
          const double rate = elapsed > 0 ? static_cast<double>(attempts) / elapsed : 0.0;
          out.line("Block result: attempts=" + std::to_string(attempts) + " elapsed=" + fixed(elapsed, 2) +
                   " hashrate=" + fixed(rate, 2));
          Json found = block;
          found.set("nonce", Json(nonce));
          // Computed from the copy that already holds the nonce, so the order of these two calls
          // matters.
          found.set("hash", lumora::block_hash(found));
          try {
            const Json answer = lumora::request_json(options.node, "/mining/submit", "POST",
                                                     Json::object({{"block", found}}), 10.0);
            out.line("Accepted block " + std::to_string(found.at("height").as_int64()) + " " +
                     found.at("hash").as_string());
            // Reached only when the request did not throw; a refusal or a lost connection goes to
            // the catch and is not counted.
            ++session_blocks;
            out.line("Session blocks mined: " + std::to_string(session_blocks));
          } catch (const std::exception& e) {
            out.line(std::string("Block rejected: ") + e.what());
          }
          // Done for a rejected block too. With block null, a second FOUND for the same job, sent
          // before STOP arrived, is dropped by the check above.
          block = Json();
          basis.clear();
          last_poll = Clock::now() - std::chrono::hours(1);  // fetch new work at once
        }
      }
    }

    if (!block.is_null() && Clock::now() - last_report >= std::chrono::milliseconds(options.report_every_ms)) {
      last_report = Clock::now();
      // Measured from the start of the job, so the rate is an average over the block and not over
      // the last interval.
      const double elapsed = std::chrono::duration<double>(Clock::now() - job_start).count();
      const double rate = elapsed > 0 ? static_cast<double>(attempts) / elapsed : 0.0;
      out.line("Mining stats: block " + std::to_string(block.at("height").as_int64()) + " | attempts " +
               with_commas(std::to_string(attempts)) + " | hash rate " + with_commas(fixed(rate, 2)) +
               " H/s | elapsed " + fixed(elapsed, 2) + "s");
    }
  }
  out.log("Stop requested");

// Common to all exits from the loop. After a closed standard output the last line still reaches
// the log file.
finish:
  stop_workers(workers);
  out.line("Miner stopped after " + std::to_string(session_blocks) + " block(s) this session");
  return status;
}

}  // namespace

// The worker mode is recognised only when its flag is the sole argument. Otherwise the arguments
// are read as pairs of a name and a value.
int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--worker") return worker_main();
  Options options;
  bool have_wallet = false, have_tag = false, have_threads = false, have_report = false, have_logs = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage("missing value after " + arg);
    const std::string value = argv[++i];
    try {
      if (arg == "--wallet") {
        options.wallet = value;
        have_wallet = true;
      } else if (arg == "--pool-tag") {
        options.pool_tag = value;
        have_tag = true;
      } else if (arg == "--threads") {
        const auto n = lumora::parse_digits(value);
        // Bounded before the cast so that a huge number cannot wrap into the accepted range; the
        // range itself is checked after the loop.
        if (!n || *n > 1000000) throw std::invalid_argument(value);
        options.threads = static_cast<int>(*n);
        have_threads = true;
      } else if (arg == "--report-every") {
        const auto n = lumora::parse_digits(value);
        if (!n) throw std::invalid_argument(value);
        options.report_every_ms = static_cast<long>(*n);
        have_report = true;
      } else if (arg == "--log-dir") {
        options.log_dir = value;
        have_logs = true;
      } else if (arg == "--node") {
        options.node = value;
      } else {
        return usage("unknown argument " + arg);
      }
    } catch (const std::exception&) {
      return usage("not a number after " + arg + ": " + value);
    }
  }
  // --node alone may be left out, as it has a default.
  if (!have_wallet || !have_tag || !have_threads || !have_report || !have_logs) {
    return usage("--wallet, --pool-tag, --threads, --report-every and --log-dir are required");
  }
  if (options.threads < 1 || options.threads > 256) return usage("--threads must be from 1 to 256");
  if (options.report_every_ms < 100) return usage("--report-every must be at least 100 milliseconds");
  if (options.pool_tag.size() > 128) return usage("--pool-tag is too long");
  return miner_main(options);
}
