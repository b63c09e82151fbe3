/*
 * Keeps the known peer addresses and their history in a map and mirrors it to a JSON file that
 * save() rewrites whole. load() has to come first, since a change made before it would save over
 * the file it has yet to read. choose() picks an address to try, and the outcome reported through
 * reached() or failed() decides how soon that address may be picked again. Public methods take the
 * mutex themselves, while trim() and save() run with it already held.
 */
#include "node/peer_book.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "lumora/errors.h"
#include "lumora/json.h"
#include "lumora/platform.h"
#include "lumora/rpc.h"

namespace lumora::node {

namespace fs = std::filesystem;

namespace {

// Reaching an address again is written to the file at most this often.
constexpr std::int64_t REACHED_WRITE_SECONDS = 60;

std::optional<std::uint32_t> ipv4_of(const std::string& host) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

// Upper-case letters fail here, so the host must already be in lower case.
bool name_like(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (const char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  }
  return host.front() != '.' && host.front() != '-';
}

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string host_of(std::string_view address) {
  std::string_view rest = address;
  if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(rest.substr(0, rest.rfind(':')));
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  const auto v4 = ipv4_of(std::string(host));
  // The whole 127 range counts, not just 127.0.0.1.
  return v4 && (*v4 >> 24) == 127;
}

// An empty result means the address is acceptable. The host is tried as IPv4, then as IPv6 if it
// holds a colon, and last as a name, which is checked for its characters but not looked up.
std::string unreachable_reason(const std::string& address) {
  const std::string host = host_of(address);
  if (const auto v4 = ipv4_of(host)) {
    const std::uint32_t first = *v4 >> 24;
    if (first == 0) return "Peer address " + host + " is not a reachable address.";
    // Tested before the reserved range, which also covers 255 and would give the less exact
    // reason.
    if (*v4 == 0xFFFFFFFFu) return "Peer address " + host + " is a broadcast address.";
    if (first >= 224 && first <= 239) return "Peer address " + host + " is a multicast address.";
    if (first >= 240) return "Peer address " + host + " is a reserved address.";
    return {};
  }
  if (host.find(':') != std::string::npos) {
    in6_addr parsed{};
    // inet_pton takes no zone, so "fe80::1%eth0" is parsed as "fe80::1".
    const std::string bare = host.substr(0, host.find('%'));
    if (::inet_pton(AF_INET6, bare.c_str(), &parsed) != 1) return "Peer address " + host + " is not an IPv6 address.";
    if (IN6_IS_ADDR_UNSPECIFIED(&parsed)) return "Peer address " + host + " is not a reachable address.";
    if (IN6_IS_ADDR_MULTICAST(&parsed)) return "Peer address " + host + " is a multicast address.";
    return {};
  }
  if (!name_like(host)) return "Peer host " + host + " is not a host name or address.";
  return {};
}

std::string checked_peer_address(std::string_view text) {
  const std::string address = normalize_peer(text);
  if (std::string why = unreachable_reason(address); !why.empty()) throw InvalidValueError(why);
  return address;
}

// A loopback address means the reader's own machine, so it is of use just to a requester that is
// on loopback as well.
bool advertisable_to(const std::string& address, const std::string& requester) {
  if (!loopback_host(host_of(address))) return true;
  return loopback_host(requester);
}

PeerBook::PeerBook(fs::path file, Logger& log, double retry_seconds, std::size_t max_entries)
    : file_(std::move(file)), log_(log), retry_seconds_(retry_seconds), max_entries_(max_entries),
      random_(std::random_device{}()) {}

// Merges the saved book with the configured peers. A file that cannot be opened counts as an empty
// book.
void PeerBook::load(const std::vector<std::string>& starting, const std::string& own) {
  MutexLock lock(mutex_);
  own_ = own;
  std::ifstream in(file_, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    try {
      const Json doc = parse_json(text.str());
      const Json* list = doc.is_object() ? doc.find("peers") : nullptr;
      if (list == nullptr || !list->is_array()) throw InvalidValueError("it holds no list of peers");
      for (const Json& item : list->as_array()) {
        // An entry of the wrong shape condemns the whole file, whereas an entry with an
        // unacceptable address is merely skipped below.
        if (!item.is_object()) throw InvalidValueError("an entry is not an object");
        const auto text_of = [&](const char* name) {
          const Json* v = item.find(name);
          return v != nullptr && v->is_string() ? v->as_string() : std::string();
        };
        const auto whole_of = [&](const char* name) -> std::int64_t {
          const Json* v = item.find(name);
          // The range is checked on the big integer before narrowing, so as_int64() gets a value
          // that fits. A missing, negative, oversized or non-integer value reads as 0.
          return v != nullptr && v->is_integer() && v->as_bigint() >= 0 && v->as_bigint() <= INT64_MAX ? v->as_int64() : 0;
        };
        BookEntry entry;
        try {
          entry.address = checked_peer_address(text_of("address"));
        } catch (const Error&) {
          continue;  // an address this node no longer takes
        }
        entry.source = text_of("source");
        entry.added = whole_of("added");
        entry.last_reached = whole_of("last_reached");
        entry.last_tried = whole_of("last_tried");
        // Capped so the value fits an int: a stored 5000000000 becomes 1000.
        entry.failures = static_cast<int>(std::min<std::int64_t>(whole_of("failures"), 1000));
        entry.banned_until = whole_of("banned_until");
        entry.ban_reason = text_of("ban_reason");
        entries_[entry.address] = std::move(entry);
      }
    } catch (const Error& e) {
      // Entries read before the error are dropped as well, so the new book does not start from
      // half of a damaged one. The move has to precede the save() below, which writes to the same
      // path.
      entries_.clear();
      fs::path aside = file_;
      aside += ".damaged-" + std::to_string(unix_now());
      std::error_code ec;
      fs::rename(file_, aside, ec);
      log_.line("The peer book " + file_.string() + " is damaged (" + e.what() + "); moved it aside to " +
                aside.string() + " and started a new one from the config's peers");
    }
  }
  const std::int64_t now = unix_now();
  for (const std::string& peer : starting) {
    std::string address;
    try {
      address = checked_peer_address(peer);
    } catch (const Error& e) {
      log_.line("Not following configured peer " + peer + ": " + e.what());
      continue;
    }
    // A peer already in the book keeps its history and changes just its source, which protects it
    // from trim().
    auto [it, fresh] = entries_.try_emplace(address);
    if (fresh) {
      it->second.address = address;
      it->second.added = now;
    }
    it->second.source = "config";
  }
  // Done after both lists are merged, so this node's own address cannot stay in through either.
  entries_.erase(own_);
  trim();
  save();
}

// Returns true for a new address. An address already known gives false without touching `refused`,
// so a caller can tell it from a refusal.
bool PeerBook::add(const std::string& address, const std::string& source, std::string* refused) {
  std::string checked;
  try {
    checked = checked_peer_address(address);
  } catch (const Error& e) {
    if (refused != nullptr) *refused = e.what();
    return false;
  }
  MutexLock lock(mutex_);
  if (checked == own_) {
    if (refused != nullptr) *refused = "That is this node's own address.";
    return false;
  }
  if (source == "user") {
    // The user's word counts for more than a peer's: it is tried soon.
    auto [it, fresh] = entries_.try_emplace(checked);
    it->second.address = checked;
    if (fresh) it->second.added = unix_now();
    it->second.source = source;
    // Clearing the failures lifts the waiting time in choose(). A ban on the address stays in
    // force.
    it->second.failures = 0;
    it->second.last_tried = 0;
    trim();
    save();
    return fresh;
  }
  // A known address keeps its first source and its history, whoever names it again.
  if (entries_.count(checked) != 0) return false;
  BookEntry entry;
  entry.address = checked;
  entry.source = source;
  entry.added = unix_now();
  entries_.emplace(checked, std::move(entry));
  trim();
  save();
  return true;
}

void PeerBook::reached(const std::string& address) {
  MutexLock lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return;
  const std::int64_t now = unix_now();
  const bool write = it->second.failures != 0 || now - it->second.last_reached >= REACHED_WRITE_SECONDS;
  it->second.last_reached = now;
  it->second.failures = 0;
  if (write) save();
}

void PeerBook::failed(const std::string& address) {
  MutexLock lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return;
  it->second.failures += 1;
  // The wait in choose() counts from this moment, not from when the address was picked.
  it->second.last_tried = unix_now();
  save();
}

void PeerBook::forget(const std::string& address) {
  MutexLock lock(mutex_);
  if (entries_.erase(address) != 0) save();
}

// An unknown address gets an entry too, so that its ban is kept in the file. The ban is set before
// trim() runs, which spares entries with a running ban.
void PeerBook::ban(const std::string& address, const std::string& reason, std::int64_t until) {
  MutexLock lock(mutex_);
  auto [it, fresh] = entries_.try_emplace(address);
  if (fresh) {
    it->second.address = address;
    it->second.source = "inbound";
    it->second.added = unix_now();
  }
  it->second.banned_until = until;
  it->second.ban_reason = reason;
  trim();
  save();
}

std::optional<BookEntry> PeerBook::ban_of(const std::string& address) const {
  MutexLock lock(mutex_);
  const auto it = entries_.find(address);
  // A ban is over once the clock reaches banned_until. The entry stays in the book, and a copy is
  // returned so the caller can use it without the lock.
  if (it == entries_.end() || it->second.banned_until <= unix_now()) return std::nullopt;
  return it->second;
}

std::vector<BookEntry> PeerBook::bans() const {
  MutexLock lock(mutex_);
  std::vector<BookEntry> out;
  const std::int64_t now = unix_now();
  for (const auto& [address, entry] : entries_) {
    if (entry.banned_until > now) out.push_back(entry);
  }
  std::sort(out.begin(), out.end(), [](const BookEntry& a, const BookEntry& b) { return a.address < b.address; });
  return out;
}

std::vector<BookEntry> PeerBook::entries() const {
  MutexLock lock(mutex_);
  std::vector<BookEntry> out;
  for (const auto& [address, entry] : entries_) out.push_back(entry);
  std::sort(out.begin(), out.end(), [](const BookEntry& a, const BookEntry& b) { return a.address < b.address; });
  return out;
}

std::vector<std::string> PeerBook::addresses_for(const std::string& requester, const std::string& except,
                                                 std::size_t limit) {
  MutexLock lock(mutex_);
  const std::int64_t now = unix_now();
  std::vector<std::string> out;
  for (const auto& [address, entry] : entries_) {
    // Passes on just what this node has reached itself and recently, not what it has merely heard
    // of.
    if (address == except || entry.banned_until > now || entry.last_reached == 0 ||
        now - entry.last_reached > ADDRESS_FRESH_SECONDS || !advertisable_to(address, requester)) {
      continue;
    }
    out.push_back(address);
  }
  // Shuffled before the cut, so a short limit gives a random sample and not the same first
  // addresses again.
  std::shuffle(out.begin(), out.end(), random_);
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Returns nothing when every address is in use, banned or still waiting after a failure. An
// address without failures has no wait, so the caller must list it in in_use to keep it from being
// picked again.
std::optional<BookEntry> PeerBook::choose(const std::set<std::string>& in_use,
                                          const std::set<std::string>& sources_in_use) {
  MutexLock lock(mutex_);
  const std::int64_t now = unix_now();
  std::vector<BookEntry*> best;
  int best_rank = -1;
  for (auto& [address, entry] : entries_) {
    if (in_use.count(address) != 0 || address == own_ || entry.banned_until > now) continue;
    if (entry.failures > 0) {
      // The wait doubles with each failure up to sixteen times the base: with retry_seconds_ at
      // 30, one failure waits 30 seconds, three wait 120, and five or more wait 480.
      const double wait = retry_seconds_ * static_cast<double>(1 << std::min(entry.failures - 1, 4));
      if (static_cast<double>(now - entry.last_tried) < wait) continue;
    }
    // A new source first, then an address that answered before.
    const int rank = (sources_in_use.count(entry.source) == 0 ? 2 : 0) + (entry.last_reached > 0 ? 1 : 0);
    if (rank > best_rank) {
      best.clear();
      best_rank = rank;
    }
    if (rank == best_rank) best.push_back(&entry);
  }
  if (best.empty()) return std::nullopt;
  std::uniform_int_distribution<std::size_t> pick(0, best.size() - 1);
  BookEntry& chosen = *best[pick(random_)];
  chosen.last_tried = now;
  return chosen;
}

void PeerBook::trim() {
  if (entries_.size() <= max_entries_) return;
  // The least promising go first: never reached, most failures, oldest news.
  // Bans and the starting list stay.
  std::vector<const BookEntry*> order;
  const std::int64_t now = unix_now();
  for (const auto& [address, entry] : entries_) {
    // These entries are not candidates, so the book can stay above max_entries_ when they alone
    // exceed it.
    if (entry.banned_until > now || entry.source == "config" || entry.source == "user") continue;
    order.push_back(&entry);
  }
  std::sort(order.begin(), order.end(), [](const BookEntry* a, const BookEntry* b) {
    if ((a->last_reached > 0) != (b->last_reached > 0)) return a->last_reached == 0;
    if (a->failures != b->failures) return a->failures > b->failures;
    // For an address not yet reached this compares when it was added. Of two reached at 500 and
    // 900 with equal failures, the one from 500 goes first.
    return std::max(a->last_reached, a->added) < std::max(b->last_reached, b->added);
  });
  // The addresses are copied before erasing, because `order` points into the entries that erase()
  // destroys. With 105 entries and a limit of 100, the loop stops after five.
  std::vector<std::string> gone;
  for (std::size_t i = 0; i < order.size() && entries_.size() - gone.size() > max_entries_; ++i) {
    gone.push_back(order[i]->address);
  }
  for (const std::string& address : gone) entries_.erase(address);
}

void PeerBook::save() {
  Json list = Json::array();
  std::vector<const BookEntry*> order;
  for (const auto& [address, entry] : entries_) order.push_back(&entry);
  // Sorted so that the same book gives the same file.
  std::sort(order.begin(), order.end(), [](const BookEntry* a, const BookEntry* b) { return a->address < b->address; });
  for (const BookEntry* entry : order) {
    Json item = Json::object({{"address", Json(entry->address)},
                              {"source", Json(entry->source)},
                              {"added", Json(entry->added)},
                              {"last_reached", Json(entry->last_reached)},
                              {"last_tried", Json(entry->last_tried)},
                              {"failures", Json(entry->failures)}});
    // load() reads a missing banned_until as 0, so leaving it out loses nothing.
    if (entry->banned_until > 0) {
      item.set("banned_until", Json(entry->banned_until));
      item.set("ban_reason", Json(entry->ban_reason));
    }
    list.push_back(std::move(item));
  }
  const Json doc = Json::object({{"version", Json(1)}, {"peers", std::move(list)}});
  try {
    platform::write_file_atomic(file_, write_json(doc, JsonLayout::Indented) + "\n", true, "peer book");
  } catch (const Error& e) {
    log_.line(std::string("Cannot write the peer book: ") + e.what());
  }
}

}  // namespace lumora::node
