#pragma once
// The node's HTTP server: one request per connection, JSON answers.
//
// One thread watches every connection with poll() and takes a request in only
// once it has arrived whole, within a time bound and a size bound; a few
// workers answer complete requests. A client that sends nothing, sends slowly
// or sends too much therefore costs a socket and a buffer, never a worker, and
// cannot keep others waiting. Each request's body is capped by what its path
// may carry, and all the bodies and answers held at once by a total budget,
// past which new requests are refused with 503 until room is made.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::node {

struct HttpRequest {
  std::string method;
  // Percent-decoded; valid UTF-8, as are the query's names and values.
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::string body;
  // The caller's IPv4 address as the socket shows it (dotted digits).
  std::string remote_address;

  // The first query value of that name, or nullptr.
  [[nodiscard]] const std::string* param(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;  // JSON text
  // Stop serving once this answer has been sent.
  bool stop_server = false;
};

struct HttpLimits {
  // Request line and headers.
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t max_body_bytes = 1024 * 1024;
  // The largest body a request may carry, given its method, path and query
  // (at most max_body_bytes); when unset, max_body_bytes.
  std::function<std::size_t(const HttpRequest&)> body_cap;
  // Bytes of request bodies and answers held at once (0: no budget), and
  // what a request's answer is counted at while it is being made (unset: 0).
  // A request that would take the total past the budget is refused with 503.
  std::size_t memory_budget = 0;
  std::function<std::size_t(const HttpRequest&)> answer_reserve;
  // Time a client has to send its whole request, from its connection on.
  std::chrono::milliseconds request_time{5000};
  // Time a client has to take its whole answer.
  std::chrono::milliseconds answer_time{10000};
  // Connections held at once; a new one beyond this closes the oldest waiting one.
  std::size_t max_connections = 512;
  int workers = 4;
};

// Reads a request target ("/path?name=value&...") into the request's path and
// query, percent-decoded ("+" is a space in the query). Returns the sentence
// of the 400 refusal when an escape is broken or the text is not UTF-8, and
// nothing when the target was read.
std::string read_target(std::string_view target, HttpRequest& request);

// The body of a refusal: {"error": sentence}.
std::string error_body(const std::string& sentence);

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // May answer a complete request at once, on the thread that watches the
  // connections (so only for answers that take next to no time); nothing
  // leaves the request to the workers. Must not throw.
  using InlineHandler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

  HttpServer(HttpLimits limits, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Set before run().
  void answer_inline(InlineHandler handler);
  // Listens on host:port (an IPv4 address); false when that fails.
  bool bind(const std::string& host, int port);
  // Serves until stop() or an answer that asks to stop.
  void run();
  // Safe from any thread, also before run().
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::node
