// Base58: decoding what was encoded gives the bytes back (an all-zero input
// of k bytes encodes as k + 1 "1"s and so comes back one byte longer); decoding
// any text raises only the invalid-value error, and encoding the result gives
// the text back; validate_address never raises (it is noexcept, so a throw
// inside would end the run).

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "lumora/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  const Bytes bytes(data, data + size);
  const auto all_zero = [](const Bytes& b) { return std::all_of(b.begin(), b.end(), [](auto v) { return v == 0; }); };
  {
    const std::string encoded = b58encode(bytes);
    Bytes expected = bytes;
    if (all_zero(bytes)) expected.push_back(0);
    fuzz::check(b58decode(encoded) == expected, "decode(encode(x)) is not x", encoded);
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    // Each leading "1" is a zero byte, the rest a number; only an all-"1" text
    // encodes back with one "1" more.
    const Bytes decoded = b58decode(text);
    const std::string again = b58encode(decoded);
    fuzz::check(all_zero(decoded) ? again == std::string(text) + "1" : again == text, "encode(decode(t)) is not t", again);
  } catch (const InvalidValueError&) {
  } catch (const std::exception& e) {
    fuzz::fail("b58decode raised something other than its invalid-value error:", e.what());
  }
  if (validate_address(text)) {
    fuzz::check(text.size() > 1 && text[0] == ADDRESS_PREFIX, "an accepted address does not start with M");
  }
  return 0;
}
