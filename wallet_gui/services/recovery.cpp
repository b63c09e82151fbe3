/*
 * Restores wallets from recovery phrases and adds the addresses they have used. A restore writes
 * the new encrypted file first and then searches: the node's blocks and pool yield a set of
 * addresses, each branch is derived index by index against that set until a long enough run is
 * unused, and missing records are added. The chain is read without the wallet lock, so the wallet
 * is read again under the lock before it is changed. A node that cannot be searched raises
 * NodeNotReadyError, which restore_wallet turns into a message so that the restored file still
 * counts.
 */
#include "wallet_gui/services/recovery.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include "lumora/network.h"
#include "lumora/unicode_space.h"
#include "lumora/wallet_core.h"
#include "wallet_gui/services/activity.h"
#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/dashboard_texts.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/unicode.h"
#include "wallet_gui/services/wallet_file_change.h"

namespace lumora::services {

namespace {

constexpr std::string_view NAME_CHARACTERS =
    "A wallet name may hold only letters, digits, spaces and . _ - ( ), and may not begin with a dot.";

std::string in_quotes(std::string_view text) { return "\u201c" + std::string(text) + "\u201d"; }

// Compared in upper case, so "con" and "Con" both match CON. The test runs on every platform, not
// on Windows alone.
bool reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::set<std::string, std::less<>> reserved = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  return reserved.count(upper) != 0;
}

std::string branch_label(std::string_view branch, std::int64_t index) {
  // The index is shown as it is, counting from 0, so the first receive address is "Receive 0".
  const std::string n = std::to_string(index);
  if (branch == "receive") return "Receive " + n;
  if (branch == "change") return "Change " + n;
  return "Mining " + n;
}

// The sentences of a node that cannot be searched now.
constexpr std::string_view NOT_ANSWERING =
    "The local node is not answering, so the addresses this wallet has used cannot be looked for yet. Start the "
    "node, then look again.";
constexpr std::string_view CHAIN_KEPT_CHANGING =
    "The local node's chain kept changing while the addresses this wallet has used were being looked for. Look "
    "again later.";

std::string incompatible_node() {
  return "The local node is not a " + std::string(NETWORK_NAME) + " node of version " + std::string(APP_VERSION) +
         ", so the addresses this wallet has used cannot be looked for.";
}

// The reason is cut to tooltip length, so a long error text cannot fill the window.
std::string failed_part_way(std::string_view why) {
  return "The local node stopped answering while the addresses this wallet has used were being looked for (" +
         cut_display_text(why, DISPLAY_TOOLTIP_CHARS) + "). Look again later.";
}

// The node's status when it can be searched: it answers, serves this network
// and version, and is synchronized ("SYNCED" or "SEED", nothing behind). A
// node still catching up would hide the newer history.
Json ready_node_status(const NodeEndpoint& node) {
  Json status;
  try {
    status = node_status(node);
  } catch (const std::exception&) {
    throw NodeNotReadyError(std::string(NOT_ANSWERING));
  }
  if (!node_is_compatible(status)) throw NodeNotReadyError(incompatible_node());
  const Json* word_value = status.find("sync_status");
  // A missing status word becomes a dash, which is neither "SYNCED" nor "SEED", so the node is
  // refused below.
  const std::string word = (word_value == nullptr || word_value->is_null()) ? "\u2014" : display_text(*word_value);
  const Json* lag_value = status.find("sync_lag");
  // A missing or null lag counts as 0, but one that is present and cannot be read as a whole
  // number stays empty and makes the node not ready.
  const std::optional<BigInt> lag = (lag_value == nullptr || lag_value->is_null()) ? BigInt(0) : status_whole(lag_value);
  if ((word == "SYNCED" || word == "SEED") && lag && *lag == 0) return status;
  std::string state = cut_display_text(word, DISPLAY_WORD_CHARS);
  // A word of "SYNCING" with a lag of 3 gives "SYNCING, 3 blocks behind"; a lag of 0 or an
  // unreadable one adds nothing.
  if (lag && *lag != 0) state += ", " + lag->str() + (*lag == 1 ? " block behind" : " blocks behind");
  throw NodeNotReadyError("The local node is not synchronized yet (" + state +
                          "), so the addresses this wallet has used cannot all be found. Look again when it is "
                          "synchronized.");
}

// The upper bound of half the 64-bit range leaves room for the later sums of heights and block
// counts, such as read + (tip - next).
std::int64_t tip_height(const Json& status) {
  const std::optional<BigInt> h = status_whole(status.find("height"));
  if (!h || *h < 0 || *h > INT64_MAX / 2) throw InvalidValueError("the node's status has no readable height");
  return h->convert_to<std::int64_t>();
}

// The addresses one transaction shows with history: every output's, and the
// address of every input's public key.
void note_transaction(const Json& tx, AddressSet& seen) {
  // Outputs are read strictly: one that is not an object stops the search, since passing over it
  // could hide a payment. An output without a text address is skipped.
  for (const Json& output : list_member(tx, "outputs", "a transaction")) {
    if (!output.is_object()) throw InvalidValueError("a transaction output is not a JSON object");
    if (const Json* a = output.find("address"); a != nullptr && a->is_string()) seen.insert(a->as_string());
  }
  for (const Json& input : list_member(tx, "inputs", "a transaction")) {
    // Inputs are read leniently: one that is not an object, or whose key is missing or not
    // readable as hex, adds no address and the search goes on.
    if (!input.is_object()) continue;
    const Json* pubkey = input.find("pubkey");
    Bytes key;
    if (pubkey != nullptr && pubkey->is_string() && parse_lenient_hex(pubkey->as_string(), key)) {
      seen.insert(address_from_pubkey(key));
    }
  }
}

// A null stop pointer means that the search cannot be stopped. The flag is looked at before each
// block of the main loop and before the pool, so a request already under way is finished first.
void check_stop(const AddressSearch& search) {
  if (search.stop != nullptr && search.stop->load()) throw AddressSearchStopped("Looking for used addresses was stopped.");
}

// The block at a height, with its hash.
Json block_at(const NodeEndpoint& node, std::int64_t height) {
  // The size limit bounds what one answer may cost, whatever the node sends.
  const Json answer = node.get("/block/" + std::to_string(height), MAX_BLOCK_ANSWER_BYTES);
  if (!answer.is_object() || answer.find("block") == nullptr || !answer.at("block").is_object()) {
    throw InvalidValueError("the node's answer for block " + std::to_string(height) + " holds no block");
  }
  return answer.at("block");
}

std::string hash_of(const Json& block) {
  const Json* h = block.find("hash");
  return (h != nullptr && h->is_string()) ? h->as_string() : std::string();
}

// The lower bound matters: with 0, branch_use would end before deriving its first address and
// report nothing as used.
void check_gap_limit(std::int64_t gap_limit) {
  if (gap_limit < 1 || gap_limit > MAX_ADDRESS_GAP_LIMIT) {
    throw InvalidValueError("The number of unused addresses that ends the search must be from 1 to " +
                            std::to_string(MAX_ADDRESS_GAP_LIMIT) + ".");
  }
}

const Branch& branch_named(std::string_view name) {
  const Branch* b = find_branch(name);
  if (b == nullptr) throw InvalidValueError("Unknown wallet branch: " + std::string(name));
  return *b;
}

// Adds to a plaintext or unlocked document the records 0 to last_used of each
// branch that it lacks; returns how many were added per branch.
std::array<std::int64_t, 3> keep_used_records(Json& wallet, const std::array<BranchFindings, 3>& findings) {
  const SecureBytes seed = _master_seed_bytes(wallet);
  std::array<std::int64_t, 3> added{};
  for (std::size_t b = 0; b < findings.size(); ++b) {
    const BranchFindings& f = findings[b];
    // A branch with no used address keeps its records and indexes as they are.
    if (!f.use.last_used) continue;
    const Branch& branch = branch_named(f.branch);
    JsonArray& list = wallet.at(branch.list).as_array();
    // Looking up the stored indexes prevents duplicates and lets gaps be filled. The set is
    // sorted, so its last element is the highest index.
    std::set<std::int64_t> present;
    for (const Json& record : list) present.insert(record.at("index").as_int64());
    for (std::int64_t i = 0; i <= *f.use.last_used; ++i) {
      if (present.count(i) != 0) continue;
      // Unused indexes below the last used one are added as well, so the branch has no holes up to
      // there. New records go to the end of the list, which therefore need not be in index order.
      list.push_back(_record(seed, branch.name, i, branch_label(branch.name, i)));
      ++added[b];
    }
    // With nothing added, the current address and the next index stay where they were.
    if (added[b] == 0) continue;
    // The set still holds the indexes from before the additions, hence the comparison. With
    // records 0 to 2 and a last use at 5, records 3 to 5 are added, newest is 5 and the next index
    // becomes 6. With records 0 to 3 and 5 to 7, the same use adds 4 and newest is 7.
    const std::int64_t newest =
        present.empty() ? *f.use.last_used : std::max(*std::prev(present.end()), *f.use.last_used);
    const std::int64_t next = wallet.at(branch.next_index).as_int64();
    // The next index never goes down, so an index already given out is not given out again.
    wallet.set(std::string(branch.next_index), std::max(next, newest + 1));
    // The receive and mining branches have a current address, which moves to the newest record;
    // the change branch sets none here.
    if (branch.name == "receive") wallet.set("current_receive_index", newest);
    if (branch.name == "mining") wallet.set("current_mining_index", newest);
  }
  return added;
}

}  // namespace

// ---- Showing a wallet's phrase ------------------------------------------------------

SecretString recovery_phrase_of_wallet_file(const fs::path& wallet_path, std::optional<std::string_view> password) {
  Json wallet = read_wallet_for_change(wallet_path, password);
  // Declared after the document it is given, so it is destroyed first, while the document still
  // exists.
  const WalletSecretsGuard guard(wallet);
  return wallet_recovery_phrase(wallet);
}

RecoveryWords recovery_words_of_wallet_file(const fs::path& wallet_path, std::optional<std::string_view> password) {
  Json wallet = read_wallet_for_change(wallet_path, password);
  const WalletSecretsGuard guard(wallet);
  Json normalized = normalize_wallet(wallet);
  // normalize_wallet returns a second document, and the seed is read from that one, so it gets a
  // guard of its own.
  const WalletSecretsGuard normalized_guard(normalized);
  return recovery_words_from_seed(_master_seed_bytes(normalized));
}

// ---- Restoring a wallet ---------------------------------------------------------------

fs::path restored_wallet_destination(const fs::path& wallets_dir, std::string_view name) {
  // Turns a typed name into a free path in wallets_dir, or throws with the reason. It has one
  // effect on the disk: for a typed name that passes the checks, a missing folder is created.
  std::string_view stem = trim_unicode_space(name);
  // A typed suffix is removed here because it is added again below; without this it would appear
  // twice.
  if (stem.size() >= WALLET_SUFFIX.size() && stem.substr(stem.size() - WALLET_SUFFIX.size()) == WALLET_SUFFIX) {
    stem.remove_suffix(WALLET_SUFFIX.size());
  }
  // Also taken when the name was only spaces or only the suffix.
  if (stem.empty()) return next_wallet_path(wallets_dir);
  std::u32string chars;
  // The order matters: front() is read only after decoding succeeded, and a stem that is not empty
  // then holds at least one character.
  if (!decode_utf8(stem, chars) || chars.front() == U'.') throw InvalidValueError(std::string(NAME_CHARACTERS));
  // Slashes, backslashes and colons are not in the list, so a name cannot point outside
  // wallets_dir.
  for (const char32_t c : chars) {
    const bool allowed = u_isalnum(static_cast<UChar32>(c)) != 0 || c == U' ' || c == U'.' || c == U'_' ||
                         c == U'-' || c == U'(' || c == U')';
    if (!allowed) throw InvalidValueError(std::string(NAME_CHARACTERS));
  }
  // The limit counts code points, so an accented letter stored as one code point counts once
  // however many bytes it takes.
  if (chars.size() > MAX_WALLET_NAME_CHARS) {
    throw InvalidValueError("A wallet name may be at most " + std::to_string(MAX_WALLET_NAME_CHARS) +
                            " characters long.");
  }
  if (reserved_device_name(stem)) {
    throw InvalidValueError("The name " + in_quotes(stem) + " is reserved by the system; choose another wallet name.");
  }
  std::error_code ec;
  fs::create_directories(wallets_dir, ec);
  if (ec) throw RuntimeError("Could not create folder " + wallets_dir.string() + ": " + ec.message());
  const fs::path path = wallets_dir / (std::string(stem) + std::string(WALLET_SUFFIX));
  // symlink_status does not follow links, so a link whose target is missing still counts as an
  // existing name.
  if (fs::exists(fs::symlink_status(path, ec))) {
    throw InvalidValueError("A wallet named " + in_quotes(stem) + " already exists; choose another name.");
  }
  return path;
}

fs::path restore_wallet_from_phrase(const fs::path& wallets_dir, std::string_view phrase, std::string_view name,
                                    std::string_view password, const KdfCost& cost) {
  // The phrase, the name and the password are all checked before the wallet file is written, so a
  // mistake in one of them leaves no file behind.
  const SecureBytes seed = seed_from_recovery_phrase(phrase);
  const fs::path path = restored_wallet_destination(wallets_dir, name);
  validate_new_password(password);
  const std::string file_name = path.filename().string();
  // The wallet's name comes from the final path, not from the argument, which may be empty or
  // carry the suffix.
  Json wallet = _base_wallet(seed, file_name.substr(0, file_name.size() - WALLET_SUFFIX.size()));
  const WalletSecretsGuard guard(wallet);
  // The cost the save uses; an empty wallet id makes it draw a new one.
  wallet.set("_encrypted_storage", Json::object({{"wallet_id", ""},
                                                 {"iterations", cost.iterations},
                                                 {"lanes", cost.lanes},
                                                 {"memory_cost_kib", cost.memory_cost_kib}}));
  auto lock = lock_wallet_file(path);
  std::error_code ec;
  // Checked again under the lock: another process may have created the file since the path was
  // chosen, and the save would then overwrite its wallet. The lock is held until the save is done.
  if (fs::exists(fs::symlink_status(path, ec))) {
    const std::string stem = file_name.substr(0, file_name.size() - WALLET_SUFFIX.size());
    throw InvalidValueError("A wallet named " + in_quotes(stem) + " already exists; choose another name.");
  }
  save_encrypted_wallet(wallet, path, password);
  return path;
}

// ---- Finding the addresses a wallet has used ----------------------------------------

std::int64_t UsedAddressReport::added() const {
  std::int64_t n = 0;
  for (const BranchFindings& b : branches) n += b.added;
  return n;
}

std::int64_t UsedAddressReport::used() const {
  std::int64_t n = 0;
  for (const BranchFindings& b : branches) n += b.use.used;
  return n;
}

// Derives addresses from index 0 and stops after gap_limit unused ones in a row. With a limit of 3
// and uses at 0 and 2, it goes on through 3, 4 and 5 and reports 2 used, the last at 2; a use at 6
// would not be found.
BranchUse branch_use(ByteView master_seed, std::string_view branch, const AddressSet& used, std::int64_t gap_limit) {
  check_gap_limit(gap_limit);
  const Branch& b = branch_named(branch);
  BranchUse use;
  std::int64_t unused_in_a_row = 0;
  for (std::int64_t i = 0; i <= MAX_ADDRESS_INDEX && unused_in_a_row < gap_limit; ++i) {
    const Json record = _record(master_seed, b.name, i);
    if (used.count(record.at("address").as_string()) != 0) {
      ++use.used;
      use.last_used = i;
      // A used address starts the count again, so the limit applies to each run of unused ones,
      // not to their total.
      unused_in_a_row = 0;
    } else {
      ++unused_in_a_row;
    }
  }
  return use;
}

// Which call proves that an address has history: GET /block/<height> (the
// call the activity list makes for a stored block), read for every height
// from the genesis block to the tip, and GET /mempool?limit=250 (the activity
// list's pool call) for what is still waiting. An address has history when a
// transaction there pays it (an output with its address) or spends from it
// (an input with its public key). The balance and mining figures cannot tell:
// an address whose coins were all spent has a zero balance and no mined
// blocks, yet it has history, and leaving it out would leave out its rows.
AddressSet addresses_with_history(const NodeEndpoint& node, const AddressSearch& search, std::int64_t* blocks_read) {
  const Json status = ready_node_status(node);
  AddressSet seen;
  std::int64_t read = 0;
  try {
    std::int64_t tip = tip_height(status);
    std::int64_t next = 0;       // the next height to read
    std::string last_hash;       // the hash of the block at next - 1
    int restarts = 0;
    for (;;) {
      for (; next <= tip; ++next) {
        check_stop(search);
        const Json block = block_at(node, next);
        for (const Json& tx : list_member(block, "transactions", "a block")) note_transaction(tx, seen);
        last_hash = hash_of(block);
        ++read;
        // The total is what has been read plus what remains: with a tip of 9 the first call
        // reports 1 of 10. Blocks read again after a restart count again, so a restart after those
        // 10 begins at 11 of 20.
        if (search.progress) search.progress(read, read + (tip - next));
      }
      // Blocks found meanwhile are read too; a chain whose last block read
      // is no longer there is read again from the start.
      const std::int64_t now = tip_height(node_status(node));
      // A tip that went down settles it without asking for a block that may not exist. Otherwise
      // the hash decides: a block's hash depends on the blocks before it, so an unchanged last
      // block means that the earlier ones are unchanged too.
      if (now < tip || hash_of(block_at(node, tip)) != last_hash) {
        // Three restarts are allowed and the fourth change ends the search, so an unsettled chain
        // cannot keep it running forever.
        if (++restarts > 3) throw NodeNotReadyError(std::string(CHAIN_KEPT_CHANGING));
        // Addresses seen in replaced blocks may have no history in the new chain, so the set
        // starts empty again.
        seen.clear();
        next = 0;
        tip = now;
        continue;
      }
      if (now == tip) break;
      // The chain only grew, and next already stands after the old tip: going from 100 to 102
      // reads just blocks 101 and 102.
      tip = now;
    }
    check_stop(search);
    const Json pool = node.get("/mempool?limit=" + std::to_string(NODE_POOL_LIST_LIMIT), MAX_POOL_ANSWER_BYTES);
    for (const Json& tx : list_member(pool, "transactions", "the node's pool")) note_transaction(tx, seen);
  } catch (const NodeNotReadyError&) {
    // Passed on unchanged, because the handler for Error below would put its own sentence around a
    // message that is already complete.
    throw;
  } catch (const AddressSearchStopped&) {
    throw;
  } catch (const Error& e) {
    throw NodeNotReadyError(failed_part_way(e.what()));
  }
  // Written only when the search succeeds; after an exception the caller's value is untouched.
  if (blocks_read != nullptr) *blocks_read = read;
  return seen;
}

UsedAddressReport find_used_addresses(const fs::path& wallet_path, std::optional<std::string_view> password,
                                      const NodeEndpoint& node, const AddressSearch& search) {
  check_gap_limit(search.gap_limit);
  {
    // The password first: a wrong one fails before the long search.
    Json wallet = read_wallet_for_change(wallet_path, password);
    const WalletSecretsGuard guard(wallet);
    // The result is dropped, as the call serves only to fail early when the seed cannot be had.
    // The enclosing block ends before the search, so the opened wallet is not kept in memory
    // during it.
    _master_seed_bytes(wallet);
  }
  UsedAddressReport report;
  const AddressSet seen = addresses_with_history(node, search, &report.blocks_read);

  // Taken after the search, which may last long, so that other work on the wallet is not held up.
  // The file may have changed meanwhile, which is why it is read again.
  auto lock = lock_wallet_file(wallet_path);
  Json wallet = read_wallet_for_change(wallet_path, password);
  const WalletSecretsGuard guard(wallet);
  const SecureBytes seed = _master_seed_bytes(wallet);
  for (std::size_t b = 0; b < report.branches.size(); ++b) {
    report.branches[b].branch = BRANCHES[b].name;
    // Findings are stored in the order of BRANCHES, and the counts from keep_used_records below
    // follow the same positions.
    report.branches[b].use = branch_use(seed, BRANCHES[b].name, seen, search.gap_limit);
  }
  // Records are added to a copy, which holds the same secrets as the wallet and therefore gets its
  // own guard.
  Json changed = wallet;
  const WalletSecretsGuard changed_guard(changed);
  const std::array<std::int64_t, 3> added = keep_used_records(changed, report.branches);
  for (std::size_t b = 0; b < added.size(); ++b) report.branches[b].added = added[b];
  // When nothing was added the file is not rewritten.
  if (report.added() > 0) save_wallet_after_secret_action(changed, wallet_path, password);
  return report;
}

std::string used_addresses_text(const UsedAddressReport& report) {
  const std::string blocks = group_thousands(report.blocks_read) + (report.blocks_read == 1 ? " block" : " blocks");
  if (report.used() == 0) {
    return "No address of this wallet has been used yet (" + blocks + " looked through).";
  }
  const auto part = [&](std::size_t b) {
    return std::to_string(report.branches[b].use.used) + " " + std::string(report.branches[b].branch);
  };
  std::string text = "Found the addresses this wallet has used: " + part(0) + ", " + part(1) + " and " + part(2) +
                     " (" + blocks + " looked through). ";
  // This can exceed the number of used addresses because gaps are filled: with record 0 present
  // and uses at 0 and 5, the text reports 2 used and 5 added.
  const std::int64_t added = report.added();
  if (added == 0) return text + "The wallet already held all of them.";
  return text + std::to_string(added) + (added == 1 ? " address was" : " addresses were") + " added to the wallet.";
}

RestoreOutcome restore_wallet(const fs::path& wallets_dir, std::string_view phrase, std::string_view name,
                              std::string_view password, const NodeEndpoint& node, const AddressSearch& search,
                              const KdfCost& cost) {
  // Checked before the file is created; otherwise a bad limit would fail in the search and leave a
  // restored wallet behind an error.
  check_gap_limit(search.gap_limit);
  RestoreOutcome outcome;
  outcome.path = restore_wallet_from_phrase(wallets_dir, phrase, name, password, cost);
  try {
    outcome.found = find_used_addresses(outcome.path, password, node, search);
  } catch (const NodeNotReadyError& e) {
    outcome.not_found_yet = e.what();
  }
  // The current receive address, the newest used one when the search found any.
  outcome.receive_address = current_receive_record(load_wallet(outcome.path)).at("address").as_string();
  return outcome;
}

std::string restored_wallet_text(const RestoreOutcome& outcome) {
  std::string text = "Restored " + outcome.path.filename().string() + " from its recovery phrase.\n\nReceive address:\n" +
                     outcome.receive_address + "\n\n";
  // When the search ran, its result ends the text; otherwise the node's reason stands there,
  // telling the user that the addresses are still to be looked for.
  if (outcome.found) return text + used_addresses_text(*outcome.found);
  return text + outcome.not_found_yet.value_or("");
}

}  // namespace lumora::services
