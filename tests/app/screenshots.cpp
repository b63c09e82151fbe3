// Saves a picture of every tab while the window shows a real node's figures
// and a wallet with activity. Run by scripts/screenshots; not part of CTest.

#include <QDialog>
#include <QDir>
#include <QFrame>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPainter>
#include <QTimer>
#include <QPixmap>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdlib>
#include <thread>

#include "../node/node_process.h"
#include "app_test_support.h"
#include "wallet_gui/services/address_book.h"
#include "wallet_gui/app/message_dialogs.h"
#include "wallet_gui/app/password_dialog.h"
#include "wallet_gui/app/recovery_dialogs.h"
#include "wallet_gui/services/message_actions.h"
#include "wallet_gui/services/recovery_actions.h"
#include "wallet_gui/services/payments.h"
#include "wallet_gui/services/window_settings.h"

namespace lumora::testing {
namespace {

// Builds a small real chain, a wallet with activity and two peer nodes, opens the window on them
// and writes PNG files of its tabs and dialogs. Order matters: wallet, settings and contacts are
// on disk before the window opens, and the timings are manual, so figures appear only after an
// explicit refresh. From then on one window is reused, and later pictures build on the state
// earlier steps left. Dialogs are separate top-level windows that a grab of the main window leaves
// out, so they are grabbed apart and painted over it.
class Screenshots : public WindowFixture {};

TEST_F(Screenshots, EveryTab) {
  const char* out_env = std::getenv("LUMORA_SCREENSHOT_DIR");
  const QString out = out_env != nullptr ? QString::fromUtf8(out_env) : QStringLiteral("screenshots");
  // The result is not looked at here; a folder that could not be made shows up as the first failed
  // save.
  QDir().mkpath(out);

  std::filesystem::create_directories(root_ / "node");
  NodeProcess node(root_ / "node");
  Json wallet = create_wallet("wallet_001");
  const auto path = paths_.wallets_dir / "wallet_001.wallet.json";
  // Payments, phrase words and signatures below are made from this file, so it must exist before
  // the first payment.
  save_wallet(wallet, path);
  const std::string reward = current_mining_record(wallet).at("address").as_string();
  // Rewards mature slowly: the balance chart test counts 98 more blocks for a reward at height 104
  // with the tip at 105, so one becomes spendable 99 blocks below the tip. At tip 104 that leaves
  // the rewards of heights 1 to 5 to pay from.
  node.mine(reward, 104);
  // One confirmed payment and one still pending.
  const std::string friend_address = current_receive_record(create_wallet("friend")).at("address").as_string();
  services::build_and_submit_transaction(path, friend_address, "1.25", std::nullopt, node.endpoint());
  // Confirms the first payment and brings the tip to 105, the height the peers must reach below.
  // Nothing is mined after the second payment, which keeps it pending.
  node.mine(reward, 1);
  services::build_and_submit_transaction(path, friend_address, "0.5", std::nullopt, node.endpoint());
  // Backed up, so that the tabs show without the reminder; it has a picture of its own.
  services::WindowSettings settings;
  // The key comes from the wallet itself, and the settings must be saved before the window opens;
  // the reminder's own picture later undoes this with forget_backups.
  settings.backed_up_wallets.insert(services::wallet_backup_key(wallet));
  services::save_window_settings(services::window_settings_path(paths_), settings, 0);

  // Two contacts, one of them the friend paid above.
  services::AddressBook book;
  book = services::with_contact(book, services::checked_contact("Friend", friend_address, "Pays for lunch"));
  book = services::with_contact(
      book, services::checked_contact("Corner shop", current_receive_record(create_wallet("shop")).at("address").as_string(), ""));
  services::save_address_book(services::address_book_path(paths_), book);

  // Two nodes that follow this one (and that it then follows back), for the
  // Network tab's Peers table.
  std::vector<std::unique_ptr<NodeProcess>> others;
  for (const char* name : {"peer-a", "peer-b"}) {
    Json config = NodeProcess::trivial_config();
    config.set("seed_mode", false);
    // A short poll lets the new nodes catch up on 105 blocks well within the minute allowed below.
    config.set("peer_poll_seconds", 0.5);
    config.set("peers", Json::array({Json(node.peer_url())}));
    others.push_back(std::make_unique<NodeProcess>(root_ / name, config));
  }
  ASSERT_TRUE(wait_until([&] {
    std::size_t following = 0;
    const Json peers = request_json(node.url(), "/peers");
    for (const Json& p : peers.at("peers").as_array()) {
      if (p.at("state") == Json("following") && p.at("height") == Json(105)) ++following;
    }
    // Two nodes, each listed once as followed and once as following, make four entries. Counting
    // only those at height 105 also waits for their sync to end.
    return following == 4;
  }, std::chrono::seconds(60)));

  auto& w = open(node.url());
  w.show();
  refresh_and_wait();
  ASSERT_EQ(text("node_var"), "Node: connected");
  // The last ten minutes of a miner session, as its lines would have drawn them.
  const double rates[] = {3.45e6, 4.25e6, 5.93e6, 5.13e6, 7.16e6, 6.62e6, 6.91e6, 6.48e6, 7.02e6, 6.75e6};
  for (int i = 0; i < 60; ++i) {
    // Runs from 590 seconds ago at i = 0 to 0 at i = 59, one point every ten seconds, oldest
    // first.
    const double ago = 590 - i * 10;
    // The ten rates repeat, scaled by 0.92 to 0.98 so that the repeats differ: i = 5 gives 6.62e6
    // * 0.97, about 6.42 MH/s, 540 seconds ago.
    inside().record_hashrate(ago, rates[i % 10] * (0.92 + 0.01 * (i % 7)));
    // True for i = 5, 18, 31, 44 and 57: five marks, in agreement with the "Session blocks mined:
    // 5" line below.
    if (i % 13 == 5) inside().record_block(ago, 100 + i);
  }
  inside().miner_queue().put("Mining stats: block 106 | attempts 2,431,000 | hash rate 6,749,310.55 H/s | elapsed 0.36s");
  inside().miner_queue().put("Session blocks mined: 5");
  // The pump timer is off in tests, so queued lines reach the window only through this call.
  inside().drain_miner_queue();
  const char* names[] = {"overview", "send", "receive", "transactions", "mining", "network"};
  // The names must stay in the notebook's tab order, since the index picks both the tab and the
  // file name.
  for (int i = 0; i < 6; ++i) {
    find<QTabWidget>("notebook")->setCurrentIndex(i);
    // The condition never holds, so this simply runs the event loop for 50 ms; the false it
    // returns is expected.
    wait_until([] { return false; }, std::chrono::milliseconds(50));  // let the tab lay itself out
    const QString file = out + QStringLiteral("/") + QString::fromUtf8(names[i]) + QStringLiteral(".png");
    ASSERT_TRUE(w.grab().save(file)) << file.toStdString();
  }

  // A payment request on the Receive tab, and the Send tab filled from one.
  find<QTabWidget>("notebook")->setCurrentWidget(find<QWidget>("receive_tab"));
  find<QLineEdit>("request_amount_entry")->setText(QStringLiteral("12.5"));
  find<QLineEdit>("request_message_entry")->setText(QStringLiteral("Invoice 42: two jars of honey"));
  w.make_payment_request();
  wait_until([] { return false; }, std::chrono::milliseconds(50));
  ASSERT_TRUE(w.grab().save(out + QStringLiteral("/receive-request.png")));
  // No tab is selected here: the picture relies on the call itself to bring the Send tab forward.
  w.open_payment_uri(QStringLiteral("lumora:") + QString::fromStdString(friend_address) +
                     QStringLiteral("?amount=3.75&message=Concert%20tickets"));
  wait_until([] { return false; }, std::chrono::milliseconds(50));
  ASSERT_TRUE(w.grab().save(out + QStringLiteral("/send-request.png")));

  // The small dialog of a wait (an unlock, a node check), over the window.
  find<QTabWidget>("notebook")->setCurrentIndex(1);
  QPixmap picture;
  // Armed before wait_for, which returns only when its work is done. It fires at 400 ms, halfway
  // through the 800 ms of work, while the dialog is up. If no dialog is found the picture stays
  // null and the assertion after the wait fails.
  QTimer::singleShot(400, [&] {
    auto* dialog = w.findChild<QDialog*>(QStringLiteral("wait_dialog"));
    if (dialog == nullptr) return;
    picture = w.grab();
    QPainter painter(&picture);
    const QPixmap box = dialog->grab();
    // Dims the window by roughly a quarter (alpha 60 of 255) so that the box stands out.
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    painter.drawPixmap((picture.width() - box.width()) / 2, (picture.height() - box.height()) / 2, box);
  });
  inside().wait_for(QStringLiteral("Unlocking wallet\u2026"),
                    [] { std::this_thread::sleep_for(std::chrono::milliseconds(800)); });
  ASSERT_FALSE(picture.isNull());
  ASSERT_TRUE(picture.save(out + QStringLiteral("/wait.png")));

  // The backup reminder of a wallet with funds and no backup.
  inside().forget_backups();
  // Forgetting alone does not redraw anything the test can count on; the reminder is worked out
  // again here, before its picture.
  inside().update_backup_reminder();
  find<QTabWidget>("notebook")->setCurrentIndex(0);
  wait_until([] { return false; }, std::chrono::milliseconds(50));
  ASSERT_FALSE(find<QFrame>("backup_reminder")->isHidden());
  ASSERT_TRUE(w.grab().save(out + QStringLiteral("/backup_reminder.png")));

  // The new-password prompt with the strength of what is typed, over the window.
  app::NewPasswordDialog dialog(&w, QStringLiteral("Set Wallet Password"),
                                QStringLiteral("Choose a wallet password (at least 12 characters):"));
  dialog.entry()->setText(QStringLiteral("new password 2026"));
  // Shown without exec(), which would block the test in the dialog's own loop.
  dialog.show();
  wait_until([] { return false; }, std::chrono::milliseconds(50));
  QPixmap prompt = w.grab();
  {
    // The inner scope ends the painter before the pixmap is saved.
    QPainter painter(&prompt);
    const QPixmap box = dialog.grab();
    painter.fillRect(prompt.rect(), QColor(0, 0, 0, 60));
    painter.drawPixmap((prompt.width() - box.width()) / 2, (prompt.height() - box.height()) / 2, box);
  }
  ASSERT_TRUE(prompt.save(out + QStringLiteral("/password_strength.png")));
  // This dialog lives until the test ends, so the typed text is emptied once its picture is taken.
  dialog.entry()->clear();

  // The dialogs of the recovery phrase and of signed messages, each over the window.
  const auto over_window = [&](QDialog& box, const char* name) {
    box.show();
    wait_until([] { return false; }, std::chrono::milliseconds(80));
    QPixmap picture = w.grab();
    QPainter painter(&picture);
    const QPixmap drawn = box.grab();
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    painter.drawPixmap((picture.width() - drawn.width()) / 2, (picture.height() - drawn.height()) / 2, drawn);
    // Painter and pixmap share a scope here, so painting is ended by hand before the save.
    painter.end();
    ASSERT_TRUE(picture.save(out + QStringLiteral("/") + QString::fromUtf8(name))) << name;
    box.hide();
  };
  {
    const services::PhraseWords words = services::wallet_phrase_words(path, std::nullopt);
    app::RecoveryWordsDialog phrase(&w, QStringLiteral("Recovery Phrase"), words);
    over_window(phrase, "recovery_phrase.png");
  }
  {
    app::RestoreDialog restore(&w, QStringLiteral("Restore from Recovery Phrase"));
    // Only typed in for the picture: the dialog is never accepted, so no wallet is restored.
    restore.phrase_entry()->setPlainText(
        QStringLiteral("doctor anxiety move mass federal casual cancl citizen ensure give fatal pact agree powder "
                       "essence melt film river bind regret remind concert just welcome"));
    restore.name_entry()->setText(QStringLiteral("savings"));
    over_window(restore, "restore_phrase.png");
    restore.phrase_entry()->clear();
  }
  const std::vector<services::SigningChoice> choices = services::signing_choices(path);
  {
    app::SignMessageDialog sign(&w, QStringLiteral("Sign Message"), choices);
    sign.findChild<QPlainTextEdit*>(QStringLiteral("sign_message_entry"))
        ->setPlainText(QStringLiteral("I, the holder of this address, agree to deliver two jars of honey on Friday."));
    over_window(sign, "sign_message.png");
  }
  // Signs with the first address offered, so the list must not be empty. Address and text must
  // match those entered in the verify dialog below, byte for byte, or the signature shown there
  // would not belong to them.
  const QString signature = QString::fromStdString(services::sign_wallet_message(
      path, choices.front().address, "I, the holder of this address, agree to deliver two jars of honey on Friday.",
      std::nullopt));
  {
    app::SignatureDialog shown(&w, QStringLiteral("Sign Message"), signature);
    // Clicked before the picture, which therefore shows the dialog as it looks after a copy.
    shown.copy_button()->click();
    over_window(shown, "signature.png");
  }
  {
    app::VerifyMessageDialog verify(&w, QStringLiteral("Verify Message"));
    verify.findChild<QLineEdit*>(QStringLiteral("verify_address_entry"))
        ->setText(QString::fromStdString(choices.front().address));
    verify.findChild<QPlainTextEdit*>(QStringLiteral("verify_message_entry"))
        ->setPlainText(QStringLiteral("I, the holder of this address, agree to deliver two jars of honey on Friday."));
    verify.findChild<QLineEdit*>(QStringLiteral("verify_signature_entry"))->setText(signature);
    over_window(verify, "verify_message.png");
  }
}

}  // namespace
}  // namespace lumora::testing
