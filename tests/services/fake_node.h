#pragma once
// A scripted node on 127.0.0.1 with an ephemeral port. Each route answers
// from a handler; every request is recorded (method, raw target, body) so
// tests can assert order, paths, percent-encoding and body bytes. A reply can
// also stall, close early, or stream a huge body.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumora/json.h"

namespace lumora::testing {

class FakeNode {
 public:
  struct Request {
    std::string method;
    std::string target;  // path and query, as sent
    std::string body;
    std::string user_agent;
    std::string content_type;
  };
  struct Reply {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    bool close_early = false;    // send headers and part of the body, then drop
    std::size_t huge_bytes = 0;  // stream a body of this many bytes:
    std::string huge_head{};     //   this text first,
    std::string huge_unit = " ";  //   then this one again and again,
    std::string huge_tail{};      //   and this one last (when all three fit)
    // Send the body one byte at a time with this pause before each, until the
    // client goes away.
    std::chrono::milliseconds drip{0};
  };
  using Handler = std::function<Reply(const Request&)>;

  FakeNode() {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Put(".*", handle);
    server_.Delete(".*", handle);
    // Every answer closes its connection (dispatch sends "Connection:
    // close"), so stopping the server never waits on an idle client. The
    // keep-alive wait stays long enough for a request's first bytes to arrive
    // on a loaded machine: with none, a worker that looked before they came
    // closed the connection unanswered ("Empty reply from server").
    server_.set_keep_alive_timeout(5);
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeNode() {
    server_.stop();
    thread_.join();
  }
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int port() const { return port_; }

  // Routes match the method and the target exactly, or, for a prefix route,
  // its start. Later routes win over earlier ones.
  void on(const std::string& method, const std::string& target, Handler handler, bool prefix = false) {
    std::lock_guard lock(mutex_);
    routes_.insert(routes_.begin(), Route{method, target, prefix, std::move(handler)});
  }
  void json(const std::string& method, const std::string& target, const Json& value, int status = 200) {
    const std::string body = write_json(value, JsonLayout::Compact);
    on(method, target, [=](const Request&) { return Reply{status, body}; });
  }
  void json_prefix(const std::string& method, const std::string& prefix,
                   std::function<Json(const std::string& rest)> make) {
    on(
        method, prefix,
        [=](const Request& r) { return Reply{200, write_json(make(r.target.substr(prefix.size())), JsonLayout::Compact)}; },
        true);
  }

  [[nodiscard]] std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  [[nodiscard]] std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  void clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 private:
  struct Route {
    std::string method;
    std::string target;
    bool prefix;
    Handler handler;
  };

  void dispatch(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Connection", "close");
    Request r{req.method, req.target, req.body, req.get_header_value("User-Agent"), req.get_header_value("Content-Type")};
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
      for (const Route& route : routes_) {
        const bool match = route.prefix ? r.target.rfind(route.target, 0) == 0 : r.target == route.target;
        if (route.method == r.method && match) {
          handler = route.handler;
          break;
        }
      }
    }
    if (!handler) {
      res.status = 404;
      res.set_content(R"({"error": "Not found"})", "application/json");
      return;
    }
    const Reply reply = handler(r);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    if (reply.close_early) {
      const std::string body = reply.body;
      res.set_content_provider(body.size() * 2 + 100, reply.content_type,
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) sink.write(body.data(), body.size());
                                 return offset == 0;  // then drop the connection
                               });
      return;
    }
    if (reply.huge_bytes > 0) {
      const std::string head = reply.huge_head;
      const std::string unit = reply.huge_unit;
      const std::string tail = reply.huge_tail;
      // Whole units between head and tail.
      const std::size_t units = (reply.huge_bytes - head.size() - tail.size()) / unit.size();
      const std::size_t total = head.size() + units * unit.size() + tail.size();
      std::string repeated;
      while (repeated.size() < 65536) repeated += unit;
      res.set_content_provider(total, reply.content_type,
                               [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 const std::size_t fill_end = head.size() + units * unit.size();
                                 if (offset < head.size())
                                   return sink.write(head.data() + offset, head.size() - offset);
                                 if (offset < fill_end) {
                                   const std::size_t start = (offset - head.size()) % unit.size();
                                   const std::size_t n = std::min(repeated.size() - start, fill_end - offset);
                                   return sink.write(repeated.data() + start, n);
                                 }
                                 return sink.write(tail.data() + (offset - fill_end), total - offset);
                               });
      return;
    }
    if (reply.drip.count() > 0) {
      const std::string body = reply.body;
      const auto pause = reply.drip;
      res.set_content_provider(body.size(), reply.content_type,
                               [body, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(pause);
                                 return sink.is_writable() && sink.write(body.data() + offset, 1);
                               });
      return;
    }
    res.set_content(reply.body, reply.content_type);
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Route> routes_;
  std::vector<Request> requests_;
};

}  // namespace lumora::testing
