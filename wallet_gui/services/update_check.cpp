/*
 * Fetches one URL with a blocking libcurl transfer and returns the final status and body.
 * https_get hands one Transfer to both callbacks: on_body gathers bytes up to a cap, and
 * on_progress watches for stalls. Either can stop the transfer through its return value and leaves
 * a flag behind, which https_get reads afterwards to choose the exception. An HTTP error status
 * raises nothing here.
 */
#include "wallet_gui/services/update_check.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "lumora/errors.h"
#include "wallet_gui/services/app_env.h"

namespace lumora::services {

namespace {

using Clock = std::chrono::steady_clock;

// Lives on https_get's stack; the callbacks' raw pointer to it holds because curl_easy_perform
// returns only when the transfer is over.
struct Transfer {
  CURL* handle = nullptr;
  std::size_t max_bytes = 0;
  std::string body;
  bool too_large = false;
  double read_timeout = 5;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = -1;
  bool timed_out = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // A body of exactly max_bytes passes. With 65536 allowed and 60000 held, a chunk of 5536 is
  // stored and one of 5537 is refused whole.
  if (t->body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, n);
  return n;
}

// Bounds each wait for data once the connection stands (connecting has its
// own time-out).
int on_progress(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/, curl_off_t /*ulnow*/) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  curl_off_t connected = 0;
  curl_easy_getinfo(t->handle, CURLINFO_APPCONNECT_TIME_T, &connected);
  // The connect time stays 0 until the TLS handshake is done, so the idle clock keeps restarting
  // until then, and again whenever the byte count moves. With a 5 second limit and the last byte
  // at 12 s, the first call after 17 s aborts.
  if (connected == 0 || dlnow != t->last_down) {
    t->last_down = dlnow;
    t->last_activity = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - t->last_activity).count() > t->read_timeout) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Zero or less becomes 1 because libcurl takes 0 as its own default time-out. Other values round:
// 0.0016 s gives 2.
long milliseconds(double seconds) { return seconds <= 0 ? 1 : static_cast<long>(seconds * 1000 + 0.5); }

}  // namespace

HttpsResponse https_get(const std::string& url, const HttpsGetOptions& options) {
  static std::once_flag init;
  // Global set-up runs once, even when several threads make their first request together.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) throw RuntimeError("Could not start an HTTP client");
  CURL* h = handle.get();
  Transfer t;
  t.handle = h;
  t.max_bytes = options.max_bytes;
  t.read_timeout = options.read_timeout;

  const std::string agent = "User-Agent: LumoraWallet/" + std::string(APP_VERSION);
  curl_slist* raw = curl_slist_append(nullptr, "Accept: application/json");
  raw = curl_slist_append(raw, agent.c_str());
  // libcurl keeps a pointer to this list, not a copy, so it must outlive the transfer.
  std::unique_ptr<curl_slist, ListFree> headers(raw);
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(options.connect_timeout));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this on_progress would not run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);

  const CURLcode code = curl_easy_perform(h);
  // Tested before code, since a refused chunk also makes curl_easy_perform fail and would
  // otherwise surface as a TransportError.
  if (t.too_large) throw RuntimeError("Update manifest is too large.");
  if (code != CURLE_OK) {
    if (t.timed_out) throw TransportError("Timed out: no data from " + url);
    throw TransportError(error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code));
  }
  HttpsResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(t.body);
  return response;
}

}  // namespace lumora::services
