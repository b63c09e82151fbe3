// Payment request links: the Receive tab makes one from an amount and a
// message and shows it as text and as the QR code; a link typed or pasted as
// the recipient, given on the command line or handed over by a second start
// fills the Send tab. A link never sends: the user still presses Send LUMA
// and confirms.

#include <QTabWidget>

#include "wallet_gui/app/receive_tab.h"
#include "wallet_gui/app/send_tab.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/amounts.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/payment_uri.h"
#include "wallet_gui/services/qr_code.h"
#include "wallet_gui/services/window_texts.h"

namespace lumora::app {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void WalletApp::make_payment_request() {
  if (!current_wallet_ || current_address_.isEmpty()) {
    return _warn_no_wallet();
  }
  _with_error_box(QStringLiteral("Payment Request Failed"), [&] {
    const QString amount_text = receive_->request_amount();
    std::optional<BigInt> amount;
    if (!amount_text.isEmpty()) amount = services::amount_to_atoms(amount_text.toStdString());
    const std::string uri =
        services::build_payment_uri(current_address_.toStdString(), amount, receive_->request_message().toStdString());
    receive_->show_request(q(uri), services::encode_qr(uri));
  });
}

void WalletApp::copy_payment_request() {
  if (receive_->request().isEmpty()) return;
  _put_on_clipboard(receive_->request());
  receive_->show_request_copied();
}

void WalletApp::_read_recipient_link(const QString& text) {
  if (filling_from_link_) return;
  if (!services::looks_like_payment_uri(text.toStdString())) return send_->show_link_note(QString(), false);
  try {
    _fill_from_request(services::parse_payment_uri(text.toStdString()));
  } catch (const std::exception& e) {
    send_->show_link_note(QString::fromUtf8(e.what()), true);
  }
}

void WalletApp::_fill_from_request(const services::PaymentRequest& request) {
  filling_from_link_ = true;
  values_["to_var"].set(request.address);
  // A request without an amount leaves none behind from before.
  values_["amount_var"].set(request.amount ? q(services::format_amount(*request.amount)) : QString());
  filling_from_link_ = false;
  send_->show_link_note(q(services::request_fill_note(request.label, request.message)), false);
}

void WalletApp::open_payment_uri(const QString& uri) {
  if (closing_) return;
  services::PaymentRequest request;
  try {
    request = services::parse_payment_uri(uri.toStdString());
  } catch (const std::exception& e) {
    return _prompter().warning(this, QStringLiteral("Payment Request"), QString::fromUtf8(e.what()));
  }
  notebook_->setCurrentWidget(send_);
  _fill_from_request(request);
}

}  // namespace lumora::app
