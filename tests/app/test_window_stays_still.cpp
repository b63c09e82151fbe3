// A window that stays still and answers: what appears after an action (the
// reminder strips, a payment request with its larger QR code, "Save
// recipient", a payment link's note, "Copied") moves no button the user may
// be about to click; every copy says that it copied; a payment being sent
// says so until it is submitted.

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <map>

#include "../services/fake_node.h"
#include "wallet_actions_support.h"
#include "wallet_gui/services/window_settings.h"

namespace lumora::testing {
namespace {

constexpr std::int64_t kCoin = 100000000;
const char* kSeedStatus = R"({"height": 60, "sync_status": "SEED", "seed_mode": true})";

class StaysStill : public WalletWindow {
 protected:
  app::WalletApp& shown_window() {
    install("plain_v2.wallet.json", "a.wallet.json");
    auto& w = open("http://127.0.0.1:9");
    w.show();
    settle();
    return w;
  }
  // Lets pending layout and paint work run.
  static void settle() { wait_until([] { return false; }, std::chrono::milliseconds(60)); }
  void show_tab(const char* name) {
    find<QTabWidget>("notebook")->setCurrentWidget(find<QWidget>(name));
    settle();
  }
  // Where each visible, named button of the window is, in the window's coordinates.
  std::map<QString, QRect> buttons_now() const {
    std::map<QString, QRect> at;
    for (QPushButton* b : window_->findChildren<QPushButton*>()) {
      if (b->objectName().isEmpty() || !b->isVisible()) continue;
      at[b->objectName()] = QRect(b->mapTo(window_, QPoint(0, 0)), b->size());
    }
    return at;
  }
  // A click at each button's centre finds that button again, and the button
  // has not moved by a pixel.
  void expect_same_buttons(const std::map<QString, QRect>& before, const std::string& after_what) {
    ASSERT_FALSE(before.empty());
    const auto now = buttons_now();
    for (const auto& [name, rect] : before) {
      const QPoint point = rect.center();
      QWidget* under = window_->childAt(point);
      EXPECT_TRUE(under != nullptr && under->objectName() == name)
          << after_what << ": at (" << point.x() << ", " << point.y() << ") " << name.toStdString() << " became "
          << (under == nullptr ? std::string("nothing") : under->objectName().toStdString());
      const auto found = now.find(name);
      EXPECT_TRUE(found != now.end() && found->second == rect)
          << after_what << ": " << name.toStdString() << " moved from (" << rect.x() << ", " << rect.y() << ")";
    }
  }
  // A refresh of the selected wallet with this balance, as the worker hands it over.
  void apply_balance(std::int64_t atoms) {
    app::RefreshResult result;
    result.wallet_path = inside().current_wallet()->string();
    result.status = parse_json(kSeedStatus);
    result.balances = services::BalanceTotals{BigInt(atoms), BigInt(atoms), 0};
    result.balance = BigInt(atoms);
    result.wallet_stats = services::MiningTotals{};
    result.activity = std::vector<services::ActivityRow>{};
    inside().apply_refresh(result);
    settle();
  }
};

TEST_F(StaysStill, TheReminderStripsAppearWithoutMovingAnyButtonOfAnyTab) {
  shown_window();
  for (const char* tab : {"overview_tab", "send_tab", "receive_tab", "transactions_tab", "mining_tab", "network_tab"}) {
    apply_balance(0);
    show_tab(tab);
    ASSERT_TRUE(find<QFrame>("backup_reminder")->isHidden());
    const auto before = buttons_now();
    apply_balance(5 * kCoin);
    ASSERT_TRUE(find<QFrame>("backup_reminder")->isVisible()) << tab;
    expect_same_buttons(before, std::string("the backup strip on ") + tab);
  }

  // The reminder to look for a restored wallet's addresses, in a window that opens with it.
  show_tab("send_tab");
  apply_balance(0);
  const auto before = buttons_now();
  const std::string key = services::wallet_backup_key(load_wallet(in_wallets("a.wallet.json")));
  close_window();
  services::WindowSettings settings;
  settings.addresses_not_looked_for.insert(key);
  services::save_window_settings(services::window_settings_path(paths_), settings, 0);
  auto& again = open("http://127.0.0.1:9");
  again.show();
  show_tab("send_tab");
  ASSERT_TRUE(find<QFrame>("address_search_reminder")->isVisible());
  expect_same_buttons(before, "the look-again strip");
}

TEST_F(StaysStill, APaymentRequestWithItsLargerCodeMovesNoButtonAndCopyingSaysCopied) {
  auto& w = shown_window();
  show_tab("receive_tab");
  const auto before = buttons_now();
  ASSERT_EQ(before.count(QStringLiteral("make_request_button")), 1u);
  ASSERT_EQ(before.count(QStringLiteral("copy_request_button")), 1u);
  find<QLineEdit>("request_amount_entry")->setText(QStringLiteral("12.5"));
  find<QLineEdit>("request_message_entry")
      ->setText(QStringLiteral("Invoice 2026-0042 for two jars of heather honey, one wheel of caf\u00e9 cheese and "
                               "the delivery to the farm shop at the end of the valley road, with thanks"));
  w.make_payment_request();
  settle();
  ASSERT_FALSE(inside().current_address().isEmpty());
  EXPECT_TRUE(find<QLineEdit>("request_uri_entry")->text().startsWith(QStringLiteral("lumora:")));
  expect_same_buttons(before, "a payment request");

  // Each copy says so beside its button, for a moment, and moves nothing.
  auto* address_note = find<QLabel>("copy_address_note");
  auto* request_note = find<QLabel>("copy_request_note");
  EXPECT_TRUE(address_note->text().isEmpty());
  find<QPushButton>("copy_address_button")->click();
  EXPECT_EQ(QApplication::clipboard()->text(), inside().current_address());
  EXPECT_EQ(address_note->text(), "Copied");
  find<QPushButton>("copy_request_button")->click();
  EXPECT_EQ(QApplication::clipboard()->text(), find<QLineEdit>("request_uri_entry")->text());
  EXPECT_EQ(request_note->text(), "Copied");
  settle();
  expect_same_buttons(before, "Copied");
  EXPECT_TRUE(wait_until([&] { return address_note->text().isEmpty() && request_note->text().isEmpty(); },
                         std::chrono::seconds(5)));
}

TEST_F(StaysStill, SaveRecipientAndAPaymentLinksNoteMoveNoButton) {
  shown_window();
  show_tab("send_tab");
  const auto before = buttons_now();
  ASSERT_EQ(before.count(QStringLiteral("send_button")), 1u);
  ASSERT_EQ(before.count(QStringLiteral("add_contact_button")), 1u);
  ASSERT_TRUE(find<QPushButton>("save_recipient_button")->isHidden());

  // After a payment to an unknown address, "Save recipient" is offered.
  prompter_.clear();
  const std::string stranger = current_receive_record(create_wallet("stranger")).at("address").as_string();
  inside().send_ok(QString(64, QLatin1Char('a')), QString::fromStdString(stranger));
  show_tab("send_tab");
  ASSERT_TRUE(find<QPushButton>("save_recipient_button")->isVisible());
  expect_same_buttons(before, "Save recipient");

  // A payment link's note, however long its message, in the two lines kept for it.
  window_->var("to_var")->set(QString::fromStdString(
      "lumora:" + stranger +
      "?amount=1&label=Farm%20shop&message=Invoice%2042%3A%20two%20jars%20of%20heather%20honey%2C%20one%20wheel%20of"
      "%20cheese%2C%20a%20basket%20of%20apples%20and%20the%20delivery%20to%20the%20end%20of%20the%20valley%20road%2C"
      "%20paid%20within%20thirty%20days%2C%20with%20many%20thanks%20from%20all%20of%20us%20at%20the%20farm"));
  settle();
  EXPECT_TRUE(find<QLabel>("recipient_link_label")->text().startsWith(QStringLiteral("Filled from a payment request")));
  EXPECT_EQ(text("amount_var"), "1.00000000");
  expect_same_buttons(before, "a payment link's note");
}

// A node that lists one 5 LUMA output for the wallet's first address and
// takes a submission only after a pause.
void slow_node(FakeNode& node) {
  node.json_prefix("GET", "/utxos/", [](const std::string& address) {
    if (address != "MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU") return Json::object({{"utxos", Json(JsonArray{})}});
    return Json::object(
        {{"utxos", Json(JsonArray{Json::object({{"txid", std::string(64, 'a')}, {"vout", 0}, {"amount", 500000000}})})}});
  });
  node.on("POST", "/tx", [](const FakeNode::Request& r) {
    const Json tx = parse_json(r.body).at("tx");
    return FakeNode::Reply{200, write_json(Json::object({{"txid", tx.at("txid")}}), JsonLayout::Compact),
                           "application/json", std::chrono::milliseconds(1200)};
  });
}

TEST_F(StaysStill, BetweenTheConfirmationAndTransactionSubmittedTheWaitSaysSendingPayment) {
  install("plain_v2.wallet.json", "a.wallet.json");
  FakeNode node;
  slow_node(node);
  auto& w = open(node.url());
  w.show();
  window_->var("to_var")->set(QStringLiteral("MAJVPcxQJ8bFDFQikvADYpKbLoqSs9VmzD"));
  window_->var("amount_var")->set(QStringLiteral("1"));
  prompter_.answer(true);
  w.send_clicked();
  // The action has returned; the wait shows while the payment goes out.
  const auto wait_text = [&]() -> QString {
    for (auto* dialog : w.findChildren<QDialog*>(QStringLiteral("wait_dialog"))) {
      if (!dialog->isVisible()) continue;
      if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("wait_text"))) return label->text();
    }
    return QString();
  };
  ASSERT_TRUE(wait_until([&] { return !wait_text().isEmpty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(wait_text(), QStringLiteral("Sending payment\u2026"));
  EXPECT_EQ(prompter_.seen().size(), 1u);  // the confirmation only, so far
  ASSERT_TRUE(wait_until([&] { return prompter_.seen().size() == 2; }));
  EXPECT_EQ(prompter_.seen()[1].title, "Transaction Submitted");
  EXPECT_TRUE(wait_text().isEmpty());
}

}  // namespace
}  // namespace lumora::testing
