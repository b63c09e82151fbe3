#pragma once
// Parsing an amount typed by the user.

#include <string_view>

#include "lumora/json.h"

namespace lumora::services {

// The amount in atoms (at least 1). InvalidValueError with "Enter a valid
// amount.", "Amount must be greater than 0." or "Amount is too small.".
BigInt amount_to_atoms(std::string_view text);

}  // namespace lumora::services
