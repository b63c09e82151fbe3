#pragma once
// A loopback port that nothing listens on, for a server a test starts next.
//
// Many test programs run at once, each starting servers and node programs,
// so a port is taken only when three things hold: it lies below the range
// the system hands out to outgoing connections (ip_local_port_range), so no
// connection opened meanwhile takes it as its own end; it is free now; and
// no other test program holds it. The last is a lock on a file named after
// the port, held until this program ends, so a port given out here is never
// given out again, here or elsewhere, while this program runs. Where the
// system leaves no room below its range, it picks the port itself.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

namespace lumora::testing {

namespace net_detail {

inline bool can_bind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

inline int system_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The lock on `port` for the rest of this program, if no other holds it.
inline bool hold(const std::filesystem::path& folder, int port) {
  const std::string path = (folder / std::to_string(port)).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open: the lock lasts as long as this program
}

}  // namespace net_detail

inline int unused_loopback_port() {
  // Scripts that start nodes of their own take theirs from 20000 up.
  constexpr int lowest = 10000;
  int outgoing_low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> outgoing_low;
  const int highest = std::min(20000, outgoing_low) - 1;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error) / "lumora-test-ports";
  std::filesystem::create_directories(folder, error);
  if (highest - lowest < 1000 || !std::filesystem::is_directory(folder, error)) return net_detail::system_port();

  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  const std::lock_guard lock(mutex);
  std::uniform_int_distribution<int> pick(lowest, highest);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const int port = pick(random);
    if (!net_detail::can_bind(port) || !net_detail::hold(folder, port)) continue;
    // Free a moment ago, and held now: it is free still unless a program
    // that takes no lock took it between.
    if (!net_detail::can_bind(port)) continue;
    return port;
  }
  return net_detail::system_port();
}

}  // namespace lumora::testing
