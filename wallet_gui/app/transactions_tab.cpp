/*
 * Builds the activity page and fills its table from the wallet's history. The constructor lays out
 * the pending count, filter, buttons and table, and passes what the user does on as signals; the
 * tab reads no wallet and opens no window itself. A new filter text therefore shows only once
 * show_rows is called again, which reads the filter box and rebuilds the table together with
 * rows_by_item_. first_selected_row uses that hash to turn a table item back into a history
 * position, so its result belongs to the history last given to show_rows.
 */
#include "wallet_gui/app/transactions_tab.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <limits>

#include "wallet_gui/app/pages.h"
#include "wallet_gui/app/style.h"

namespace lumora::app {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TransactionsTab::TransactionsTab(DisplayValues& values) {
  pages::make_page(this, "transactions_tab");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 10, 6, 6);
  auto* top = new QHBoxLayout;
  top->addWidget(pages::text_label(QStringLiteral("Transactions"), 18, true, style::kPurpleDark));
  top->addSpacing(12);
  auto* pending = pages::text_label(QString(), 10, true, style::kPinkDark);
  pending->setObjectName("transactions_pending_label");
  values["wallet_pending_var"].bind(pending);
  top->addWidget(pending);
  top->addStretch(1);

  filter_ = new QLineEdit;
  filter_->setObjectName("history_filter_entry");
  filter_->setPlaceholderText(QStringLiteral("Filter transactions"));
  filter_->setClearButtonEnabled(true);
  style::set_font(filter_, style::kUiFamily, 10, false);
  // Room for 28 zeros, measured after the font is set so that the width follows the font in use.
  filter_->setMinimumWidth(filter_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 28);
  connect(filter_, &QLineEdit::textChanged, this, &TransactionsTab::filter_changed);
  top->addWidget(filter_);
  auto* export_csv = new QPushButton(QStringLiteral("Export CSV"), this);
  export_csv->setObjectName("export_csv_button");
  export_csv->setCursor(Qt::PointingHandCursor);
  connect(export_csv, &QPushButton::clicked, this, &TransactionsTab::export_pressed);
  top->addWidget(export_csv);
  auto* details = pages::button(QStringLiteral("View Details"), nullptr, "view_details_button", this);
  connect(details, &QPushButton::clicked, this, &TransactionsTab::details_asked);
  auto* refresh = pages::button(QStringLiteral("Refresh"), "sky", "transactions_refresh_button", this);
  connect(refresh, &QPushButton::clicked, this, &TransactionsTab::refresh_pressed);
  top->addWidget(details);
  top->addWidget(refresh);
  // Joining the page's layout gives the widgets made without a parent, such as filter_, this page
  // as parent and owner.
  column->addLayout(top);

  auto* box = pages::panel("box-activity");
  auto* box_layout = new QVBoxLayout(box);
  box_layout->setContentsMargins(1, 1, 1, 1);
  tree_ = pages::table("activity_tree",
                       {{"status", "Status", 90, Qt::AlignHCenter, false},
                        {"date", "Date / Time", 155, Qt::AlignLeft, false},
                        {"type", "Type", 115, Qt::AlignLeft, false},
                        {"amount", "Amount", 135, Qt::AlignRight, false},
                        {"confirmations", "Conf.", 65, Qt::AlignHCenter, false},
                        {"address", "Address", 275, Qt::AlignLeft, true},
                        {"txid", "Transaction ID", 310, Qt::AlignLeft, true},
                        {"name", "Name", 130, Qt::AlignLeft, false}},
                       16, true);
  // The signal carries no item, so its receiver finds the row through the selection, just as for
  // the button.
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, &TransactionsTab::details_asked);
  box_layout->addWidget(tree_);
  column->addWidget(box, 1);
}

void TransactionsTab::show_rows(const services::ActivityHistory& history, const services::AddressNames& names,
                                const services::AddressBook& book) {
  // The keys are raw item pointers, and the tree's clear deletes those items, so the hash is
  // emptied first.
  rows_by_item_.clear();
  tree_->setUpdatesEnabled(false);
  tree_->clear();
  QList<QTreeWidgetItem*> items;
  // The loop yields history positions, not table rows: if positions 0, 3 and 7 pass the filter,
  // the second item stands for position 3.
  for (const std::size_t i : history.matching(filter_->text().toStdString(), kRows)) {
    const auto& cells = history.cells(i);
    const auto& row = history.rows()[i];
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(cells.size()) + 1);
    for (const auto& cell : cells) texts << q(cell);
    // The added last column: the name of the row's address, if it has one.
    texts << q(names.name_of(row.address));
    auto* item = new QTreeWidgetItem(texts);
    // A note on the transaction shows over its id.
    if (const auto note = book.tx_notes.find(row.txid); note != book.tx_notes.end()) item->setToolTip(6, q(note->second));
    // The table's delegate paints the row in its tag's colour.
    item->setData(0, Qt::UserRole, q(services::activity_row_tag(row)));
    items.append(item);
    rows_by_item_.insert(item, i);
  }
  // Inserted in one call while painting is off; the tree owns the items from here on.
  tree_->addTopLevelItems(items);
  tree_->setUpdatesEnabled(true);
}

bool TransactionsTab::has_selection() const { return !tree_->selectedItems().isEmpty(); }

// The selection comes in no promised order, so the smallest table index wins: with table rows 7
// and 2 selected, row 2 is the answer.
std::optional<std::size_t> TransactionsTab::first_selected_row() const {
  QTreeWidgetItem* first = nullptr;
  int first_index = std::numeric_limits<int>::max();
  for (auto* item : tree_->selectedItems()) {
    const int index = tree_->indexOfTopLevelItem(item);
    if (index >= 0 && index < first_index) {
      first_index = index;
      first = item;
    }
  }
  // With nothing selected, first is still null, which is no key of the hash, and the result is
  // nullopt.
  const auto found = rows_by_item_.constFind(first);
  if (found == rows_by_item_.constEnd()) return std::nullopt;
  return found.value();
}

}  // namespace lumora::app
