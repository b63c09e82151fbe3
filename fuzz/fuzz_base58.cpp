// Base58: decoding what was encoded gives the bytes back; decoding any text
// raises only the invalid-value error; validate_address never raises (it is
// noexcept, so a throw inside would end the run).

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "lumora/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  const Bytes bytes(data, data + size);
  if (!bytes.empty()) {
    const std::string encoded = b58encode(bytes);
    fuzz::check(b58decode(encoded) == bytes, "decode(encode(x)) != x", encoded);
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    // Base58 is one-to-one: each leading "1" is a zero byte, the rest a number.
    const Bytes decoded = b58decode(text);
    fuzz::check(b58encode(decoded) == text, "encode(decode(t)) != t");
  } catch (const InvalidValueError&) {
  } catch (const std::exception& e) {
    fuzz::fail("b58decode raised something other than its invalid-value error:", e.what());
  }
  if (validate_address(text)) {
    fuzz::check(text.size() > 1 && text[0] == ADDRESS_PREFIX, "an accepted address does not start with M");
  }
  return 0;
}
