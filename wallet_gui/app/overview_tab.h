#pragma once
// The Overview tab: the four value cards, the status strip and the newest
// rows of the wallet's activity.

#include <QWidget>

#include "wallet_gui/app/display_text.h"
#include "wallet_gui/services/address_book.h"
#include "wallet_gui/services/history.h"

class QTreeWidget;

namespace lumora::app {

class OverviewTab final : public QWidget {
  Q_OBJECT
 public:
  // How many rows of the activity the Overview shows.
  static constexpr std::size_t kRows = 12;

  explicit OverviewTab(DisplayValues& values);

  // The first rows of the activity, each with its address's name (if it has
  // one) as its tooltip.
  void show_rows(const services::ActivityHistory& history, const services::AddressNames& names);
  // The tooltips again, after a name changed.
  void show_names(const services::ActivityHistory& history, const services::AddressNames& names);

 private:
  QTreeWidget* tree_ = nullptr;  // overview_tree
};

}  // namespace lumora::app
