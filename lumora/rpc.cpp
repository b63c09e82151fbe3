/*
 * Sends JSON over HTTP through libcurl and returns the parsed answer or throws. request_json and
 * the p2p_request overloads fill a Request, and perform runs it on the calling thread's curl
 * handle. Meanwhile on_body, on_header and on_progress record what arrives in one shared Exchange
 * and stop the transfer when a size or time limit is passed. perform reads those flags to choose
 * the error, and the callers check the status before they parse the body. Peer addresses are first
 * brought into one canonical form, from which peer calls build their URL.
 */
#include "lumora/rpc.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "lumora/network.h"
#include "lumora/number_text.h"
#include "lumora/unicode_space.h"
#include "lumora/wallet_core/format.h"

namespace lumora {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  // Threads that arrive together wait here until the one setup of libcurl is finished, so no
  // handle is created before it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// One handle per thread, reset before each request. Its connection cache keeps
// a loopback connection alive between the many small requests of a refresh;
// every request is still sent in full.
CURL* thread_handle() {
  global_init();
  thread_local std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) throw RuntimeError("Could not start an HTTP client");
  // The reset drops every option of the last request, among them pointers to an Exchange and a
  // header list that no longer exist, but keeps the open connections.
  curl_easy_reset(handle.get());
  return handle.get();
}

// Owns the list for one request. curl stores only the pointer, so this object must outlive
// curl_easy_perform; copying is deleted because two owners would free the same list twice.
struct HeaderList {
  curl_slist* list = nullptr;
  void add(const char* line) { list = curl_slist_append(list, line); }
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
};

// The state perform shares with the three curl callbacks, which get its address as their user
// pointer, so it must stay in place until the transfer ends. The flags keep the reason for a stop,
// since curl itself reports just a general write or abort error.
struct Exchange {
  CURL* handle = nullptr;
  // Bytes kept of a success body (0: no limit) and of an error body.
  std::size_t success_limit = 0;
  std::size_t error_limit = 0;
  std::string body;
  bool over_limit = false;
  bool cut_error_body = false;
  std::string status_line;
  std::size_t header_bytes = 0;
  bool header_too_large = false;
  double timeout = 10.0;
  Clock::time_point last_activity = Clock::now();
  // No real byte count is -1, so the first progress report counts as activity and starts the idle
  // clock.
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  bool timed_out = false;
  // A peer call's whole deadline: `whole_seconds` from the start, plus the
  // bytes moved so far at `min_rate` (0: none).
  Clock::time_point started = Clock::now();
  double whole_seconds = 0;
  double min_rate = 0;
  bool missed_deadline = false;
};

// Redirects count as failures: perform does not ask curl to follow them, so a 301 reaches the
// callers as an HTTP error status.
bool is_success(long status) { return status >= 200 && status <= 299; }

// The header comes before the body, so the status is known here and picks the limit. Returning
// fewer bytes than were given makes curl end the transfer with CURLE_WRITE_ERROR.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
  const std::size_t limit = is_success(status) ? ex->success_limit : ex->error_limit;
  if (limit == 0) {
    ex->body.append(data, n);
    return n;
  }
  // The part that still fits is kept. With a limit of 65536 and 65000 bytes stored, a piece of
  // 1000 adds 536 and stops the transfer; a piece of exactly 536 is taken whole and sets no flag.
  const std::size_t room = limit > ex->body.size() ? limit - ex->body.size() : 0;
  ex->body.append(data, std::min(room, n));
  if (n > room) {
    // Stop reading: enough has arrived to decide.
    if (is_success(status)) {
      ex->over_limit = true;
    } else {
      ex->cut_error_body = true;
    }
    return 0;
  }
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex->header_bytes += n;
  if (ex->header_bytes > MAX_RESPONSE_HEADER_BYTES) {
    ex->header_too_large = true;
    return 0;  // stop reading
  }
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // An exchange can bring several status lines, such as an interim 1xx answer before the real
    // one; the last replaces the others.
    ex->status_line = std::string(line);
  }
  return n;
}

// Bounds each wait for data, and for a peer call the whole exchange.
int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  const auto now = Clock::now();
  // Only peer calls set min_rate. Bytes moved in either direction earn time: with 10 whole seconds
  // and 65536 bytes a second, a call that has moved 655360 bytes may have lasted 20 seconds.
  if (ex->min_rate > 0) {
    const double moved = static_cast<double>(std::max<curl_off_t>(0, dlnow) + std::max<curl_off_t>(0, ulnow));
    const double allowed = ex->whole_seconds + moved / ex->min_rate;
    if (std::chrono::duration<double>(now - ex->started).count() > allowed) {
      ex->missed_deadline = true;
      return 1;
    }
  }
  // A change in either count restarts the idle clock, so slow but steady data never trips this
  // limit; for peer calls the rule above bounds it.
  if (dlnow != ex->last_down || ulnow != ex->last_up) {
    ex->last_down = dlnow;
    ex->last_up = ulnow;
    ex->last_activity = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - ex->last_activity).count() > ex->timeout) {
    ex->timed_out = true;
    return 1;
  }
  return 0;
}

std::string reason_phrase(const std::string& status_line) {
  // "HTTP/1.1 404 Not Found" -> "Not Found"
  const auto first = status_line.find(' ');
  if (first == std::string::npos) return "";
  const auto second = status_line.find(' ', first + 1);
  // A status line without a phrase, such as "HTTP/1.1 404", gives an empty text, and the message
  // built from it ends after the colon.
  if (second == std::string::npos) return "";
  return status_line.substr(second + 1);
}

std::string error_message(long status, const Exchange& ex) {
  // A cut body has lost its end and is not worth parsing, so the status line speaks for it, as in
  // "HTTP Error 404: Not Found".
  if (!ex.cut_error_body) {
    try {
      const Json parsed = parse_json(ex.body);
      if (const Json* error = parsed.find("error")) return display_text(*error);
    } catch (const Error&) {
      // Not JSON: fall back to the status line.
    }
  }
  return "HTTP Error " + std::to_string(status) + ": " + reason_phrase(ex.status_line);
}

// The input of perform. request_json may set deadline and leaves min_rate at 0; peer_call sets
// whole_seconds and min_rate and no deadline, so the two total time limits never meet in one
// request.
struct Request {
  std::string url;
  std::string method;
  std::optional<std::string> body;
  bool user_agent = false;
  double timeout = 10.0;
  std::optional<double> deadline;
  std::size_t success_limit = 0;
  std::size_t error_limit = 0;
  // A peer call's whole deadline (see PeerCallLimits); 0: none.
  double whole_seconds = 0;
  double min_rate = 0;
};

struct Outcome {
  long status = 0;
  Exchange exchange;
};

// Performs the request; TransportError when no answer arrives.
void perform(const Request& r, Outcome& out) {
  CURL* h = thread_handle();
  Exchange& ex = out.exchange;
  ex.handle = h;
  ex.success_limit = r.success_limit;
  ex.error_limit = r.error_limit;
  ex.timeout = r.timeout;
  ex.whole_seconds = r.whole_seconds;
  ex.min_rate = r.min_rate;
  ex.started = Clock::now();
  char error_buffer[CURL_ERROR_SIZE] = {};

  HeaderList headers;
  headers.add("Accept: application/json");
  // An empty Expect header stops curl from sending "Expect: 100-continue" before a larger body and
  // then waiting for a server that may not answer it.
  headers.add("Expect:");
  if (r.body) headers.add("Content-Type: application/json");

  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  // Signals act on the whole process, so curl must not use them for time-outs while several
  // threads make requests.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(r.timeout * 1000.0)));
  // curl reads a time-out of 0 as no limit, so a deadline of zero or less becomes 1 millisecond.
  if (r.deadline) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(std::ceil(*r.deadline * 1000.0))));
  if (r.min_rate > 0) {
    // The progress callback runs about once a second while nothing moves:
    // the transport's own limit holds the deadline to the millisecond when
    // nothing at all arrives.
    const double most = r.whole_seconds +
                        (static_cast<double>(r.success_limit) + static_cast<double>(r.body ? r.body->size() : 0)) / r.min_rate;
    // This is the longest time the rule in on_progress can grant. With 10 seconds, 65536 bytes a
    // second and 6553600 bytes of limit plus body, it is 10 + 100 = 110 seconds.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(std::ceil(most * 1000.0))));
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (r.user_agent) curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(P2P_USER_AGENT).c_str());

  if (r.body) {
    // The size must be set first: curl then copies that many bytes, where it would otherwise stop
    // at the first zero byte. These options also turn the request into a POST, so another method
    // has to replace the verb afterwards.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, r.body->c_str());
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, "");
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  // error_buffer is local while the handle lives on with the thread, so the pointer is taken back
  // before this function returns or throws.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  // A transfer ended by a body limit still has a status and counts as an answer: the callers turn
  // over_limit into their own error, and a cut error body still leads to an HttpStatusError.
  const bool stopped_by_us = code == CURLE_WRITE_ERROR && (ex.over_limit || ex.cut_error_body);
  if (code != CURLE_OK && !stopped_by_us) {
    // A header line too long for the transport's own buffer shows as a lack
    // of memory while the header is being read.
    if (ex.header_too_large || (code == CURLE_OUT_OF_MEMORY && !ex.status_line.empty() && ex.body.empty())) {
      throw TransportError("Refused an oversized answer from " + r.url + ": its header is larger than " +
                           std::to_string(MAX_RESPONSE_HEADER_BYTES) + " bytes");
    }
    // on_progress aborts with the same curl code for both of its limits, so the flags, not the
    // code, tell them apart.
    if (ex.timed_out) {
      throw TransportError("Timed out: no data from " + r.url + " for " + shortest_decimal(r.timeout) + " seconds");
    }
    if (ex.missed_deadline || (code == CURLE_OPERATION_TIMEDOUT && r.min_rate > 0)) {
      throw TransportError("Timed out: no complete answer from " + r.url + " within " + shortest_decimal(r.whole_seconds) +
                           " seconds and " + shortest_decimal(r.min_rate) + " bytes a second");
    }
    if (code == CURLE_OPERATION_TIMEDOUT && r.deadline) {
      throw TransportError("Timed out: no complete answer from " + r.url + " within " + std::to_string(*r.deadline) +
                           " seconds");
    }
    std::string description = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    throw TransportError(description);
  }
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url.append(path);
  return url;
}

}  // namespace

Json request_json(std::string_view base_url, std::string_view path, std::string_view method,
                  const std::optional<Json>& body, double timeout_seconds,
                  std::optional<double> deadline_seconds, std::size_t max_response_bytes) {
  Request r;
  r.deadline = deadline_seconds;
  r.url = join_url(base_url, path);
  r.method = std::string(method);
  if (body) r.body = write_json(*body, JsonLayout::Spaced);
  r.timeout = timeout_seconds;
  if (max_response_bytes != 0) {
    // One byte more than the cap tells an answer of exactly the cap from a
    // longer one; reading stops there.
    r.success_limit = max_response_bytes + 1;
    r.error_limit = MAX_NODE_ERROR_BODY_BYTES;
  }
  Outcome out;
  perform(r, out);
  if (!is_success(out.status)) throw HttpStatusError(static_cast<int>(out.status), error_message(out.status, out.exchange));
  // With a cap of 100 the reading limit is 101. A body of exactly 101 bytes fits that limit and
  // sets no flag, so its size is compared too; 100 bytes pass both tests.
  if (max_response_bytes != 0 && (out.exchange.over_limit || out.exchange.body.size() > max_response_bytes)) {
    throw TransportError("Refused an oversized answer from " + r.url + ": it is longer than " +
                         std::to_string(max_response_bytes) + " bytes");
  }
  return parse_json(out.exchange.body);
}

Json p2p_request(std::string_view peer, std::string_view path, std::string_view method,
                 const std::optional<Json>& body, double timeout_seconds) {
  PeerCallLimits limits;
  limits.idle_seconds = timeout_seconds;
  return p2p_request(peer, path, method, body, limits);
}

namespace {

Json peer_call(std::string_view peer, std::string_view path, std::string_view method, std::optional<std::string> body,
               const PeerCallLimits& limits) {
  Request r;
  // normalize_peer runs outside the try block, so a bad address leaves as InvalidValueError and
  // not as a failed connection.
  r.url = join_url(normalize_peer(peer), path);
  r.method = std::string(method);
  r.body = std::move(body);
  r.user_agent = true;
  r.timeout = limits.idle_seconds;
  r.whole_seconds = limits.whole_seconds;
  // perform takes a min_rate of 0 as no deadline, so the floor of 1 keeps a whole deadline on
  // every peer call, whatever the caller passes.
  r.min_rate = std::max(1.0, limits.min_bytes_per_second);
  r.success_limit = static_cast<std::size_t>(MAX_P2P_RESPONSE_BYTES) + 1;
  r.error_limit = MAX_P2P_ERROR_BODY_BYTES;
  Outcome out;
  try {
    perform(r, out);
  } catch (const TransportError& e) {
    throw RuntimeError(std::string("Peer connection failed: ") + e.what());
  }
  if (!is_success(out.status)) throw HttpStatusError(static_cast<int>(out.status), error_message(out.status, out.exchange));
  if (out.exchange.over_limit || out.exchange.body.size() > static_cast<std::size_t>(MAX_P2P_RESPONSE_BYTES)) {
    throw RuntimeError("Peer response exceeded safety limit");
  }
  // Written after the status and size checks but before parsing, so the caller has the size even
  // when the text is not valid JSON; an earlier error leaves its variable untouched.
  if (limits.body_bytes != nullptr) *limits.body_bytes = out.exchange.body.size();
  return parse_json(out.exchange.body);
}

}  // namespace

Json p2p_request(std::string_view peer, std::string_view path, std::string_view method,
                 const std::optional<Json>& body, const PeerCallLimits& limits) {
  return peer_call(peer, path, method, body ? std::optional<std::string>(write_json(*body, JsonLayout::Compact)) : std::nullopt,
                   limits);
}

Json p2p_request(std::string_view peer, std::string_view path, std::string_view method, std::string compact_body,
                 const PeerCallLimits& limits) {
  return peer_call(peer, path, method, std::move(compact_body), limits);
}

// ---- Peer addresses -----------------------------------------------------------------

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string normalize_peer(std::string_view peer) {
  peer = trim_unicode_space(peer);
  if (peer.empty()) throw InvalidValueError("Empty peer");
  std::string text(peer);
  if (text.find("://") == std::string::npos) text = "http://" + text;

  // Generic URI syntax: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
  const auto colon = text.find(':');
  const std::string scheme = lower_ascii(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  std::string_view authority;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    authority = rest.substr(0, rest.find_first_of("/?#"));
  }
  if (scheme != "http" && scheme != "https") throw InvalidValueError("Peer must use http or https");
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw InvalidValueError("Peer address has an unmatched bracket");
    host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') throw InvalidValueError("Peer address is not a valid URL");
    if (!after.empty()) port = after.substr(1);
    // inet_pton does not accept a zone, so it is split off for the test and put back unchanged, as
    // interface names can depend on case: "FE80::1%Eth0" gives "fe80::1%Eth0".
    const auto zone = host.find('%');
    const std::string address = host.substr(0, zone);
    in6_addr parsed{};
    if (host.empty() || inet_pton(AF_INET6, address.c_str(), &parsed) != 1) {
      throw InvalidValueError("Peer address in brackets is not an IPv6 address");
    }
    host = lower_ascii(address) + (zone == std::string::npos ? "" : host.substr(zone));
  } else {
    if (authority.find(']') != std::string_view::npos) {
      throw InvalidValueError("Peer address has an unmatched bracket");
    }
    // An IPv6 address without brackets is cut at its first colon and refused: "::1" leaves an
    // empty host, and "fe80::1" leaves ":1" as the port.
    const auto port_colon = authority.find(':');
    host = lower_ascii(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port = authority.substr(port_colon + 1);
  }
  if (host.empty()) throw InvalidValueError("Peer host is missing");

  long port_number = 0;
  if (!port.empty()) {
    if (port.find_first_not_of("0123456789") != std::string_view::npos) {
      throw InvalidValueError("Peer port must be a number from 0 to 65535");
    }
    for (char c : port) {
      port_number = port_number * 10 + (c - '0');
      // Testing after each digit refuses a long number at the first value above 65535, so
      // port_number cannot overflow.
      if (port_number > 65535) throw InvalidValueError("Peer port must be a number from 0 to 65535");
    }
  }
  // No port, an empty one after the colon and port 0 all give the default.
  if (port_number == 0) port_number = DEFAULT_P2P_PORT;
  // Only the bracket branch can leave a colon in host, since the other one cuts at the first
  // colon.
  const bool bracket = host.find(':') != std::string::npos;
  return scheme + "://" + (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port_number);
}

std::vector<std::string> unique_peers(const std::vector<std::string>& peers) {
  std::vector<std::string> out;
  for (const std::string& peer : peers) {
    std::string normalized;
    try {
      normalized = normalize_peer(peer);
    } catch (const Error&) {
      continue;
    }
    if (std::find(out.begin(), out.end(), normalized) == out.end()) out.push_back(std::move(normalized));
  }
  return out;
}

}  // namespace lumora
