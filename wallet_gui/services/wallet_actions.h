#pragma once
// The wallet-file flows of the window's actions, one call each: what the
// window shows of a wallet, creating, importing, proving and changing a
// password, encrypting a plaintext wallet, and the read-modify-write changes
// of one file. Each call reads and writes the file itself, under the file's
// in-process lock where it changes it, so two actions on the same file (a new
// receive address and a send's change address, say) never undo each other;
// no wallet document or seed leaves a call.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/services/address_book.h"

namespace lumora::services {

// Saves a wallet an action changed: an encrypted one again under its password
// (WalletPasswordError "Wallet password is required to save encrypted wallet
// changes." without one), a plaintext one as it is.
void save_wallet_after_secret_action(const Json& wallet, const std::filesystem::path& path,
                                     std::optional<std::string_view> password);

// Whether the file holds an encrypted wallet. Reading a plaintext one loads
// its seed; that copy is wiped before this returns.
bool wallet_file_is_encrypted(const std::filesystem::path& path);

// ---- What the window shows of one wallet

// One receive address as the address-history selector lists it.
struct ReceiveChoice {
  std::string text;  // "#3  Savings  —  M..."
  BigInt index;
  std::string address;
};

struct WalletView {
  std::vector<ReceiveChoice> choices;   // every receive address, in stored order
  std::optional<std::size_t> selected;  // the current receive address's choice
  std::string reward_address;           // the current mining address
  std::vector<OwnAddressLabel> own_labels;
  std::string backup_key;               // wallet_backup_key
};

// "#" + index + two spaces + the label (else "Receive {index}") + two spaces,
// the em dash, two spaces + the address.
std::string receive_choice_text(const BigInt& index, const Json* label, std::string_view address);

// The view of a wallet document as load_wallet gives it. The current receive
// index picks the selected choice; when no record has it, the last choice is
// selected (with the address of the first record of its index). Raises for a
// record without a whole index or an address: nothing of it is shown then.
WalletView wallet_view(const Json& normalized);
// The same, read from the file without a password.
WalletView read_wallet_view(const std::filesystem::path& path);

// ---- Whole-file flows

struct CreatedWallet {
  std::filesystem::path path;  // the first free wallet_NNN.wallet.json
  std::string receive_address;
};
// A new wallet labelled after its file name, stored encrypted under password.
CreatedWallet create_encrypted_wallet(const std::filesystem::path& wallets_dir, std::string_view password);

struct ImportPlan {
  std::filesystem::path destination;  // imported_wallet_destination
  bool encrypted = false;             // the source is encrypted: it is copied as it is
};
// Reads and checks the source (its wallet-format message when it is not a
// wallet) before anything is written, and picks the destination.
ImportPlan plan_wallet_import(const std::filesystem::path& source, const std::filesystem::path& wallets_dir);

struct ImportedWallet {
  std::string receive_address;
  std::string backup_key;
};
// An encrypted source: a byte copy, owner-only. A plaintext one: stored
// encrypted under password, the source left unchanged.
ImportedWallet import_wallet_file(const std::filesystem::path& source, const ImportPlan& plan,
                                  std::optional<std::string_view> password);

// Unlocks the file once with the password and forgets what it read; the
// wallet core's message for a wrong or empty one.
void prove_wallet_password(const std::filesystem::path& path, std::string_view password);
// The rules a new password must meet; their message is raised.
void check_new_password(std::string_view password);
// Encrypts the file again under a new password, keeping its wallet id.
void change_wallet_file_password(const std::filesystem::path& path, std::string_view old_password,
                                 std::string_view new_password);
// Copies the plaintext file to `backup` (owner-only), then replaces it with
// its encrypted form; no other save of it in this program comes in between.
void encrypt_plaintext_wallet_file(const std::filesystem::path& path, const std::filesystem::path& backup,
                                   std::string_view password);

// ---- Changes of one file

// A new receive address, recorded in the file; returns its record.
Json add_receive_address(const std::filesystem::path& path, std::string_view label,
                                std::optional<std::string_view> password);
// Labels addresses of the wallet (address -> label) in one write; a label of
// an encrypted wallet is covered by its password, so it needs one.
void set_address_labels(const std::filesystem::path& path,
                        const std::map<std::string, std::string, std::less<>>& labels,
                        std::optional<std::string_view> password);
// Selects the current receive address; needs no password.
void select_receive_address(const std::filesystem::path& path, const BigInt& index);

}  // namespace lumora::services
