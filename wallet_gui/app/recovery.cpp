// The recovery phrase: showing a wallet's words, restoring a wallet from
// them, and looking (again) for the addresses a wallet had used. Unlocking,
// encrypting and the node's chain are read behind the one wait; the words and
// the typed phrase stay in wiped buffers, and nothing here logs or copies them.

#include "lumora/errors.h"
#include "wallet_gui/app/password_prompts.h"
#include "wallet_gui/app/path_text.h"
#include "wallet_gui/app/wallet_app.h"
#include "wallet_gui/services/recovery_actions.h"
#include "wallet_gui/services/wallet_actions.h"

namespace lumora::app {

namespace fs = std::filesystem;

namespace {

const QString kRecoveryPhraseTitle = QStringLiteral("Recovery Phrase");
const QString kRestoreTitle = QStringLiteral("Restore from Recovery Phrase");
const QString kUsedAddressesTitle = QStringLiteral("Find Used Addresses");

const QString kShowPhraseWarning = QStringLiteral(
    "Anyone who sees the recovery phrase of this wallet can take all of its funds, on any computer, without its "
    "file or its password.\n\nShow it only where nobody can watch your screen or record it, and write it on "
    "paper. Never type it into a website, send it to anyone, or keep it in a photo or a file.\n\nShow the "
    "recovery phrase now?");

// Added to the result text when a look did not get done, both after a restore and after a search
// started by hand.
const QString kLookAgainLater = QStringLiteral(
    "The strip under the tabs reminds you until it is done: press Look Again there once the local node is "
    "running and synchronized.");

QString q(const std::string& s) { return QString::fromStdString(s); }
QString file_name_of(const fs::path& p) { return text_of(p.filename()); }

// No password gives no view, which is how the services are told that the file is not encrypted.
// The view owns nothing, so the password must outlive the call that uses it.
std::optional<std::string_view> view_of(const std::optional<services::Password>& password) {
  if (!password) return std::nullopt;
  return password->view();
}

// The question when the folder already holds the phrase's wallet.
QString already_here_text(const std::vector<std::string>& holders, const fs::path& destination) {
  QStringList names;
  for (const std::string& name : holders) names << q(name);
  return QStringLiteral("The wallet of this recovery phrase is already in the wallet folder as %1.\n\nRestore it "
                        "again as %2 anyway? Both files would hold the same wallet.")
      .arg(names.join(QStringLiteral(", ")), file_name_of(destination));
}

}  // namespace

// Reads the words first and asks afterwards. An unencrypted file skips the password prompt, and
// leaving the prompt, the wait or the question ends the action with no word shown.
void WalletApp::show_recovery_phrase() {
  if (!current_wallet_) return _warn_no_wallet();
  // A copy, so that the steps below stay with this wallet even if the selection changes while a
  // prompt or the wait is open.
  const fs::path path = *current_wallet_;
  _with_error_box(QStringLiteral("Show Recovery Phrase Failed"), [&] {
    std::optional<services::Password> password;
    if (services::wallet_file_is_encrypted(path)) {
      password = prompt_wallet_password(_prompter(), this, QStringLiteral("Unlock Wallet to Show Its Recovery Phrase"));
      if (!password) return;
    }
    // The words are wiped when this goes, whichever way the action ends.
    services::PhraseWords words;
    if (!_wait_for(password ? kUnlockingWallet : QString(),
                   [&] { words = services::wallet_phrase_words(path, view_of(password)); })) {
      return;
    }
    // By now the words are in memory but not on the screen. A "no" returns from the lambda, which
    // destroys them unseen.
    if (!_prompter().ask_yes_no(this, kRecoveryPhraseTitle, kShowPhraseWarning)) return;
    _prompter().show_recovery_words(this, kRecoveryPhraseTitle, words);
  });
}

// Runs in a fixed order: check the phrase and name, ask about a wallet already here, ask for a
// password, write the file, then look for used addresses. Each return before the write leaves no
// restored wallet behind; a return after it leaves the new wallet in place, still marked as due
// for a look.
void WalletApp::restore_from_recovery_phrase() {
  std::optional<RestoreEntry> entry = _prompter().restore_input(this, kRestoreTitle);
  if (!entry) return;
  const std::string name = entry->name.trimmed().toStdString();
  // Moved out of the entry, so the phrase goes on in a Password. It lives until the function ends
  // because both waits below read it through a view.
  const std::optional<services::Password> phrase = take_secret(std::move(entry->phrase));
  const fs::path wallets_dir = context_.paths.wallets_dir;
  _with_error_box(QStringLiteral("Restore Wallet Failed"), [&] {
    // The phrase and the name are checked before a password is asked for.
    fs::path destination;
    std::vector<std::string> holders;
    // The planned destination serves the question below, where it names the file. The path used
    // after the restore is the one write_restored_wallet returns.
    if (!_wait_for(QString(), [&] {
          destination = services::plan_restore(wallets_dir, phrase->view(), name);
          holders = services::wallets_of_phrase(wallets_dir, phrase->view());
        })) {
      return;
    }
    // Asked when at least one wallet file holds this phrase. With holders wallet_001 and savings,
    // the question lists "wallet_001, savings".
    if (!holders.empty() && !_prompter().ask_yes_no(this, kRestoreTitle, already_here_text(holders, destination))) {
      return;
    }
    const std::optional<services::Password> password =
        prompt_new_wallet_password(_prompter(), this, QStringLiteral("Restored Wallet Password"));
    if (!password) return;
    fs::path path;
    if (!_wait_for(kEncryptingWallet, [&] {
          path = services::write_restored_wallet(wallets_dir, phrase->view(), name, password->view());
        })) {
      return;
    }
    // Listed and selected at once, and due for a look until one succeeds.
    reload_wallets(file_name_of(path));
    // current_wallet_key_ belongs to the selected wallet, so it is taken when the reload did
    // select the restored file. Otherwise the key stays empty, rather than marking another wallet
    // as due.
    const std::string key = current_wallet_ == path ? current_wallet_key_ : std::string();
    // Noted before the search begins: if the search is stopped, no result is noted and this mark
    // remains.
    _note_addresses_looked_for(key, false);
    const std::optional<services::AddressLookup> lookup = _look_for_used_addresses(path, password, key);
    // No result means that the search was stopped, so nothing more is shown. A look that ran but
    // did not finish comes back with done false and goes on below.
    if (!lookup) return;
    // The selection may have moved during the search, and the history on the screen must belong to
    // the selected wallet.
    if (current_wallet_ == path) _reload_receive_choices(path);
    QString text = q(services::restored_text(path, *lookup));
    if (!lookup->done) text += QStringLiteral("\n\n") + kLookAgainLater;
    _prompter().information(this, QStringLiteral("Wallet Restored"), text);
    refresh_async();
  });
}

// The same search as after a restore, for the selected wallet. A finished look ends with a message
// and a refresh, an unfinished one with a warning and no refresh.
void WalletApp::find_used_addresses() {
  if (!current_wallet_) return _warn_no_wallet();
  const fs::path path = *current_wallet_;
  // Taken together with the path, so the result is noted for the wallet the search began with.
  const std::string key = current_wallet_key_;
  _with_error_box(QStringLiteral("Find Used Addresses Failed"), [&] {
    std::optional<services::Password> password;
    if (services::wallet_file_is_encrypted(path)) {
      password = prompt_wallet_password(_prompter(), this, QStringLiteral("Unlock Wallet to Find Its Addresses"));
      if (!password) return;
    }
    const std::optional<services::AddressLookup> lookup = _look_for_used_addresses(path, password, key);
    if (!lookup) return;
    if (current_wallet_ == path) _reload_receive_choices(path);
    if (lookup->done) {
      _prompter().information(this, kUsedAddressesTitle, q(lookup->text));
      refresh_async();
    } else {
      // Read after the lookup has noted its result. The hint about the strip is added when this
      // wallet is listed as due; otherwise the warning stands alone.
      const bool due = window_settings_.addresses_not_looked_for.count(key) != 0;
      _prompter().warning(this, kUsedAddressesTitle,
                          q(lookup->text) + (due ? QStringLiteral("\n\n") + kLookAgainLater : QString()));
    }
  });
}

// Gives no value when the wait ends early or the search is stopped; otherwise the lookup, whose
// done flag tells whether it finished. Other exceptions pass to the caller.
std::optional<services::AddressLookup> WalletApp::_look_for_used_addresses(
    const fs::path& path, const std::optional<services::Password>& password, const std::string& key) {
  services::NodeEndpoint node{context_.node_url};
  node.deadline_seconds = context_.timings.node_call_deadline_s;
  // Shared between the search's callback, which reports to it, and the wait, which is handed it
  // below. Either can hold it without depending on the other's lifetime.
  auto progress = std::make_shared<WaitProgress>();
  services::AddressSearch search;
  search.gap_limit = window_settings_.address_gap_limit;
  search.progress = [progress](std::int64_t read, std::int64_t total) {
    progress->report(read, total, services::address_search_progress_text(read, total));
  };
  // The window closing stops the search; it waits for nothing else.
  search.stop = shared_closing_.get();
  services::AddressLookup lookup;
  try {
    if (!waits_.run(
            kLookingForAddresses,
            [&] { lookup = services::look_for_used_addresses(path, view_of(password), node, search); },
            [this] { return closing_; }, progress)) {
      return std::nullopt;
    }
  } catch (const services::AddressSearchStopped&) {
    // A stop is not a failure: caught here, it ends the action without an error reaching the
    // caller.
    return std::nullopt;
  }
  // Reached when the search has returned a result. An unfinished one is noted as well, with done
  // false.
  _note_addresses_looked_for(key, lookup.done);
  return lookup;
}

}  // namespace lumora::app
