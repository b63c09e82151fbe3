#pragma once
// Recovery phrases at the level of wallet files: showing a wallet's phrase,
// restoring a wallet from one, and finding the addresses a restored wallet had
// already used, so that it shows the balance and history of the original.
//
// The window calls one function per action:
//   Show recovery phrase    recovery_words_of_wallet_file(path, password)
//   Check a typed phrase    recovery_phrase_problem(text)   (lumora/wallet_core/recovery_phrase.h)
//   Restore (whole action)  restore_wallet(wallets_dir, phrase, name, password, node, search)
//   Look again later        find_used_addresses(path, password, node, search)
// and shows restored_wallet_text / used_addresses_text. Each runs on a worker
// (Argon2id, node calls); the search's progress callback is called on that
// worker.
//
// Nothing here logs, and the phrase and the seed stay in wiped buffers.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/errors.h"
#include "lumora/wallet_core/recovery_phrase.h"
#include "lumora/wallet_core/secure.h"
#include "lumora/wallet_core/storage.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/restore_options.h"
#include "wallet_gui/services/node_rpc.h"

namespace lumora::services {

namespace fs = std::filesystem;

// ---- Showing a wallet's phrase ------------------------------------------------------

// The recovery phrase of a wallet file: its master seed as 24 words. An
// encrypted wallet needs its password: without one, WalletLockedError "Wallet
// is locked. Enter the wallet password to use private keys."; with a wrong one,
// the unlock errors ("Incorrect wallet password or encrypted wallet data is
// corrupted"). A plaintext wallet ignores the password. The document read is
// wiped before this returns.
SecretString recovery_phrase_of_wallet_file(const fs::path& wallet_path, std::optional<std::string_view> password);
// The same phrase as its 24 words in order (for a numbered display), each a
// view into the word list; the vector is wiped when freed.
RecoveryWords recovery_words_of_wallet_file(const fs::path& wallet_path, std::optional<std::string_view> password);

// ---- Restoring a wallet ---------------------------------------------------------------

// The file a restored wallet is written to. An empty name (after trimming its
// white space) takes the next free "wallet_NNN.wallet.json", as Create New
// does. Otherwise the name, without a ".wallet.json" the user may have typed,
// plus ".wallet.json", checked first (InvalidValueError):
//   "A wallet name may hold only letters, digits, spaces and . _ - ( ), and may not begin with a dot."
//   "A wallet name may be at most 64 characters long."
//   "The name “CON” is reserved by the system; choose another wallet name."
//   "A wallet named “savings” already exists; choose another name."
// The folder is created when it is missing.
fs::path restored_wallet_destination(const fs::path& wallets_dir, std::string_view name);

// Writes a new wallet file of the current version whose master seed is the
// phrase's: encrypted under `password` as Create New does (Argon2id at `cost`,
// a new wallet id), labelled with the file's name without ".wallet.json", with
// receive address 0 and mining address 0 (find_used_addresses adds the rest).
// Checks, in this order, before anything is written: the phrase (the sentences
// of seed_from_recovery_phrase), the name (restored_wallet_destination), the
// password (validate_new_password). Never replaces an existing file. Returns
// the new file's path.
fs::path restore_wallet_from_phrase(const fs::path& wallets_dir, std::string_view phrase, std::string_view name,
                                    std::string_view password, const KdfCost& cost = {});

// ---- Finding the addresses a wallet has used ----------------------------------------

struct BranchUse {
  std::int64_t used = 0;                 // indices found with history
  std::optional<std::int64_t> last_used; // the highest of them
};

struct BranchFindings {
  std::string_view branch;  // "receive", "change", "mining"
  BranchUse use;
  std::int64_t added = 0;   // records added to the wallet file
};

struct UsedAddressReport {
  std::array<BranchFindings, 3> branches;  // receive, change, mining
  std::int64_t blocks_read = 0;
  [[nodiscard]] std::int64_t added() const;
  [[nodiscard]] std::int64_t used() const;
};

// The gap rule for one branch: derives the branch's addresses from index 0 up
// and ends after gap_limit addresses in a row without history; `used` is the
// set of addresses with history.
BranchUse branch_use(ByteView master_seed, std::string_view branch, const AddressSet& used, std::int64_t gap_limit);

// Every address the node's chain (genesis to tip) and pool show with history:
// the addresses of every output, and of every input's public key. The tip is
// read again at the end and any blocks found since are read too; a chain that
// changed under the search is read again from the start (at most three
// times). NodeNotReadyError when the node is not ready or fails part-way.
AddressSet addresses_with_history(const NodeEndpoint& node, const AddressSearch& search = {},
                                  std::int64_t* blocks_read = nullptr);

// Looks for the addresses of a wallet file that have history and keeps every
// address of each branch up to its last used one: records missing from the
// file are added (labelled "Receive N", "Change N", "Mining N"), the next
// indices pass them, and a branch that gained records makes its newest record
// the current one (receive and mining). The file is written once, under the
// password (an encrypted wallet needs it: WalletLockedError without it), and
// only when something was added; the password is tried before the node is
// searched. Works on any wallet file, again and again: what is already there
// stays.
// NodeNotReadyError (sentences below) when the node is not ready:
//   "The local node is not answering, so the addresses this wallet has used cannot be looked for yet. Start the node, then look again."
//   "The local node is not a lumora-mainnet node of version 1.1.0, so the addresses this wallet has used cannot be looked for."
//   "The local node is not synchronized yet (NO PEERS), so the addresses this wallet has used cannot all be found. Look again when it is synchronized."
//   ("(SYNCED, 3 blocks behind)" when it lags)
//   "The local node stopped answering while the addresses this wallet has used were being looked for (…). Look again later."
//   "The local node's chain kept changing while the addresses this wallet has used were being looked for. Look again later."
// InvalidValueError "The number of unused addresses that ends the search must be from 1 to 1000." for a gap limit outside.
UsedAddressReport find_used_addresses(const fs::path& wallet_path, std::optional<std::string_view> password,
                                      const NodeEndpoint& node = {}, const AddressSearch& search = {});

// "Found the addresses this wallet has used: 3 receive, 2 change and 1 mining
// (204 blocks looked through). 6 addresses were added to the wallet." or, when
// none has history, "No address of this wallet has been used yet (204 blocks
// looked through)."
std::string used_addresses_text(const UsedAddressReport& report);

// ---- The whole restore ------------------------------------------------------------------

struct RestoreOutcome {
  fs::path path;                           // the new wallet file
  std::string receive_address;             // its current receive address after the search
  std::optional<UsedAddressReport> found;  // the search, when the node answered
  std::optional<std::string> not_found_yet;  // else the NodeNotReadyError sentence
};

// restore_wallet_from_phrase, then find_used_addresses on the new file. A node
// that is not ready does not undo the restore: the file stays, and
// not_found_yet says why the search must be done again later.
RestoreOutcome restore_wallet(const fs::path& wallets_dir, std::string_view phrase, std::string_view name,
                              std::string_view password, const NodeEndpoint& node = {},
                              const AddressSearch& search = {}, const KdfCost& cost = {});

// "Restored wallet_003.wallet.json from its recovery phrase.\n\nReceive
// address:\nM…\n\n" followed by used_addresses_text, or by the sentence of
// not_found_yet (which says to look again).
std::string restored_wallet_text(const RestoreOutcome& outcome);

}  // namespace lumora::services
