// Payment request links: made on the Receive tab (text and QR code), pasted
// as the recipient, opened from outside, and handed over by a second start.
// A link only fills fields; it never sends.

#include <QLabel>
#include <QLocalSocket>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <mutex>
#include <thread>

#include "../node/node_process.h"
#include "../support/qr_reader.h"
#include "wallet_actions_support.h"
#include "wallet_gui/app/qr_code_view.h"
#include "wallet_gui/app/single_instance.h"
#include "wallet_gui/services/instance_lock.h"

namespace lumora::testing {
namespace {

// Follows payment links both ways: the window turns an amount and a message into a lumora: link
// shown as text and QR code, and turns a link that is typed, opened or handed over back into form
// fields. The window tests open one saved wallet and compare the count of send workers before and
// after, so a link that started a payment would be noticed. The last test opens no window: it
// holds the instance lock and the channel itself and runs the real wallet program against them as
// the second start.
const std::string kPayee = "MA2kRvxBczeWf3h6rfesnakFfgqJks1rdo";

// Supplies a window with one wallet and reads the QR code from the pixels the widget draws, so a
// fault in the drawing fails a test just as a wrong text does.
class PaymentRequests : public WalletWindow {
 protected:
  app::WalletApp& with_wallet() {
    // The file is written before the window opens, so the wallet is there when the window first
    // lists the folder.
    save_wallet(create_wallet("wallet_001"), in_wallets("wallet_001.wallet.json"));
    auto& w = open("http://127.0.0.1:9");
    w.show();
    return w;
  }
  std::vector<std::string> scanned() {
    const QImage image = find<app::QrCodeView>("receive_qr")->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::uint8_t> grey;
    for (int y = 0; y < image.height(); ++y) {
      // Copied row by row because QImage pads each row to a multiple of four bytes: a width of 301
      // takes 304 bytes a row, and copying the buffer whole would slant the picture.
      const auto* line = image.constScanLine(y);
      grey.insert(grey.end(), line, line + image.width());
    }
    return read_qr_codes(grey, image.width(), image.height());
  }
  QString link_note() { return find<QLabel>("recipient_link_label")->text(); }
};

TEST_F(PaymentRequests, TheReceiveTabMakesALinkShownAsTextAndAsTheQrCode) {
  auto& w = with_wallet();
  find<QTabWidget>("notebook")->setCurrentWidget(find<QWidget>("receive_tab"));
  const std::string address = inside().current_address().toStdString();
  find<QLineEdit>("request_amount_entry")->setText(QStringLiteral("12.5"));
  find<QLineEdit>("request_message_entry")->setText(QStringLiteral("Tea & cake \u2615"));
  w.findChild<QPushButton*>("make_request_button")->click();
  // The ampersand becomes %26 so that it cannot end the message parameter, a space becomes %20,
  // and the cup sign U+2615 becomes its three UTF-8 bytes E2 98 95.
  const std::string uri = "lumora:" + address + "?amount=12.5&message=Tea%20%26%20cake%20%E2%98%95";
  EXPECT_EQ(find<QLineEdit>("request_uri_entry")->text().toStdString(), uri);
  // Lets pending layout and paint events run before the widget is grabbed.
  QApplication::processEvents();
  EXPECT_EQ(scanned(), std::vector<std::string>{uri});

  // Without an amount or a message the link is the bare address.
  find<QLineEdit>("request_amount_entry")->clear();
  find<QLineEdit>("request_message_entry")->clear();
  w.make_payment_request();
  EXPECT_EQ(find<QLineEdit>("request_uri_entry")->text().toStdString(), "lumora:" + address);

  // A bad amount is refused and the last link stays.
  find<QLineEdit>("request_amount_entry")->setText(QStringLiteral("-3"));
  w.make_payment_request();
  EXPECT_EQ(transcript().back(), "error: Payment Request Failed / Amount must be greater than 0.");
  EXPECT_EQ(find<QLineEdit>("request_uri_entry")->text().toStdString(), "lumora:" + address);

  // Another address: the request was for the old one and goes.
  find<QLineEdit>("request_amount_entry")->setText(QStringLiteral("1"));
  w.make_payment_request();
  // Queued before the call, because new_receive_address asks its question while it runs.
  prompter_.answer(typed(""));
  w.new_receive_address();
  EXPECT_TRUE(find<QLineEdit>("request_uri_entry")->text().isEmpty());
  QApplication::processEvents();
  // With the request gone the code shows the plain address again, without the lumora: prefix that
  // a request carries.
  EXPECT_EQ(scanned(), std::vector<std::string>{inside().current_address().toStdString()});
}

TEST_F(PaymentRequests, ALinkAsTheRecipientFillsTheFormOrSaysWhyNot) {
  // The counter is a running total, so the test compares it with this starting value rather than
  // with zero.
  const long sends_before = workers_.started(app::WorkerKind::send);
  auto& w = with_wallet();
  auto* to_entry = w.findChild<QLineEdit*>("to_entry");
  // What goes into the recipient field, then what the recipient, the amount and the note must read
  // afterwards.
  struct Case {
    std::string typed;
    std::string to;
    std::string amount;
    std::string note;
  };
  // An accepted link leaves the bare address and its amount with eight decimals, so 12.5 reads
  // 12.50000000; a link without an amount clears the field, and spaces around it are ignored. A
  // refused link stays as typed with the amount still 7. The last row is a plain address, which is
  // no link and changes nothing.
  const std::vector<Case> cases = {
      {"lumora:" + kPayee + "?amount=12.5&message=Rent%20M%C3%A4rz", kPayee, "12.50000000",
       "Filled from a payment request: Rent M\xC3\xA4rz"},
      {" lumora:" + kPayee + "?label=Ann ", kPayee, "", "Filled from a payment request of Ann."},
      {"lumora:" + kPayee + "?amount=1e3", "lumora:" + kPayee + "?amount=1e3", "7",
       "The payment request's amount is not a valid LUMA amount."},
      {"lumora:" + kPayee + "?req-expires=1", "lumora:" + kPayee + "?req-expires=1", "7",
       "The payment request asks for something this wallet does not support."},
      {"lumora:Mnope", "lumora:Mnope", "7", "The payment request holds no valid Lumora address."},
      {kPayee, kPayee, "7", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Set before the recipient, since the link is taken while setText runs. A fresh 7 each time
    // also shows whether this case touched the amount.
    w.var("amount_var")->set(QStringLiteral("7"));
    to_entry->setText(QString::fromStdString(c.typed));  // as a paste does
    EXPECT_EQ(text("to_var").toStdString(), c.to);
    EXPECT_EQ(text("amount_var").toStdString(), c.amount);
    EXPECT_EQ(link_note().toStdString(), c.note);
  }
  // Refusals while typing appear in the note beside the field and never as a box.
  EXPECT_TRUE(prompter_.seen().empty());
  EXPECT_EQ(workers_.started(app::WorkerKind::send), sends_before);
}

TEST_F(PaymentRequests, ALinkFromOutsideShowsTheSendTabFilledOrAWarning) {
  const long sends_before = workers_.started(app::WorkerKind::send);
  auto& w = with_wallet();
  w.open_payment_uri(QString::fromStdString("lumora:" + kPayee + "?amount=0.5"));
  EXPECT_EQ(find<QTabWidget>("notebook")->currentWidget(), find<QWidget>("send_tab"));
  EXPECT_EQ(text("to_var").toStdString(), kPayee);
  EXPECT_EQ(text("amount_var"), "0.50000000");
  EXPECT_TRUE(prompter_.seen().empty());  // nothing asked, nothing sent
  EXPECT_EQ(workers_.started(app::WorkerKind::send), sends_before);

  // Moved off the Send tab, so that still being on Overview later shows the refused link switched
  // nothing.
  find<QTabWidget>("notebook")->setCurrentWidget(find<QWidget>("overview_tab"));
  // Two amounts leave no telling which is meant, so the link is refused whole and the 0.5 of the
  // earlier one stays.
  w.open_payment_uri(QStringLiteral("lumora:") + QString::fromStdString(kPayee) + QStringLiteral("?amount=1&amount=2"));
  EXPECT_EQ(transcript(), std::vector<std::string>{
                              "warning: Payment Request / The payment request gives one of its parameters twice."});
  EXPECT_EQ(find<QTabWidget>("notebook")->currentWidget(), find<QWidget>("overview_tab"));
  EXPECT_EQ(text("amount_var"), "0.50000000");
}

// The scheme is matched in any letter case and the first link wins. The program name in front is
// skipped, and a link of 3007 characters or one with a line break counts as none.
TEST(PaymentUriArgument, OnlyALinkOfSaneLengthIsTaken) {
  EXPECT_EQ(app::payment_uri_argument({"wallet", "--x", "LUMORA:abc", "lumora:def"}), "LUMORA:abc");
  EXPECT_EQ(app::payment_uri_argument({"lumora:program-name-is-not-an-argument"}), "");
  EXPECT_EQ(app::payment_uri_argument({"wallet", "lumora:" + QString(3000, u'a')}), "");
  EXPECT_EQ(app::payment_uri_argument({"wallet", "lumora:a\nb"}), "");
}

// Needs only the temporary folder and the event loop of the window fixture, as the test plays the
// running wallet itself.
class SecondStart : public WindowFixture {};

TEST_F(SecondStart, HandsItsLinkToTheRunningWallet) {
  const std::string home = (root_ / "shared-home").string();
  // The child below gets the same data home through its environment, so both sides work out the
  // same lock path and channel name.
  const auto paths = services::resolve_app_paths(program("LumoraZazadodWallet"), [&](const char* name) {
    return std::string(name) == "LUMORA_DATA_HOME" ? std::optional<std::string>(home) : std::nullopt;
  });
  services::create_app_folders(paths);
  // Held until the test ends. It is what tells the started program that a wallet is already
  // running; without it the program would open as usual and not exit.
  const auto lock = services::InstanceLock::try_acquire(services::instance_lock_path(paths));
  ASSERT_NE(lock, nullptr);
  std::vector<QString> received;
  // The callback writes to received, which is declared first and so outlives the channel.
  app::InstanceChannel channel(app::instance_channel_name(paths), [&](const QString& uri) { received.push_back(uri); });
  ASSERT_TRUE(channel.listening());

  const std::string link = "lumora:" + kPayee + "?amount=2&message=Caf%C3%A9";
  // The second argument is no link: that start must still report to the running wallet, with an
  // empty text.
  for (const std::string& argument : {link, std::string("--no-link")}) {
    services::ProcessOptions options;
    options.arguments = {program("LumoraZazadodWallet"), argument};
    // The offscreen platform lets the child start without a display.
    options.extra_environment = {{"LUMORA_DATA_HOME", home}, {"QT_QPA_PLATFORM", "offscreen"}};
    auto second = services::ChildProcess::start(options);
    // The channel answers on this thread's event loop while the second start waits.
    const bool ended = wait_until([&] { return second->poll().has_value(); }, std::chrono::seconds(30));
    // ASSERT_TRUE leaves the test at once, so a child that hangs is killed before it.
    if (!ended) second->kill();
    ASSERT_TRUE(ended);
    // Exit code 1 is what a start that found another wallet running returns.
    EXPECT_EQ(second->poll(), 1);
  }
  EXPECT_EQ(received, (std::vector<QString>{QString::fromStdString(link), QString()}));
  EXPECT_TRUE(std::filesystem::is_empty(paths.wallets_dir));

  // Whatever else another program of this user writes to the channel: text
  // that is no link only brings the window forward, an overlong line nothing.
  const std::vector<std::pair<QByteArray, std::size_t>> raw = {
      {"open hello\n", 3},
      {"open lumora:" + QByteArray(3000, 'a') + "\n", 4},
      {"open lumora:" + QByteArray(5000, 'a') + "\n", 4},
      {"open lumora:\xff\xfe\n", 5},
  };
  // The count is a running total that begins with the two starts above: the text that is no link
  // makes it 3, the 3000-letter link 4, the 5000-letter line leaves it at 4, and the bytes that
  // are not UTF-8 make it 5.
  for (const auto& [bytes, count_after] : raw) {
    QLocalSocket socket;
    socket.connectToServer(app::instance_channel_name(paths));
    ASSERT_TRUE(wait_until([&] { return socket.state() == QLocalSocket::ConnectedState; }));
    socket.write(bytes);
    // The result is not checked, since the count below decides. The wait gives the channel time to
    // read the line and close the connection.
    wait_until([&] { return socket.state() == QLocalSocket::UnconnectedState; }, std::chrono::seconds(5));
    EXPECT_EQ(received.size(), count_after) << bytes.left(40).toStdString();
    if (received.size() == count_after) {
      // This holds for the ignored line too, because the entry before it was also empty.
      EXPECT_EQ(received.back(), QString());
    }
  }
}

}  // namespace
}  // namespace lumora::testing
