#pragma once
// What every fuzz target shares: a property check that stops the run with a
// message, so a broken property is a crash with a reproducer like any other.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace lumora::fuzz {

[[noreturn]] inline void fail(const char* property, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %s %.*s\n", property, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

}  // namespace lumora::fuzz
