#pragma once
// QR code modules of a text, for the Receive tab's code of the current address.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumora::services {

// The square of modules of one QR code, without its quiet zone.
struct QrMatrix {
  int size = 0;                     // modules per side
  std::vector<std::uint8_t> dark;   // size * size entries, row by row: 1 dark, 0 light

  [[nodiscard]] bool is_dark(int x, int y) const {
    return dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)] != 0;
  }
};

// The light modules a reader needs around the code on every side.
inline constexpr int QR_QUIET_ZONE = 4;

// The smallest QR code holding `text` as bytes, at error correction level M
// (about 15% of the code may be damaged). InvalidValueError for an empty text
// or one too long for any QR code.
QrMatrix encode_qr(std::string_view text);

// The code of a receive address; nothing when the text is not a valid
// address (no wallet, or a placeholder such as "No wallet files found").
std::optional<QrMatrix> receive_address_qr(std::string_view address);

}  // namespace lumora::services
