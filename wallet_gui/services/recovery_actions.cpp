/*
 * Adapts the recovery functions, which work with wallet core types, to calls in standard types. A
 * restore passes through them in order: plan_restore tests the phrase and name,
 * write_restored_wallet creates the file, look_for_used_addresses searches for its addresses, and
 * restored_text words the result from that lookup. Nothing is kept between calls, so the phrase is
 * decoded again by each step that needs it.
 */
#include "wallet_gui/services/recovery_actions.h"

#include <set>

#include "lumora/wallet_core.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/recovery.h"

namespace lumora::services {

PhraseWords wallet_phrase_words(const fs::path& wallet_path, std::optional<std::string_view> password) {
  return recovery_words_of_wallet_file(wallet_path, password);
}

PhraseCheck check_typed_phrase(std::string_view typed) {
  const std::optional<std::string> problem = recovery_phrase_problem(typed);
  if (problem) return {false, *problem};
  return {true, std::string(PHRASE_VALID)};
}

fs::path plan_restore(const fs::path& wallets_dir, std::string_view phrase, std::string_view name) {
  // Called only for the exception it throws on a bad phrase; the seed it returns is dropped at
  // once.
  seed_from_recovery_phrase(phrase);
  return restored_wallet_destination(wallets_dir, name);
}

std::vector<std::string> wallets_of_phrase(const fs::path& wallets_dir, std::string_view phrase) {
  std::set<std::string, std::less<>> first_addresses;
  {
    // The inner block ends the seed's life before any wallet file is opened; only addresses
    // outlive it.
    const SecureBytes seed = seed_from_recovery_phrase(phrase);
    for (const Branch& branch : BRANCHES) first_addresses.insert(_record(seed, branch.name, 0).at("address").as_string());
  }
  std::vector<std::string> found;
  for (const fs::path& path : wallet_files(wallets_dir)) {
    try {
      Json wallet = load_wallet(path);
      // Declared after the wallet, so it is destroyed first, while the document still exists, even
      // when a record lookup throws.
      const WalletSecretsGuard guard(wallet);
      for (const Json& record : all_wallet_key_records(wallet)) {
        if (first_addresses.count(record.at("address").as_string()) != 0) {
          found.push_back(path.filename().string());
          // Lists a file once, even if its receive 0 and mining 0 addresses both match.
          break;
        }
      }
    } catch (const std::exception&) {
      // A file that is not a readable wallet holds no wallet to warn about.
    }
  }
  return found;
}

fs::path write_restored_wallet(const fs::path& wallets_dir, std::string_view phrase, std::string_view name,
                               std::string_view password) {
  return restore_wallet_from_phrase(wallets_dir, phrase, name, password);
}

AddressLookup look_for_used_addresses(const fs::path& wallet_path, std::optional<std::string_view> password,
                                      const NodeEndpoint& node, const AddressSearch& search) {
  AddressLookup lookup;
  try {
    lookup.text = used_addresses_text(find_used_addresses(wallet_path, password, node, search));
    lookup.done = true;
  } catch (const NodeNotReadyError& e) {
    lookup.text = e.what();
  }
  // Read afresh because the search may have moved the current receive address; this also runs
  // after NodeNotReadyError, while other exceptions skip it.
  lookup.receive_address = current_receive_record(load_wallet(wallet_path)).at("address").as_string();
  return lookup;
}

std::string restored_text(const fs::path& path, const AddressLookup& lookup) {
  // `found` stays empty even after a completed look, since the lookup carries finished text, not
  // the report.
  RestoreOutcome outcome;
  outcome.path = path;
  outcome.receive_address = lookup.receive_address;
  // Both of the look's texts (what it found, or why it must be done again)
  // follow the file and its address the same way.
  outcome.not_found_yet = lookup.text;
  return restored_wallet_text(outcome);
}

std::string address_search_progress_text(std::int64_t read, std::int64_t total) {
  return "Looking for used addresses: block " + group_thousands(read) + " of " + group_thousands(total);
}

}  // namespace lumora::services
