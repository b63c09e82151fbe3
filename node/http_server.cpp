/*
 * Serves one HTTP/1 request per connection: a single poll loop accepts sockets, reads requests and
 * finishes answers, while worker threads run the handler. A request read whole goes to the inline
 * handler on the loop, if one is set, or into jobs; a worker sends what it can, puts the rest into
 * done and wakes the loop through a pipe. The connections, the parsed heads and the memory count
 * belong to the loop's thread and have no lock; jobs and done are shared under the mutex. bind
 * must succeed before run, which blocks until a stop.
 */
#include "node/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "lumora/json.h"

namespace lumora::node {

namespace {

using Clock = std::chrono::steady_clock;

const char* reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Content-Length is the body's size in bytes, and the connection is announced as closing because
// no second request is read from it.
std::string serialize(const HttpResponse& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(response.body.size()) +
                    "\r\nConnection: close\r\n\r\n";
  out += response.body;
  return out;
}

HttpResponse refusal(int status, const std::string& sentence) { return {status, error_body(sentence), false}; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; in a query "+" is a space. nullopt for a broken escape.
std::optional<std::string> percent_decode(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two more characters must follow the percent sign: "%41" gives 4 * 16 + 1 = 65, the letter
      // A, while "%4" at the end is broken.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (query && c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool valid_utf8(std::string_view text) {
  std::size_t count = 0;
  return utf8_code_points(text, count);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: tolower is undefined for a negative char, which bytes above 127 can
           // be.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// What the head of a request says.
struct Head {
  HttpRequest request;
  std::size_t body_length = 0;
};

// Parses the request line and headers; a refusal when they cannot be used.
std::variant<Head, HttpResponse> parse_head(std::string_view head, std::size_t max_body) {
  const auto malformed = [] { return refusal(400, "The request is not a well-formed HTTP request."); };
  Head out;
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t first = request_line.find(' ');
  // Without the test, npos + 1 would wrap to 0 and the search would start over at the beginning of
  // the line.
  const std::size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return malformed();
  out.request.method = std::string(request_line.substr(0, first));
  const std::string_view target = request_line.substr(first + 1, second - first - 1);
  // Any minor version of HTTP/1 is accepted. The target must start with a slash, so a full URL or
  // "*" is refused.
  if (request_line.substr(second + 1).substr(0, 7) != "HTTP/1." || target.empty() || target.front() != '/') {
    return malformed();
  }
  std::optional<std::size_t> length;
  bool chunked = false;
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return malformed();
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equals_ignoring_case(name, "Content-Length")) {
      // Eighteen digits always fit 64 bits, so the conversion below cannot overflow. A longer run
      // of digits is well formed but too large and gets 413; anything else that is not a number
      // gets 400.
      if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (value.size() > 18 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          return refusal(413, "The request body is larger than " + std::to_string(max_body) + " bytes.");
        }
        return malformed();
      }
      const std::size_t n = std::stoull(std::string(value));
      // The header may be repeated with the same number. Two different lengths would leave it
      // unclear where the body ends.
      if (length && *length != n) return malformed();
      length = n;
    } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
      chunked = true;
    }
  }
  // Any Transfer-Encoding is refused, even next to a Content-Length, since a body is read here
  // only by its length.
  if (chunked) return refusal(411, "A request body must come with its length (Content-Length).");
  out.body_length = length.value_or(0);
  if (out.body_length > max_body) {
    return refusal(413, "The request body is larger than " + std::to_string(max_body) + " bytes.");
  }
  if (std::string why = read_target(target, out.request); !why.empty()) return refusal(400, why);
  return out;
}

}  // namespace

// Returns an empty string on success and the sentence for the client otherwise; on failure the
// request may be partly filled. The target is split before it is decoded, so an escaped separator
// stays data: "/a?x=1%262" gives x the value "1&2".
std::string read_target(std::string_view target, HttpRequest& request) {
  const std::size_t question = target.find('?');
  const auto path = percent_decode(target.substr(0, question), false);
  if (!path) return "The request path holds a broken percent escape.";
  request.path = *path;
  if (question != std::string_view::npos) {
    std::string_view rest = target.substr(question + 1);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      if (pair.empty()) continue;
      const std::size_t eq = pair.find('=');
      const auto name = percent_decode(pair.substr(0, eq), true);
      // A name without "=" gets an empty value. Empty pairs, as in "a=1&&b=2", were skipped above.
      const auto value = percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
      if (!name || !value) return "The request query holds a broken percent escape.";
      request.query.emplace_back(*name, *value);
    }
  }
  // This has to follow the decoding, because escapes can produce any byte.
  bool texts = valid_utf8(request.path);
  for (const auto& [name, value] : request.query) texts = texts && valid_utf8(name) && valid_utf8(value);
  if (!texts) return "The request path or query is not valid UTF-8 text.";
  return {};
}

// The first of several equal names wins. The pointer refers into query and holds only while that
// is left unchanged.
const std::string* HttpRequest::param(std::string_view name) const {
  for (const auto& [n, v] : query) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::string error_body(const std::string& sentence) {
  try {
    return write_json(Json::object({{"error", sentence}}), JsonLayout::Compact);
  } catch (const Error&) {
    // A sentence that carried bytes that are not text.
    return R"({"error": "The node could not word its answer."})";
  }
}

struct HttpServer::Impl {
  // Reading leads to Writing, directly or through Working. Writing ends in a close when the
  // request was read whole, and in Draining when it was answered early. While Working, the loop
  // neither polls the socket nor applies the deadline, as a worker is using it.
  enum class State { Reading, Working, Writing, Draining };
  struct Connection {
    int fd = -1;
    State state = State::Reading;
    std::string in;
    std::size_t head_size = 0;  // 0 until the head has arrived
    std::size_t body_length = 0;
    std::string out;
    std::size_t sent = 0;
    // Decides how the connection ends: closed at once after the answer, or drained first.
    bool read_whole = false;
    bool stop_after = false;
    // One deadline serves each state in turn: request_time while reading, answer_time while
    // writing and a second while draining.
    Clock::time_point deadline;
    // Bytes this connection holds against the budget.
    std::size_t counted = 0;
    // The caller's IPv4 address.
    std::string remote;
  };
  struct Job {
    std::uint64_t id;
    int fd;  // the connection's socket, left alone by the loop while it works
    HttpRequest request;
  };
  // An answer and how much of it the worker could already send.
  struct Done {
    std::uint64_t id;
    bool stop_after;
    std::string out;
    std::size_t sent;
  };

  HttpLimits limits;
  Handler handler;
  InlineHandler inline_handler;
  int listener = -1;
  // A pipe that ends the loop's poll early: index 0 is read by the loop, index 1 written by
  // workers and stop.
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable jobs_ready;
  std::deque<Job> jobs;
  std::vector<Done> done;

  std::map<std::uint64_t, Connection> connections;  // ids grow: the oldest first
  std::uint64_t next_id = 1;
  // Bytes of bodies and answers held against the budget (the loop's own).
  std::size_t held = 0;

  // Counts `bytes` more for a connection; false (nothing counted) when the
  // budget has no room for them.
  bool count(Connection& c, std::size_t bytes) {
    // A budget of zero means no limit.
    if (limits.memory_budget != 0 && held + bytes > limits.memory_budget) return false;
    held += bytes;
    c.counted += bytes;
    return true;
  }
  void uncount(Connection& c) {
    // The minimum keeps the unsigned total from wrapping below zero.
    held -= std::min(held, c.counted);
    c.counted = 0;
  }
  HttpResponse busy() const {
    return refusal(503, "The node is busy with other requests; try again shortly.");
  }

  Impl(HttpLimits l, Handler h) : limits(l), handler(std::move(h)) {
    // Neither end may block: a worker must not hang on a full pipe, and the loop reads until the
    // pipe is empty. On failure both stay -1 and run returns at once.
    if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
  }
  ~Impl() {
    // run must have returned by now, since its threads use these descriptors.
    for (auto& [id, c] : connections) ::close(c.fd);
    if (listener >= 0) ::close(listener);
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }

  void signal_wake() {
    if (wake[1] >= 0) {
      const char byte = 1;
      // The result can be ignored: when the pipe is full, unread bytes are already there to wake
      // the loop.
      [[maybe_unused]] const auto n = ::write(wake[1], &byte, 1);
    }
  }

  void worker() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        jobs_ready.wait(lock, [&] { return stopping || !jobs.empty(); });
        // An empty queue here means stopping is set. Jobs queued before the stop are still taken
        // and handled first.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      HttpResponse response;
      try {
        // Runs without the lock and on several workers at once, so the handler has to guard its
        // own shared data.
        response = handler(job.request);
      } catch (const std::exception&) {
        response = refusal(500, "The node could not answer this request.");
      }
      // The worker sends what the socket takes at once (all of a usual
      // answer), so the client has it without waiting for the loop to wake;
      // the loop sends any rest and closes the connection.
      std::string out = serialize(response);
      std::size_t sent = 0;
      while (sent < out.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = ::send(job.fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // full for now, or failed: the loop finds out
        sent += static_cast<std::size_t>(n);
      }
      {
        std::lock_guard lock(mutex);
        // Once this is queued the worker must not touch the socket, because the loop may close it
        // and the number may be reused. If 60000 of 100000 bytes went out, the loop continues at
        // byte 60000.
        done.push_back({job.id, response.stop_server, std::move(out), sent});
      }
      signal_wake();
    }
  }

  void answer(Connection& c, const HttpResponse& response) { answer(c, serialize(response), 0, response.stop_server); }

  void answer(Connection& c, std::string out, std::size_t sent, bool stop_after) {
    // The body and the reservation give way to the answer itself, which is
    // counted even past the budget: it is made and must go out.
    uncount(c);
    held += out.size();
    c.counted = out.size();
    c.out = std::move(out);
    c.sent = sent;
    c.stop_after = stop_after;
    c.state = State::Writing;
    c.deadline = Clock::now() + limits.answer_time;
  }

  void close_connection(std::map<std::uint64_t, Connection>::iterator it) {
    ::close(it->second.fd);
    uncount(it->second);
    // Erasing from a map leaves iterators to other connections valid, which the loops over
    // connections rely on.
    connections.erase(it);
  }

  void accept_all() {
    for (;;) {
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &from_size, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;  // nothing more waiting (or a transient failure)
      if (connections.size() >= limits.max_connections) {
        // Make room by giving up the connection that has waited longest.
        auto oldest = std::find_if(connections.begin(), connections.end(),
                                   [](const auto& entry) { return entry.second.state != State::Working; });
        // Connections a worker is using cannot be given up, so when all are in that state the new
        // one is closed without an answer.
        if (oldest == connections.end()) {
          ::close(fd);
          continue;
        }
        close_connection(oldest);
      }
      // Turns off the delay that TCP puts on small segments, so a short answer leaves at once.
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Connection c;
      c.fd = fd;
      char text[INET_ADDRSTRLEN] = {};
      if (from.sin_family == AF_INET && ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) != nullptr) c.remote = text;
      // Set once for the whole request. Later reads do not extend it, so a client sending a byte
      // at a time still runs out of time.
      c.deadline = Clock::now() + limits.request_time;
      // Unlike descriptors, ids are not reused, so a late result cannot reach a newer connection.
      const std::uint64_t id = next_id++;
      auto it = connections.emplace(id, std::move(c)).first;
      // A client writes its request as soon as it is connected, so it has
      // often arrived already: read it now rather than after another poll.
      serve_events(it, POLLIN);
    }
  }

  // Acts on what poll() reported for one connection.
  void serve_events(std::map<std::uint64_t, Connection>::iterator it, short events) {
    Connection& c = it->second;
    bool close = false;
    if (c.state == State::Writing) {
      close = (events & (POLLERR | POLLHUP)) != 0 ? true : on_writable(c);
    } else if (c.state != State::Working) {
      close = on_readable(it->first, c);
      // A request answered or refused during the read is sent right away, without another round of
      // poll.
      if (!close && c.state == State::Writing) close = on_writable(c);
    }
    if (close) {
      pending_heads.erase(it->first);
      close_connection(it);
    }
  }

  // Reads what has arrived; true when the connection is to be closed.
  bool on_readable(std::uint64_t id, Connection& c) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n == 0) return c.state != State::Writing;  // the client is gone (or done, when draining)
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        return true;
      }
      if (c.state == State::Draining) continue;
      const std::size_t old_size = c.in.size();
      c.in.append(buffer, static_cast<std::size_t>(n));
      if (c.head_size == 0) {
        // The blank line may be split between two reads, so the search goes back three bytes. With
        // 50 bytes held it starts at 47, and older text is not searched again.
        const std::size_t from = old_size >= 3 ? old_size - 3 : 0;
        const std::size_t end = c.in.find("\r\n\r\n", from);
        if (end == std::string::npos) {
          if (c.in.size() > limits.max_head_bytes) {
            refuse_early(c, refusal(431, "The request head is larger than " + std::to_string(limits.max_head_bytes) +
                                             " bytes."));
            return false;
          }
          continue;
        }
        // One read can bring an oversized head together with its end, which the check above does
        // not see. The size includes the four bytes of the blank line.
        if (end + 4 > limits.max_head_bytes) {
          refuse_early(c, refusal(431, "The request head is larger than " + std::to_string(limits.max_head_bytes) +
                                           " bytes."));
          return false;
        }
        auto parsed = parse_head(std::string_view(c.in).substr(0, end + 4), limits.max_body_bytes);
        if (auto* response = std::get_if<HttpResponse>(&parsed)) {
          refuse_early(c, *response);
          return false;
        }
        Head& head = std::get<Head>(parsed);
        if (limits.body_cap) {
          // body_cap sees the parsed request and can only lower the general limit.
          const std::size_t cap = std::min(limits.max_body_bytes, limits.body_cap(head.request));
          if (head.body_length > cap) {
            refuse_early(c, refusal(413, "The request body is larger than " + std::to_string(cap) + " bytes."));
            return false;
          }
        }
        // The stated length is counted before the body arrives, so memory is claimed from the
        // budget ahead of its use.
        if (!count(c, head.body_length)) {
          refuse_early(c, busy());
          return false;
        }
        c.head_size = end + 4;
        c.body_length = head.body_length;
        // Bytes after the head are already the start of the body. From here on in holds body bytes
        // alone.
        std::string rest = c.in.substr(c.head_size);
        c.in = std::move(rest);
        c.in.reserve(c.body_length);
        pending_heads[id] = std::move(head.request);
      }
      // With no body this is true as soon as the head is parsed.
      if (c.in.size() >= c.body_length) {
        c.in.resize(c.body_length);  // anything after the body is not read
        HttpRequest request = std::move(pending_heads[id]);
        pending_heads.erase(id);
        request.remote_address = c.remote;
        request.body = std::move(c.in);
        c.in.clear();
        c.read_whole = true;
        // The reservation comes on top of the body's count. Both are released when answer replaces
        // them with the size of the real answer.
        if (limits.answer_reserve && !count(c, limits.answer_reserve(request))) {
          answer(c, busy());
          return false;
        }
        // This runs on the loop's own thread, so a slow inline handler holds up all connections.
        // Without a response the request goes on to a worker.
        if (inline_handler) {
          if (std::optional<HttpResponse> response = inline_handler(request)) {
            answer(c, *response);
            return false;
          }
        }
        // Set before the job is queued: from then on the worker sends on this socket and the loop
        // must leave it alone.
        c.state = State::Working;
        {
          std::lock_guard lock(mutex);
          jobs.push_back({id, c.fd, std::move(request)});
        }
        jobs_ready.notify_one();
        return false;
      }
    }
  }

  // Answers before the request has been read whole; what the client still
  // sends is then read and dropped, so the answer is not lost to a reset.
  void refuse_early(Connection& c, const HttpResponse& response) {
    // read_whole is still false here, which makes on_writable half-close and drain instead of
    // closing.
    answer(c, response);
    c.in.clear();
    c.in.shrink_to_fit();
  }

  // Sends what the socket takes; true when the connection is to be closed.
  bool on_writable(Connection& c) {
    while (c.sent < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        // The socket is full; the state stays Writing, so poll reports when there is room again.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        return true;
      }
      c.sent += static_cast<std::size_t>(n);
    }
    // The stop waits until the whole answer is handed to the socket, so the client that asked for
    // it gets its reply.
    if (c.stop_after) stop_now();
    if (c.read_whole) return true;
    ::shutdown(c.fd, SHUT_WR);
    c.state = State::Draining;
    c.out.clear();
    c.out.shrink_to_fit();
    // The answer is gone, so a draining connection holds nothing against the budget.
    uncount(c);
    c.deadline = Clock::now() + std::chrono::seconds(1);
    return false;
  }

  void stop_now() {
    stopping = true;
    jobs_ready.notify_all();
  }

  void take_done() {
    char bytes[256];
    // The pipe is emptied before done is taken. A result added later writes a fresh byte and wakes
    // the next poll; in the other order that byte could be swallowed and the result left waiting
    // for the timeout.
    while (::read(wake[0], bytes, sizeof bytes) > 0) {
    }
    std::vector<Done> finished;
    {
      std::lock_guard lock(mutex);
      finished.swap(done);
    }
    for (Done& d : finished) {
      auto it = connections.find(d.id);
      if (it == connections.end()) continue;
      answer(it->second, std::move(d.out), d.sent, d.stop_after);
      // Often the worker has sent everything, so this finds nothing left and the connection closes
      // here.
      if (on_writable(it->second)) close_connection(it);
    }
  }

  void loop() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!stopping) {
      fds.clear();
      ids.clear();
      // The listener and the pipe take the first two places, so ids[i] belongs to fds[i + 2].
      fds.push_back({listener, POLLIN, 0});
      fds.push_back({wake[0], POLLIN, 0});
      auto next_deadline = Clock::time_point::max();
      for (auto& [id, c] : connections) {
        if (c.state == State::Working) continue;
        fds.push_back({c.fd, static_cast<short>(c.state == State::Writing ? POLLOUT : POLLIN), 0});
        ids.push_back(id);
        next_deadline = std::min(next_deadline, c.deadline);
      }
      int timeout = 1000;
      if (next_deadline != Clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Clock::now()).count();
        // The division drops fractions, so one is added to avoid waking just before the deadline:
        // 2.7 ms left gives 3. A passed deadline gives 0, and the cap of a second bounds the wait.
        timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 1000));
      }
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) take_done();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        const short events = fds[i + 2].revents;
        if (events == 0) continue;
        auto it = connections.find(ids[i]);
        if (it == connections.end()) continue;
        serve_events(it, events);
      }
      // Accepting comes last because it may give up an old connection, and those with events have
      // been served by now.
      if (fds[0].revents != 0) accept_all();
      const auto now = Clock::now();
      for (auto it = connections.begin(); it != connections.end();) {
        Connection& c = it->second;
        if (c.state == State::Working || c.deadline > now) {
          ++it;
          continue;
        }
        if (c.state == State::Reading) {
          // Too slow: say so once, briefly, and let go.
          pending_heads.erase(it->first);
          refuse_early(c, refusal(408, "The request did not arrive within " +
                                           std::to_string(limits.request_time.count() / 1000) + " seconds."));
          // answer has just set the longer answer_time; a client that was already too slow gets
          // one second instead.
          c.deadline = now + std::chrono::seconds(1);
          if (!on_writable(c)) {
            ++it;
            continue;
          }
        }
        // The iterator moves on before its connection is erased. A Writing or Draining connection
        // past its deadline comes here directly and is closed without another word.
        const auto gone = it++;
        pending_heads.erase(gone->first);
        close_connection(gone);
      }
    }
  }

  // Requests whose head is parsed while the body is still arriving, by connection id.
  std::map<std::uint64_t, HttpRequest> pending_heads;
};

HttpServer::HttpServer(HttpLimits limits, Handler handler) : impl_(std::make_unique<Impl>(limits, std::move(handler))) {}

HttpServer::~HttpServer() = default;

bool HttpServer::bind(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // The host must be a numeric IPv4 address; names such as localhost are not looked up and give
  // false.
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 512) != 0) {
    ::close(fd);
    return false;
  }
  impl_->listener = fd;
  return true;
}

void HttpServer::run() {
  if (impl_->listener < 0 || impl_->wake[0] < 0) return;
  std::vector<std::thread> workers;
  for (int i = 0; i < std::max(1, impl_->limits.workers); ++i) workers.emplace_back([this] { impl_->worker(); });
  impl_->loop();
  // The loop can also end because poll failed, with stopping still false. Without this call the
  // workers would wait for jobs and the joins would not return.
  impl_->stop_now();
  for (std::thread& t : workers) t.join();
}

// Set this before run, as the loop reads it without a lock.
void HttpServer::answer_inline(InlineHandler handler) { impl_->inline_handler = std::move(handler); }

void HttpServer::stop() {
  impl_->stop_now();
  // The flag is set before the byte is written, so the woken loop sees it. Without the byte the
  // loop could sleep until its poll times out.
  impl_->signal_wake();
}

}  // namespace lumora::node
