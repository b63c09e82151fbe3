#include "wallet_gui/services/refresh.h"

#include <limits>

#include "lumora/errors.h"
#include "lumora/wallet_core/storage.h"
#include "wallet_gui/services/dashboard_texts.h"

namespace lumora::services {

namespace {

// Clamps a big whole number into 64 bits for arithmetic that only needs a
// sensible figure (heights and confirmations of a real chain fit easily).
std::int64_t clamp64(const BigInt& v) {
  static const BigInt lo = std::numeric_limits<std::int64_t>::min();
  static const BigInt hi = std::numeric_limits<std::int64_t>::max();
  if (v < lo) return std::numeric_limits<std::int64_t>::min();
  if (v > hi) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

}  // namespace

RefreshResult read_refresh(const std::string& wallet_path, const NodeEndpoint& node) {
  RefreshResult result;
  result.wallet_path = wallet_path;
  try {
    Json status = node_status(node);
    if (!node_is_compatible(status)) {
      // Shown as no node; Start Node says what it is.
      result.incompatible_node = true;
      throw RuntimeError("The program answering on the node's port is not a compatible Lumora node");
    }
    const Json* height_member = status.is_object() ? status.find("height") : nullptr;
    const std::optional<BigInt> status_height = status_whole(height_member);
    const std::int64_t height = status_height ? clamp64(*status_height) : 0;
    result.status = std::move(status);
    result.peers = read_peers(node);
    if (!wallet_path.empty()) {
      Json wallet = load_wallet(std::filesystem::path(wallet_path));
      const WalletSecretsGuard guard(wallet);  // a plaintext wallet carries its seed
      const BalanceTotals balances = wallet_balance_details(wallet, node);
      result.balances = balances;
      result.balance = balances.balance;
      result.wallet_stats = wallet_stats(wallet, node);
      result.activity = recent_activity(wallet, height, 100, node);
    }
  } catch (const std::exception& e) {
    result.error = e.what();
  } catch (...) {
    result.error = "Unknown failure";
  }
  return result;
}

}  // namespace lumora::services
