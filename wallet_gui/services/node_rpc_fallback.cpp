/*
 * Accepts a status only when network and node_version are both JSON strings with the expected
 * values; a missing, null or numeric member gives false.
 */
#include "lumora/network.h"
#include "wallet_gui/services/node_rpc.h"

namespace lumora::services {

bool node_is_compatible(const Json& status) {
  if (!status.is_object()) return false;
  const Json* network = status.find("network");
  const Json* version = status.find("node_version");
  return network != nullptr && network->is_string() && network->as_string() == NETWORK_NAME &&
         version != nullptr && version->is_string() && version->as_string() == APP_VERSION;
}

}  // namespace lumora::services
