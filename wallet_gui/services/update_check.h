#pragma once
// The update check's HTTPS request: a GET with the application's headers,
// verified certificates, redirects followed and a bounded body.

#include <string>

namespace lumora::services {

struct HttpsGetOptions {
  std::string ca_file;          // empty: the system's certificate authorities
  double connect_timeout = 5;   // seconds
  double read_timeout = 5;      // seconds without data
  std::size_t max_bytes = 65536;  // the body is cut at this length, the rest never read
};

struct HttpsResponse {
  long status = 0;
  std::string body;
};

// GET url with Accept "application/json" and User-Agent "LumoraWallet/"
// APP_VERSION. RuntimeError with the transport's reason when no answer
// arrives (refused, timed out, certificate not trusted, ...).
HttpsResponse https_get(const std::string& url, const HttpsGetOptions& options = {});

}  // namespace lumora::services
