#pragma once
// What a node status turns into on the dashboard: every text of the online
// state with its fallbacks, the sync progress and whether mining may start.
// The window only binds the result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/services/refresh.h"

namespace lumora::services {

// Node-supplied words are cut to this many characters with an ellipsis, so
// no answer can widen the window or stall it; the tooltip carries at most
// DISPLAY_TOOLTIP_CHARS of the whole.
inline constexpr std::size_t DISPLAY_WORD_CHARS = 40;
inline constexpr std::size_t DISPLAY_TOOLTIP_CHARS = 1000;

// text cut to at most max_chars characters (code points), the last of them
// "…" when anything was left out; invalid UTF-8 bytes count as one each and
// are never split into a broken sequence.
std::string cut_display_text(std::string_view text, std::size_t max_chars);

// A status member as a whole number (the JSON number cut toward zero), or
// nothing when it is absent, null or not readable as one.
std::optional<BigInt> status_whole(const Json* value);

struct DisplayText {
  std::string name;     // the display value it goes to ("height_var", ...)
  std::string text;
  std::string tooltip;  // the longer form when text was cut; else empty
};

struct OnlineStatusTexts {
  std::vector<DisplayText> texts;  // in the order the window sets them
  double progress = 0.0;           // sync progress, 0 to 100
  bool node_synced = false;        // mining may start
};

// The online state for status (a JSON object; anything else reads as an
// object with no members) at the Unix time now. A member present with the
// value null counts as absent, except that a null difficulty factor shows "—"
// without falling back and a null network_height counts as 0.
OnlineStatusTexts online_status_texts(const Json& status, std::int64_t now);

// The offline state: every node figure back to its em-dash form (the
// mempool to "-", the supply texts to their long labels) and the progress
// text of a local node that is offline, in the order the window sets them.
// The header, the target block time, the wallet's figures and both tables
// are not among them: they keep what they showed.
std::vector<DisplayText> offline_status_texts();
inline constexpr std::string_view NODE_CONNECTED = "Node: connected";
inline constexpr std::string_view NODE_OFFLINE = "Node: offline";
inline constexpr std::string_view PROGRESS_NODE_OFFLINE = "Sync progress: local node offline";

// The wallet's figures of an applied refresh (no wallet: all zero): the
// combined balance, the funds strip, the mined blocks and the rewards.
std::vector<DisplayText> wallet_figure_texts(const RefreshResult& result);
// The funds strip when the node answered but the wallet's own figures could
// not be read: why, while the other figures keep what they showed.
std::string wallet_figures_failed_text(std::string_view error);

// The note beside the funds strip's text, so that a large balance with
// nothing spendable explains itself: when the wallet holds immature mining
// rewards, when the oldest of them becomes spendable, "next reward spendable
// in 7 blocks, about 1 minute" ("in 1 block"; "about 3 hours", "about 2 days"
// for long waits); empty otherwise, and when the refresh read no status or no
// activity. A reward of height c is spendable once the next block's height s
// = tip + 1 has s - c >= the coinbase maturity at s (consensus.h: it depends
// on the height). The time is the blocks times the node's average block time,
// else its target, else TARGET_BLOCK_SECONDS, rounded to whole minutes (at
// least one).
std::string next_reward_text(const RefreshResult& result);

}  // namespace lumora::services
