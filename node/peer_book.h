#pragma once
// The peer book: the addresses this node knows of other nodes, where each
// came from, when it was last reached, and any ban with its reason and end.
// It lives in the data folder (peers.json), written whole and atomically,
// owner-only, and is bounded; a damaged file is moved aside and said so in
// the log. The config's peers are its starting list.
//
// Also the rules an address must meet: only reachable forms enter the book,
// and a loopback address is told only to a caller that is itself on loopback.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "node/log.h"
#include "node/thread_safety.h"

namespace lumora::node {

// Addresses kept at most; past it the least promising give way.
inline constexpr std::size_t MAX_BOOK_ENTRIES = 1000;
// Addresses told in one answer at most.
inline constexpr std::size_t MAX_ADDRESSES_PER_ANSWER = 32;
// An address is told to others only when reached within this many seconds.
inline constexpr std::int64_t ADDRESS_FRESH_SECONDS = 3 * 3600;

// True for a host on the loopback network: 127.0.0.0/8, ::1, "localhost".
[[nodiscard]] bool loopback_host(std::string_view host);
// The host of a canonical peer address (as normalize_peer writes it),
// without brackets.
[[nodiscard]] std::string host_of(std::string_view address);
// Why a canonical peer address cannot be reached, or the empty text when it
// can: an unspecified, broadcast, multicast or reserved address, or a host
// that is not a name or an address at all.
[[nodiscard]] std::string unreachable_reason(const std::string& address);
// normalize_peer, then the reachability rule: the canonical address, or an
// InvalidValueError with the sentence of the refusal.
[[nodiscard]] std::string checked_peer_address(std::string_view text);
// Whether `address` may be told to a caller whose socket address is
// `requester` (dotted IPv4 digits): loopback addresses only to loopback callers.
[[nodiscard]] bool advertisable_to(const std::string& address, const std::string& requester);

// Seconds since 1970 now.
[[nodiscard]] std::int64_t unix_now();

struct BookEntry {
  std::string address;
  // "config", "user", "inbound", or the address of the peer that told it.
  std::string source;
  std::int64_t added = 0;
  std::int64_t last_reached = 0;  // 0: never
  std::int64_t last_tried = 0;
  int failures = 0;  // failed tries since it was last reached
  std::int64_t banned_until = 0;
  std::string ban_reason;
};

class PeerBook {
 public:
  // `retry_seconds`: the wait before an address that failed is tried again,
  // doubling with each failure up to 16 times that.
  PeerBook(std::filesystem::path file, Logger& log, double retry_seconds,
           std::size_t max_entries = MAX_BOOK_ENTRIES);

  // Reads the file (a damaged one is moved aside and logged), then adds the
  // starting list. `own` is this node's advertised address: never chosen.
  void load(const std::vector<std::string>& starting, const std::string& own) LUMORA_EXCLUDES(mutex_);

  // Adds an address; false when it is known already or refused (the reason
  // in `refused`, when given).
  bool add(const std::string& address, const std::string& source, std::string* refused = nullptr)
      LUMORA_EXCLUDES(mutex_);
  // The address answered (its failures forgotten), or did not.
  void reached(const std::string& address) LUMORA_EXCLUDES(mutex_);
  void failed(const std::string& address) LUMORA_EXCLUDES(mutex_);
  // Never to be chosen again: it is this node itself.
  void forget(const std::string& address) LUMORA_EXCLUDES(mutex_);
  void ban(const std::string& address, const std::string& reason, std::int64_t until) LUMORA_EXCLUDES(mutex_);
  // The ban in force on an address, if any.
  [[nodiscard]] std::optional<BookEntry> ban_of(const std::string& address) const LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] std::vector<BookEntry> bans() const LUMORA_EXCLUDES(mutex_);
  [[nodiscard]] std::vector<BookEntry> entries() const LUMORA_EXCLUDES(mutex_);

  // Up to `limit` addresses reached recently, in a random order, that may be
  // told to a caller at `requester`; never `except` (the caller itself).
  [[nodiscard]] std::vector<std::string> addresses_for(const std::string& requester, const std::string& except,
                                                       std::size_t limit) LUMORA_EXCLUDES(mutex_);
  // One address to follow next: not in `in_use`, not banned, not waiting
  // out a failure; preferably from a source none of `sources_in_use` came
  // from, then one reached before; chance among equals. Marks it tried.
  [[nodiscard]] std::optional<BookEntry> choose(const std::set<std::string>& in_use,
                                                const std::set<std::string>& sources_in_use) LUMORA_EXCLUDES(mutex_);

 private:
  void save() LUMORA_REQUIRES(mutex_);
  void trim() LUMORA_REQUIRES(mutex_);

  const std::filesystem::path file_;
  Logger& log_;
  const double retry_seconds_;
  const std::size_t max_entries_;
  mutable Mutex mutex_;
  std::unordered_map<std::string, BookEntry> entries_ LUMORA_GUARDED_BY(mutex_);
  std::string own_ LUMORA_GUARDED_BY(mutex_);
  std::mt19937_64 random_ LUMORA_GUARDED_BY(mutex_);
};

}  // namespace lumora::node
