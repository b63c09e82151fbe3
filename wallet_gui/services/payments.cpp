/*
 * Pays from a wallet file: it gathers the unspent outputs of the wallet's addresses from the node,
 * takes enough of them, builds and signs the transaction and posts it. The working copy of the
 * wallet supplies the addresses at the start and the keys at the end, and is replaced in between
 * when a change address is derived. That address is derived through the wallet file before
 * anything is signed or sent, so a later failure can leave an unused change address behind.
 * Failures travel as exceptions.
 */
#include "wallet_gui/services/payments.h"

#include <ctime>

#include "lumora/policy.h"
#include "lumora/wallet_core.h"
#include "wallet_gui/services/amounts.h"
#include "wallet_gui/services/formatting.h"
#include "wallet_gui/services/unicode.h"
#include "wallet_gui/services/wallet_file_change.h"

namespace lumora::services {

namespace {

struct Spendable {
  Json txid;
  BigInt vout;
  BigInt amount;
  std::string owner;
};

std::string trimmed(std::string_view text) {
  std::u32string code_points;
  // Text that is not UTF-8 comes back as it is, leaving the refusal to the address check.
  if (!decode_utf8(text, code_points)) return std::string(text);
  return encode_utf8(trim_space(code_points));
}

}  // namespace

std::string build_and_submit_transaction(const WalletPath& wallet_path, std::string_view to_address,
                                         std::string_view amount_text, std::optional<std::string_view> password,
                                         const NodeEndpoint& node) {
  // 1. The working wallet: unlocked when the file is encrypted.
  Json working = load_wallet(wallet_path);
  // The first read shows whether the file is encrypted; only then is it read again with the
  // password.
  if (is_encrypted_wallet(working) && password) working = load_wallet(wallet_path, *password);
  WalletSecretsGuard working_guard(working);

  // 2-4. Recipient and amount.
  const std::string recipient = trimmed(to_address);
  if (!validate_address(recipient)) throw InvalidValueError("Destination is not a valid Lumora address.");
  const BigInt amount = amount_to_atoms(amount_text);
  const BigInt fee = DEFAULT_TRANSACTION_FEE;
  const BigInt needed = amount + fee;

  // 5-6. Every address's unspent outputs, then only the spendable ones.
  std::vector<Spendable> spendable;
  for (const Json& record : all_wallet_key_records(working)) {
    const std::string& address = record.at("address").as_string();
    const Json answer = node.get("/utxos/" + percent_encode(address), MAX_UNSPENT_ANSWER_BYTES);
    if (!answer.is_object()) throw InvalidValueError("Node unspent-output answer is not a JSON object");
    const Json* utxos = answer.find("utxos");
    if (utxos == nullptr) continue;
    if (!utxos->is_array()) throw InvalidValueError("Node unspent-output list is not a list");
    for (const Json& entry : utxos->as_array()) {
      if (!entry.is_object()) throw InvalidValueError("Node unspent output is not a JSON object");
      const Json* flag = entry.find("spendable");
      // An output without the flag counts as spendable; only a flag that is present and false in
      // JSON terms drops it.
      if (flag != nullptr && !json_truthy(*flag)) continue;
      spendable.push_back({entry.at("txid"), whole_number(entry.at("vout"), "Unspent output vout is not a whole number"),
                           whole_number(entry.at("amount"), "Unspent output amount is not a whole number"), address});
    }
  }

  // 7-8. In order until amount plus fee is covered.
  BigInt total = 0;
  // Ends as the number of outputs used, counted from the front. With amounts 5, 3 and 9 and 7
  // needed, the total stops at 8 and this at 2. Nothing looks for a better fit.
  std::size_t selected = 0;
  while (selected < spendable.size() && total < needed) total += spendable[selected++].amount;
  if (total < needed) {
    // The loop has used up the list here, so total is the sum of all spendable outputs.
    throw InvalidValueError("Insufficient spendable funds. Available: " + format_amount(total) +
                            " LUMA; fee: " + format_amount(fee) + " LUMA");
  }

  // 9-10. Inputs and the payment output.
  Json normalized = normalize_wallet(working);
  const WalletSecretsGuard normalized_guard(normalized);
  JsonArray inputs;
  std::vector<std::string> owners;
  for (std::size_t i = 0; i < selected; ++i) {
    const Spendable& s = spendable[i];
    // The signature stays empty until the whole transaction is put together, since signing takes
    // the finished inputs and outputs.
    inputs.push_back(Json::object({{"txid", s.txid},
                                   {"vout", s.vout},
                                   {"pubkey", record_for_address_normalized(normalized, s.owner).at("public_key")},
                                   {"signature", ""}}));
    // owners runs parallel to inputs: entry i names the address whose key signs input i.
    owners.push_back(s.owner);
  }
  JsonArray outputs{Json::object({{"address", recipient}, {"amount", amount}})};

  // 11. Change: derived on a fresh read of the file under its lock, saved at
  // once, and that copy signs, so nothing saved meanwhile is undone.
  const BigInt change = total - amount - fee;
  // Exact cover needs no change output, so no address is derived and the wallet file is left
  // alone. The value cannot be negative, because total is at least amount plus fee.
  if (change != 0) {
    Json change_record = modify_wallet_file(wallet_path, password, [&](Json& fresh) {
      auto [changed, record] = generate_change_address(fresh);
      // Each copy that is let go of is wiped first.
      wipe_wallet_secrets(fresh);
      fresh = std::move(changed);
      wipe_wallet_secrets(working);
      // Signing below uses this copy, which already holds the new change address.
      working = fresh;
      return record;
    });
    outputs.push_back(Json::object({{"address", change_record.at("address")}, {"amount", change}}));
  }

  // 12-14. Sign every input, then the id over the signed transaction.
  Json tx = Json::object({{"timestamp", static_cast<std::int64_t>(std::time(nullptr))},
                          {"inputs", Json(std::move(inputs))},
                          {"outputs", Json(std::move(outputs))}});
  const std::vector<std::string> signatures = sign_transaction_inputs(tx, working, owners);
  // Signatures come back in input order and are matched by index.
  for (std::size_t i = 0; i < signatures.size(); ++i) tx.at("inputs").as_array()[i].set("signature", signatures[i]);
  tx.set("txid", tx_id(tx));

  // 15. Submit.
  const Json answer = node.post("/tx", Json::object({{"tx", tx}}), MAX_SMALL_NODE_ANSWER_BYTES);
  const Json* txid = answer.find("txid");
  if (txid == nullptr) throw InvalidValueError("Node answer carries no txid");
  return display_text(*txid);
}

std::optional<BigInt> max_send_amount(const BigInt& spendable) {
  // Takes off the same fee that the payment adds, so sending the result needs exactly the given
  // balance and leaves no change.
  const BigInt amount = spendable - BigInt(DEFAULT_TRANSACTION_FEE);
  if (amount <= 0) return std::nullopt;
  return amount;
}

}  // namespace lumora::services
