/*
 * Builds the window's sentences purely from the arguments, with no state kept between calls. The
 * wording turns on counts, flags and empty texts, and the export and import messages share one
 * helper for singular and plural.
 */
#include "wallet_gui/services/window_texts.h"

#include "wallet_gui/services/app_env.h"
#include "wallet_gui/services/formatting.h"

namespace lumora::services {

namespace {

// "1 label", "3 labels".
std::string counted(std::size_t count, std::string_view noun) {
  // Only 1 stays singular, so 0 gives "0 labels". The noun must be one whose plural just adds an
  // "s".
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

}  // namespace

std::optional<std::string> close_question(bool miner_runs, bool node_runs) {
  // No value, rather than an empty text, tells the caller that there is nothing to ask.
  if (!miner_runs && !node_runs) return std::nullopt;
  std::string items;
  if (miner_runs) items = "the GUI miner";
  if (node_runs) items += std::string(items.empty() ? "" : " and ") + "the node started by this wallet";
  return "Stop " + items + " and close the wallet?";
}

std::string update_check_text(std::string_view latest) {
  if (latest.empty()) return "Update: no version returned";
  // Compared through version_tuple because plain text would sort "1.10" before "1.9". An equal or
  // older version falls through to "current".
  if (version_tuple(latest) > version_tuple(APP_VERSION)) return "Update available: v" + std::string(latest);
  return "Update: current";
}

std::string labels_exported_text(std::size_t count, std::string_view path) {
  return counted(count, "label") + " written to:\n\n" + std::string(path);
}

std::string transactions_exported_text(std::size_t count, std::string_view path) {
  return counted(count, "transaction") + " written to:\n\n" + std::string(path);
}

std::string labels_imported_text(std::size_t address_labels, std::size_t contacts, std::size_t tx_notes,
                                 std::size_t skipped) {
  std::string text = "Imported " + counted(address_labels, "address label") + ", " + counted(contacts, "contact") +
                     " and " + counted(tx_notes, "transaction note") + ".";
  // Written out instead of using counted, since "kind" and "was" change with the number too; 0
  // adds no sentence.
  if (skipped == 1) text += " 1 record of another kind was left aside.";
  if (skipped > 1) text += " " + std::to_string(skipped) + " records of other kinds were left aside.";
  return text;
}

std::string request_fill_note(std::string_view label, std::string_view message) {
  std::string note = "Filled from a payment request";
  if (!label.empty()) note += " of " + std::string(label);
  // A message ends the note without an added period: "Shop" and "Order 7" give "Filled from a
  // payment request of Shop: Order 7", while two empty texts give "Filled from a payment request."
  note += message.empty() ? "." : ": " + std::string(message);
  return note;
}

std::string address_name_tooltip(std::string_view name, std::string_view address) {
  if (name.empty()) return {};
  return std::string(name) + "  " + std::string(EM_DASH) + "  " + std::string(address);
}

}  // namespace lumora::services
