// The Send tab's actions: the checks, the unlock proof, the confirmation and
// the send worker; Max.

#include <QTabWidget>

#include "lumora/policy.h"
#include "lumora/utils.h"
#include "wallet_gui/app/password_prompts.h"
#include "wallet_gui/app/send_tab.h"
#include "wallet_gui/app/transactions_tab.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/payments.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::app {

namespace {

// The values a send worker takes with it; it reads nothing else.
struct SendRequest {
  std::filesystem::path wallet_path;
  std::string recipient;
  std::string amount_text;
  std::optional<services::Password> password;
  std::string node_url;
};

}  // namespace

void WalletApp::send_clicked() {
  if (!current_wallet_) return _prompter().warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  const QString recipient = values_["to_var"].text().trimmed();
  const QString amount_text = values_["amount_var"].text().trimmed();
  if (recipient.isEmpty() || amount_text.isEmpty()) {
    return _prompter().warning(this, QStringLiteral("Missing Information"),
                               QStringLiteral("Enter a destination address and amount."));
  }

  SendRequest request{*current_wallet_, recipient.toStdString(), amount_text.toStdString(), std::nullopt,
                      context_.node_url};
  bool unlocked = false;
  _with_error_box(QStringLiteral("Unlock Wallet Failed"), [&] {
    if (services::wallet_file_is_encrypted(request.wallet_path)) {
      request.password = prompt_wallet_password(_prompter(), this, QStringLiteral("Unlock Wallet to Send"));
      if (!request.password) return;
      // Proves the password; what it unlocked is forgotten at once.
      if (!_wait_for(kUnlockingWallet,
                     [&request] { services::prove_wallet_password(request.wallet_path, request.password->view()); })) {
        return;
      }
    }
    unlocked = true;
  });
  if (!unlocked) return;

  const QString fee = QString::fromStdString(services::format_amount(BigInt(DEFAULT_TRANSACTION_FEE)));
  if (!_prompter().ask_yes_no(this, QStringLiteral("Confirm Send"),
                              QStringLiteral("Send %1 LUMA to:\n\n%2\n\nNetwork fee: %3 LUMA\n\nThis is Lumora Zazadod.")
                                  .arg(amount_text, recipient, fee))) {
    return;
  }

  // From here to "Transaction Submitted" (or "Send Failed") the wait says so;
  // the worker ends it with its report.
  const int wait = waits_.begin(kSendingPayment, [this] { return closing_; });
  _start_worker(WorkerKind::send, [request = std::move(request), recipient, wait, post = poster_, self = this] {
    std::optional<std::string> txid;
    QString failure;
    try {
      const auto password = request.password ? std::optional<std::string_view>(request.password->view()) : std::nullopt;
      txid = services::build_and_submit_transaction(request.wallet_path, request.recipient, request.amount_text,
                                                    password, services::NodeEndpoint{request.node_url});
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    } catch (...) {
      failure = QStringLiteral("Unknown failure");
    }
    // Dereferenced only on the UI thread, while the window lives.
    if (txid) {
      post->post([self, id = QString::fromStdString(*txid), recipient, wait] {
        self->waits_.end(wait);
        self->_send_ok(id, recipient);
      });
    } else {
      post->post([self, failure, wait] {
        self->waits_.end(wait);
        self->_send_failed(failure);
      });
    }
  });
}

void WalletApp::_send_ok(const QString& txid, const QString& recipient) {
  if (closing_) return;
  values_["to_var"].set(QString());
  values_["amount_var"].set(QString());
  _prompter().information(this, QStringLiteral("Transaction Submitted"),
                          QStringLiteral("Transaction submitted:\n\n%1\n\nIt will appear as Pending on the "
                                         "Transactions tab until the next block is mined.")
                              .arg(txid));
  notebook_->setCurrentWidget(transactions_);
  _offer_to_save_recipient(recipient);
  refresh_async();
}

// "Save recipient" is offered for an address that is neither a contact nor
// the wallet's own.
void WalletApp::_offer_to_save_recipient(const QString& address) {
  const std::string text = address.toStdString();
  bool known = services::find_contact(address_book_, text) != nullptr;
  for (const auto& own : own_labels_) known = known || own.address == text;
  send_->offer_to_save(known || !validate_address(text) ? QString() : address);
}

void WalletApp::_send_failed(const QString& message) {
  if (closing_) return;
  _prompter().error(this, QStringLiteral("Send Failed"), message);
}

// ---- Max: the spendable balance of the last refresh less the network fee.

void WalletApp::_remember_spendable(const RefreshResult& result) {
  if (current_wallet_ && result.balances) {
    last_spendable_.emplace(*current_wallet_, result.balances->spendable_balance);
  } else {
    last_spendable_.reset();
  }
}

void WalletApp::send_max() {
  // Only figures read for the wallet now selected count.
  if (!current_wallet_ || !last_spendable_ || last_spendable_->first != *current_wallet_) return;
  const auto amount = services::max_send_amount(last_spendable_->second);
  if (!amount) return;
  values_["amount_var"].set(services::format_amount(*amount));
}

}  // namespace lumora::app
