// The Transactions tab's filter over the rows of the last refresh and the
// CSV export of every one of those rows.

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "wallet_gui/app/path_text.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/app_env.h"

namespace lumora::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kShownRows = 250;

QString q(const std::string& s) { return QString::fromStdString(s); }

// "wallet_001-transactions.csv" for "wallet_001.wallet.json".
QString export_name(const fs::path& wallet) {
  std::string name = wallet.filename().string();
  const std::string_view suffix = services::WALLET_SUFFIX;
  if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return text_of(fs::path(name + "-transactions.csv"));
}

}  // namespace

QLineEdit* WalletApp::_build_history_filter() {
  history_filter_entry = new QLineEdit;
  history_filter_entry->setObjectName("history_filter_entry");
  history_filter_entry->setPlaceholderText(QStringLiteral("Filter transactions"));
  history_filter_entry->setClearButtonEnabled(true);
  style::set_font(history_filter_entry, style::kUiFamily, 10, false);
  history_filter_entry->setMinimumWidth(history_filter_entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 28);
  connect(history_filter_entry, &QLineEdit::textChanged, this, [this] { _show_history(); });
  return history_filter_entry;
}

QPushButton* WalletApp::_build_export_button(QWidget* owner) {
  export_csv_button = new QPushButton(QStringLiteral("Export CSV"), owner);
  export_csv_button->setObjectName("export_csv_button");
  export_csv_button->setCursor(Qt::PointingHandCursor);
  connect(export_csv_button, &QPushButton::clicked, this, [this] { export_history_csv(); });
  return export_csv_button;
}

void WalletApp::_show_history() {
  transaction_rows_by_iid.clear();
  activity_tree->setUpdatesEnabled(false);
  activity_tree->clear();
  const QString filter = history_filter_entry != nullptr ? history_filter_entry->text() : QString();
  QList<QTreeWidgetItem*> items;
  const services::AddressNames names = _address_names();
  for (const std::size_t i : history_.matching(filter.toStdString(), kShownRows)) {
    const auto& cells = history_.cells(i);
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(cells.size()) + 1);
    for (const auto& cell : cells) texts << q(cell);
    // The added last column: the name of the row's address, if it has one.
    texts << q(names.name_of(history_.rows()[i].address));
    auto* item = new QTreeWidgetItem(texts);
    // A note on the transaction shows over its id.
    if (const auto note = address_book_.tx_notes.find(history_.rows()[i].txid); note != address_book_.tx_notes.end()) {
      item->setToolTip(6, q(note->second));
    }
    // The table's delegate paints the row in its tag's colour.
    item->setData(0, Qt::UserRole, q(services::activity_row_tag(history_.rows()[i])));
    items.append(item);
    transaction_rows_by_iid.insert(item, i);
  }
  activity_tree->addTopLevelItems(items);
  activity_tree->setUpdatesEnabled(true);
}

void WalletApp::export_history_csv() {
  Prompter& prompter = *context_.prompter;
  if (!current_wallet) return prompter.warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  if (history_wallet_ != current_wallet) {
    return prompter.information(this, QStringLiteral("Export CSV"),
                                QStringLiteral("The transactions of this wallet have not been read yet. "
                                               "Try again after the next refresh."));
  }
  const auto chosen = prompter.save_file(this, SaveFileRequest{QStringLiteral("Export Transactions"), QString(),
                                                               export_name(*current_wallet), QStringLiteral("csv"),
                                                               {QStringLiteral("CSV files (*.csv)")}});
  if (!chosen) return;
  const fs::path target = path_of(*chosen);
  const std::size_t count = history_.size();
  with_error_box(QStringLiteral("Export CSV Failed"), [&] {
    const services::AddressNames names = _address_names();
    services::write_text_file_atomic(target, services::activity_csv(history_.rows(), &names));
    prompter.information(this, QStringLiteral("Transactions Exported"),
                         QStringLiteral("%1 transaction%2 written to:\n\n%3")
                             .arg(QString::number(count), count == 1 ? QString() : QStringLiteral("s"), *chosen));
  });
}

}  // namespace lumora::app
