/*
 * Looks up key records in a wallet document and makes edited versions of it, leaving the caller's
 * wallet as it was. Functions ending in _normalized expect a wallet already normalized; the others
 * normalize a copy first, except _branch_records, which reads the list as given. Lookups on a raw
 * wallet run inside with_normalized, which wipes the copy's seed afterwards, while edits hand the
 * normalized copy back with its seed still in it.
 */
#include "lumora/wallet_core/documents.h"

#include <unordered_set>

#include "lumora/wallet_core/format.h"
#include "lumora/wallet_core/keys.h"

namespace lumora {

JsonArray _branch_records(const Json& wallet, std::string_view branch) {
  const Branch* b = find_branch(branch);
  if (b == nullptr) throw InvalidValueError("Unknown wallet branch: " + std::string(branch));
  const Json* list = wallet.find(b->list);
  // This wallet may not be normalized, so a missing or malformed list counts as having no records.
  if (list == nullptr || !list->is_array()) return {};
  return list->as_array();
}

void for_each_key_record_normalized(const Json& normalized, const std::function<void(const Json&)>& visit) {
  // Holds views into the wallet's own address strings, so visit must not alter the wallet. An
  // address listed in several branches is visited once, at its first place in BRANCHES order.
  std::unordered_set<std::string_view> seen;
  for (const Branch& b : BRANCHES) {
    for (const Json& record : normalized.at(b.list).as_array()) {
      if (seen.insert(record.at("address").as_string()).second) visit(record);
    }
  }
}

JsonArray all_key_records_normalized(const Json& normalized) {
  JsonArray records;
  for_each_key_record_normalized(normalized, [&](const Json& record) { records.push_back(record); });
  return records;
}

namespace {
// use(the wallet normalized); that copy's seed is wiped after.
template <typename Use>
auto with_normalized(const Json& wallet, Use use) {
  Json normalized = normalize_wallet(wallet);
  // Runs after the result is built and before the copy is destroyed. The result must therefore own
  // its data: a view or pointer into the copy would dangle.
  const WalletSecretsGuard guard(normalized);
  return use(static_cast<const Json&>(normalized));
}
}  // namespace

JsonArray all_wallet_key_records(const Json& wallet) {
  return with_normalized(wallet,
                         [](const Json& normalized) { return all_key_records_normalized(normalized); });
}

std::vector<std::string> wallet_addresses(const Json& wallet) {
  std::vector<std::string> addresses;
  for (const Json& record : all_wallet_key_records(wallet))
    addresses.push_back(record.at("address").as_string());
  return addresses;
}

namespace {
Json current_record_normalized(const Json& normalized, std::string_view list, std::string_view current) {
  const Json* index = normalized.find(current);
  // A wallet without the current index member is read as pointing at index 0.
  const Json wanted = index != nullptr ? *index : Json(0);
  for (const Json& record : normalized.at(list).as_array()) {
    if (record.at("index") == wanted) return record;
  }
  // Normalization guarantees the record; reaching here means a broken invariant.
  throw InvalidValueError("Wallet has no current address record");
}

Json current_record(const Json& wallet, std::string_view list, std::string_view current) {
  return with_normalized(
      wallet, [&](const Json& normalized) { return current_record_normalized(normalized, list, current); });
}

std::pair<Json, Json> add_record(const Json& wallet, std::string_view branch, std::string label) {
  Json normalized = normalize_wallet(wallet);
  const WalletSecretsGuard guard(normalized);
  const SecureBytes seed = _master_seed_bytes(normalized);
  // The lookup is dereferenced unchecked, so branch must be a name that find_branch knows.
  const Branch& b = *find_branch(branch);
  const BigInt index = normalized.at(b.next_index).as_bigint();
  if (label.empty()) {
    label = std::string(b.code == 0 ? "Receive " : "Change ") + display_text(Json(index));
  }
  Json record = RecordDeriver(seed).record(branch, index, label);
  normalized.at(b.list).push_back(record);
  // With a next index of 5, the new record takes 5 and the counter becomes 6; on the branch with
  // code 0 the current receive index also moves to 5.
  normalized.set(std::string(b.next_index), Json(BigInt(index + 1)));
  if (b.code == 0) normalized.set("current_receive_index", Json(index));
  // Moved out before the guard runs, so the guard wipes only the empty shell.
  return {std::move(normalized), std::move(record)};
}
}  // namespace

Json current_receive_record(const Json& wallet) {
  return current_record(wallet, "receive_addresses", "current_receive_index");
}

Json current_mining_record(const Json& wallet) {
  return current_record(wallet, "mining_addresses", "current_mining_index");
}

Json current_mining_record_normalized(const Json& normalized) {
  return current_record_normalized(normalized, "mining_addresses", "current_mining_index");
}

std::pair<Json, Json> generate_receive_address(const Json& wallet, std::string_view label) {
  return add_record(wallet, "receive", std::string(label));
}

std::pair<Json, Json> generate_change_address(const Json& wallet) {
  return add_record(wallet, "change", "");
}

Json set_current_receive_index(const Json& wallet, const BigInt& index) {
  // No guard here: returning a local by name may build it directly in the caller's object, and a
  // guard would then wipe the wallet being returned. The failure path wipes by hand instead.
  Json normalized = normalize_wallet(wallet);
  for (const Json& record : normalized.at("receive_addresses").as_array()) {
    if (record.at("index").as_bigint() == index) {
      normalized.set("current_receive_index", Json(index));
      return normalized;
    }
  }
  wipe_wallet_secrets(normalized);
  throw InvalidValueError("Receive address index is not in this wallet");
}

Json record_for_address_normalized(const Json& normalized, std::string_view address) {
  for (const Branch& b : BRANCHES) {
    for (const Json& record : normalized.at(b.list).as_array()) {
      // The first match in BRANCHES order wins, the same record for_each_key_record_normalized
      // would visit for this address.
      if (record.at("address").as_string() == address) return record;
    }
  }
  throw InvalidValueError("Address is not owned by this wallet");
}

Json _record_for_address(const Json& wallet, std::string_view address) {
  return with_normalized(
      wallet, [&](const Json& normalized) { return record_for_address_normalized(normalized, address); });
}

Json set_address_label(const Json& wallet, std::string_view address, std::string_view label) {
  Json normalized = normalize_wallet(wallet);
  for (const Branch& b : BRANCHES) {
    for (Json& record : normalized.at(b.list).as_array()) {
      if (record.at("address").as_string() == address) {
        // Edits the record in place within the copy. An empty label is stored as given, whereas
        // add_record replaces one with a default.
        record.set("label", Json(label));
        return normalized;
      }
    }
  }
  wipe_wallet_secrets(normalized);
  throw InvalidValueError("Address is not owned by this wallet");
}

}  // namespace lumora
