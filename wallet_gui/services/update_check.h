#pragma once
// The one HTTPS request of the update check.

#include <cstddef>
#include <string>

namespace lumora::services {

struct HttpsGetOptions {
  std::string ca_file;          // empty: the system's certificate store
  double connect_timeout = 5;   // seconds to connect, TLS included
  double read_timeout = 5;      // seconds any wait for data may last
  std::size_t max_bytes = 65536;
};

struct HttpsResponse {
  long status = 0;
  std::string body;
};

// GET over HTTPS only, with Accept "application/json" and User-Agent
// "LumoraWallet/<version>", redirects followed (to HTTPS only), the server's
// certificate and name verified. The final status comes back for the caller
// to check. Errors: RuntimeError "Update manifest is too large." when the
// body exceeds max_bytes; TransportError with libcurl's sentence when no
// answer arrives (refused, unresolved, timed out, certificate refused).
HttpsResponse https_get(const std::string& url, const HttpsGetOptions& options = {});

}  // namespace lumora::services
