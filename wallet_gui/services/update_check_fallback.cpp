/*
 * Performs a GET in one blocking libcurl call. It defines https_get with the same signature as
 * update_check.cpp, so a program can link only one of the two. The write callback gathers the
 * answer in a Body on https_get's stack, and stalls are left to libcurl's low-speed options
 * instead of a progress callback. The HTTP status goes back unjudged.
 */
#include <curl/curl.h>

#include <memory>

#include "lumora/errors.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/update_check.h"

namespace lumora::services {

namespace {

struct Body {
  std::string text;
  std::size_t limit = 0;
  bool cut = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  // The append below takes at most room bytes, so text never outgrows limit and this unsigned
  // subtraction cannot wrap. With a limit of 10 and 8 bytes held, room is 2.
  const std::size_t room = body->limit - body->text.size();
  body->text.append(data, std::min(room, n));
  if (n > room) {
    body->cut = true;
    return 0;  // nothing beyond the limit is read
  }
  return n;
}

// As unique_ptr deleters, these release the handle and the header list on the throwing paths too.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpsResponse https_get(const std::string& url, const HttpsGetOptions& options) {
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw RuntimeError("Could not start an HTTPS request");
  CURL* h = handle.get();
  curl_slist* raw = curl_slist_append(nullptr, "Accept: application/json");
  // The handle only points to this list, so it has to stay alive until the transfer ends.
  std::unique_ptr<curl_slist, ListDeleter> headers(raw);
  const std::string agent = "LumoraWallet/" + std::string(APP_VERSION);
  Body body;
  body.limit = options.max_bytes;
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // With no ca_file the option stays unset and libcurl uses its default certificates.
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout * 1000));
  // A read that brings no byte for read_timeout seconds ends the request.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.read_timeout));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && body.cut)) {
    // The buffer starts empty and may stay so when libcurl has no detail to give; the general text
    // for the code then stands in.
    throw RuntimeError(std::string("Update check failed: ") + (error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }
  HttpsResponse response;
  // After redirects this is the status of the last response.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body.text);
  return response;
}

}  // namespace lumora::services
