#pragma once
// Loads byte-exact vectors computed by the independent generators under tests/data.

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "lumora/json.h"

namespace lumora::testing {

inline std::string read_test_file(const std::string& name) {
  std::ifstream in(std::string(LUMORA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data file " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline const Json& protocol_vectors() {
  static const Json vectors = parse_json(read_test_file("protocol_vectors.json"));
  return vectors;
}

}  // namespace lumora::testing

namespace lumora {

// Failure messages show a value as its JSON text.
inline void PrintTo(const Json& value, std::ostream* out) {
  try {
    *out << write_json(value, JsonLayout::Compact);
  } catch (const Error&) {
    *out << "(a value with no JSON text)";
  }
}

}  // namespace lumora
