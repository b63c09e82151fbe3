#pragma once
// JSON over HTTP: the wallet's client for the local node (request_json) and
// the peer client of the node and miner programs (p2p_request), with peer
// address normalization.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/json.h"

namespace lumora {

inline constexpr double DEFAULT_NODE_TIMEOUT_SECONDS = 10.0;
inline constexpr double DEFAULT_P2P_TIMEOUT_SECONDS = 5.0;
inline constexpr std::size_t MAX_P2P_ERROR_BODY_BYTES = 65536;
// The largest response header either client reads; a larger one is a
// TransportError that says the answer was oversized.
inline constexpr std::size_t MAX_RESPONSE_HEADER_BYTES = 65536;

// The most of an error body request_json reads when its answer is capped: a
// node's refusal is one sentence.
inline constexpr std::size_t MAX_NODE_ERROR_BODY_BYTES = 65536;

// base_url less trailing "/" plus path. The body, when given, is sent in the
// spaced layout. Errors: HttpStatusError (a RuntimeError) for an HTTP error
// status; TransportError when no answer arrives; InvalidValueError for a body
// that is not UTF-8 JSON. timeout bounds the connection and each wait for data;
// deadline, when given, bounds the whole call (a server that drips its answer
// cannot hold the caller longer), and running out of it is a TransportError.
// max_response_bytes, when not 0, caps the success body: reading stops at the
// first byte past it and the call fails with a TransportError that names the
// oversized answer (an error body is then read up to
// MAX_NODE_ERROR_BODY_BYTES). 0 reads every answer whole.
Json request_json(std::string_view base_url, std::string_view path, std::string_view method = "GET",
                  const std::optional<Json>& body = std::nullopt,
                  double timeout_seconds = DEFAULT_NODE_TIMEOUT_SECONDS,
                  std::optional<double> deadline_seconds = std::nullopt, std::size_t max_response_bytes = 0);

// Every peer call has a whole deadline, not only an idle time-out: the call
// may take `whole_seconds`, plus the time each byte sent or received takes at
// `min_bytes_per_second`. A peer that drips its answer is therefore cut off
// after about whole_seconds, while a large answer at a fair rate has the time
// it needs; no call can take longer than whole_seconds plus the largest
// answer (MAX_P2P_RESPONSE_BYTES) and its request at that rate.
inline constexpr double DEFAULT_P2P_WHOLE_SECONDS = 10.0;
inline constexpr double DEFAULT_P2P_MIN_BYTES_PER_SECOND = 65536.0;
struct PeerCallLimits {
  // The connection and each wait for data.
  double idle_seconds = DEFAULT_P2P_TIMEOUT_SECONDS;
  double whole_seconds = DEFAULT_P2P_WHOLE_SECONDS;
  double min_bytes_per_second = DEFAULT_P2P_MIN_BYTES_PER_SECOND;
  // Receives the size of the answer's body, when given.
  std::size_t* body_bytes = nullptr;
};

// As request_json, to normalize_peer(peer), with the user agent, the compact
// body layout, a response limit of MAX_P2P_RESPONSE_BYTES, the whole deadline
// above, and transport failures (a missed deadline included) as RuntimeError
// "Peer connection failed: ...".
Json p2p_request(std::string_view peer, std::string_view path, std::string_view method,
                 const std::optional<Json>& body, const PeerCallLimits& limits);
// The same with a body already written as JSON text in the compact layout
// (a long list is written straight to text, not built as values first).
Json p2p_request(std::string_view peer, std::string_view path, std::string_view method, std::string compact_body,
                 const PeerCallLimits& limits);
// The same with the default deadline and `timeout_seconds` as the idle time-out.
Json p2p_request(std::string_view peer, std::string_view path, std::string_view method = "GET",
                 const std::optional<Json>& body = std::nullopt,
                 double timeout_seconds = DEFAULT_P2P_TIMEOUT_SECONDS);

// The canonical base URL of a peer: scheme://host:port. InvalidValueError:
// "Empty peer", "Peer must use http or https", "Peer host is missing", or a
// message about the port or brackets.
std::string normalize_peer(std::string_view peer);
// Normalized, deduplicated, in first-seen order; unusable peers are skipped.
std::vector<std::string> unique_peers(const std::vector<std::string>& peers);

}  // namespace lumora
