/*
 * Lays out one wallet page: the current address and its history above, a payment request panel
 * below, and one QR code that serves both. Button presses leave as signals, and the owner answers
 * through the show methods, so no wallet work happens here. The address shown comes from the bound
 * values: a change of address_var redraws the code and drops the request. A request replaces the
 * code until then, so show_request has to follow the change of address it belongs to.
 */
#include "wallet_gui/app/receive_tab.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "wallet_gui/app/pages.h"
#include "wallet_gui/app/qr_code_view.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/services/payment_uri.h"

namespace lumora::app {

ReceiveTab::ReceiveTab(DisplayValues& values) : values_(values) {
  pages::make_page(this, "receive_tab");
  const pages::CardPage page =
      pages::card_page(this, "cyan", QStringLiteral("Receive LUMA"), style::kCyanDark, 4, 10, 8);
  QGridLayout* grid = page.grid;
  grid->setColumnStretch(0, 1);
  grid->addWidget(pages::text_label(QStringLiteral("Current receive address"), 9, true, style::kMuted), 1, 0, 1, 4);
  auto* address = new QLineEdit;
  address->setObjectName("address_entry");
  address->setReadOnly(true);
  style::set_font(address, style::kMonoFamily, 11, false);
  // Bound rather than set once: the entry follows address_var, the same value that drives the QR
  // code below, so the two show one address.
  values["address_var"].bind(address);
  grid->addWidget(address, 2, 0);
  auto* copy = pages::button(QStringLiteral("Copy Address"), "sky", "copy_address_button", page.card);
  connect(copy, &QPushButton::clicked, this, &ReceiveTab::copy_address_pressed);
  auto* fresh = pages::button(QStringLiteral("New Address"), "pink", "new_address_button", page.card);
  connect(fresh, &QPushButton::clicked, this, &ReceiveTab::new_address_pressed);
  // "Copied" says that the copy happened, in room kept beside the button.
  address_copied_ = new pages::CopiedNote("copy_address_note", page.card);
  grid->addWidget(address_copied_, 2, 1);
  grid->addWidget(copy, 2, 2);
  grid->addWidget(fresh, 2, 3);
  grid->addWidget(pages::text_label(QStringLiteral("Address history"), 9, true, style::kMuted), 3, 0, 1, 4);
  choices_ = new QComboBox;
  choices_->setObjectName("receive_combo");
  choices_->setEditable(false);
  // A wallet in use for long holds thousands of receive addresses: the
  // selector is sized for a typical choice instead of measuring the text of
  // every one (which takes seconds at 10,000) when the window is first shown.
  choices_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  choices_->setMinimumContentsLength(40);
  values["receive_choice_var"].bind(choices_);
  // Qt emits activated for a user's choice, not for changes made by code, so show_choices can
  // clear and refill the box without an address_chosen going out. The value is set before the
  // signal, so a slot that reads receive_choice_var finds the new choice.
  connect(choices_, &QComboBox::activated, this, [this](int index) {
    values_["receive_choice_var"].set(choices_->itemText(index));
    emit address_chosen();
  });
  grid->addWidget(choices_, 4, 0, 1, 3);
  auto* rename = pages::button(QStringLiteral("Rename"), nullptr, "rename_address_button", page.card);
  rename->setToolTip(QStringLiteral("Change the label of the current receive address"));
  connect(rename, &QPushButton::clicked, this, &ReceiveTab::rename_pressed);
  grid->addWidget(rename, 4, 3);
  auto* note = pages::text_label(QStringLiteral("Each new receive address belongs to this same wallet. Old receive "
                                                "addresses remain valid."),
                                 10, false, style::kMuted);
  note->setWordWrap(true);
  grid->addWidget(note, 5, 0, 1, 4);
  code_ = new QrCodeView;
  // The code is drawn once by hand, because the connection below reports later changes and not the
  // value already there. The request panel is not built yet at this point, so request_entry_ is
  // still null during this call.
  show_address(values["address_var"].text());
  // With code_ as the context object, Qt drops this connection when the code view is destroyed,
  // and a later change of the value cannot reach a deleted widget.
  connect(&values["address_var"], &DisplayValue::changed, code_,
          [this](const QVariant& shown) { show_address(shown.toString()); });
  // The code takes column 4 beside rows 0 to 5, which hold the address, the history and the note
  // in columns 0 to 3. A new row added below row 5 needs a larger span here.
  grid->addWidget(code_, 0, 4, 6, 1, Qt::AlignRight | Qt::AlignTop);
  page.column->addWidget(build_request_panel());
  page.column->addStretch(1);
}

// Builds the panel and sets the request_ pointers that the getters, show_request and
// show_request_copied use without a null test, so those calls are valid once the constructor has
// finished.
QWidget* ReceiveTab::build_request_panel() {
  auto* card = new QFrame(this);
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
  grid->addWidget(heading, 0, 0, 1, 6);

  grid->addWidget(pages::caption(QStringLiteral("Amount"), card), 1, 0);
  request_amount_ = new QLineEdit(card);
  request_amount_->setObjectName("request_amount_entry");
  request_amount_->setPlaceholderText(QStringLiteral("optional"));
  request_amount_->setMaximumWidth(200);
  style::set_font(request_amount_, style::kUiFamily, 11, false);
  grid->addWidget(request_amount_, 1, 1);
  auto* unit = new QLabel(QStringLiteral("LUMA"), card);
  style::set_font(unit, style::kUiFamily, 10, true);
  style::set_colour(unit, style::kPurpleDark);
  grid->addWidget(unit, 1, 2);

  grid->addWidget(pages::caption(QStringLiteral("Message"), card), 2, 0);
  request_message_ = new QLineEdit(card);
  request_message_->setObjectName("request_message_entry");
  request_message_->setPlaceholderText(QStringLiteral("optional, shown to the payer"));
  // QLineEdit counts UTF-16 units while the constant counts bytes. The two agree for ASCII text,
  // but an "é" takes one unit here and two bytes in UTF-8.
  request_message_->setMaxLength(static_cast<int>(services::MAX_REQUEST_MESSAGE_BYTES));
  style::set_font(request_message_, style::kUiFamily, 11, false);
  grid->addWidget(request_message_, 2, 1, 1, 3);

  auto* make = pages::button(QStringLiteral("Make Request"), "pink", "make_request_button", card);
  // The press is passed on as a signal. The receiver reads request_amount() and request_message(),
  // and brings the result back through show_request.
  connect(make, &QPushButton::clicked, this, &ReceiveTab::make_request_pressed);
  grid->addWidget(make, 2, 5);

  grid->addWidget(pages::caption(QStringLiteral("Request"), card), 3, 0);
  request_entry_ = new QLineEdit(card);
  request_entry_->setObjectName("request_uri_entry");
  // Read only because the text mirrors request_: an edit here would leave the link shown different
  // from the one request() returns.
  request_entry_->setReadOnly(true);
  request_entry_->setPlaceholderText(QStringLiteral("The link and the QR code above carry the request"));
  style::set_font(request_entry_, style::kMonoFamily, 10, false);
  grid->addWidget(request_entry_, 3, 1, 1, 3);
  auto* copy = pages::button(QStringLiteral("Copy Request"), "sky", "copy_request_button", card);
  connect(copy, &QPushButton::clicked, this, &ReceiveTab::copy_request_pressed);
  request_copied_ = new pages::CopiedNote("copy_request_note", card);
  grid->addWidget(request_copied_, 3, 4);
  grid->addWidget(copy, 3, 5);
  return card;
}

// Filling an empty combo box makes its first item current, so the index is set after the items are
// in. With three choices and selected at 2 the last one shows; with -1 the box shows none.
void ReceiveTab::show_choices(const QStringList& choices, int selected) {
  choices_->clear();
  choices_->addItems(choices);
  // The combo box was rebuilt: show the choice even when the text is unchanged.
  choices_->setCurrentIndex(selected);
}

void ReceiveTab::show_address_copied() { address_copied_->flash(); }

void ReceiveTab::show_request_copied() { request_copied_->flash(); }

// The text is returned as typed apart from the outer spaces. Nothing here parses it as a number,
// and an empty string means that no amount was given.
QString ReceiveTab::request_amount() const { return request_amount_->text().trimmed(); }

QString ReceiveTab::request_message() const { return request_message_->text().trimmed(); }

// Keeps the link in request_ for request() and shows the same text. The typed amount and message
// stay, so a further request can start from them. Without a code the QR place goes empty instead
// of keeping the address's code, which would not carry the request.
void ReceiveTab::show_request(const QString& uri, std::optional<services::QrMatrix> code) {
  request_ = uri;
  request_entry_->setText(uri);
  // After setText the cursor stands at the end, and a long link would show its tail. Position 0
  // brings the beginning into view.
  request_entry_->setCursorPosition(0);
  code_->set_matrix(std::move(code));
}

void ReceiveTab::show_address(const QString& address) {
  // A payment request was for the address shown before: it goes with it.
  request_.clear();
  // Null during the call from the constructor, which comes before build_request_panel.
  if (request_entry_ != nullptr) request_entry_->clear();
  code_->set_matrix(services::receive_address_qr(address.toStdString()));
}

}  // namespace lumora::app
