// Payment request links: the Receive tab makes one from an amount and a
// message and shows it as text and as the QR code; a link typed or pasted as
// the recipient, given on the command line or handed over by a second start
// fills the Send tab. A link never sends: the user still presses Send LUMA
// and confirms.

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include "lumora/errors.h"
#include "wallet_gui/app/qr_code_view.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/amounts.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/payment_uri.h"
#include "wallet_gui/services/qr_code.h"

namespace lumora::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QLabel* caption(const QString& text, QWidget* owner) {
  auto* label = new QLabel(text, owner);
  style::set_font(label, style::kUiFamily, 10, true);
  style::set_colour(label, style::kInk);
  return label;
}

}  // namespace

QWidget* WalletApp::_build_request_panel(QWidget* owner) {
  auto* card = new QFrame(owner);
  card->setObjectName("card-request");
  style::set_look(card, "card-cyan");
  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(18, 12, 18, 14);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(3, 1);
  auto* heading = new QLabel(QStringLiteral("Payment request"), card);
  style::set_font(heading, style::kUiFamily, 12, true);
  style::set_colour(heading, style::kCyanDark);
  grid->addWidget(heading, 0, 0, 1, 5);

  grid->addWidget(caption(QStringLiteral("Amount"), card), 1, 0);
  request_amount_entry = new QLineEdit(card);
  request_amount_entry->setObjectName("request_amount_entry");
  request_amount_entry->setPlaceholderText(QStringLiteral("optional"));
  request_amount_entry->setMaximumWidth(200);
  style::set_font(request_amount_entry, style::kUiFamily, 11, false);
  grid->addWidget(request_amount_entry, 1, 1);
  auto* unit = new QLabel(QStringLiteral("LUMA"), card);
  style::set_font(unit, style::kUiFamily, 10, true);
  style::set_colour(unit, style::kPurpleDark);
  grid->addWidget(unit, 1, 2);

  grid->addWidget(caption(QStringLiteral("Message"), card), 2, 0);
  request_message_entry = new QLineEdit(card);
  request_message_entry->setObjectName("request_message_entry");
  request_message_entry->setPlaceholderText(QStringLiteral("optional, shown to the payer"));
  request_message_entry->setMaxLength(static_cast<int>(services::MAX_REQUEST_MESSAGE_BYTES));
  style::set_font(request_message_entry, style::kUiFamily, 11, false);
  grid->addWidget(request_message_entry, 2, 1, 1, 3);

  auto* make = new QPushButton(QStringLiteral("Make Request"), card);
  make->setObjectName("make_request_button");
  style::set_look(make, "pink");
  make->setCursor(Qt::PointingHandCursor);
  connect(make, &QPushButton::clicked, this, [this] { make_payment_request(); });
  grid->addWidget(make, 2, 4);

  grid->addWidget(caption(QStringLiteral("Request"), card), 3, 0);
  request_uri_entry = new QLineEdit(card);
  request_uri_entry->setObjectName("request_uri_entry");
  request_uri_entry->setReadOnly(true);
  request_uri_entry->setPlaceholderText(QStringLiteral("The link and the QR code above carry the request"));
  style::set_font(request_uri_entry, style::kMonoFamily, 10, false);
  grid->addWidget(request_uri_entry, 3, 1, 1, 3);
  auto* copy = new QPushButton(QStringLiteral("Copy Request"), card);
  copy->setObjectName("copy_request_button");
  style::set_look(copy, "sky");
  copy->setCursor(Qt::PointingHandCursor);
  connect(copy, &QPushButton::clicked, this, [this] { copy_payment_request(); });
  grid->addWidget(copy, 3, 4);
  return card;
}

void WalletApp::make_payment_request() {
  Prompter& prompter = *context_.prompter;
  if (!current_wallet || current_address.isEmpty()) {
    return prompter.warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select or create a wallet first."));
  }
  with_error_box(QStringLiteral("Payment Request Failed"), [&] {
    const QString amount_text = request_amount_entry->text().trimmed();
    std::optional<BigInt> amount;
    if (!amount_text.isEmpty()) amount = services::amount_to_atoms(amount_text.toStdString());
    const std::string uri = services::build_payment_uri(current_address.toStdString(), amount,
                                                        request_message_entry->text().trimmed().toStdString());
    payment_request_uri_ = q(uri);
    request_uri_entry->setText(payment_request_uri_);
    request_uri_entry->setCursorPosition(0);
    receive_qr->set_matrix(services::encode_qr(uri));
  });
}

void WalletApp::copy_payment_request() {
  if (payment_request_uri_.isEmpty()) return;
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  clipboard->setText(payment_request_uri_);
}

void WalletApp::_read_recipient_link(const QString& text) {
  if (filling_from_link_ || recipient_link_label == nullptr) return;
  if (!services::looks_like_payment_uri(text.toStdString())) {
    recipient_link_label->clear();
    return;
  }
  try {
    _fill_from_request(services::parse_payment_uri(text.toStdString()));
  } catch (const std::exception& e) {
    style::set_colour(recipient_link_label, style::kPinkDark);
    recipient_link_label->setText(QString::fromUtf8(e.what()));
  }
}

void WalletApp::_fill_from_request(const services::PaymentRequest& request) {
  filling_from_link_ = true;
  var("to_var")->set(request.address);
  // A request without an amount leaves none behind from before.
  var("amount_var")->set(request.amount ? q(services::format_amount(*request.amount)) : QString());
  filling_from_link_ = false;
  QString note = QStringLiteral("Filled from a payment request");
  if (!request.label.empty()) note += QStringLiteral(" of ") + q(request.label);
  note += request.message.empty() ? QStringLiteral(".") : QStringLiteral(": ") + q(request.message);
  style::set_colour(recipient_link_label, style::kPurpleDark);
  recipient_link_label->setText(note);
}

void WalletApp::open_payment_uri(const QString& uri) {
  if (_closing) return;
  services::PaymentRequest request;
  try {
    request = services::parse_payment_uri(uri.toStdString());
  } catch (const std::exception& e) {
    return context_.prompter->warning(this, QStringLiteral("Payment Request"), QString::fromUtf8(e.what()));
  }
  if (notebook != nullptr && send_tab != nullptr) notebook->setCurrentWidget(send_tab);
  _fill_from_request(request);
}

}  // namespace lumora::app
