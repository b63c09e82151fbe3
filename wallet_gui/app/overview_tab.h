#pragma once
// The Overview tab: the four value cards, the status strip (with the note of
// when the next immature reward becomes spendable under the funds text), the
// newest rows of the wallet's activity and, beside them, the wallet's balance
// over time.

#include <QWidget>

#include "wallet_gui/app/display_text.h"
#include "wallet_gui/services/address_book.h"
#include "wallet_gui/services/chart_series.h"
#include "wallet_gui/services/history.h"

class QTreeWidget;

namespace lumora::app {

class BalanceChart;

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
  // The balance chart's points (an empty series clears it).
  void show_balance(const services::BalanceSeries& series);
  [[nodiscard]] BalanceChart* balance_chart() const { return chart_; }

 private:
  QTreeWidget* tree_ = nullptr;  // overview_tree
  BalanceChart* chart_ = nullptr;
};

}  // namespace lumora::app
