#pragma once
// Shared helpers for wallet-core tests: fixtures, temporary folders, and
// cheap key-derivation costs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../fixtures.h"
#include "lumora/wallet_core.h"

namespace lumora::testing {

inline const Json& wallet_vectors() {
  static const Json vectors = parse_json(read_test_file("wallet_vectors.json"));
  return vectors;
}

inline Bytes hex_bytes(std::string_view text) {
  Bytes out;
  if (!hex_decode(text, out)) throw std::runtime_error("bad hex in test");
  return out;
}

inline Bytes fixture_seed() { return hex_bytes(wallet_vectors().at("seed").as_string()); }

inline std::string wallet_fixture_path(const std::string& name) {
  return std::string(LUMORA_TEST_DATA_DIR) + "/wallets/" + name;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumora-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A named pipe that no one writes to. Code that opens it and waits for a
// writer would wait for ever; so, should the test still be running `limit`
// after the pipe was made, a guard opens and closes the writing end (again
// and again, until the pipe is dropped). The waiting open then goes on and
// finds an empty stream, and the test fails on what it sees instead of
// hanging. rescued() tells whether that happened.
class WriterlessPipe {
 public:
  explicit WriterlessPipe(std::filesystem::path path, std::chrono::seconds limit = std::chrono::seconds(10))
      : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    guard_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (done_cv_.wait_for(lock, limit, [this] { return done_; })) return;
      while (!done_) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails while no one reads
        if (fd >= 0) {
          rescued_ = true;
          ::close(fd);
        }
        done_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
      }
    });
  }
  WriterlessPipe(const WriterlessPipe&) = delete;
  WriterlessPipe& operator=(const WriterlessPipe&) = delete;
  ~WriterlessPipe() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    guard_.join();
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] bool rescued() const {
    std::lock_guard lock(mutex_);
    return rescued_;
  }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool rescued_ = false;
  std::thread guard_;
};

// A plaintext document carrying a cheap encryption cost, so saving it with a
// password is fast in tests (a new wallet id is drawn as for any plaintext).
inline Json with_cheap_cost(Json plain) {
  plain.set("_encrypted_storage",
            Json::object({{"wallet_id", ""}, {"iterations", 1}, {"lanes", 1}, {"memory_cost_kib", 8192}}));
  return plain;
}

inline const std::string& test_password() {
  static const std::string password = "test password 123";
  return password;
}

// Calls fn and returns the message of the lumora error it raises, checking the
// error's kind with the given predicate.
template <typename Kind>
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Kind& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("unexpected error kind: ") + e.what();
  }
  return "no error";
}

}  // namespace lumora::testing
