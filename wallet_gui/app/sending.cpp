// The Send tab: checks, the unlock proof, the confirmation and the send worker.

#include <QPushButton>
#include <QTabWidget>
#include <atomic>
#include <thread>

#include "lumora/policy.h"
#include "lumora/utils.h"
#include "lumora/wallet_core.h"
#include "wallet_gui/app/password_prompts.h"
#include "wallet_gui/app/style.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/payments.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::app {

namespace {

std::atomic<int> g_send_workers{0};
std::atomic<long> g_send_workers_started{0};

// The values a send worker takes with it; it reads nothing else.
struct SendRequest {
  std::filesystem::path wallet_path;
  std::string recipient;
  std::string amount_text;
  std::optional<SecretString> password;
  std::string node_url;
};

}  // namespace

int running_send_workers() {
  return g_send_workers.load();
}
long send_workers_started() {
  return g_send_workers_started.load();
}

void WalletApp::send_clicked() {
  Prompter& prompter = *context_.prompter;
  if (!current_wallet)
    return prompter.warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  const QString recipient = var("to_var")->text().trimmed();
  const QString amount_text = var("amount_var")->text().trimmed();
  if (recipient.isEmpty() || amount_text.isEmpty()) {
    return prompter.warning(this, QStringLiteral("Missing Information"),
                            QStringLiteral("Enter a destination address and amount."));
  }

  SendRequest request{*current_wallet, recipient.toStdString(), amount_text.toStdString(), std::nullopt,
                      context_.node_url};
  bool unlocked = false;
  with_error_box(QStringLiteral("Unlock Wallet Failed"), [&] {
    if (services::wallet_file_is_encrypted(request.wallet_path)) {
      request.password = prompt_wallet_password(prompter, this, QStringLiteral("Unlock Wallet to Send"));
      if (!request.password) return;
      // Proves the password; the unlocked wallet is dropped at once.
      const bool open = _wait_for(kUnlockingWallet, [&request] {
        Json proof = load_wallet(request.wallet_path, request.password->view());
        wipe_wallet_secrets(proof);
      });
      if (!open) return;
    }
    unlocked = true;
  });
  if (!unlocked) return;

  const QString fee = QString::fromStdString(services::format_amount(BigInt(DEFAULT_TRANSACTION_FEE)));
  if (!prompter.ask_yes_no(
          this, QStringLiteral("Confirm Send"),
          QStringLiteral("Send %1 LUMA to:\n\n%2\n\nNetwork fee: %3 LUMA\n\nThis is Lumora Zazadod.")
              .arg(amount_text, recipient, fee))) {
    return;
  }

  sending_recipient_ = recipient;
  auto post = poster();
  WalletApp* self = this;  // dereferenced only on the UI thread, while the window lives
  ++g_send_workers;
  start_window_worker([request = std::move(request), post, self] {
    ++g_send_workers_started;
    std::optional<std::string> txid;
    QString failure;
    try {
      const auto password =
          request.password ? std::optional<std::string_view>(request.password->view()) : std::nullopt;
      txid =
          services::build_and_submit_transaction(request.wallet_path, request.recipient, request.amount_text,
                                                 password, services::NodeEndpoint{request.node_url});
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    } catch (...) {
      failure = QStringLiteral("Unknown failure");
    }
    if (txid) {
      post->post([self, id = QString::fromStdString(*txid)] { self->_send_ok(id); });
    } else {
      post->post([self, failure] { self->_send_failed(failure); });
    }
    --g_send_workers;
  });
}

void WalletApp::_send_ok(const QString& txid) {
  if (_closing) return;
  var("to_var")->set(QString());
  var("amount_var")->set(QString());
  context_.prompter->information(
      this, QStringLiteral("Transaction Submitted"),
      QStringLiteral(
          "Transaction submitted:\n\n%1\n\nIt will appear as Pending on the Transactions tab until the next "
          "block is mined.")
          .arg(txid));
  if (notebook != nullptr && transactions_tab != nullptr) notebook->setCurrentWidget(transactions_tab);
  _offer_to_save_recipient(sending_recipient_);
  refresh_async();
}

void WalletApp::_offer_to_save_recipient(const QString& address) {
  const std::string text = address.toStdString();
  bool known = services::find_contact(address_book_, text) != nullptr;
  for (const auto& own : own_labels_) known = known || own.address == text;
  unsaved_recipient_ = known || !validate_address(text) ? QString() : address;
  if (save_recipient_button != nullptr) {
    save_recipient_button->setVisible(!unsaved_recipient_.isEmpty());
    save_recipient_button->setToolTip(unsaved_recipient_);
  }
}

void WalletApp::_send_failed(const QString& message) {
  if (_closing) return;
  context_.prompter->error(this, QStringLiteral("Send Failed"), message);
}

// ---- Max: the spendable balance of the last refresh less the network fee.

QPushButton* WalletApp::_build_max_button(QWidget* owner) {
  max_button = new QPushButton(QStringLiteral("Max"), owner);
  max_button->setObjectName("max_button");
  style::set_look(max_button, "sky");
  max_button->setCursor(Qt::PointingHandCursor);
  max_button->setToolTip(QStringLiteral("The spendable balance of the last refresh, less the network fee"));
  connect(max_button, &QPushButton::clicked, this, [this] { send_max(); });
  return max_button;
}

void WalletApp::_remember_spendable(const RefreshResult& result) {
  if (current_wallet && result.balances) {
    last_spendable_.emplace(*current_wallet, result.balances->spendable_balance);
  } else {
    last_spendable_.reset();
  }
}

void WalletApp::send_max() {
  // Only figures read for the wallet now selected count.
  if (!current_wallet || !last_spendable_ || last_spendable_->first != *current_wallet) return;
  const auto amount = services::max_send_amount(last_spendable_->second);
  if (!amount) return;
  var("amount_var")->set(services::format_amount(*amount));
}

}  // namespace lumora::app
