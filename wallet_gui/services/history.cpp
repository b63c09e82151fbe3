/*
 * Renders wallet activity as table cells, a details text and CSV, and filters it by search text.
 * The history object builds the display cells once from its rows and keeps a second, folded set
 * that is made on the first real search; rows, cells and folded cells share one index. A filter is
 * folded by the same function as the cells, so matching is a plain byte search. The CSV is built
 * from the rows and not from the cells, which keeps placeholders such as the hyphen for 0
 * confirmations out of it.
 */
#include "wallet_gui/services/history.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/unicode.h"

namespace lumora::services {

namespace {

std::string or_hyphen(const std::string& s) { return s.empty() ? std::string("-") : s; }

bool is_ascii(std::string_view text) {
  // The cast is needed where char is signed: bytes from 0x80 up would be negative and pass as
  // ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

const icu::Normalizer2* casefold_normalizer() {
  // Looked up once; a failure is remembered as null and the caller falls back. The ICU library
  // owns the instance, so it must not be deleted.
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return instance;
}

// White space of any script at both ends removed.
std::string trimmed(std::string_view text) {
  std::u32string points;
  // Text that is not valid UTF-8 comes back untrimmed instead of being lost.
  if (!decode_utf8(text, points)) return std::string(text);
  return encode_utf8(trim_space(points));
}

// A text a spreadsheet would take for a formula or a control; a lone "-"
// (an unknown date) is only a hyphen.
bool formula_like(std::string_view text) {
  if (text.empty()) return false;
  const char c = text.front();
  if (c == '+' || c == '-') return text.size() > 1;
  return c == '=' || c == '@' || c == '\t' || c == '\r';
}

std::string text_field(const std::string& text) {
  // The apostrophe goes on before quoting, so it ends up inside the quotes: =A1,B1 is written as
  // "'=A1,B1".
  return csv_field(formula_like(text) ? "'" + text : text);
}

}  // namespace

std::string activity_amount_text(const BigInt& atoms) {
  // Only the plus is added here; the minus comes from format_amount, and zero carries no sign.
  return (atoms > 0 ? "+" : "") + format_amount(atoms) + " LUMA";
}

ActivityCells activity_cells(const ActivityRow& row) {
  // The order is the column order of the table, so a change here moves the columns.
  return {or_hyphen(row.status),
          or_hyphen(row.date),
          or_hyphen(row.type),
          activity_amount_text(row.amount),
          row.confirmations == 0 ? std::string("-") : std::to_string(row.confirmations),
          row.address,
          row.txid};
}

std::string wallet_pending_text(const std::vector<ActivityRow>& rows) {
  std::int64_t pending = 0;
  for (const auto& row : rows) pending += row.status == "Pending" ? 1 : 0;
  return "Wallet pending: " + group_thousands(BigInt(pending));
}

std::string transaction_details_text(const ActivityRow& row) {
  return "Status: " + or_hyphen(row.status) + "\nDate / time: " + or_hyphen(row.date) + "\nType: " +
         or_hyphen(row.type) + "\nAmount: " + activity_amount_text(row.amount) +
         "\nBlock: " + (row.height ? std::to_string(*row.height) : std::string("Pending / mempool")) +
         "\nConfirmations: " + std::to_string(row.confirmations) + "\nAddress: " + row.address +
         "\n\nTransaction ID:\n" + row.txid;
}

std::string activity_row_tag(const ActivityRow& row) {
  // Pending is tested first, so an unconfirmed "Sent" row is tagged "pending" and not "sent". A
  // type that matches none of the tests ends as "received".
  if (row.status == "Pending") return "pending";
  if (row.type == "Mining reward") return "mining";
  if (row.type == "Sent") return "sent";
  return "received";
}

std::string fold_for_search(std::string_view text) {
  // This shortcut must give the same result as the full folding below, because an ASCII filter is
  // also compared with cells that took the longer way.
  if (is_ascii(text)) {
    // ASCII is its own normal form; folding only lowers the letters.
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const icu::Normalizer2* normalizer = casefold_normalizer();
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string out;
  UErrorCode status = U_ZERO_ERROR;
  if (normalizer != nullptr) {
    const icu::UnicodeString folded = normalizer->normalize(source, status);
    // A failed normalization falls through to the simpler folding, so a search still gets a usable
    // text.
    if (U_SUCCESS(status)) return folded.toUTF8String(out);
  }
  // Without the normalization data: simple case folding alone.
  icu::UnicodeString copy = source;
  // foldCase changes its string in place, hence the copy.
  return copy.foldCase().toUTF8String(out);
}

ActivityHistory::ActivityHistory(std::vector<ActivityRow> rows) : rows_(std::move(rows)) {
  cells_.reserve(rows_.size());
  // Reads rows_ and not the parameter, which has been moved from by now.
  for (const auto& row : rows_) cells_.push_back(activity_cells(row));
}

void ActivityHistory::index() const {
  // Folding every cell is the costly part, so it waits for a search that needs it. This const
  // method fills mutable members, so first searches from several threads must not overlap.
  if (indexed_) return;
  folded_.reserve(cells_.size());
  for (const auto& cells : cells_) {
    ActivityCells folded;
    for (std::size_t c = 0; c < cells.size(); ++c) folded[c] = fold_for_search(cells[c]);
    folded_.push_back(std::move(folded));
  }
  indexed_ = true;
}

std::vector<std::size_t> ActivityHistory::matching(std::string_view filter, std::size_t limit) const {
  std::vector<std::size_t> out;
  const std::string needle = fold_for_search(trimmed(filter));
  // A filter of nothing but white space lands here too and returns the first rows without building
  // the folded cells.
  if (needle.empty()) {
    for (std::size_t i = 0; i < rows_.size() && out.size() < limit; ++i) out.push_back(i);
    return out;
  }
  index();
  // The scan stops once limit positions are found; a limit of 0 gives an empty result.
  for (std::size_t i = 0; i < folded_.size() && out.size() < limit; ++i) {
    const auto& cells = folded_[i];
    // A cell shorter than the needle is passed over at once, so a long
    // filter costs no more than a short one.
    if (std::any_of(cells.begin(), cells.end(), [&](const std::string& cell) {
          return cell.size() >= needle.size() && cell.find(needle) != std::string::npos;
        })) {
      out.push_back(i);
    }
  }
  return out;
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, so say "hi" becomes "say ""hi""".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string activity_csv(const std::vector<ActivityRow>& rows, const AddressNames* names) {
  static constexpr std::string_view kCrlf = "\r\n";
  std::string out = "Status,Date / Time,Type,Amount (LUMA),Confirmations,Block height,Address,Transaction ID";
  // The header and the fields below must keep the same order and the same condition for the extra
  // column, or the values slip under the wrong titles.
  if (names != nullptr) out += ",Name";
  out += kCrlf;
  for (const auto& row : rows) {
    out += text_field(row.status);
    out += ',';
    out += text_field(row.date);
    out += ',';
    out += text_field(row.type);
    out += ',';
    // Written without the formula check: a negative amount starts with "-", and an apostrophe
    // would turn the number into text.
    out += format_amount(row.amount);
    out += ',';
    out += std::to_string(row.confirmations);
    out += ',';
    // Without a height nothing is written between the two commas, which keeps the later columns in
    // place.
    if (row.height) out += std::to_string(*row.height);
    out += ',';
    out += text_field(row.address);
    out += ',';
    out += text_field(row.txid);
    if (names != nullptr) {
      out += ',';
      out += text_field(names->name_of(row.address));
    }
    out += kCrlf;
  }
  return out;
}

}  // namespace lumora::services
