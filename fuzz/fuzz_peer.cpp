// Peer addresses: normalize_peer raises only its invalid-value messages, and a
// normalised peer normalises to itself.

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "lumora/rpc.h"

// Feeds the raw input to normalize_peer and splits on the outcome: a refusal has its message
// checked and ends the run, while an accepted peer goes through normalize_peer a second time,
// where an exception or a changed text is reported.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string peer;
  try {
    peer = normalize_peer(text);
  } catch (const InvalidValueError& e) {
    // substr from position 0 cannot throw, even when the message is shorter than four characters.
    fuzz::check(std::string_view(e.what()).substr(0, 4) == "Peer" || std::string_view(e.what()) == "Empty peer",
                "unexpected peer message:", e.what());
    return 0;
  } catch (const std::exception& e) {
    fuzz::fail("normalize_peer raised something other than its invalid-value error:", e.what());
  }
  std::string again;
  try {
    again = normalize_peer(peer);
  } catch (const std::exception& e) {
    fuzz::fail("a normalised peer was refused:", peer + " / " + e.what());
  }
  fuzz::check(again == peer, "normalising twice changed the peer", peer + " -> " + again);
  return 0;
}
