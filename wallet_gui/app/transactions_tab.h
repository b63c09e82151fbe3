#pragma once
// The Transactions tab: the pending count, the filter, the buttons and the
// table of the wallet's activity (at most 250 rows that pass the filter).

#include <QHash>
#include <QWidget>
#include <optional>

#include "wallet_gui/app/display_text.h"
#include "wallet_gui/services/address_book.h"
#include "wallet_gui/services/history.h"

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace lumora::app {

class TransactionsTab final : public QWidget {
  Q_OBJECT
 public:
  // How many rows the table shows at most.
  static constexpr std::size_t kRows = 250;

  explicit TransactionsTab(DisplayValues& values);

  // The first rows of the history that pass the filter, each with the name
  // of its address in the last column, a note on its transaction as the
  // tooltip of its id, and the look of its tag.
  void show_rows(const services::ActivityHistory& history, const services::AddressNames& names,
                 const services::AddressBook& book);
  [[nodiscard]] bool has_selection() const;
  // The history position of the first selected row in table order.
  [[nodiscard]] std::optional<std::size_t> first_selected_row() const;
  // How many rows the table shows (each one a position of the history).
  [[nodiscard]] std::size_t shown_rows() const { return static_cast<std::size_t>(rows_by_item_.size()); }

 signals:
  void filter_changed();
  void export_pressed();
  void details_asked();  // View Details, or a double click on a row
  void refresh_pressed();

 private:
  QLineEdit* filter_ = nullptr;       // history_filter_entry
  QTreeWidget* tree_ = nullptr;       // activity_tree
  // Each shown row's position in the history shown (transaction_rows_by_iid).
  QHash<QTreeWidgetItem*, std::size_t> rows_by_item_;
};

}  // namespace lumora::app
