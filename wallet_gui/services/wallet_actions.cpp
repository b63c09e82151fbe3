/*
 * Carries out the window's wallet actions as whole-file operations on top of the wallet core.
 * Reading flows load the document, guard it and copy out only the strings the window needs. Most
 * edits of one file go through modify_wallet_file, which locks, reads with read_wallet_for_change,
 * applies a lambda and stores the result with save_wallet_after_secret_action. Selecting a receive
 * address takes its own path because it has no password to save with.
 */
#include "wallet_gui/services/wallet_actions.h"

#include "lumora/wallet_core.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/files.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/wallet_file_change.h"
#include "wallet_gui/services/window_settings.h"

namespace lumora::services {

namespace fs = std::filesystem;

namespace {

BigInt index_of(const Json& record) { return whole_number(record.at("index"), "Receive index is not a whole number"); }

std::string address_of(const Json& record) { return record.at("address").as_string(); }

}  // namespace

// The document decides the form, not the password: a password given with a plaintext wallet is
// ignored and the file stays plaintext.
void save_wallet_after_secret_action(const Json& wallet, const WalletPath& path,
                                     std::optional<std::string_view> password) {
  if (is_encrypted_wallet(wallet)) {
    if (!password) throw WalletPasswordError("Wallet password is required to save encrypted wallet changes.");
    save_encrypted_wallet(wallet, path, *password);
    return;
  }
  save_wallet(wallet, path);
}

bool wallet_file_is_encrypted(const WalletPath& path) {
  Json wallet = load_wallet(path);
  const WalletSecretsGuard guard(wallet);
  return is_encrypted_wallet(wallet);
}

// ---- What the window shows of one wallet

std::string receive_choice_text(const BigInt& index, const Json* label, std::string_view address) {
  const std::string index_text = index.str();
  std::string text;
  // A missing, non-string or empty label falls back to the index, so index 3 reads "#3  Receive 3"
  // before the dash and address.
  const bool labelled = label != nullptr && label->is_string() && !label->as_string().empty();
  text.reserve(24 + 2 * index_text.size() + address.size() + (labelled ? label->as_string().size() : 0));
  text += '#';
  text += index_text;
  text += "  ";
  if (labelled) {
    text += label->as_string();
  } else {
    text += "Receive ";
    text += index_text;
  }
  text += "  ";
  text += EM_DASH;
  text += "  ";
  text += address;
  return text;
}

WalletView wallet_view(const Json& wallet) {
  WalletView view;
  const Json* current_member = wallet.find("current_receive_index");
  // A wallet without the member counts as having index 0 selected.
  const BigInt current =
      current_member == nullptr ? BigInt(0) : whole_number(*current_member, "Receive index is not a whole number");
  if (const Json* records = wallet.find("receive_addresses"); records != nullptr && records->is_array()) {
    view.choices.reserve(records->size());
    for (const Json& record : records->as_array()) {
      BigInt index = index_of(record);
      std::string address = address_of(record);
      std::string text = receive_choice_text(index, record.find("label"), address);
      // The size before the push is this record's position, and the first of several records with
      // the current index wins. The text is built earlier because the next line moves index and
      // address away.
      if (!view.selected && index == current) view.selected = view.choices.size();
      view.choices.push_back({std::move(text), std::move(index), std::move(address)});
    }
    // With indexes 4, 7, 7 and a current index of 9, position 2 is selected and takes the address
    // from position 1. The loop finds a match at the latest in the last choice itself.
    if (!view.selected && !view.choices.empty()) {
      // The last choice, with the address of the first record of its index.
      view.selected = view.choices.size() - 1;
      for (const ReceiveChoice& choice : view.choices) {
        if (choice.index == view.choices.back().index) {
          view.choices.back().address = choice.address;
          break;
        }
      }
    }
  }
  // The document comes from load_wallet, normalized already.
  view.reward_address = address_of(current_mining_record_normalized(wallet));
  view.own_labels = own_address_labels_normalized(wallet);
  view.backup_key = wallet_backup_key(wallet);
  return view;
}

WalletView read_wallet_view(const fs::path& path) {
  Json wallet = load_wallet(path);
  const WalletSecretsGuard guard(wallet);  // a plaintext wallet carries its seed
  return wallet_view(wallet);
}

// ---- Whole-file flows

CreatedWallet create_encrypted_wallet(const fs::path& wallets_dir, std::string_view password) {
  const fs::path path = next_wallet_path(wallets_dir);
  const std::string file_name = path.filename().string();
  // Relies on next_wallet_path giving a name that ends in WALLET_SUFFIX, as the characters are cut
  // by count without comparing them.
  const std::string label = file_name.substr(0, file_name.size() - WALLET_SUFFIX.size());
  Json wallet = create_wallet(label);
  const WalletSecretsGuard guard(wallet);
  save_encrypted_wallet(wallet, path, password);
  // The address is copied into the result before the guard's destructor runs.
  return {path, address_of(current_receive_record(wallet))};
}

// Loads without a password, so an encrypted source stays locked. The flag also tells the caller
// what to ask for: import_wallet_file needs a password only when it is false.
ImportPlan plan_wallet_import(const fs::path& source, const fs::path& wallets_dir) {
  Json wallet = load_wallet(source);
  const WalletSecretsGuard guard(wallet);
  return {imported_wallet_destination(wallets_dir, source), is_encrypted_wallet(wallet)};
}

// The plan must come from plan_wallet_import for this same source, because the branch follows its
// flag without testing the file again.
ImportedWallet import_wallet_file(const fs::path& source, const ImportPlan& plan,
                                  std::optional<std::string_view> password) {
  if (plan.encrypted) {
    // Owner-only in the wallets folder, whatever the source's bits were.
    copy_file_atomic(source, plan.destination, true);
  } else {
    if (!password) throw WalletPasswordError("Wallet password is required to save encrypted wallet changes.");
    Json wallet = load_wallet(source);
    const WalletSecretsGuard guard(wallet);
    save_encrypted_wallet(wallet, plan.destination, *password);
  }
  // Read back from the destination, so the address and backup key describe what was stored. A
  // failure here comes after the file has been written.
  Json imported = load_wallet(plan.destination);
  const WalletSecretsGuard guard(imported);
  return {address_of(current_receive_record(imported)), wallet_backup_key(imported)};
}

// A wrong password shows as an exception from load_wallet; returning normally is the proof.
void prove_wallet_password(const fs::path& path, std::string_view password) {
  Json unlocked = load_wallet(path, password);
  wipe_wallet_secrets(unlocked);
}

void check_new_password(std::string_view password) { validate_new_password(password); }

void change_wallet_file_password(const fs::path& path, std::string_view old_password, std::string_view new_password) {
  change_wallet_password(path, old_password, new_password);
}

void encrypt_plaintext_wallet_file(const fs::path& path, const fs::path& backup, std::string_view password) {
  // The backup is of the very file that is encrypted.
  const auto lock = lock_wallet_file(path);
  // The copy comes first: if it throws, the wallet file has not been migrated.
  copy_file_atomic(path, backup, true);
  migrate_wallet_file_to_encrypted(path, password);
}

// ---- Changes of one file

Json read_wallet_for_change(const WalletPath& path, std::optional<std::string_view> password) {
  // The first load only finds out whether the file is encrypted. An encrypted wallet without a
  // password is returned locked, and an attempt to save it through save_wallet_after_secret_action
  // then raises. Callers put their own guard on the result.
  Json wallet = load_wallet(path);
  if (is_encrypted_wallet(wallet) && password) return load_wallet(path, *password);
  return wallet;
}

Json add_receive_address(const WalletPath& path, std::string_view label, std::optional<std::string_view> password) {
  return modify_wallet_file(path, password, [&](Json& wallet) {
    auto [changed, record] = generate_receive_address(wallet, label);
    // modify_wallet_file saves the document behind this reference, so the changed one has to be
    // put back into it.
    wallet = std::move(changed);
    return record;
  });
}

void set_address_labels(const WalletPath& path, const std::map<std::string, std::string, std::less<>>& labels,
                        std::optional<std::string_view> password) {
  modify_wallet_file(path, password, [&](Json& wallet) {
    // Each call builds on the document left by the one before. An exception at any label skips the
    // save, so the file gets all the labels or none.
    for (const auto& [address, label] : labels) wallet = set_address_label(wallet, address, label);
    // modify_wallet_file keeps the result in a variable, so the lambda cannot return void.
    return true;
  });
}

// Uses save_wallet directly because modify_wallet_file would demand a password for an encrypted
// wallet. The lock spans load and save, so another change made under it cannot be overwritten.
void select_receive_address(const WalletPath& path, const BigInt& index) {
  auto lock = lock_wallet_file(path);
  Json wallet = load_wallet(path);
  const WalletSecretsGuard guard(wallet);
  Json changed = set_current_receive_index(wallet, index);
  // The changed document is a separate one from the document loaded, so it needs a guard of its
  // own.
  const WalletSecretsGuard changed_guard(changed);
  save_wallet(changed, path);
}

}  // namespace lumora::services
