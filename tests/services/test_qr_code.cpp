// QR codes of texts, read back by an independent decoder.

#include <gtest/gtest.h>

#include "../support/qr_reader.h"
#include "lumora/errors.h"
#include "wallet_gui/services/qr_code.h"

namespace lumora::services {
namespace {

// The matrix as grey pixels, `scale` pixels a module, inside its quiet zone.
std::vector<std::uint8_t> picture(const QrMatrix& m, int scale, int& side) {
  // The quiet zone is added on both sides before scaling, so with a zone of q modules a 21-module
  // code at 3 pixels is (21 + 2q) * 3 pixels wide.
  side = (m.size + 2 * QR_QUIET_ZONE) * scale;
  // Everything starts light, so the quiet zone and the light modules need no drawing.
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 255);
  for (int y = 0; y < m.size; ++y) {
    for (int x = 0; x < m.size; ++x) {
      if (!m.is_dark(x, y)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) {
          const int px = (x + QR_QUIET_ZONE) * scale + dx;
          const int py = (y + QR_QUIET_ZONE) * scale + dy;
          // Pixels are stored row by row. The casts come before the product so that it is computed
          // in size_t.
          grey[static_cast<std::size_t>(py) * static_cast<std::size_t>(side) + static_cast<std::size_t>(px)] = 0;
        }
      }
    }
  }
  return grey;
}

TEST(QrCode, EncodedTextsReadBackUnchanged) {
  // The last text is 603 characters long, which needs a far larger code than the two short ones.
  const std::vector<std::string> texts = {
      "MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU",
      "M1",
      std::string(600, 'z') + "end",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const QrMatrix m = encode_qr(text);
    ASSERT_EQ(m.dark.size(), static_cast<std::size_t>(m.size) * static_cast<std::size_t>(m.size));
    EXPECT_EQ((m.size - 17) % 4, 0) << "a QR code is 17 + 4 * version modules wide";
    int side = 0;
    const auto grey = picture(m, 3, side);
    // Comparing whole lists also demands that the reader finds exactly one code in the picture.
    EXPECT_EQ(lumora::testing::read_qr_codes(grey, side, side), std::vector<std::string>{text});
  }
}

TEST(QrCode, NothingToEncodeOrTooMuchIsRefused) {
  EXPECT_THROW(encode_qr(""), InvalidValueError);
  EXPECT_THROW(encode_qr(std::string(3000, '\xA7')), InvalidValueError);  // beyond version 40 at level M
  EXPECT_THROW(encode_qr(std::string(8000, 'a')), InvalidValueError);
}

}  // namespace
}  // namespace lumora::services
