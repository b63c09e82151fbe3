#pragma once
// The pool tag the miner writes into its blocks.

#include <optional>
#include <string>
#include <string_view>

namespace lumora::services {

// Surrounding white space removed and inner runs made one space; empty when
// the result is longer than 32 characters or holds anything but letters and
// digits of any script, space, ".", "_" and "-". The empty tag is valid.
std::optional<std::string> normalize_pool_tag(std::string_view text);

}  // namespace lumora::services
