/*
 * Builds the About dialog from top to bottom: logo, title, network details and a Close button,
 * stacked in one vertical layout. The logo is loaded from the bundled resources and passed through
 * about_logo, which thins a large picture by whole pixel steps; when loading fails, styled text
 * takes its place. No state is kept between calls, and the finished dialog is handed back unshown,
 * so the caller has to show it.
 */
#include "wallet_gui/app/about_dialog.h"

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "lumora/genesis.h"
#include "lumora/network.h"
#include "wallet_gui/app/style.h"

namespace lumora::app {

namespace {

// The length is passed along, so the view needs no terminating zero.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const char* const kAboutBackground = "#071a3a";

}  // namespace

QImage about_logo(const QImage& image) {
  // Integer division: a longest side of 499 gives n = 1 and the image comes back untouched, 500
  // gives n = 2 and 250 pixels, 1024 gives n = 4 and 256. A null image has sides of 0 and also
  // leaves by the early return.
  const int n = std::max(1, std::max(image.width(), image.height()) / 250);
  if (n == 1) return image;
  // Every n-th pixel in each direction, no smoothing.
  const int width = (image.width() + n - 1) / n;
  // Rounded up so a partial last step still yields a pixel: 1001 with n = 4 gives 251, and the
  // last one read is 250 * 4 = 1000, still inside the row.
  const int height = (image.height() + n - 1) / n;
  // Both sides must be 32 bits per pixel, or the QRgb casts below would misread the rows.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  QImage out(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y * n));
    auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) to[x] = from[x * n];
  }
  return out;
}

QDialog* make_about_dialog(QWidget* parent, const services::AppPaths& paths) {
  auto* dialog = new QDialog(parent, Qt::Dialog);
  dialog->setObjectName("about_dialog");
  // Closing destroys the dialog, so a caller must not use the pointer after that.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("About Lumora v") + q(services::APP_VERSION));
  dialog->setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(kAboutBackground));
#if defined(Q_OS_WIN)
  try {
    const auto icon_path = services::bundled_resource(paths, "assets/lumora_protocol_mark.ico");
    if (std::filesystem::exists(icon_path)) dialog->setWindowIcon(QIcon(QString::fromStdWString(icon_path.wstring())));
  } catch (...) {
    // The toolkit's icon stays.
  }
#endif

  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(28, 24, 28, 24);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

  auto* logo = new QLabel;
  logo->setObjectName("about_logo");
  logo->setAlignment(Qt::AlignCenter);
  QImage image;
  try {
    image.load(QString::fromStdString(services::bundled_resource(paths, "assets/lumora_protocol_full.png").string()));
  } catch (...) {
    // An exception and a failed load both end as a null image, which selects the text below.
    image = QImage();
  }
  if (!image.isNull()) {
    logo->setPixmap(QPixmap::fromImage(about_logo(image)));
  } else {
    logo->setText(QStringLiteral("LUMORA PROTOCOL"));
    style::set_font(logo, style::kUiFamily, 20, true);
    style::set_colour(logo, "#22d3ee");
  }
  layout->addWidget(logo, 0, Qt::AlignHCenter);
  layout->addSpacing(14);

  auto* title = new QLabel(QStringLiteral("Lumora Zazadod v") + q(services::APP_VERSION));
  title->setObjectName("about_title");
  style::set_font(title, style::kUiFamily, 16, true);
  style::set_colour(title, "#ffffff");
  layout->addWidget(title, 0, Qt::AlignHCenter);
  layout->addSpacing(12);

  // The first three values follow the library's constants; the block target and the reward are
  // plain text here and have to be edited by hand if the network's rules change.
  const QStringList details = {
      QStringLiteral("Network: ") + q(NETWORK_NAME),
      QStringLiteral("P2P protocol: %1").arg(P2P_PROTOCOL),
      QStringLiteral("Genesis: ") + q(GENESIS_HASH),
      QStringLiteral("Block target: 2 minutes 30 seconds"),
      QStringLiteral("Initial reward: 5 LUMA"),
  };
  auto* block = new QLabel(details.join(QLatin1Char('\n')));
  block->setObjectName("about_details");
  block->setAlignment(Qt::AlignLeft);
  // Lets the user select and copy the genesis hash.
  block->setTextInteractionFlags(Qt::TextSelectableByMouse);
  style::set_font(block, style::kMonoFamily, 9, false);
  style::set_colour(block, "#bae6fd");
  layout->addWidget(block, 0, Qt::AlignHCenter);
  layout->addSpacing(18);

  auto* close = new QPushButton(QStringLiteral("Close"));
  close->setObjectName("about_close");
  style::set_look(close, "sky");
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  layout->addWidget(close, 0, Qt::AlignHCenter);
  return dialog;
}

}  // namespace lumora::app
