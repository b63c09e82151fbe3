/*
 * Exercises request_json, p2p_request and the peer address helpers against servers on the loopback
 * interface. Tests register answers on a FakeNode by method and path, make the call, then check
 * the returned Json, the recorded request or the error type and text. ScriptedServer covers what
 * needs control of raw bytes and timing, such as slow bodies and huge headers. The error types
 * matter throughout: InvalidValueError for an answer or address that does not parse,
 * TransportError for a failed or refused exchange, and HttpStatusError for an error status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../services/fake_node.h"
#include "../support/net.h"
#include "lumora/rpc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace lumora {
namespace {

using lumora::testing::FakeNode;
using ::testing::HasSubstr;

Json example_body() {
  return Json::object({{"tx", Json::object({{"timestamp", 1},
                                            {"inputs", Json::array()},
                                            {"outputs", Json::array({Json::object({{"address", "M\xC3\xA9"}, {"amount", 5}})})},
                                            {"txid", "ab"}})}});
}

int closed_port() { return testing::unused_loopback_port(); }

// A loopback server that answers one connection with scripted pieces, each
// sent after its pause: a server that drips, or one that sends too much.
class ScriptedServer {
 public:
  // The pause comes before the bytes are sent; left at zero, the piece goes out at once.
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };
  // Binding and listening finish before the thread starts, so a client may connect as soon as the
  // constructor returns, even if accept has not run yet.
  explicit ScriptedServer(std::vector<Piece> pieces) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    // The port was left at zero in the bind, so the kernel chose one; it has to be read back for
    // url().
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread owns the pieces but reaches listener_ through this, so the object must outlive
    // it; the destructor's join ensures that.
    thread_ = std::thread([this, pieces = std::move(pieces)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // Reads up to the blank line that ends the request head, one byte at a time. A request body
      // would be left unread.
      std::string head;
      char c = 0;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
      for (const Piece& piece : pieces) {
        std::this_thread::sleep_for(piece.pause);
        // A client that gives up early closes its end. MSG_NOSIGNAL turns the resulting SIGPIPE,
        // which would kill the test program, into an error that ends the script.
        if (::send(fd, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) break;
      }
      ::close(fd);
    });
  }
  // The shutdown wakes an accept still waiting on Linux, so join returns even if no client ever
  // came. The descriptor is closed only after the join, so the thread cannot use a number that has
  // been reused. With a client connected, join waits for the rest of the script or a failed send.
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The body is the six letters plus their two quotes, matching the Content-Length of 8. At 250 ms a
// byte, the whole answer takes about 2 seconds.
std::vector<ScriptedServer::Piece> dripping_answer() {
  std::vector<ScriptedServer::Piece> pieces = {{"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n"}};
  for (char c : std::string(R"("abcdef")")) pieces.push_back({std::string(1, c), std::chrono::milliseconds(250)});
  return pieces;
}

TEST(RequestJson, JoinsUrlAndSendsTheSpacedLayout) {
  FakeNode node;
  node.json("GET", "/status", Json::object({{"height", 7}}));
  node.json("POST", "/tx", Json::object({{"txid", "ab"}}));
  // Trailing slashes of the base URL must collapse: the node has to see "/status", not
  // "////status".
  EXPECT_EQ(request_json(node.url() + "///", "/status").at("height"), Json(7));
  EXPECT_EQ(request_json(node.url(), "/tx", "POST", example_body()).at("txid"), Json("ab"));
  const auto requests = node.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/status");
  EXPECT_EQ(requests[0].user_agent, "");
  EXPECT_EQ(requests[1].body,
            R"({"tx": {"timestamp": 1, "inputs": [], "outputs": [{"address": "M\u00e9", "amount": 5}], "txid": "ab"}})");
  EXPECT_EQ(requests[1].content_type, "application/json");
}

TEST(RequestJson, ErrorStatusesCarryTheNodesSentence) {
  FakeNode node;
  node.on("POST", "/tx", [](const FakeNode::Request&) {
    return FakeNode::Reply{400, R"({"error": "Transaction fee is too low."})"};
  });
  node.on("GET", "/page", [](const FakeNode::Request&) {
    return FakeNode::Reply{404, "<html><body>Not here</body></html>", "text/html"};
  });
  node.json("GET", "/odd", Json::object({{"error", Json::object({{"code", 5}})}}), 500);
  node.json("GET", "/list", Json::array({1}), 503);
  // Gives the status and the message in one text. Only HttpStatusError is caught, so another kind
  // of error escapes and fails the test.
  const auto message = [&](const std::string& method, const std::string& path) {
    try {
      request_json(node.url(), path, method, method == "POST" ? std::optional<Json>(Json::object()) : std::nullopt);
    } catch (const HttpStatusError& e) {
      return std::to_string(e.status()) + " " + e.what();
    }
    return std::string("no error");
  };
  EXPECT_EQ(message("POST", "/tx"), "400 Transaction fee is too low.");
  // A body that is not JSON, or JSON without an "error" member as in /list, falls back to the
  // status line. An "error" that is not a string, as in /odd, is shown as compact JSON.
  EXPECT_EQ(message("GET", "/page"), "404 HTTP Error 404: Not Found");
  EXPECT_EQ(message("GET", "/odd"), R"(500 {"code":5})");
  EXPECT_EQ(message("GET", "/list"), "503 HTTP Error 503: Service Unavailable");
}

TEST(RequestJson, TransportAndParserFailuresStayApart) {
  FakeNode node;
  node.on("GET", "/garbage", [](const FakeNode::Request&) { return FakeNode::Reply{200, "not json"}; });
  // The byte 0xFF never occurs in valid UTF-8, so the quotes alone do not make this a JSON string.
  node.on("GET", "/bad-utf8", [](const FakeNode::Request&) { return FakeNode::Reply{200, "\"\xFF\""}; });
  node.on("GET", "/stall", [](const FakeNode::Request&) {
    FakeNode::Reply r;
    r.delay = std::chrono::milliseconds(2500);
    return r;
  });
  node.on("GET", "/cut", [](const FakeNode::Request&) {
    FakeNode::Reply r;
    // The closing brace is missing, so handing this text to the parser would raise
    // InvalidValueError. Expecting TransportError below shows that the cut is noticed before
    // parsing.
    r.body = R"({"height": 1)";
    r.close_early = true;
    return r;
  });
  EXPECT_THROW(request_json(node.url(), "/garbage"), InvalidValueError);
  EXPECT_THROW(request_json(node.url(), "/bad-utf8"), InvalidValueError);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(request_json(node.url(), "/stall", "GET", std::nullopt, 0.3), TransportError);
  // The bound lies below the server's 2500 ms delay, so the call must have ended by its own 0.3
  // second timeout and not by the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
  EXPECT_THROW(request_json(node.url(), "/cut"), TransportError);
  try {
    request_json("http://127.0.0.1:" + std::to_string(closed_port()), "/status");
    ADD_FAILURE() << "connected";
  } catch (const TransportError& e) {
    // Leaving out the first letter accepts both "Connect" and "connect".
    EXPECT_THAT(e.what(), HasSubstr("onnect"));
  }
}

TEST(RequestJson, AWholeCallDeadlineStopsADrippingServer) {
  {
    // Every byte comes well within the wait for data, so only the whole-call
    // deadline ends the call.
    ScriptedServer dripping(dripping_answer());
    try {
      request_json(dripping.url(), "/status", "GET", std::nullopt, 10.0, 0.5);
      ADD_FAILURE() << "answered";
    } catch (const TransportError& e) {
      EXPECT_THAT(e.what(), HasSubstr("no complete answer"));
    }
  }
  // The same answer without a whole-call deadline is read to its end, which shows that the
  // deadline, not a malformed answer, ended the call above.
  ScriptedServer dripping(dripping_answer());
  EXPECT_EQ(request_json(dripping.url(), "/status", "GET", std::nullopt, 10.0), Json("abcdef"));
}

TEST(RequestJson, AnOversizedHeaderIsReportedAsSuch) {
  const std::string line = "X-Padding: " + std::string(1000, 'a') + "\r\n";
  std::string many_lines;
  while (many_lines.size() < 4 * 1024 * 1024) many_lines += line;
  // Two shapes of the same excess: 4141 lines of 1013 bytes each, and a single line of over 4 MiB.
  // The body that follows is valid, so only the header can cause the refusal.
  const std::vector<std::string> heads = {many_lines, "X-Padding: " + std::string(4 * 1024 * 1024, 'a') + "\r\n"};
  for (const std::string& head : heads) {
    ScriptedServer server({{"HTTP/1.1 200 OK\r\n" + head + "Content-Length: 2\r\n\r\n{}"}});
    try {
      request_json(server.url(), "/status");
      ADD_FAILURE() << "answered";
    } catch (const TransportError& e) {
      EXPECT_THAT(e.what(), HasSubstr("oversized answer")) << head.size();
    }
  }
}

TEST(RequestJson, SuccessBodiesHaveNoSizeLimit) {
  FakeNode node;
  // 9 MiB is above the peer client's limit of 8388608 bytes, so one answer serves both checks.
  const std::string big = "\"" + std::string(9 * 1024 * 1024, 'a') + "\"";
  node.on("GET", "/big", [&](const FakeNode::Request&) { return FakeNode::Reply{200, big}; });
  EXPECT_EQ(request_json(node.url(), "/big").as_string().size(), 9u * 1024 * 1024);
  EXPECT_THROW(p2p_request(node.url(), "/big"), RuntimeError);  // the peer client does limit
}

TEST(RequestJson, ACapStopsTheReadAtItsFirstByteTooMany) {
  FakeNode node;
  const auto reply = [&](const std::string& target, int status, std::string body) {
    // The handler runs after this lambda has returned, so it captures the status and body by copy.
    node.on("GET", target, [=](const FakeNode::Request&) { return FakeNode::Reply{status, body}; });
  };
  // With its two quotes the text is exactly 1000 bytes, the cap itself, and must pass; /over is
  // 1001 bytes and must not.
  reply("/exact", 200, "\"" + std::string(998, 'a') + "\"");  // 1000 bytes
  reply("/over", 200, "\"" + std::string(999, 'a') + "\"");
  reply("/refusal", 400, R"({"error": "No block at that height."})");
  reply("/long-refusal", 502, R"({"error": ")" + std::string(70000, 'x') + "\"}");
  node.on("GET", "/huge", [](const FakeNode::Request&) {
    FakeNode::Reply r;
    r.huge_bytes = 100 * 1024 * 1024;
    return r;
  });
  const auto capped = [&](const std::string& path) {
    return request_json(node.url(), path, "GET", std::nullopt, 10.0, std::nullopt, 1000);
  };
  EXPECT_EQ(capped("/exact").as_string().size(), 998u);
  for (const std::string path : {"/over", "/huge"}) {
    try {
      capped(path);
      ADD_FAILURE() << path;
    } catch (const TransportError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Refused an oversized answer from " + node.url() + path + ": it is longer than 1000 bytes");
    }
  }
  // Error bodies: a sentence is read whole; one cut at 65536 bytes gives the status line.
  const auto refusal = [&](const std::string& path) {
    try {
      capped(path);
    } catch (const HttpStatusError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(refusal("/refusal"), "No block at that height.");
  // This body is 70013 bytes, far over the cap of 1000, yet the call still raises HttpStatusError:
  // the cap governs success bodies, while error bodies have their own limit.
  EXPECT_EQ(refusal("/long-refusal"), "HTTP Error 502: Bad Gateway");
}

TEST(P2pRequest, CompactLayoutUserAgentAndLimits) {
  FakeNode node;
  node.json("POST", "/tx", Json::object({{"ok", true}}));
  node.on("GET", "/huge", [](const FakeNode::Request&) {
    FakeNode::Reply r;
    // One byte more than 8 MiB (8 * 1024 * 1024 = 8388608), the smallest answer that must be
    // refused; /exact sits on the limit.
    r.huge_bytes = 8388609;
    return r;
  });
  node.on("GET", "/exact", [](const FakeNode::Request&) {
    FakeNode::Reply r;
    r.huge_bytes = 8388608;
    return r;
  });
  node.on("GET", "/long-error", [](const FakeNode::Request&) {
    return FakeNode::Reply{502, R"({"error": ")" + std::string(70000, 'x') + "\"}"};
  });
  EXPECT_EQ(p2p_request(node.url(), "/tx", "POST", example_body()).at("ok"), Json(true));
  const auto requests = node.requests();
  EXPECT_EQ(requests[0].body, R"({"tx":{"timestamp":1,"inputs":[],"outputs":[{"address":"M\u00e9","amount":5}],"txid":"ab"}})");
  EXPECT_EQ(requests[0].user_agent, "LumoraZazadod/1.1.0");
  // A body given as text goes out as it is.
  EXPECT_EQ(p2p_request(node.url(), "/tx", "POST", std::string(R"({"tx":[1, 2]})"), PeerCallLimits{}).at("ok"), Json(true));
  // The space after the comma would be lost if the text were parsed and written again in the
  // compact layout.
  EXPECT_EQ(node.requests()[1].body, R"({"tx":[1, 2]})");
  EXPECT_EQ(node.requests()[1].user_agent, "LumoraZazadod/1.1.0");
  try {
    p2p_request(node.url(), "/huge");
    ADD_FAILURE() << "accepted";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Peer response exceeded safety limit");
  }
  // Exactly the limit is read (and then fails as JSON, being all spaces).
  EXPECT_THROW(p2p_request(node.url(), "/exact"), InvalidValueError);
  // An error body cut at 65536 bytes does not parse: the status line is used.
  try {
    p2p_request(node.url(), "/long-error");
    ADD_FAILURE() << "accepted";
  } catch (const HttpStatusError& e) {
    EXPECT_STREQ(e.what(), "HTTP Error 502: Bad Gateway");
  }
  try {
    // The address has no scheme, so this also shows that p2p_request takes a bare host and port.
    p2p_request("127.0.0.1:" + std::to_string(closed_port()), "/status");
    ADD_FAILURE() << "connected";
  } catch (const RuntimeError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Peer connection failed: "));
  }
  EXPECT_THROW(p2p_request("ftp://x", "/status"), InvalidValueError);
}

TEST(Peers, Normalize) {
  // A missing scheme becomes http, and a missing, empty or zero port becomes 22445. The host is
  // lowercased but an IPv6 zone keeps its case; user info, path, query and fragment are dropped,
  // and "00080" is read as 80.
  const std::vector<std::pair<std::string, std::string>> ok = {
      {"10.0.0.5", "http://10.0.0.5:22445"},
      {"HOST-A:8080/x?y#z", "http://host-a:8080"},
      {"https://[::1]", "https://[::1]:22445"},
      {"HTTP://Host-B:0", "http://host-b:22445"},
      {"host-c:", "http://host-c:22445"},
      {"  user:pw@Node.Example:00080/path ", "http://node.example:80"},
      {"http://[FE80::1%Eth0]:5", "http://[fe80::1%Eth0]:5"},
      // Unicode white space (ideographic and no-break spaces, a line separator) is trimmed too.
      {"\u3000\u00A0host-d:7\u2028\u3000", "http://host-d:7"},
  };
  for (const auto& [in, out] : ok) EXPECT_EQ(normalize_peer(in), out) << in;
  const std::vector<std::pair<std::string, std::string>> named = {
      {"ftp://host-a", "Peer must use http or https"},
      {"::1", "Peer host is missing"},
      {"http://:8080", "Peer host is missing"},
      {"  \t ", "Empty peer"},
      {"\u3000\u3000", "Empty peer"},
      {"\u2003\u0085\u001F", "Empty peer"},
      {"", "Empty peer"},
  };
  for (const auto& [in, message] : named) {
    try {
      normalize_peer(in);
      ADD_FAILURE() << in;
    } catch (const InvalidValueError& e) {
      EXPECT_EQ(e.what(), message) << in;
    }
  }
  // Ports that are not numbers, are negative or exceed 65535, then brackets that are unclosed,
  // hold no IPv6 address or lack an opening one. Only the error type is checked here.
  for (const char* bad : {"host-a:abc", "host-a:-1", "host-a:70000", "http://[::1", "http://[nothost]:1", "http://a]:1"}) {
    EXPECT_THROW(normalize_peer(bad), InvalidValueError) << bad;
  }
  EXPECT_EQ(unique_peers({"a:1", "http://A:1/", "", "ftp://b", "c"}),
            (std::vector<std::string>{"http://a:1", "http://c:22445"}));
}

}  // namespace
}  // namespace lumora
