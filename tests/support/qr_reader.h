#pragma once
// Reads QR codes out of an 8-bit grey picture with zbar, a decoder written
// apart from the encoder the wallet draws with.

#include <zbar.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::testing {

// The texts of every QR code zbar finds in a width x height picture of grey
// levels (0 black, 255 white), one byte per pixel, row by row.
inline std::vector<std::string> read_qr_codes(const std::vector<std::uint8_t>& grey, int width, int height) {
  using namespace ::zbar;  // its C interface, declared in a namespace for C++
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(width), static_cast<unsigned>(height));
  zbar_image_set_data(image, grey.data(), grey.size(), nullptr);
  std::vector<std::string> texts;
  if (zbar_scan_image(scanner, image) > 0) {
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s != nullptr; s = zbar_symbol_next(s)) {
      texts.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return texts;
}

}  // namespace lumora::testing
