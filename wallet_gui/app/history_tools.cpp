// The CSV export of every row of the last refresh (the Transactions tab's
// filter only narrows what the table shows).

#include "wallet_gui/app/path_text.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/window_texts.h"

namespace lumora::app {

namespace fs = std::filesystem;

namespace {

// "wallet_001-transactions.csv" for "wallet_001.wallet.json".
QString export_name(const fs::path& wallet) {
  std::string name = wallet.filename().string();
  const std::string_view suffix = services::WALLET_SUFFIX;
  // The comparison is strict, so a file named by the suffix alone keeps its name instead of being
  // cut to nothing.
  if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return text_of(fs::path(name + "-transactions.csv"));
}

}  // namespace

void WalletApp::export_history_csv() {
  if (!current_wallet_) return _prompter().warning(this, QStringLiteral("No Wallet"), QStringLiteral("Select a wallet first."));
  // history_ still holds the earlier wallet's rows after a switch, until _fill_activity stores the
  // new rows together with their wallet. Without this test the file could carry one wallet's name
  // and another's transactions.
  if (history_wallet_ != current_wallet_) {
    return _prompter().information(this, QStringLiteral("Export CSV"),
                                   QStringLiteral("The transactions of this wallet have not been read yet. "
                                                  "Try again after the next refresh."));
  }
  const auto chosen = _prompter().save_file(this, SaveFileRequest{QStringLiteral("Export Transactions"), QString(),
                                                                  export_name(*current_wallet_), QStringLiteral("csv"),
                                                                  {QStringLiteral("CSV files (*.csv)")}});
  if (!chosen) return;
  const fs::path target = path_of(*chosen);
  // Counted once the dialog has closed, so the number reported belongs to the same rows that are
  // written below, even if a refresh replaced history_ while the dialog was open.
  const std::size_t count = history_.size();
  _with_error_box(QStringLiteral("Export CSV Failed"), [&] {
    const services::AddressNames names = _address_names();
    // An exception here skips the message below, so success is reported only after the write has
    // returned.
    services::write_text_file_atomic(target, services::activity_csv(history_.rows(), &names));
    _prompter().information(this, QStringLiteral("Transactions Exported"),
                            QString::fromStdString(services::transactions_exported_text(count, chosen->toStdString())));
  });
}

}  // namespace lumora::app
