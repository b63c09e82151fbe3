// The Transactions tab's texts: cells, the filter and the CSV export.

#include <gtest/gtest.h>

#include "wallet_gui/services/history.h"

namespace lumora::services {
namespace {

// Builds a row in one expression for the tables below. A row without a block height passes
// std::nullopt, and the date comes last so that it can be left out where one fixed date will do.
ActivityRow row(std::string status, std::string type, BigInt amount, std::int64_t confirmations,
                std::optional<std::int64_t> height, std::string address, std::string txid,
                std::string date = "2026-03-14 09:30 AM") {
  ActivityRow r;
  r.status = std::move(status);
  r.date = std::move(date);
  r.type = std::move(type);
  r.amount = std::move(amount);
  r.confirmations = confirmations;
  r.height = height;
  r.address = std::move(address);
  r.txid = std::move(txid);
  return r;
}

TEST(History, CellsAreTheTableTexts) {
  // An empty date and a pending row's confirmations both show as "-". Gains carry an explicit plus
  // sign in the table.
  const std::pair<ActivityRow, ActivityCells> cases[] = {
      {row("Pending", "Sent", -50000000, 0, std::nullopt, "MAbc", "ab12", ""),
       {"Pending", "-", "Sent", "-0.50000000 LUMA", "-", "MAbc", "ab12"}},
      // The block just mined: its one confirmation is a count like any other.
      {row("Confirmed", "Received", 100000000, 1, 12, "MY", "ee"),
       {"Confirmed", "2026-03-14 09:30 AM", "Received", "+1.00000000 LUMA", "1", "MY", "ee"}},
      {row("Confirmed", "Mining reward", 500000000, 7, 12, "MX", "ff"),
       {"Confirmed", "2026-03-14 09:30 AM", "Mining reward", "+5.00000000 LUMA", "7", "MX", "ff"}},
  };
  for (const auto& [r, cells] : cases) EXPECT_EQ(activity_cells(r), cells) << r.confirmations;
  // Zero is neither a gain nor a loss and gets no sign.
  EXPECT_EQ(activity_amount_text(0), "0.00000000 LUMA");
}

TEST(History, FoldingIgnoresCaseAndFormInEveryScript) {
  // Lower-casing alone would not pass these rows: ß has to equal ss, a letter plus combining
  // accent has to equal the single accented letter, and fullwidth letters have to equal plain
  // ones.
  const std::vector<std::pair<std::string, std::string>> same = {
      {"MJ3mdXptS", "mj3mdxpts"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                // ÉTÉ, été
      {"e\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},               // e + combining acute
      {"STRASSE", "stra\xC3\x9F" "e"},                           // straße
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},  // ΣΟΦΙΑ, σοφια
      {"\xEF\xBC\xAD\xEF\xBC\xA1", "ma"},                         // fullwidth ＭＡ
  };
  for (const auto& [a, b] : same) EXPECT_EQ(fold_for_search(a), fold_for_search(b)) << a << " / " << b;
  // Accents still count: a plain e does not match é.
  EXPECT_NE(fold_for_search("e"), fold_for_search("\xC3\xA9"));
}

TEST(History, FilterMatchesAnyCellOfEveryRowUpToTheLimit) {
  // The cases below name these rows by position. Each address and transaction id is distinct, so a
  // filter aimed at one column cannot hit another row by accident; "12", for instance, appears
  // only as the last row's confirmations.
  std::vector<ActivityRow> rows = {
      row("Pending", "Sent", -100000000, 0, std::nullopt, "MOutsideAlpha", "aa01"),
      row("Confirmed", "Received", 250000000, 3, 40, "MInsideBeta", "bb02"),
      row("Confirmed", "Mining reward", 500000000, 9, 34, "MMinerGamma", "cc03"),
      row("Confirmed", "Self transfer", 0, 12, 31, "M\xC3\x89t\xC3\xA9", "dd04"),
  };
  const ActivityHistory history(rows);
  ASSERT_EQ(history.size(), 4u);
  struct Case {
    std::string filter;
    std::vector<std::size_t> rows;
  };
  const std::vector<Case> cases = {
      {"", {0, 1, 2, 3}},
      {"   ", {0, 1, 2, 3}},
      {"pending", {0}},                 // status
      {"MINING", {2}},                  // type
      {"+2.5", {1}},                    // amount text as shown
      {"-1.00000000 luma", {0}},
      {"12", {3}},                      // confirmations
      {"insidebeta", {1}},              // address
      {"CC03", {2}},                    // transaction id
      {" confirmed ", {1, 2, 3}},       // trimmed
      {"\xC3\xA9T\xC3\x89", {3}},       // éTÉ against Été
      {"2026-03-14", {0, 1, 2, 3}},
      {"nothing like this", {}},
      {std::string(5000, 'a'), {}},
      {"\xF0\x9F\x92\xB0", {}},         // an emoji
      {"\xFF\xFE", {}},                 // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(history.matching(c.filter, 250), c.rows) << c.filter;
  // Three rows match, but the limit of 2 keeps the first two in row order.
  EXPECT_EQ(history.matching("confirmed", 2), (std::vector<std::size_t>{1, 2}));
  // A limit of 0 gives nothing, even for the empty filter that matches every row.
  EXPECT_EQ(history.matching("", 0), std::vector<std::size_t>{});
}

TEST(History, CsvFieldsAreQuotedByRfc4180) {
  // Only a comma, a double quote, a CR or an LF causes quoting, and quotes inside are doubled, so
  // a lone quote becomes four. Semicolons, tabs and accented letters leave the field bare.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", ""},
      {"A, B ...", "\"A, B ...\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"\"", "\"\"\"\""},
      {"caf\xC3\xA9 ; tab\there", "caf\xC3\xA9 ; tab\there"},
  };
  for (const auto& [text, field] : cases) EXPECT_EQ(csv_field(text), field) << text;
}

TEST(History, CsvHoldsEveryRowWithExactAmounts) {
  // The rows mix the awkward cases: no height, amounts around 21 million coins that must keep all
  // eight decimals, empty fields, and texts that start like a spreadsheet formula.
  const std::vector<ActivityRow> rows = {
      row("Pending", "Sent", -50000000, 0, std::nullopt, "MA, MB ...", std::string(64, 'a'), "-"),
      row("Confirmed", "Received", BigInt("2100000000000000"), 6, 100, "M\"quoted\"\nnext", "bb"),
      row("Confirmed", "Sent", BigInt("-2100000000000001"), 1, 101, "=HYPERLINK(\"x\")", "cc"),
      row("Confirmed", "Self transfer", 0, 2, 99, "", ""),
      row("Confirmed", "Mining reward", 1, 1000000, 5, "@x", "+y"),
  };
  // Amounts here have no plus sign and no unit, unlike the table cells, so that they stay numbers.
  // Texts starting with =, @ or + get a leading apostrophe, which keeps a spreadsheet from
  // evaluating them; it is added before quoting and so sits inside the quotes. Negative amounts
  // and the "-" date stay as they are. Records end in CRLF, while the line feed inside an address
  // is kept.
  const std::string expected =
      "Status,Date / Time,Type,Amount (LUMA),Confirmations,Block height,Address,Transaction ID\r\n"
      "Pending,-,Sent,-0.50000000,0,,\"MA, MB ...\"," + std::string(64, 'a') + "\r\n"
      "Confirmed,2026-03-14 09:30 AM,Received,21000000.00000000,6,100,\"M\"\"quoted\"\"\nnext\",bb\r\n"
      "Confirmed,2026-03-14 09:30 AM,Sent,-21000000.00000001,1,101,\"'=HYPERLINK(\"\"x\"\")\",cc\r\n"
      "Confirmed,2026-03-14 09:30 AM,Self transfer,0.00000000,2,99,,\r\n"
      "Confirmed,2026-03-14 09:30 AM,Mining reward,0.00000001,1000000,5,'@x,'+y\r\n";
  EXPECT_EQ(activity_csv(rows), expected);
  EXPECT_EQ(activity_csv({}),
            "Status,Date / Time,Type,Amount (LUMA),Confirmations,Block height,Address,Transaction ID\r\n");
}

}  // namespace
}  // namespace lumora::services
