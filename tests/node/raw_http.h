#pragma once
// A bare TCP client on loopback, for the requests a well-behaved HTTP client
// never sends: nothing at all, a head dripped line by line, a huge length.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace lumora::testing {

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // False when the bytes could not all be sent (the node has closed).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // True when something (an answer, or the end) can be read now or within `wait`.
  bool readable(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // Everything the node sends until it closes the connection, or until
  // nothing arrives for `patience`.
  std::string read_all(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    std::string out;
    char buffer[4096];
    while (readable(patience)) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// "HTTP/1.1 413 Payload Too Large\r\n...\r\n\r\nBODY" -> 413 and BODY.
inline std::pair<int, std::string> status_and_body(const std::string& answer) {
  if (answer.size() < 12 || answer.compare(0, 7, "HTTP/1.") != 0) return {0, answer};
  const std::size_t end = answer.find("\r\n\r\n");
  return {std::stoi(answer.substr(9, 3)), end == std::string::npos ? std::string() : answer.substr(end + 4)};
}

}  // namespace lumora::testing
