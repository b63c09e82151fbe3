// The wallet side of scripts/netsim: a wallet file to mine to and to pay
// from, so the simulation can measure how fast a transaction spreads.
//   lumora_netsim_wallet new FILE                     prints its mining address
//   lumora_netsim_wallet pay FILE NODE_URL TO AMOUNT  prints the transaction id
#include <cstdio>
#include <string>

#include "lumora/wallet_core/documents.h"
#include "lumora/wallet_core/keys.h"
#include "lumora/wallet_core/storage.h"
#include "wallet_gui/services/payments.h"

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "new" && argc == 3) {
      const lumora::Json wallet = lumora::create_wallet("netsim");
      lumora::save_wallet(wallet, std::filesystem::path(argv[2]));
      std::printf("%s\n", lumora::current_mining_record(wallet).at("address").as_string().c_str());
      return 0;
    }
    if (command == "pay" && argc == 6) {
      lumora::services::NodeEndpoint node;
      node.base_url = argv[3];
      std::printf("%s\n", lumora::services::build_and_submit_transaction(argv[2], argv[4], argv[5], std::nullopt, node)
                              .c_str());
      return 0;
    }
    std::fprintf(stderr, "Usage: lumora_netsim_wallet new FILE | pay FILE NODE_URL TO AMOUNT\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumora_netsim_wallet: %s\n", e.what());
    return 1;
  }
}
