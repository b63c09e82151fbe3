#include "wallet_gui/services/update_manifest.h"

#include "lumora/json.h"
#include "lumora/network.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/update_check.h"

namespace lumora::services {

namespace {

// A member as text; empty when absent or null. Numbers and other values keep
// their JSON form.
std::string member_text(const Json& manifest, std::string_view name) {
  const Json* value = manifest.find(name);
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->as_string();
  return write_json(*value, JsonLayout::Compact);
}

std::string trimmed(std::string text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The first of the members that is present and neither null nor empty.
std::string preferred(const Json& manifest, std::string_view first, std::string_view second) {
  std::string text = member_text(manifest, first);
  return text.empty() ? member_text(manifest, second) : text;
}

// "https:" in any letter case, then an authority ("//") with a host.
bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != scheme[i]) return false;
  }
  const char first = url[scheme.size()];
  return first != '/' && first != '?' && first != '#';
}

}  // namespace

UpdateManifest read_update_manifest(std::string_view body) {
  const Json manifest = parse_json(body);
  if (!manifest.is_object()) throw RuntimeError("The update manifest is not a JSON object");
  UpdateManifest out;
  out.latest = trimmed(member_text(manifest, "version"));
  const std::string network = trimmed(preferred(manifest, "release_network", "network"));
  out.download_url = preferred(manifest, "download_page_url", "installer_url");
  if (out.download_url.empty()) out.download_url = std::string(DOWNLOAD_PAGE_URL);
  if (!network.empty() && network != NETWORK_NAME) {
    throw RuntimeError("The update manifest is for a different network");
  }
  // The page is opened in the user's browser: only an https page will do,
  // never a file, a script or another program's scheme.
  if (!is_https_url(out.download_url)) throw RuntimeError("The update manifest names a page that is not https");
  return out;
}

UpdateManifest fetch_update_manifest(const std::string& manifest_url, const std::string& ca_file) {
  HttpsGetOptions options;
  options.ca_file = ca_file;
  const HttpsResponse response = https_get(manifest_url, options);
  if (response.status < 200 || response.status > 299) {
    throw RuntimeError("The update manifest answered HTTP " + std::to_string(response.status));
  }
  return read_update_manifest(response.body);
}

}  // namespace lumora::services
