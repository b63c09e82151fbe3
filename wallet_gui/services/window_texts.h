#pragma once
// Texts of the window's actions that a rule decides (which items, which
// outcome, one or many), as plain functions the window shows as they are.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::services {

// The close question naming what runs ("Stop the GUI miner and the node
// started by this wallet and close the wallet?"); nothing when neither runs.
std::optional<std::string> close_question(bool miner_runs, bool node_runs);

// The update text for the version a manifest names: newer than APP_VERSION,
// not newer, or none.
std::string update_check_text(std::string_view latest);
inline constexpr std::string_view UPDATE_CHECKING = "Update: checking...";
inline constexpr std::string_view UPDATE_UNABLE = "Update: unable to check";

// "3 labels written to:\n\n{path}", "1 label written to: ...".
std::string labels_exported_text(std::size_t count, std::string_view path);
// "3 transactions written to:\n\n{path}".
std::string transactions_exported_text(std::size_t count, std::string_view path);
// What a label import did: "Imported 1 address label, 2 contacts and 0
// transaction notes.", and how many records of other kinds it left aside.
std::string labels_imported_text(std::size_t address_labels, std::size_t contacts, std::size_t tx_notes,
                                 std::size_t skipped);

// The note beside the recipient after a payment request filled the Send tab:
// "Filled from a payment request of {label}: {message}", each part only when
// the request has it.
std::string request_fill_note(std::string_view label, std::string_view message);

// The tooltip of an activity row whose address has a name: "{name}  —  {address}";
// empty without a name.
std::string address_name_tooltip(std::string_view name, std::string_view address);

}  // namespace lumora::services
