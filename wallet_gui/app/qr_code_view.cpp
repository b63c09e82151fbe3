// A QR code drawn module by module, in whole pixels.

#include "wallet_gui/app/qr_code_view.h"

#include <QPaintEvent>
#include <QPainter>

#include "wallet_gui/app/style.h"

namespace lumora::app {

namespace {

// The modules across the code and both quiet zones.
int modules_across(const services::QrMatrix& m) { return m.size + 2 * services::QR_QUIET_ZONE; }

// The side of the code in pixels at `module` pixels a module.
int side_of(const services::QrMatrix& m, int module) { return modules_across(m) * module; }

// The side the view needs for a code: the reserved room, or more for a code
// that does not fit there at the fewest pixels a module.
int side_for(const services::QrMatrix* m) {
  if (m == nullptr) return QrCodeView::kReservedSide;
  return std::max(QrCodeView::kReservedSide, side_of(*m, QrCodeView::kMinimumModule));
}

}  // namespace

QrCodeView::QrCodeView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("receive_qr"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QrCodeView::set_matrix(std::optional<services::QrMatrix> matrix) {
  matrix_ = std::move(matrix);
  updateGeometry();
  update();
}

int QrCodeView::module_pixels() const {
  if (!matrix_) return 0;
  // The largest whole module that fits the room the view keeps.
  return std::max(kMinimumModule, side_for(&*matrix_) / modules_across(*matrix_));
}

QSize QrCodeView::sizeHint() const {
  const int side = side_for(matrix_ ? &*matrix_ : nullptr);
  return {side, side};
}

void QrCodeView::paintEvent(QPaintEvent* /*event*/) {
  if (!matrix_) return;
  const services::QrMatrix& m = *matrix_;
  const int module = module_pixels();
  const int side = side_of(m, module);
  const int left = (width() - side) / 2;
  const int top = (height() - side) / 2;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The whole room the view keeps is light: a wider quiet zone.
  painter.fillRect(rect(), QColor(style::kSurface));
  const QColor dark(style::kInk);
  const int origin_x = left + services::QR_QUIET_ZONE * module;
  const int origin_y = top + services::QR_QUIET_ZONE * module;
  for (int y = 0; y < m.size; ++y) {
    // Runs of dark modules in a row are filled as one rectangle.
    for (int x = 0; x < m.size;) {
      if (!m.is_dark(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < m.size && m.is_dark(end, y)) ++end;
      painter.fillRect(origin_x + x * module, origin_y + y * module, (end - x) * module, module, dark);
      x = end;
    }
  }
}

}  // namespace lumora::app
