#pragma once
// The Send tab: the recipient and the amount, Max and Send LUMA, the note a
// payment request leaves, the fee note, and the contacts beside them with
// their buttons and the offer to save a recipient.

#include <QWidget>
#include <optional>
#include <string>

#include "wallet_gui/app/display_text.h"
#include "wallet_gui/services/address_book.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace lumora::app {

class SendTab final : public QWidget {
  Q_OBJECT
 public:
  explicit SendTab(DisplayValues& values);

  // The contacts, name over address; a book that could not be read says so.
  void show_contacts(const services::AddressBook& book, const std::optional<std::string>& error);
  // The address of the contact chosen in the list, if one is.
  [[nodiscard]] std::optional<QString> chosen_contact() const;
  // Offers "Save recipient" for this address; an empty one hides the offer.
  void offer_to_save(const QString& address);
  // The address "Save recipient" offers; empty when it is hidden.
  [[nodiscard]] const QString& offered_recipient() const { return offered_; }
  // The note under the recipient after a payment request was read: what it
  // filled in, or (a problem) why it could not be used; empty hides it.
  void show_link_note(const QString& text, bool problem);

 signals:
  void send_pressed();
  void max_pressed();
  void contact_chosen();
  void add_contact_pressed();
  void edit_contact_pressed();
  void delete_contact_pressed();
  void import_labels_pressed();
  void export_labels_pressed();
  void save_recipient_pressed();

 private:
  QWidget* build_contacts();

  QLabel* link_note_ = nullptr;             // recipient_link_label
  QListWidget* contacts_ = nullptr;         // contacts_list
  QPushButton* save_recipient_ = nullptr;   // save_recipient_button
  QString offered_;
};

}  // namespace lumora::app
