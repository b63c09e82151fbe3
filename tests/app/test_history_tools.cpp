// The Transactions tab's filter over the rows of the last refresh, and the
// CSV export of every one of them.

#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "../services/fake_node.h"
#include "wallet_actions_support.h"
#include "wallet_gui/services/history.h"

namespace lumora::testing {
namespace {

// Everything follows from i, so the tests can work out their expectations. Row 281 is Confirmed
// (281 % 5 is 1), Sent (odd), has amount -281000, 281 confirmations and height 1000 - 281 = 719.
// Row 280 is Pending and Received, with 0 confirmations and no height.
services::ActivityRow row(int i, std::string address) {
  services::ActivityRow r;
  r.status = i % 5 == 0 ? "Pending" : "Confirmed";
  r.type = i % 2 == 0 ? "Received" : "Sent";
  r.amount = i % 2 == 0 ? BigInt(100000000) * i : BigInt(-1000) * i;
  r.date = "2026-01-01 12:00 PM";
  r.confirmations = r.status == "Pending" ? 0 : i;
  if (r.status != "Pending") r.height = 1000 - i;
  r.address = std::move(address);
  // Adding 1000 keeps the ending at four digits for rows 0 to 299, so each id has 64 characters
  // and its last eight, such as dddd1007, name the row.
  r.txid = std::string(60, 'd') + std::to_string(1000 + i);
  return r;
}

// 300 rows; rows 7 and 280 pay "Mélanie, Café", row 290 a quoted, two-line text.
std::vector<services::ActivityRow> three_hundred_rows() {
  std::vector<services::ActivityRow> rows;
  for (int i = 0; i < 300; ++i) rows.push_back(row(i, "Maddress" + std::to_string(i)));
  // One of the two rows lies within the first 250 and the other beyond them. The comma forces
  // quoting in the CSV, and the accented letters, written as UTF-8 bytes, test matching without
  // regard to case.
  rows[7].address = rows[280].address = "M\xC3\xA9lanie, Caf\xC3\xA9";
  rows[290].address = "say \"hi\"\nthere";
  return rows;
}

class HistoryTools : public WalletWindow {
 protected:
  // A window over one wallet whose last refresh brought these rows.
  app::WalletApp& refreshed_with(const std::vector<services::ActivityRow>& rows, const std::string& node_url) {
    // The wallet file has to exist before the window opens, because apply() dereferences the
    // current wallet's path.
    save_wallet(create_wallet("wallet_001"), in_wallets("wallet_001.wallet.json"));
    auto& w = open(node_url);
    apply(rows);
    return w;
  }
  void apply(const std::vector<services::ActivityRow>& rows) {
    app::RefreshResult result;
    result.wallet_path = inside().current_wallet()->string();
    result.status = parse_json(R"({"height": 1000, "sync_status": "SEED", "seed_mode": true})");
    result.balances = services::BalanceTotals{0, 0, 0};
    result.balance = 0;
    result.wallet_stats = services::MiningTotals{0, 0};
    result.activity = rows;
    inside().apply_refresh(result);
  }
  // The texts of one column in the order shown, top to bottom, for the rows that pass the filter.
  std::vector<QString> column(int c) const {
    std::vector<QString> out;
    const auto* activity = find<QTreeWidget>("activity_tree");
    for (int i = 0; i < activity->topLevelItemCount(); ++i) out.push_back(activity->topLevelItem(i)->text(c));
    return out;
  }
};

TEST_F(HistoryTools, FilterSearchesEveryRowOfTheLastRefreshWithoutAskingTheNode) {
  FakeNode node;
  refreshed_with(three_hundred_rows(), node.url());
  // With no filter the tab stops at 250 of the 300 rows, so rows 280, 281 and 290 can be found
  // below only if the filter searches the full refresh and not the visible tree.
  ASSERT_EQ(find<QTreeWidget>("activity_tree")->topLevelItemCount(), 250);

  struct Case {
    QString filter;
    std::vector<QString> txids;  // empty: check the count only
    int count;
  };
  // The cases run one after the other in the same window, each replacing the last filter.
  // "pending" gives 60 because every fifth of the 300 rows is pending, and the empty filter at the
  // end has to bring back the 250 rows after a filter that matched none.
  const std::vector<Case> cases = {
      {QStringLiteral("m\u00c9LANIE"), {"dddd1007", "dddd1280"}, 2},        // beyond the 250 shown, any case
      {QStringLiteral("\"HI\""), {"dddd1290"}, 1},
      {QStringLiteral("-0.00281000 luma"), {"dddd1281"}, 1},                 // the amount as shown
      {QStringLiteral("pending"), {}, 60},
      {QStringLiteral("zzz"), {}, 0},
      {QString(), {}, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.toStdString());
    find<QLineEdit>("history_filter_entry")->setText(c.filter);
    ASSERT_EQ(find<QTreeWidget>("activity_tree")->topLevelItemCount(), c.count);
    EXPECT_EQ(inside().shown_transactions(), static_cast<std::size_t>(c.count));
    if (!c.txids.empty()) {
      std::vector<QString> ends;
      // Column 6 holds the transaction id, and its last eight characters are enough to tell the
      // rows apart.
      for (const auto& t : column(6)) ends.push_back(t.right(8));
      EXPECT_EQ(ends, c.txids);
    }
  }
  EXPECT_TRUE(node.requests().empty());
  EXPECT_FALSE(inside().refresh_in_progress());
  // The overview keeps its twelve rows whatever the filter.
  EXPECT_EQ(find<QTreeWidget>("overview_tree")->topLevelItemCount(), 12);
}

TEST_F(HistoryTools, TheFilterStaysOnForTheNextRefreshAndDetailsFollowIt) {
  auto& w = refreshed_with(three_hundred_rows(), "http://127.0.0.1:9");
  find<QLineEdit>("history_filter_entry")->setText(QStringLiteral("caf\u00c9"));
  ASSERT_EQ(find<QTreeWidget>("activity_tree")->topLevelItemCount(), 2);

  auto rows = three_hundred_rows();
  // Row 3 now matches as well, so the kept filter has to be applied to the new rows: 3, 7 and 280,
  // in that order.
  rows[3].address = "Another caf\xC3\xA9";
  apply(rows);
  EXPECT_EQ(find<QTreeWidget>("activity_tree")->topLevelItemCount(), 3);
  EXPECT_EQ(find<QLineEdit>("history_filter_entry")->text(), QStringLiteral("caf\u00c9"));
  EXPECT_EQ(text("wallet_pending_var"), "Wallet pending: 60");  // every row still counts

  // Index 2 of the filtered tree is row 280, whose id ends in 1280. In the unfiltered list the
  // same index would be row 2, so the details must follow the shown rows.
  find<QTreeWidget>("activity_tree")->topLevelItem(2)->setSelected(true);
  w.show_transaction_details();
  ASSERT_EQ(prompter_.seen().size(), 1u);
  EXPECT_TRUE(prompter_.seen()[0].text.endsWith(QString::fromStdString(std::string(60, 'd') + "1280")));
}

TEST_F(HistoryTools, ExportWritesEveryRowOfTheLastRefresh) {
  const auto rows = three_hundred_rows();
  refreshed_with(rows, "http://127.0.0.1:9");
  find<QLineEdit>("history_filter_entry")->setText(QStringLiteral("caf"));  // the export ignores the filter
  const fs::path target = root_ / "exports" / "history.csv";
  fs::create_directories(target.parent_path());
  // The answer is queued before the click, because the save dialog is answered while the click is
  // being handled. The two boxes seen afterwards are that dialog and the closing message.
  prompter_.answer(typed(QString::fromStdString(target.string())));
  find<QPushButton>("export_csv_button")->click();

  ASSERT_EQ(prompter_.seen().size(), 2u);
  const auto& save = prompter_.seen()[0].save;
  EXPECT_EQ(save.proposed_name, "wallet_001-transactions.csv");
  EXPECT_EQ(save.default_suffix, "csv");
  EXPECT_EQ(transcript()[1], "information: Transactions Exported / 300 transactions written to:\n\n" + target.string());
  const std::string csv = bytes_of(target);
  // The Name column comes after the others; none of these addresses has a name.
  const services::AddressNames no_names;
  EXPECT_EQ(csv, services::activity_csv(rows, &no_names));
  std::size_t lines = 0;
  // Counts CRLF pairs only. The line break inside row 290's address is a bare LF, so it adds
  // nothing to the 301.
  for (std::size_t at = 0; (at = csv.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 301u);  // the header and all 300 rows, the quoted line break inside its field
  EXPECT_NE(csv.find(",\"M\xC3\xA9lanie, Caf\xC3\xA9\","), std::string::npos);
  // Row 281 field by field: 281 confirmations, height 719, the address, the id, and an empty name
  // after the last comma.
  EXPECT_NE(csv.find("\r\nConfirmed,2026-01-01 12:00 PM,Sent,-0.00281000,281,719,Maddress281," +
                     std::string(60, 'd') + "1281,\r\n"),
            std::string::npos);
  // The finished file is the only entry, so no temporary file may stay behind in the folder.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"history.csv"});
}

TEST_F(HistoryTools, AnExportThatCannotBeWrittenShowsAnErrorAndLeavesNoFile) {
  auto& w = refreshed_with(three_hundred_rows(), "http://127.0.0.1:9");
  const fs::path folder = root_ / "exports";
  // A folder already bears the target's name, and the plain file made next stands where another
  // target needs a folder.
  fs::create_directories(folder / "taken.csv");
  write_text(folder / "plain-file", "x");
  struct Case {
    fs::path target;
    const char* why;
  };
  std::vector<Case> cases = {
      {folder / "taken.csv", "the name is a folder"},
      {folder / "plain-file" / "history.csv", "the folder is a file"},
      {folder / "missing" / "history.csv", "the folder is missing"},
  };
  const fs::path locked = root_ / "locked";
  if (::geteuid() != 0) {  // the superuser writes anywhere
    fs::create_directories(locked);
    // Reading and entering the folder stay allowed while creating a file in it does not, so the
    // failure comes from the write itself.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({locked / "history.csv", "the folder is read-only"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each round starts with an empty record, so index 0 is the save dialog and index 1 the error
    // box of this case.
    prompter_.clear();
    prompter_.answer(typed(QString::fromStdString(c.target.string())));
    w.export_history_csv();
    ASSERT_EQ(prompter_.seen().size(), 2u);
    EXPECT_EQ(prompter_.seen()[1].kind, "error");
    EXPECT_EQ(prompter_.seen()[1].title, "Export CSV Failed");
    EXPECT_FALSE(prompter_.seen()[1].text.isEmpty());
  }
  // The same two entries as before the loop: the missing folder was not created on the way, and no
  // partial file remains.
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"plain-file", "taken.csv"}));
  EXPECT_TRUE(fs::is_empty(folder / "taken.csv"));
  if (fs::exists(locked)) {
    EXPECT_TRUE(fs::is_empty(locked));
    // Gives the write permission back so that the temporary tree can be cleaned up without meeting
    // a locked folder.
    fs::permissions(locked, fs::perms::owner_all);
  }
}

// The first export finds no wallet. The second finds one, but no refresh has brought its rows.
// Neither gets as far as the save dialog, so the transcript holds just the two messages.
TEST_F(HistoryTools, NothingToExportBeforeARefreshOfThisWallet) {
  auto& w = open("http://127.0.0.1:9");
  w.export_history_csv();
  save_wallet(create_wallet("wallet_001"), in_wallets("wallet_001.wallet.json"));
  w.reload_wallets();
  w.export_history_csv();
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{"warning: No Wallet / Select a wallet first.",
                                      "information: Export CSV / The transactions of this wallet have not been read "
                                      "yet. Try again after the next refresh."}));
}

}  // namespace
}  // namespace lumora::testing
