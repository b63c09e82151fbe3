#pragma once
// The recovery-phrase actions as the window calls them, in standard types:
// showing a wallet's phrase, checking a phrase as it is typed, restoring a
// wallet from one in two steps (writing the file, then looking for the
// addresses it had used), and looking again later. Each call that unlocks or
// encrypts a wallet (Argon2id) or asks the node runs on a worker.
//
// The work is recovery.h's (and the wallet core's); this header reaches
// neither, so the window can include it. Secrets stay in wiped buffers:
// the phrase's words in a vector that is wiped when freed, the typed phrase
// and the password as views of the caller's wiped buffers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/wiping_allocator.h"
#include "wallet_gui/services/node_rpc.h"
#include "wallet_gui/services/restore_options.h"

namespace lumora::services {

namespace fs = std::filesystem;

// ---- Showing a wallet's phrase ------------------------------------------------------

// The 24 words of a wallet's recovery phrase in order, for the dialog that
// shows them numbered. Each word is a view into the standard word list (no
// secret by itself); which word stands where is the secret, so the vector's
// memory is wiped when it is freed. An encrypted wallet needs its password
// (WalletLockedError without one, the unlock errors with a wrong one).
using PhraseWords = std::vector<std::string_view, CleansingAllocator<std::string_view>>;
PhraseWords wallet_phrase_words(const fs::path& wallet_path, std::optional<std::string_view> password);

// ---- Checking a typed phrase ----------------------------------------------------------

// What a typed phrase comes to, as the restore dialog shows it while the
// user types: "The recovery phrase is valid." or the sentence of its first
// problem (a word not in the list, with a suggestion for a near miss; the
// number of words; the checksum).
struct PhraseCheck {
  bool valid = false;
  std::string text;
};
inline constexpr std::string_view PHRASE_VALID = "The recovery phrase is valid.";
PhraseCheck check_typed_phrase(std::string_view typed);

// ---- Restoring a wallet -----------------------------------------------------------------

// Checks what a restore is given before a password is asked for: the phrase
// (its sentences), then the name (restored_wallet_destination's sentences).
// Returns the file the restore will write; nothing is written.
fs::path plan_restore(const fs::path& wallets_dir, std::string_view phrase, std::string_view name);

// The wallet files of the folder that already hold the phrase's wallet: those
// whose address records include the phrase's first receive, change or mining
// address (read without a password). File names, in listing order; files
// that cannot be read are passed over.
std::vector<std::string> wallets_of_phrase(const fs::path& wallets_dir, std::string_view phrase);

// Writes the restored wallet: a new encrypted wallet file of the current
// version whose master seed is the phrase's, under `password` at the cost
// Create New uses, labelled after its file (restore_wallet_from_phrase).
// Returns its path.
fs::path write_restored_wallet(const fs::path& wallets_dir, std::string_view phrase, std::string_view name,
                               std::string_view password);

// ---- Looking for the addresses a wallet has used --------------------------------------

// One look for a wallet file's used addresses (find_used_addresses), as the
// window reports it. A node that is not ready is an answer, not a failure:
// done is false and text is its sentence, which says to look again. The
// password's errors and AddressSearchStopped are raised.
struct AddressLookup {
  bool done = false;
  std::string text;             // used_addresses_text, or the node's sentence
  std::string receive_address;  // the wallet's current receive address afterwards
};
AddressLookup look_for_used_addresses(const fs::path& wallet_path, std::optional<std::string_view> password,
                                      const NodeEndpoint& node, const AddressSearch& search);

// What a restore says once it has looked (restored_wallet_text): the file,
// its receive address, and what the look found or why it must be done again.
std::string restored_text(const fs::path& path, const AddressLookup& lookup);

// The wait's line while the search reads the chain:
// "Looking for used addresses: block 1,234 of 5,678".
std::string address_search_progress_text(std::int64_t read, std::int64_t total);

}  // namespace lumora::services
