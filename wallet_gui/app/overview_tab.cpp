/*
 * Lays out the page on a four-column grid and fills its table and chart on request. The
 * constructor binds the cards and the status strip to entries of the shared DisplayValues, so no
 * method here updates them. The table and the chart hold no bound values: show_rows() rebuilds the
 * table and ends with show_names(), which can also run alone to renew the tooltips, and
 * show_balance() hands its series to the chart. Table items and history rows are matched by
 * position only.
 */
#include "wallet_gui/app/overview_tab.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "wallet_gui/app/charts.h"
#include "wallet_gui/app/pages.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/services/window_texts.h"

namespace lumora::app {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

OverviewTab::OverviewTab(DisplayValues& values) {
  pages::make_page(this, "overview_tab");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 10, 6, 6);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);
  pages::value_card(grid, QStringLiteral("COMBINED BALANCE"), values["balance_var"], "pink", 0);
  pages::value_card(grid, QStringLiteral("WALLET MINING"), values["wallet_mined_var"], "cyan", 1);
  pages::value_card(grid, QStringLiteral("MINING REWARDS"), values["wallet_rewards_var"], "purple", 2);
  pages::value_card(grid, QStringLiteral("CHAIN HEIGHT"), values["height_var"], "amber", 3);
  // Equal stretch keeps the four columns alike in share, whatever the cards hold.
  for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);

  auto* strip = pages::panel("box-status");
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(10, 6, 10, 6);
  // Makes a new label at each call, because a widget can sit in only one place of a layout.
  const auto separator = [] { return pages::text_label(QStringLiteral("  |  "), 10, false, style::kMuted); };
  row->addWidget(pages::bound_label(values["sync_status_var"], 10, true, "#15803d"));
  row->addWidget(separator());
  row->addWidget(pages::bound_label(values["peer_count_var"], 10, true, style::kCyanDark));
  row->addWidget(separator());
  row->addWidget(pages::bound_label(values["wallet_pending_var"], 10, true, style::kPurpleDark));
  row->addWidget(separator());
  auto* funds = pages::bound_label(values["funds_status_var"], 9, true, "#92400e");
  // The funds text is the longest of the strip: it wraps before anything clips.
  funds->setWordWrap(true);
  // Ignored drops the text's own width from the layout's reckoning, so a long text cannot widen
  // the strip; the label takes whatever width its column is given.
  funds->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Under it, when the next immature reward becomes spendable; its line is
  // kept when it is empty, so the note comes and goes without moving anything.
  auto* maturity = pages::bound_label(values["next_reward_var"], 9, false, "#92400e");
  maturity->setWordWrap(true);
  maturity->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // One line of the label's font is reserved even while the text is empty.
  maturity->setMinimumHeight(maturity->fontMetrics().height());
  auto* funds_column = new QVBoxLayout;
  funds_column->setSpacing(1);
  funds_column->addWidget(funds);
  funds_column->addWidget(maturity);
  // The only stretch in the row: this column gets the width the other labels leave, which the two
  // Ignored labels depend on.
  row->addLayout(funds_column, 1);
  row->addWidget(pages::bound_label(values["node_detail_var"], 9, false, style::kMuted));
  grid->addWidget(strip, 1, 0, 1, 4);

  // Headings and boxes below split the grid three to one: columns 0 to 2 for the activity, column
  // 3 for the chart.
  grid->addWidget(pages::text_label(QStringLiteral("Recent wallet activity"), 13, true, style::kPurpleDark), 2, 0, 1,
                  3);
  grid->addWidget(pages::text_label(QStringLiteral("Balance over time"), 13, true, style::kPurpleDark), 2, 3);

  auto* box = pages::panel("box-overview");
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(1, 1, 1, 1);
  // The order of these columns must match the order of history.cells(), since show_rows() copies
  // cells by index and not by key.
  tree_ = pages::table("overview_tree",
                       {{"status", "Status", 95, Qt::AlignHCenter, false},
                        {"date", "Date / Time", 175, Qt::AlignLeft, true},
                        {"type", "Type", 130, Qt::AlignLeft, false},
                        {"amount", "Amount", 150, Qt::AlignRight, false},
                        {"confirmations", "Confirmations", 110, Qt::AlignHCenter, false}},
                       10, false);
  box_layout->addWidget(tree_);
  grid->addWidget(box, 3, 0, 1, 3);
  // Beside the table: the table keeps its place, columns and rows.
  auto* chart_box = pages::panel("box-overview");
  chart_box->setObjectName("balance_chart_box");
  auto* chart_layout = new QVBoxLayout(chart_box);
  chart_layout->setContentsMargins(1, 1, 1, 1);
  chart_ = new BalanceChart;
  chart_->setToolTip(QStringLiteral("The confirmed balance over the blocks of the recent activity; the dashed line "
                                    "adds the payments still pending."));
  chart_layout->addWidget(chart_);
  grid->addWidget(chart_box, 3, 3);
  // Row 3 alone stretches, so extra window height goes to the table and the chart while the cards
  // and the strip keep theirs.
  grid->setRowStretch(3, 1);
}

void OverviewTab::show_rows(const services::ActivityHistory& history, const services::AddressNames& names) {
  // Painting is held back until the rows and their tooltips are in place, so the emptied table is
  // not drawn in between.
  tree_->setUpdatesEnabled(false);
  tree_->clear();
  QList<QTreeWidgetItem*> items;
  // A history of 30 rows fills 12 items and one of 5 fills 5; an empty one leaves the table
  // cleared.
  for (std::size_t i = 0; i < std::min(history.size(), kRows); ++i) {
    QStringList cells;
    cells.reserve(5);
    for (std::size_t c = 0; c < 5; ++c) cells << q(history.cells(i)[c]);
    items.append(new QTreeWidgetItem(cells));
  }
  // The tree takes ownership of the items, and adding them in one batch avoids an insertion for
  // each row.
  tree_->addTopLevelItems(items);
  // Must follow the insertion, because show_names() walks the items already in the tree.
  show_names(history, names);
  tree_->setUpdatesEnabled(true);
}

// Item i gets the name for history row i, so the history passed must begin with the rows last
// shown, or names land on the wrong lines. The loop stops at the shorter of the two: with 12 items
// and 8 history rows, items 8 to 11 keep their old tooltips.
void OverviewTab::show_names(const services::ActivityHistory& history, const services::AddressNames& names) {
  // The Overview keeps its five columns: a known address's name is its rows' tooltip.
  for (int i = 0; i < tree_->topLevelItemCount() && static_cast<std::size_t>(i) < history.size(); ++i) {
    const auto& row = history.rows()[static_cast<std::size_t>(i)];
    const QString tip = q(services::address_name_tooltip(names.name_of(row.address), row.address));
    QTreeWidgetItem* item = tree_->topLevelItem(i);
    // Qt keeps tooltips per column, so each cell is given the text for it to appear anywhere on
    // the row.
    for (int c = 0; c < tree_->columnCount(); ++c) item->setToolTip(c, tip);
  }
}

void OverviewTab::show_balance(const services::BalanceSeries& series) { chart_->show_series(series); }

}  // namespace lumora::app
