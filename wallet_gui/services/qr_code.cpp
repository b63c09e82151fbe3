#include "wallet_gui/services/qr_code.h"

#include <qrencode.h>

#include <memory>

#include "lumora/errors.h"
#include "lumora/utils.h"

namespace lumora::services {

QrMatrix encode_qr(std::string_view text) {
  if (text.empty()) throw InvalidValueError("There is no text to show as a QR code.");
  if (text.size() > 7089) throw InvalidValueError("The text is too long for a QR code.");
  // Version 0: the smallest version that holds the data.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) throw InvalidValueError("The text is too long for a QR code.");
  QrMatrix matrix;
  matrix.size = code->width;
  const std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  matrix.dark.resize(count);
  // The library keeps extra flags in the upper bits; the lowest one is the colour.
  for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = code->data[i] & 1U;
  return matrix;
}

std::optional<QrMatrix> receive_address_qr(std::string_view address) {
  if (!validate_address(address)) return std::nullopt;
  return encode_qr(address);
}

}  // namespace lumora::services
