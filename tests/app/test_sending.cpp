// The Send tab: the checks, the unlock proof, the confirmation, the send
// worker and its two outcomes, against a scripted node and the real one.

#include <QRegularExpression>
#include <QTabWidget>
#include <QTreeWidget>

#include "../node/node_process.h"
#include "../services/fake_node.h"
#include "wallet_actions_support.h"

namespace lumora::testing {
namespace {

// Drives the Send tab from filled entries to the final dialog and compares the dialogs, in order,
// with the expected text. Entries are set through the window's variables, answers are queued
// before the send is clicked, and the outcome arrives later from a worker, so tests wait for it.
// The scripted node gives control over refusals and shows which requests were made; the real node
// shows that a payment is accepted and confirmed. Across the tests, a failed or declined send
// keeps the entries, while a successful one clears them and moves to the transactions tab.
const QString kRecipient = QStringLiteral("MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD");

// The amount appears as typed apart from outer spaces: "1.5" stays "1.5" and is not padded to
// eight decimals.
std::string confirmation(const std::string& amount, const std::string& recipient) {
  return "yes_no: Confirm Send / Send " + amount + " LUMA to:\n\n" + recipient +
         "\n\nNetwork fee: 0.00100000 LUMA\n\nThis is Lumora Zazadod.";
}
const std::string kUnlockToSend = "text: Unlock Wallet to Send / Wallet password:";

class Sending : public WalletWindow {
 protected:
  // Writes to the open window, so open() has to come first.
  void fill(const QString& to, const QString& amount) {
    window_->var("to_var")->set(to);
    window_->var("amount_var")->set(amount);
  }
  // Waits for the n-th dialog and returns it in transcript form.
  std::string wait_for_dialog(std::size_t n) {
    // EXPECT is used because ASSERT cannot return from a function that yields a string. After a
    // timeout the next line returns an empty string instead of reading past the end of the
    // transcript; n counts from 1.
    EXPECT_TRUE(wait_until([&] { return prompter_.seen().size() >= n; })) << "dialog " << n << " never came";
    return prompter_.seen().size() >= n ? transcript()[n - 1] : std::string();
  }
  void expect_entries(const QString& to, const QString& amount) {
    EXPECT_EQ(text("to_var"), to);
    EXPECT_EQ(text("amount_var"), amount);
  }
};

// A node that lists one 5 LUMA output for the wallet's first receive address,
// and answers a submission with the transaction's own id, or refuses it.
void script_node(FakeNode& node, std::optional<std::string> refusal = std::nullopt) {
  // The handler keeps no state: the same output is listed again after a submission, so two sends
  // in one test can both be funded from it. Any other address gets an empty list, which keeps the
  // wallet's total at 5 LUMA.
  node.json_prefix("GET", "/utxos/", [](const std::string& address) {
    if (address != "MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU") return Json::object({{"utxos", Json(JsonArray{})}});
    return Json::object(
        {{"utxos", Json(JsonArray{Json::object(
                       {{"txid", std::string(64, 'a')}, {"vout", 0}, {"amount", 500000000}})})}});
  });
  // The refusal is captured by value because the handler runs after script_node has returned.
  node.on("POST", "/tx", [refusal](const FakeNode::Request& r) {
    if (refusal)
      return FakeNode::Reply{400, write_json(Json::object({{"error", *refusal}}), JsonLayout::Compact)};
    // Echoing the submitted id means two different transactions get two different ids in their
    // reports.
    const Json tx = parse_json(r.body).at("tx");
    return FakeNode::Reply{200, write_json(Json::object({{"txid", tx.at("txid")}}), JsonLayout::Compact)};
  });
}

TEST_F(Sending, FormChecksComeFirstAndKeepTheEntries) {
  auto& w = open("http://127.0.0.1:9");
  fill(kRecipient, "1");
  w.send_clicked();
  EXPECT_EQ(transcript(), (std::vector<std::string>{"warning: No Wallet / Select a wallet first."}));

  // The first window was opened without a wallet; a new one is opened after the file is in place.
  close_window();
  install("plain_v2.wallet.json", "wallet_001.wallet.json");
  auto& v = open("http://127.0.0.1:9");
  // An amount or address made only of blanks counts as missing, just like an empty one.
  for (const auto& [to, amount] :
       std::vector<std::pair<QString, QString>>{{"", "1"}, {kRecipient, "  "}, {" \t", ""}}) {
    prompter_.clear();
    fill(to, amount);
    v.send_clicked();
    EXPECT_EQ(
        transcript(),
        (std::vector<std::string>{"warning: Missing Information / Enter a destination address and amount."}));
    // The blanks themselves must survive: the check may trim for its own use but not rewrite the
    // entries.
    expect_entries(to, amount);
  }
}

TEST_F(Sending, EncryptedWalletIsUnlockedBeforeTheConfirmationAndNothingIsAskedOfTheNodeOnARefusal) {
  const fs::path path = install("locked_v3.wallet.json", "wallet_001.wallet.json");
  // Compared at the end to show that none of the four attempts rewrote the wallet file.
  const std::string bytes = bytes_of(path);
  FakeNode node;
  script_node(node);
  auto& w = open(node.url());
  // Taken after the window is open, so the later comparison counts only workers started by the
  // attempts below.
  const long started = workers_.started(app::WorkerKind::send);
  fill(kRecipient, "1.5");
  prompter_.answer(kCancelled);  // password prompt cancelled
  w.send_clicked();
  prompter_.answer(typed(""));  // empty password
  w.send_clicked();
  prompter_.answer(typed("wrong password!"));
  w.send_clicked();
  secret(QStringLiteral("wrong password!"));
  // The fourth attempt gets two answers, used in the order asked: the right password, then a
  // refusal at the confirmation.
  prompter_.answer(fixture_password());
  prompter_.answer(false);  // confirmation declined
  w.send_clicked();
  // A worker started by mistake would have been counted already; let any such
  // worker finish and its report reach the window before looking.
  ASSERT_TRUE(wait_until([&] { return workers_.running(app::WorkerKind::send) == 0; }));
  QApplication::sendPostedEvents();
  const std::string wrong =
      "error: Unlock Wallet Failed / Incorrect wallet password or encrypted wallet data is corrupted";
  // Seven dialogs for four attempts: the cancelled prompt adds one, the empty and the wrong
  // password two each, and the declined send two. An empty password is reported as a wrong one,
  // unlike a cancelled prompt.
  EXPECT_EQ(transcript(),
            (std::vector<std::string>{kUnlockToSend, kUnlockToSend, wrong, kUnlockToSend, wrong,
                                      kUnlockToSend, confirmation("1.5", kRecipient.toStdString())}));
  EXPECT_EQ(workers_.started(app::WorkerKind::send), started);
  EXPECT_TRUE(node.requests().empty());
  EXPECT_EQ(bytes_of(path), bytes);
  expect_entries(kRecipient, "1.5");
}

TEST_F(Sending, PlaintextWalletSendsWithoutAPasswordAndEverySendReportsOnItsOwn) {
  const fs::path path = install("plain_v2.wallet.json", "wallet_001.wallet.json");
  const std::size_t change_before = load_wallet(path).at("change_addresses").as_array().size();
  FakeNode node;
  script_node(node);
  auto& w = open(node.url());
  // Two sends in flight at once, the amounts exactly as typed.
  fill("  " + kRecipient + " ", " 1.5 ");
  prompter_.answer(true);
  w.send_clicked();
  fill(kRecipient, "2");
  prompter_.answer(true);
  w.send_clicked();
  // The entries were typed with spaces around them, and the confirmation shows them trimmed.
  EXPECT_EQ(transcript()[0], confirmation("1.5", kRecipient.toStdString()));
  EXPECT_EQ(transcript()[1], confirmation("2", kRecipient.toStdString()));
  // Two confirmations and two reports make four dialogs. Waiting for the running count to reach
  // zero as well ensures that both workers have ended before their results are examined.
  ASSERT_TRUE(wait_until([&] { return prompter_.seen().size() == 4 && workers_.running(app::WorkerKind::send) == 0; }));
  const QRegularExpression submitted(QStringLiteral(
      "^Transaction submitted:\n\n([0-9a-f]{64})\n\nIt will appear as Pending on the Transactions tab "
      "until the next block is mined.$"));
  // The reports may come in either order, so the ids go into a set; two equal ids would collapse
  // to one and fail the size check.
  std::set<QString> ids;
  for (std::size_t i = 2; i < 4; ++i) {
    const auto& box = prompter_.seen()[i];
    EXPECT_EQ(box.kind, "information");
    EXPECT_EQ(box.title, "Transaction Submitted");
    const auto match = submitted.match(box.text);
    ASSERT_TRUE(match.hasMatch()) << box.text.toStdString();
    ids.insert(match.captured(1));
  }
  EXPECT_EQ(ids.size(), 2u);
  expect_entries("", "");
  EXPECT_EQ(find<QTabWidget>("notebook")->currentWidget()->objectName(), "transactions_tab");
  // Each submission paid exactly what was typed; each derived its own change address.
  std::vector<std::int64_t> paid;
  // The request list also holds the queries for outputs, so only submissions are read. The payment
  // is the first output of each transaction.
  for (const auto& r : node.requests()) {
    if (r.method == "POST")
      paid.push_back(parse_json(r.body).at("tx").at("outputs").as_array()[0].at("amount").as_int64());
  }
  // The workers may submit in either order. In units, 1.5 LUMA is 150000000 and 2 LUMA is
  // 200000000.
  std::sort(paid.begin(), paid.end());
  EXPECT_EQ(paid, (std::vector<std::int64_t>{150000000, 200000000}));
  // Both new change addresses must be in the file; if one send had overwritten the other's save,
  // the count would have grown by only one.
  EXPECT_EQ(load_wallet(path).at("change_addresses").as_array().size(), change_before + 2);
}

TEST_F(Sending, NodeRefusalIsShownWithTheNodesSentenceAndTheEntriesKept) {
  install("plain_v2.wallet.json", "wallet_001.wallet.json");
  FakeNode node;
  script_node(node, "Transaction input already spent");
  auto& w = open(node.url());
  fill(kRecipient, "1");
  prompter_.answer(true);
  w.send_clicked();
  // Dialog 1 is the confirmation, so the refusal is dialog 2; a plaintext wallet has no password
  // prompt before it.
  EXPECT_EQ(wait_for_dialog(2), "error: Send Failed / Transaction input already spent");
  expect_entries(kRecipient, "1");
}

// ---- Against the real node -----------------------------------------------------------------

TEST_F(Sending, EncryptedWalletPaysThroughTheRealNodeAndTheNextBlockConfirms) {
  std::filesystem::create_directories(root_ / "node");
  NodeProcess node(root_ / "node");
  const fs::path path = in_wallets("wallet_001.wallet.json");
  const QString password = QStringLiteral("sending password 1");
  secret(password);
  save_encrypted_wallet(with_cheap_cost(create_wallet("wallet_001")), path, password.toStdString());
  const Json locked = load_wallet(path);
  // The file is loaded without a password, and the mining address can still be read from it. The
  // 105 rewards of 5 LUMA give at most 525, so the 100000 asked for below must fail for lack of
  // funds.
  node.mine(current_mining_record(locked).at("address").as_string(), 105);
  const std::string recipient = current_receive_record(create_wallet("payee")).at("address").as_string();

  auto& w = open(node.url());
  // Clearing first gives every send the same positions: password prompt 1, confirmation 2, outcome
  // 3. The two answers are queued in the order the dialogs ask for them.
  const auto send = [&](const QString& to, const QString& amount) {
    prompter_.clear();
    fill(to, amount);
    prompter_.answer(password);
    prompter_.answer(true);
    w.send_clicked();
  };

  // Failures first: each reported with the builder's sentence, entries kept.
  struct Failure {
    QString to;
    QString amount;
    std::string message;
  };
  // The last sentence stops before the available figure, which is why the messages are compared by
  // their beginning only.
  const std::vector<Failure> failures = {
      {QStringLiteral("not-an-address"), QStringLiteral("1"), "Destination is not a valid Lumora address."},
      {QString::fromStdString(recipient), QStringLiteral("abc"), "Enter a valid amount."},
      {QString::fromStdString(recipient), QStringLiteral("100000"),
       "Insufficient spendable funds. Available: "},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.message);
    send(f.to, f.amount);
    // Even a bad address or amount reaches the confirmation, since the form checks look only for
    // blanks; the rejection follows afterwards.
    EXPECT_EQ(transcript()[1], confirmation(f.amount.toStdString(), f.to.toStdString()));
    const std::string box = wait_for_dialog(3);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the box
    // begins with this text.
    EXPECT_EQ(box.rfind("error: Send Failed / " + f.message, 0), 0u) << box;
    expect_entries(f.to, f.amount);
  }
  // A failed send must not leave a change address behind in the wallet file.
  EXPECT_TRUE(load_wallet(path).at("change_addresses").as_array().empty());

  send(QString::fromStdString(recipient), QStringLiteral("1.5"));
  const std::string box = wait_for_dialog(3);
  const QRegularExpression submitted(
      QStringLiteral("^information: Transaction Submitted / Transaction submitted:\n\n([0-9a-f]{64})\n"));
  const auto match = submitted.match(QString::fromStdString(box));
  ASSERT_TRUE(match.hasMatch()) << box;
  const QString txid = match.captured(1);
  expect_entries("", "");
  EXPECT_EQ(find<QTabWidget>("notebook")->currentWidget()->objectName(), "transactions_tab");

  // The change address is in the file, still encrypted under the same password.
  const Json after = load_wallet(path, password.toStdString());
  ASSERT_EQ(after.at("change_addresses").as_array().size(), 1u);
  // The first change address used index 0, so the next one is 1.
  EXPECT_EQ(after.at("next_change_index").as_int64(), 1);

  // Finds the row by transaction id in column 6 and returns its status from column 0; an empty
  // string means that the payment is not listed yet.
  const auto row_status = [&]() -> QString {
    auto* activity = find<QTreeWidget>("activity_tree");
    for (int i = 0; i < activity->topLevelItemCount(); ++i) {
      if (activity->topLevelItem(i)->text(6) == txid) return activity->topLevelItem(i)->text(0);
    }
    return {};
  };
  // Refreshes are started only while the row is absent and none is running, until the unconfirmed
  // payment is listed.
  ASSERT_TRUE(wait_until([&] {
    if (!inside().refresh_in_progress() && row_status().isEmpty()) w.refresh_async();
    return row_status() == "Pending";
  }));
  node.mine(recipient, 1);
  // An empty status is not accepted here, so a row that merely vanished cannot pass for a
  // confirmed payment.
  ASSERT_TRUE(wait_until([&] {
    if (!inside().refresh_in_progress() && row_status() == "Pending") w.refresh_async();
    return !row_status().isEmpty() && row_status() != "Pending";
  }));
}

}  // namespace
}  // namespace lumora::testing
