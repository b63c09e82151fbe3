#pragma once
// The Transactions tab's rows as texts: the cells the table shows, the filter
// over every row of the last refresh, and the CSV export of those rows.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/address_book.h"

namespace lumora::services {

// The cells of one row in the table's column order: status, date, type,
// amount, confirmations, address, transaction id.
using ActivityCells = std::array<std::string, 7>;

// "+5.00000000 LUMA", "-0.50000000 LUMA", "0.00000000 LUMA".
std::string activity_amount_text(const BigInt& atoms);
// The row as the table shows it: "-" for a missing status, date or type and
// for 0 confirmations; the address and transaction id as they are.
ActivityCells activity_cells(const ActivityRow& row);
// The row's look in the table: "pending", "mining", "sent" or "received".
std::string activity_row_tag(const ActivityRow& row);
// "Wallet pending: 1,234": the pending rows among all of them.
std::string wallet_pending_text(const std::vector<ActivityRow>& rows);
// The transaction details box: status, date, type, amount, block (or
// "Pending / mempool"), confirmations (0 written as "0"), address, then the
// transaction id under its own heading.
std::string transaction_details_text(const ActivityRow& row);

// The form in which texts are compared for search: compatibility-normalized
// and case-folded (NFKC_Casefold), so "ÉTÉ", "été" and "e\u0301te\u0301"
// compare equal, "STRASSE" matches "straße", and fullwidth letters match
// their plain forms. Invalid UTF-8 is read with replacement characters.
std::string fold_for_search(std::string_view text);

// Every row of one refresh with its cell texts, searchable.
class ActivityHistory {
 public:
  ActivityHistory() = default;
  explicit ActivityHistory(std::vector<ActivityRow> rows);

  [[nodiscard]] const std::vector<ActivityRow>& rows() const { return rows_; }
  [[nodiscard]] const ActivityCells& cells(std::size_t i) const { return cells_[i]; }
  [[nodiscard]] std::size_t size() const { return rows_.size(); }

  // The positions, in list order, of the first `limit` rows of which at
  // least one cell contains `filter` regardless of case. The filter is
  // trimmed of white space first; an empty filter matches every row.
  [[nodiscard]] std::vector<std::size_t> matching(std::string_view filter, std::size_t limit) const;

 private:
  void index() const;

  std::vector<ActivityRow> rows_;
  std::vector<ActivityCells> cells_;
  // The folded cells of every row, made on the first search.
  mutable std::vector<ActivityCells> folded_;
  mutable bool indexed_ = false;
};

// One CSV field by RFC 4180: quoted when it holds a comma, a quote, a
// carriage return or a line feed, with each quote doubled.
std::string csv_field(std::string_view text);

// Every row as CSV: a header line, then one line per row, CRLF line ends.
// Amounts are exact decimal LUMA from the atoms ("-0.50000000"); the block
// height is empty while pending. A text cell that a spreadsheet would read
// as a formula (starting with "=", "@", a tab, a carriage return, or "+" or
// "-" with more after it) is written with a leading apostrophe.
//
// With `names`, one column "Name" is added after the others: the name the
// address book or the wallet gives the row's address, empty when none. The
// columns before it stay as they are, so a reader that goes by position or
// by header reads the same file.
std::string activity_csv(const std::vector<ActivityRow>& rows, const AddressNames* names = nullptr);

}  // namespace lumora::services
