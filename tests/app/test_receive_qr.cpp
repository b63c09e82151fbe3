// The Receive tab's QR code, read back from the drawn widget by zbar.

#include <QImage>
#include <QTabWidget>

#include "../support/qr_reader.h"
#include "wallet_actions_support.h"
#include "wallet_gui/app/qr_code_view.h"
#include "wallet_gui/app/style.h"

namespace lumora::testing {
namespace {

class ReceiveQr : public WalletWindow {
 protected:
  app::WalletApp& shown() {
    auto& w = open("http://127.0.0.1:9");
    w.show();
    find<QTabWidget>("notebook")->setCurrentWidget(find<QWidget>("receive_tab"));
    QApplication::processEvents();
    return w;
  }
  // What a phone would read off the widget as it is drawn now.
  std::vector<std::string> scanned() {
    const QImage image = find<app::QrCodeView>("receive_qr")->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::uint8_t> grey;
    for (int y = 0; y < image.height(); ++y) {
      const auto* line = image.constScanLine(y);
      grey.insert(grey.end(), line, line + image.width());
    }
    return read_qr_codes(grey, image.width(), image.height());
  }
};

TEST_F(ReceiveQr, ShowsTheCurrentAddressInCrispWholeModules) {
  save_wallet(create_wallet("wallet_001"), in_wallets("wallet_001.wallet.json"));
  shown();
  const std::string address = text("address_var").toStdString();
  ASSERT_EQ(address.front(), 'M');
  EXPECT_EQ(scanned(), std::vector<std::string>{address});

  // Large enough to read across a desk, with whole pixels per module and no
  // smoothing: every pixel of the drawn code is the light or the dark colour.
  const QImage image = find<app::QrCodeView>("receive_qr")->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GE(std::min(image.width(), image.height()), app::QrCodeView::kMinimumSide);
  EXPECT_GE(find<app::QrCodeView>("receive_qr")->module_pixels(), 5);
  const QRgb light = QColor(app::style::kSurface).rgb();
  const QRgb dark = QColor(app::style::kInk).rgb();
  int other = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) other += image.pixel(x, y) != light && image.pixel(x, y) != dark;
  }
  EXPECT_EQ(other, 0);
}

TEST_F(ReceiveQr, FollowsANewAddressAndIsGoneWithoutWallets) {
  const fs::path path = in_wallets("wallet_001.wallet.json");
  save_wallet(create_wallet("wallet_001"), path);
  auto& w = shown();
  const std::string first = text("address_var").toStdString();
  ASSERT_EQ(scanned(), std::vector<std::string>{first});

  prompter_.answer(typed("desk"));
  w.new_receive_address();
  const std::string second = text("address_var").toStdString();
  ASSERT_NE(second, first);
  EXPECT_EQ(scanned(), std::vector<std::string>{second});

  // The first address chosen again from the history.
  find<QComboBox>("receive_combo")->activated(0);
  ASSERT_EQ(text("address_var").toStdString(), first);
  EXPECT_EQ(scanned(), std::vector<std::string>{first});

  fs::remove(path);
  w.reload_wallets();
  ASSERT_EQ(text("address_var"), "No wallet files found");
  EXPECT_FALSE(find<app::QrCodeView>("receive_qr")->has_code());
  EXPECT_TRUE(scanned().empty());
}

TEST_F(ReceiveQr, NoCodeWithoutAWalletFromTheStart) {
  shown();
  EXPECT_EQ(text("address_var"), "No wallet files found");
  EXPECT_FALSE(find<app::QrCodeView>("receive_qr")->has_code());
  EXPECT_TRUE(scanned().empty());
}

}  // namespace
}  // namespace lumora::testing
