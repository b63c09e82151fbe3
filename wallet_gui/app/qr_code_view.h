#pragma once
// A QR code drawn module by module: whole pixels per module, no smoothing,
// inside its light quiet zone, so a phone camera reads it across a desk.

#include <QWidget>
#include <optional>

#include "wallet_gui/services/qr_code.h"

namespace lumora::app {

class QrCodeView final : public QWidget {
 public:
  // The smallest side, in pixels, an address's code is drawn at with its
  // quiet zone.
  static constexpr int kMinimumSide = 200;
  // The room the view keeps whatever it shows, so that a longer code (a
  // payment request's) moves nothing around it: a version-26 code, 121
  // modules and both quiet zones, at two pixels a module. Only a longer code
  // than that makes it grow.
  static constexpr int kReservedSide = 258;
  // The fewest pixels a module is drawn with.
  static constexpr int kMinimumModule = 2;

  explicit QrCodeView(QWidget* parent = nullptr);

  // Shows this code; nothing leaves the place empty, keeping the layout.
  void set_matrix(std::optional<services::QrMatrix> matrix);
  [[nodiscard]] bool has_code() const { return matrix_.has_value(); }
  // Pixels per module at the current size.
  [[nodiscard]] int module_pixels() const;

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  std::optional<services::QrMatrix> matrix_;
};

}  // namespace lumora::app
