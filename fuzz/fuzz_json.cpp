// The JSON reader: only its own error kinds; its quick path for plain texts
// reads exactly as the thorough reader and fails alike; what it accepts survives writing
// and reading again unchanged, whole numbers exactly, and every array it builds
// has exactly the room it holds; canonical writing is idempotent, and the hash
// of a value, written piece by piece, is the hash of its whole canonical text.

#include <cstdint>
#include <functional>
#include <string>

#include "fuzz_check.h"
#include "lumora/json.h"
#include "lumora/utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value;
  std::string refusal;
  try {
    value = parse_json(text);
  } catch (const InvalidValueError& e) {
    refusal = e.what();
  } catch (const std::exception& e) {
    fuzz::fail("the reader raised something other than its invalid-value error:", e.what());
  }
  std::string thorough_refusal;
  try {
    const Json thorough = detail::parse_json_thoroughly(text);
    fuzz::check(refusal.empty() && identical(thorough, value), "the quick path read otherwise than the thorough reader",
                refusal);
  } catch (const InvalidValueError& e) {
    thorough_refusal = e.what();
  }
  fuzz::check(refusal == thorough_refusal, "the quick path failed otherwise than the thorough reader", refusal);
  if (!refusal.empty()) return 0;
  // Every accepted value writes in the compact layout and reads back equal.
  const std::string compact = write_json(value, JsonLayout::Compact);
  Json again;
  try {
    again = parse_json(compact);
  } catch (const std::exception& e) {
    fuzz::fail("the reader refused what the writer wrote:", e.what());
  }
  fuzz::check(again == value, "compact writing and reading again changed the value", compact);
  std::function<void(const Json&)> check_room = [&](const Json& v) {
    if (v.is_array()) {
      fuzz::check(v.as_array().capacity() == v.as_array().size(), "an array was given the wrong room", compact);
      for (const Json& item : v.as_array()) check_room(item);
    } else if (v.is_object()) {
      for (const auto& member : v.as_object()) check_room(member.second);
    }
  };
  check_room(value);
  // Canonical writing (refused for numbers with a fraction) is idempotent.
  std::string canonical;
  try {
    canonical = write_json(value, JsonLayout::Canonical);
  } catch (const InvalidValueError&) {
    return 0;
  }
  const std::string twice = write_json(parse_json(canonical), JsonLayout::Canonical);
  fuzz::check(twice == canonical, "canonical writing is not idempotent", canonical);
  fuzz::check(hash_hex(value) == hex_encode(sha256d(as_bytes(canonical))), "a streamed hash differs", canonical);
  return 0;
}
