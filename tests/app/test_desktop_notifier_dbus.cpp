// The desktop notifier on a real session bus: run by CTest under
// dbus-run-session, with a small stand-in for the desktop's notification
// service registered on that bus from a connection of its own, so that every
// Notify call travels through the bus daemon.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSignalSpy>
#include <cstdlib>

#include "app_test_support.h"
#include "lumora/wallet_core.h"
#include "wallet_gui/app/notifier.h"

namespace lumora::testing {

// org.freedesktop.Notifications as a desktop serves it, recording each call.
class FakeNotificationService final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // The member order is what the braced push_back in Notify fills by position. It differs from the
  // order of the call's parameters, where replaces_id comes second, so a member added or moved
  // here must be moved there too.
  struct Call {
    QString sender, app_name, app_icon, summary, body;
    uint replaces_id = 0;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout = 0;
  };
  std::vector<Call> calls;

 public slots:
  // The parameter types and their order make up the D-Bus signature of the slot. Changing one, for
  // example uint to int, would export a different method and the notifier's call would no longer
  // find it.
  uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout) {
    // message() describes the D-Bus call being handled, so it has to be read inside the slot. Its
    // service() is the caller's unique bus name, which the first test compares with the window's
    // connection.
    calls.push_back({message().service(), app_name, app_icon, summary, body, replaces_id, actions, hints,
                     expire_timeout});
    // The count is taken after the push, so the first notification gets id 1. Zero is never
    // returned, since in replaces_id it means that nothing is replaced.
    return static_cast<uint>(calls.size());
  }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

class DesktopNotifierOnTheBus : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  }
  // Registers the stand-in from its own connection to the bus.
  void serve() {
    // A named connection of its own gets its own unique name on the bus. Registering on
    // sessionBus() would put caller and service on one connection, and the sender checks would
    // prove nothing.
    service_bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
    ASSERT_TRUE(service_bus_->isConnected());
    // The object is exported before the name is claimed, so whoever finds the name also finds the
    // object behind it.
    ASSERT_TRUE(service_bus_->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service_,
                                             QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service_bus_->registerService(kService));
  }
  void TearDown() override {
    // Empty when a test never called serve(), and then there is nothing to undo.
    if (service_bus_) {
      service_bus_->unregisterService(kService);
      service_bus_->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
      QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    }
    WindowFixture::TearDown();
  }

  // Declared before the connection and therefore destroyed after it, so the connection never
  // outlives the object registered on it.
  FakeNotificationService service_;
  std::optional<QDBusConnection> service_bus_;
};

TEST_F(DesktopNotifierOnTheBus, TheNotifyCallCarriesTheSummaryAndTheBody) {
  serve();
  app::DesktopNotifier notifier;
  // The spy has to be connected before notify(), or a signal sent early would be missed and the
  // wait below would run out.
  QSignalSpy delivered(&notifier, &app::DesktopNotifier::delivered);
  notifier.notify(QStringLiteral("Received 12.50000000 LUMA"), QStringLiteral("To MShop (pending)"));
  ASSERT_TRUE(wait_until([&] { return !delivered.isEmpty(); }));
  EXPECT_EQ(delivered.at(0).at(0).value<app::DesktopNotifier::Route>(), app::DesktopNotifier::Route::notification_service);
  ASSERT_EQ(service_.calls.size(), 1u);
  const auto& call = service_.calls[0];
  EXPECT_EQ(call.summary, "Received 12.50000000 LUMA");
  EXPECT_EQ(call.body, "To MShop (pending)");
  EXPECT_EQ(call.app_name, "Lumora Zazadod Wallet");
  EXPECT_EQ(call.app_icon, "lumora-zazadod-wallet");
  EXPECT_EQ(call.replaces_id, 0u);
  EXPECT_TRUE(call.actions.isEmpty());
  EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), "lumora-zazadod-wallet");
  // In the notification protocol -1 leaves the display time to the desktop, as the replaces_id of
  // 0 above asks for a new notification.
  EXPECT_EQ(call.expire_timeout, -1);
  // It came over the bus, from the window's own connection.
  EXPECT_EQ(call.sender, QDBusConnection::sessionBus().baseService());
  EXPECT_NE(call.sender, service_bus_->baseService());
}

// serve() is not called here. The notifier still emits delivered, with Route::none, so the test
// can wait for the outcome and need not guess how long silence should last.
TEST_F(DesktopNotifierOnTheBus, WithoutAServiceOrATrayNothingIsShownAndNothingFails) {
  // A name nobody owns, and the offscreen platform has no tray.
  app::DesktopNotifier notifier(nullptr, QStringLiteral("org.lumora.test.NobodyHere"));
  QSignalSpy delivered(&notifier, &app::DesktopNotifier::delivered);
  notifier.notify(QStringLiteral("1 block mined: +5.00000000 LUMA"), QStringLiteral("Block 7"));
  ASSERT_TRUE(wait_until([&] { return !delivered.isEmpty(); }));
  EXPECT_EQ(delivered.at(0).at(0).value<app::DesktopNotifier::Route>(), app::DesktopNotifier::Route::none);
}

TEST_F(DesktopNotifierOnTheBus, TheWindowAnnouncesAPaymentThroughTheBus) {
  serve();
  std::filesystem::copy_file(std::string(LUMORA_TEST_DATA_DIR) + "/wallets/plain_v2.wallet.json",
                             paths_.wallets_dir / "a.wallet.json");
  app::DesktopNotifier notifier;
  app::AppContext c = context("http://127.0.0.1:9");
  c.notifier = &notifier;
  auto& w = open(std::move(c));
  // Hands the window a finished refresh for its current wallet, so that no node is needed. Only
  // the activity rows differ between the two calls.
  const auto apply = [&](std::vector<services::ActivityRow> rows) {
    app::RefreshResult result;
    result.wallet_path = app::inside(w).current_wallet()->string();
    result.status = parse_json(R"({"height": 60, "sync_status": "SEED", "seed_mode": true})");
    result.balances = services::BalanceTotals{};
    result.balance = BigInt(0);
    result.wallet_stats = services::MiningTotals{};
    result.activity = std::move(rows);
    app::inside(w).apply_refresh(result);
  };
  services::ActivityRow payment;
  payment.status = "Pending";
  payment.type = "Received";
  // Amounts are counted in units of 1/100000000, so 1250000000 is announced as 12.50000000 LUMA.
  payment.amount = 1250000000;
  payment.address = "MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU";
  payment.txid = "ab01";
  // The first refresh has no rows and gives the window a state to compare with. The payment is in
  // the second one only, which makes it new and worth exactly one notification.
  apply({});
  apply({payment});
  ASSERT_TRUE(wait_until([&] { return !service_.calls.empty(); }));
  EXPECT_EQ(service_.calls[0].summary, "Received 12.50000000 LUMA");
  EXPECT_EQ(service_.calls[0].body, "To MJ3mdXptS95V9J43dw9imCm4yGhs8dLDU (pending)");
  EXPECT_EQ(service_.calls.size(), 1u);
}

}  // namespace
}  // namespace lumora::testing

#include "test_desktop_notifier_dbus.moc"
