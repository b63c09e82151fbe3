#pragma once
// One block's proof-of-work search: the canonical header bytes split around
// the nonce, so each try splices the nonce's digits in instead of rebuilding
// the header, and hashes from a SHA-256 state that has already absorbed the
// bytes before it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "lumora/json.h"
#include "lumora/utils.h"

namespace lumora::miner {

class HeaderWork {
 public:
  // From a block (its header members); the target from its difficulty.
  explicit HeaderWork(const Json& block);
  // From the two byte runs around the nonce and the 32-byte target.
  HeaderWork(std::string prefix, std::string suffix, const Digest& target);
  ~HeaderWork();
  HeaderWork(const HeaderWork&) = delete;
  HeaderWork& operator=(const HeaderWork&) = delete;

  // sha256d of the header with this nonce.
  Digest hash(std::uint64_t nonce);
  // Whether the header with this nonce meets the target.
  bool meets(std::uint64_t nonce);

  [[nodiscard]] const std::string& prefix() const { return prefix_; }
  [[nodiscard]] const std::string& suffix() const { return suffix_; }
  [[nodiscard]] const Digest& target() const { return target_; }

 private:
  void init();
  std::string prefix_;
  std::string suffix_;
  Digest target_{};
  struct State;
  std::unique_ptr<State> state_;
};

// The target of a difficulty as 32 big-endian bytes.
Digest target_bytes(const BigInt& difficulty_units);

}  // namespace lumora::miner
