#pragma once
// The Receive tab: the current receive address with Copy and New, the
// address history with Rename, the QR code of the address (or of the payment
// request made for it), and the payment request panel.

#include <QStringList>
#include <QWidget>
#include <optional>

#include "wallet_gui/app/display_text.h"
#include "wallet_gui/services/qr_code.h"

class QComboBox;
class QLineEdit;

namespace lumora::app {

class QrCodeView;
namespace pages {
class CopiedNote;
}

class ReceiveTab final : public QWidget {
  Q_OBJECT
 public:
  explicit ReceiveTab(DisplayValues& values);

  // Rebuilds the address history with these choices, `selected` shown (-1: none).
  void show_choices(const QStringList& choices, int selected);

  // The payment request panel's entries, trimmed.
  [[nodiscard]] QString request_amount() const;
  [[nodiscard]] QString request_message() const;
  // Shows a request made for the current address: its link, and its QR code
  // in place of the address's, until the address changes.
  void show_request(const QString& uri, std::optional<services::QrMatrix> code);
  // The link of the request shown; empty when none is.
  [[nodiscard]] const QString& request() const { return request_; }
  // "Copied" beside Copy Address, or beside Copy Request, for a moment.
  void show_address_copied();
  void show_request_copied();

 signals:
  void copy_address_pressed();
  void new_address_pressed();
  void address_chosen();  // a choice in the address history
  void rename_pressed();
  void make_request_pressed();
  void copy_request_pressed();

 private:
  QWidget* build_request_panel();
  // The QR code of the address shown; a request made for an earlier address goes.
  void show_address(const QString& address);

  DisplayValues& values_;
  QComboBox* choices_ = nullptr;          // receive_combo
  QrCodeView* code_ = nullptr;            // receive_qr
  QLineEdit* request_amount_ = nullptr;   // request_amount_entry
  QLineEdit* request_message_ = nullptr;  // request_message_entry
  QLineEdit* request_entry_ = nullptr;    // request_uri_entry
  pages::CopiedNote* address_copied_ = nullptr;  // copy_address_note
  pages::CopiedNote* request_copied_ = nullptr;  // copy_request_note
  QString request_;
};

}  // namespace lumora::app
