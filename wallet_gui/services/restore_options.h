#pragma once
// The limits and options of a restore and of the search for a wallet's used
// addresses, and the two ways that search can end early. Standard types only:
// the window includes this (through recovery_actions.h) without reaching the
// wallet core.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "lumora/errors.h"

namespace lumora::services {

// The longest name a restored wallet's file may take (before ".wallet.json").
inline constexpr std::size_t MAX_WALLET_NAME_CHARS = 64;

// How many unused addresses in a row end the search in a branch.
inline constexpr std::int64_t DEFAULT_ADDRESS_GAP_LIMIT = 20;
inline constexpr std::int64_t MAX_ADDRESS_GAP_LIMIT = 1000;

// The node cannot be asked now (not answering, another network or version, not
// synchronized, or it failed part-way). what() is one sentence the window can
// show, offering to look again later; the wallet file is unchanged.
class NodeNotReadyError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// The search was stopped through AddressSearch::stop; the file is unchanged.
class AddressSearchStopped : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

struct AddressSearch {
  std::int64_t gap_limit = DEFAULT_ADDRESS_GAP_LIMIT;  // 1 to MAX_ADDRESS_GAP_LIMIT
  // Called after each block read: (blocks read, blocks to read).
  std::function<void(std::int64_t, std::int64_t)> progress;
  // When set and true, the search ends with AddressSearchStopped "Looking for
  // used addresses was stopped." and the file is unchanged.
  const std::atomic<bool>* stop = nullptr;
};

}  // namespace lumora::services
