#pragma once
// Operations on wallet documents: list, add, select and look up address
// records. Each normalizes its input first and returns new values.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/json.h"

namespace lumora {

// A copy of one branch's list (empty when absent); no normalization.
JsonArray _branch_records(const Json& wallet, std::string_view branch);
// Every record once (first address wins), receive, change, mining order.
JsonArray all_wallet_key_records(const Json& wallet);
std::vector<std::string> wallet_addresses(const Json& wallet);
Json current_receive_record(const Json& wallet);
Json current_mining_record(const Json& wallet);
// (changed document, new record)
std::pair<Json, Json> generate_receive_address(const Json& wallet, std::string_view label = "");
std::pair<Json, Json> generate_change_address(const Json& wallet);
Json set_current_receive_index(const Json& wallet, const BigInt& index);
Json _record_for_address(const Json& wallet, std::string_view address);
// The document with the record of `address` (any branch) labelled `label`,
// stored as given. InvalidValueError "Address is not owned by this wallet".
Json set_address_label(const Json& wallet, std::string_view address, std::string_view label);

// The same operations on a document that is already normalized (the result of
// normalize_wallet). Normalizing a normalized document gives it back, with no
// error, so these give the results and errors of the operations above without
// normalizing again.
JsonArray all_key_records_normalized(const Json& normalized);
// Calls visit with each of those records in the same order, without copying.
void for_each_key_record_normalized(const Json& normalized, const std::function<void(const Json&)>& visit);
Json current_mining_record_normalized(const Json& normalized);
Json record_for_address_normalized(const Json& normalized, std::string_view address);

}  // namespace lumora
