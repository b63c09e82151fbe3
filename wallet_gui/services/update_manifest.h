#pragma once
// What the update check learns from the maker's manifest.

#include <string>
#include <string_view>

namespace lumora::services {

struct UpdateManifest {
  std::string latest;        // the release's version, trimmed; empty when absent or null
  std::string download_url;  // the page to open: the manifest's, else DOWNLOAD_PAGE_URL
};

// Reads a manifest body. RuntimeError when it is not UTF-8 JSON, its top level
// is not an object, or it names a release of another network.
UpdateManifest read_update_manifest(std::string_view body);

// GETs the manifest (redirects followed, certificates verified against
// ca_file or the system's, at most 65536 bytes read) and reads it. RuntimeError
// for any failure, an error status included.
UpdateManifest fetch_update_manifest(const std::string& manifest_url, const std::string& ca_file);

}  // namespace lumora::services
