/*
 * Converts a node's status object and a refresh result into named display strings, keeping no
 * state between calls. Status members go through tolerant readers that turn missing, null or
 * unreadable values into fallbacks, then through formatters, and a small collector shortens the
 * node's part and appends each text in call order. The online path also derives the sync progress
 * and the mining flag from the height, lag and peer figures it prints. The offline and wallet
 * paths build their lists directly, without the collector.
 */
#include "wallet_gui/services/dashboard_texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumora/consensus.h"
#include "wallet_gui/services/formatting.h"

namespace lumora::services {

namespace {

const std::string kDash(EM_DASH);
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// The length of the UTF-8 sequence starting at text[i], 1 for a stray byte.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
  } else if (lead >= 0xE0) {
    n = 3;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  }
  // Leads of 0xF5 and above also fall into the three-byte branch, so they are turned away here,
  // together with a sequence that would run past the end of the text.
  if (lead >= 0xF5 || i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k) {
    // A continuation byte has 10 as its top two bits. In 0xE2 0x28 0x41 the second byte fails, so
    // only 0xE2 is consumed and 0x28 is read next as a character of its own.
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// A null member still comes back as a pointer, which lets a caller tell it from an absent one; the
// difficulty factors and the network height depend on that difference.
const Json* member(const Json& object, std::string_view name) {
  return object.is_object() ? object.find(name) : nullptr;
}

// Present and not null.
const Json* given(const Json& object, std::string_view name) {
  const Json* m = member(object, name);
  return m == nullptr || m->is_null() ? nullptr : m;
}

// Folds absent into null, so the formatters that take a Json value meet a single form of "nothing
// there".
Json given_or_null(const Json& object, std::string_view name) {
  const Json* m = given(object, name);
  return m == nullptr ? Json() : *m;
}

std::optional<BigInt> whole(const Json* value) { return status_whole(value); }

// The fallback covers unreadable values as well as absent ones.
BigInt whole_or(const Json* value, const BigInt& fallback) { return whole(value).value_or(fallback); }

// A member as a word: a text as it is, anything else in its compact JSON
// form; absent or null gives the em dash. Very long text is cut first, so a
// huge member costs no more than a short one from here on.
std::string word(const Json* value) {
  if (value == nullptr || value->is_null()) return kDash;
  if (value->is_string()) {
    const std::string& text = value->as_string();
    // A character takes at most four bytes, so a text above this byte size surely has more
    // characters than a tooltip shows, and cutting it early loses nothing visible. Testing the
    // size avoids walking the text just to count.
    return text.size() > 4 * DISPLAY_TOOLTIP_CHARS ? cut_display_text(text, DISPLAY_TOOLTIP_CHARS + 1) : text;
  }
  try {
    return cut_display_text(write_json(*value, JsonLayout::Compact), DISPLAY_TOOLTIP_CHARS + 1);
  } catch (const std::exception&) {
    return kDash;
  }
}

// "1,234.568x": thousands grouped, three decimals; the em dash when absent,
// null or unreadable.
std::string factor_text(const Json* value) {
  if (value == nullptr || value->is_null()) return kDash;
  const auto number = read_number(*value);
  if (!number || !std::isfinite(*number)) return kDash;
  return format_fixed(*number, 3, true) + "x";
}

// Collects texts in call order. Prefix and suffix pass through at full length, so node data placed
// in a suffix has to be cut by the caller.
class Texts {
 public:
  // A text whose node-supplied part is cut to a word's length.
  void add(const char* name, const std::string& prefix, const std::string& from_node = {},
           const std::string& suffix = {}) {
    const std::string cut = cut_display_text(from_node, DISPLAY_WORD_CHARS);
    DisplayText text{name, prefix + cut + suffix, {}};
    // The tooltip is filled only when the cut changed something; left empty, it tells the window
    // that the text is already complete.
    if (cut != from_node) text.tooltip = prefix + cut_display_text(from_node, DISPLAY_TOOLTIP_CHARS) + suffix;
    out.texts.push_back(std::move(text));
  }
  OnlineStatusTexts out;
};

}  // namespace

std::optional<BigInt> status_whole(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_double() && !std::isfinite(value->as_double())) return std::nullopt;
  try {
    // A failed conversion is reported by an exception; turning it into an empty result keeps one
    // bad member from stopping all the other texts.
    return whole_number(*value, "not a whole number");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string cut_display_text(std::string_view text, std::size_t max_chars) {
  // Without this exit the loop would return a lone ellipsis for a limit of zero, one character too
  // many.
  if (max_chars == 0) return {};
  std::size_t chars = 0;
  std::size_t i = 0;
  std::size_t keep = 0;  // bytes of the first max_chars - 1 characters
  while (i < text.size()) {
    // Remembers where to cut if more text follows, leaving room for the ellipsis. With a limit of
    // 4, "abcdef" sets keep to 3 and returns "abc…", while "abcd" ends the loop before the limit
    // check and comes back whole.
    if (chars == max_chars - 1) keep = i;
    if (chars == max_chars) return std::string(text.substr(0, keep)).append(kEllipsis);
    i += sequence_length(text, i);
    ++chars;
  }
  return std::string(text);
}

OnlineStatusTexts online_status_texts(const Json& s, std::int64_t now) {
  Texts t;

  // Height as sent, in plain digits.
  const Json* height = given(s, "height");
  // Held apart from the label's text: an unreadable height shows a dash there but counts as 0 in
  // the progress below.
  const auto height_whole = whole(height);
  std::string height_text = kDash;
  if (height != nullptr && height->is_integer()) {
    height_text = height->as_bigint().str();
  } else if (height_whole) {
    height_text = height_whole->str();
  }
  t.add("height_var", "Height: ", height_text);

  // Difficulty factors: a member that is there, even null, is used as it is.
  const Json* base = member(s, "difficulty_factor");
  const bool has_current = member(s, "current_difficulty_factor") != nullptr;
  const bool has_next = member(s, "next_difficulty_factor") != nullptr;
  const bool has_needed = member(s, "estimated_needed_difficulty_factor") != nullptr;
  const Json* current = has_current ? member(s, "current_difficulty_factor") : base;
  const Json* next = has_next ? member(s, "next_difficulty_factor") : base;
  // Falls back to whatever the next factor resolved to, so a status with only a difficulty_factor
  // of 2 shows 2.000x on all three lines.
  const Json* needed = has_needed ? member(s, "estimated_needed_difficulty_factor") : next;
  t.add("difficulty_var", "Current difficulty: ", factor_text(current));
  t.add("next_difficulty_var", "Next difficulty: ", factor_text(next));
  t.add("needed_difficulty_var", "Estimated needed: ", factor_text(needed));

  t.add("difficulty_status_var", "Difficulty status: ", word(given(s, "difficulty_status")));

  t.add("target_time_var", "Target block time: ", format_seconds(given_or_null(s, "target_block_seconds")));
  t.add("avg_time_var", "Average last 20: ", format_seconds(given_or_null(s, "average_block_seconds")));
  t.add("active_avg_var", "Adjustment average: ", format_seconds(given_or_null(s, "active_average_block_seconds")));
  t.add("last_time_var", "Last block time: ", format_seconds(given_or_null(s, "last_block_seconds")));
  t.add("network_rate_var", "Estimated network rate: ", format_hashrate(given_or_null(s, "estimated_hashrate")));
  t.add("expected_attempts_var", "Expected next attempts: ", format_attempts(given_or_null(s, "expected_hashes")));

  // The largest increase this block.
  {
    std::string text = kDash;
    if (const Json* up = given(s, "max_adjust_up")) {
      // NaN stands in for an unreadable value, so the finite check below handles both cases.
      const double number = read_number(*up).value_or(std::nan(""));
      if (std::isfinite(number)) text = format_fixed(number, 2, false) + "x";
    }
    t.add("ramp_limit_var", "Max increase this block: ", text);
  }

  // Derived values.
  const std::string w = word(given(s, "sync_status"));
  const BigInt lag = whole_or(given(s, "sync_lag"), 0);
  const BigInt h = height_whole.value_or(0);
  const Json* network_height = member(s, "network_height");
  // Without a network_height the node is measured against itself: height 50 gives 50 / 50, or
  // 100%. A member that is there but unreadable gives 0 instead, and the progress then has no
  // ratio to work with.
  const BigInt n = network_height == nullptr ? h : whole_or(network_height, 0);
  const BigInt peers = whole_or(given(s, "peer_count"), 0);
  const Json* seed_mode = given(s, "seed_mode");
  // Only a JSON true counts as seed mode; a number or a text does not.
  const bool m = seed_mode != nullptr && seed_mode->is_bool() && seed_mode->as_bool();

  // The lag sits in the suffix, which the collector does not shorten, so it is cut here.
  t.add("sync_status_var", "Sync: ", w, lag != 0 ? " (" + cut_display_text(lag.str(), DISPLAY_WORD_CHARS) + " behind)" : "");
  t.add("network_height_var", "Network height: ", n.str());
  t.add("peer_count_var", "Peers: ", peers.str());
  t.add("mempool_var", "Network mempool: ", group_thousands(whole_or(given(s, "mempool_transactions"), 0)));

  // Monetary figures: the online labels are the short ones.
  t.add("block_reward_var", "Block reward: ", format_amount(whole_or(given(s, "block_reward"), 0)), " LUMA");
  t.add("circulating_supply_var", "Circulating: ", format_amount(whole_or(given(s, "circulating_supply"), 0)),
        " LUMA");
  t.add("max_supply_var", "Max: ", format_amount(whole_or(given(s, "max_supply"), 0)), " LUMA");

  // Next halving.
  if (const Json* until = given(s, "blocks_until_halving"); until == nullptr) {
    // An absent and a null count both mean that no halving is left.
    t.add("halving_var", "Next halving: subsidy complete");
  } else {
    BigInt blocks = whole_or(until, 0);
    // A negative count would put the halving in the past, so it is treated as due now.
    if (blocks < 0) blocks = 0;
    double spacing = static_cast<double>(TARGET_BLOCK_SECONDS);
    if (const Json* target = given(s, "target_block_seconds")) {
      const auto number = read_number(*target);
      // A spacing of zero would date every halving at the present moment, so the default stays in
      // place.
      if (number && std::isfinite(*number) && *number != 0) spacing = *number;
    }
    // Far-off moments stay far off: the arithmetic is in doubles, and a date
    // outside the calendar shows the em dash.
    const double moment = static_cast<double>(now) + blocks.convert_to<double>() * spacing;
    std::optional<std::string> date;
    // Converting a double outside the 64-bit range is undefined, so the bound is tested before the
    // cast. With 100 blocks at 60 seconds each, the date is that of now plus 6000 seconds.
    if (std::isfinite(moment) && std::fabs(moment) < 9.0e15) date = format_local_date(static_cast<std::int64_t>(moment));
    t.add("halving_var", "Halving: ", group_thousands(blocks), " blocks (~" + date.value_or(kDash) + ")");
  }

  // Seed.
  if (const Json* primary = given(s, "primary_peer"); primary != nullptr && primary->is_string() &&
                                                       !primary->as_string().empty()) {
    t.add("primary_peer_var", "Seed: ", word(primary));
  } else {
    t.add("primary_peer_var", "Seed: ", m ? "this node" : kDash);
  }

  // Progress value and text.
  const bool synced_word = w == "SYNCED" || w == "SEED";
  double progress = 0.0;
  if (n > 0) {
    // The clamp covers a node ahead of the reported network: height 105 of 100 stays at 100.
    progress = std::clamp(h.convert_to<double>() / n.convert_to<double>() * 100.0, 0.0, 100.0);
  } else if (synced_word) {
    // With no network height there is no ratio, so the sync word alone decides between full and
    // empty.
    progress = 100.0;
  }
  t.out.progress = progress;
  // The word is not enough by itself: with a lag other than zero, a SYNCED node goes on to the
  // branches below.
  if (synced_word && lag == 0) {
    t.add("sync_progress_text_var", "Chain synchronized: ",
          group_thousands(h) + " / " + group_thousands(n), " blocks (100%)");
  } else if (n > 0) {
    // Height 500 of 2000 reads "500 / 2,000 blocks (25.0%)".
    t.add("sync_progress_text_var", "Downloading and validating chain: ",
          group_thousands(h) + " / " + group_thousands(n),
          " blocks (" + format_fixed(progress, 1, false) + "%)");
  } else if (w == "OFFLINE" || w == "NO PEERS" || w == "SYNC ERROR") {
    t.add("sync_progress_text_var", "Waiting for seed network connection...");
  } else {
    t.add("sync_progress_text_var", "Discovering network height and starting synchronization...");
  }

  // Mining may start on a seed, or on a node level with a network it hears.
  t.out.node_synced = m || (w == "SYNCED" && lag == 0 && peers > 0);
  // Returning a member does not move it implicitly; without std::move the whole list of texts
  // would be copied.
  return std::move(t.out);
}

std::vector<DisplayText> offline_status_texts() {
  // The names must match those used in the online and wallet texts, since the name decides which
  // display value is overwritten.
  const std::pair<const char*, const char*> resets[] = {
      {"height_var", "Height: "},
      {"difficulty_var", "Current difficulty: "},
      {"next_difficulty_var", "Next difficulty: "},
      {"needed_difficulty_var", "Estimated needed: "},
      {"difficulty_status_var", "Difficulty status: "},
      {"avg_time_var", "Average last 20: "},
      {"active_avg_var", "Adjustment average: "},
      {"last_time_var", "Last block time: "},
      {"network_rate_var", "Estimated network rate: "},
      {"expected_attempts_var", "Expected next attempts: "},
      {"ramp_limit_var", "Max increase this block: "},
      {"wallet_mined_var", "Blocks mined by wallet: "},
      {"wallet_rewards_var", "Mining rewards earned: "},
      {"sync_status_var", "Sync: "},
      {"network_height_var", "Network height: "},
      {"peer_count_var", "Peers: "},
      {"primary_peer_var", "Seed: "},
      {"block_reward_var", "Block reward: "},
      {"circulating_supply_var", "Circulating supply: "},
      {"max_supply_var", "Maximum supply: "},
      {"halving_var", "Next halving: "},
  };
  std::vector<DisplayText> texts;
  for (const auto& [name, prefix] : resets) texts.push_back({name, prefix + kDash, {}});
  // The last two texts do not have the prefix-and-dash form of the table, so they are appended
  // separately.
  texts.push_back({"mempool_var", "Network mempool: -", {}});
  texts.push_back({"sync_progress_text_var", std::string(PROGRESS_NODE_OFFLINE), {}});
  return texts;
}

// Each missing part of the result is defaulted on its own, so the same four texts come back
// whichever of them is absent.
std::vector<DisplayText> wallet_figure_texts(const RefreshResult& result) {
  const BalanceTotals balances = result.balances.value_or(BalanceTotals{});
  const MiningTotals stats = result.wallet_stats.value_or(MiningTotals{});
  return {
      {"balance_var", format_amount(result.balance.value_or(0)) + " LUMA", {}},
      {"funds_status_var",
       "Spendable: " + format_amount(balances.spendable_balance) +
           " LUMA | Immature mining rewards: " + format_amount(balances.immature_balance) + " LUMA",
       {}},
      {"wallet_mined_var", "Blocks mined by wallet: " + group_thousands(stats.mined_blocks), {}},
      {"wallet_rewards_var", "Mining rewards earned: " + format_amount(stats.mining_rewards) + " LUMA", {}},
  };
}

namespace {

// Seconds a block takes, as the node reports it: the average when it is a
// positive number, else the target, else the network's.
double seconds_per_block(const Json& status) {
  // The order of the names is the order of preference. An average of 0 is passed over, and the
  // target is tried next.
  for (const char* name : {"average_block_seconds", "target_block_seconds"}) {
    const Json* v = given(status, name);
    // Stricter than the readers above: a number sent as text is skipped here.
    if (v == nullptr || !(v->is_number())) continue;
    const double seconds = v->as_double();
    if (std::isfinite(seconds) && seconds > 0) return seconds;
  }
  return static_cast<double>(TARGET_BLOCK_SECONDS);
}

// The unit is chosen from the rounded figure, not the raw seconds. 20 seconds is raised to 1
// minute and 90 becomes 2 minutes; 7170 rounds to 120 minutes and so reads as 2 hours, and 171000
// rounds to 48 hours and so reads as 2 days.
std::string about(double seconds) {
  const auto count = [](double n, const char* one, const char* many) {
    const auto whole = static_cast<long long>(std::llround(n));
    return "about " + std::to_string(whole) + (whole == 1 ? one : many);
  };
  const double minutes = std::max(1.0, std::round(seconds / 60.0));
  if (minutes < 120) return count(minutes, " minute", " minutes");
  const double hours = std::round(seconds / 3600.0);
  if (hours < 48) return count(hours, " hour", " hours");
  return count(std::round(seconds / 86400.0), " day", " days");
}

}  // namespace

std::string next_reward_text(const RefreshResult& result) {
  // The order matters: the balances are dereferenced only after they are known to be there.
  if (!result.status || !result.activity || !result.balances || result.balances->immature_balance <= 0) return {};
  const std::optional<BigInt> tip_value = whole(given(*result.status, "height"));
  // Half the range leaves room for the additions to tip further down, which would otherwise
  // overflow near the maximum.
  if (!tip_value || *tip_value < 0 || *tip_value > INT64_MAX / 2) return {};
  const auto tip = tip_value->convert_to<std::int64_t>();
  std::optional<std::int64_t> blocks;
  for (const ActivityRow& row : *result.activity) {
    if (row.type != "Mining reward" || row.status != "Confirmed" || !row.height) continue;
    const std::int64_t created = *row.height;
    // Skips rewards above the reported tip, which can occur when rows and status disagree, and
    // those the next block, tip + 1, can already spend.
    if (created < 0 || created > tip || coinbase_is_mature(created, tip + 1)) continue;
    // The first block after which it is mature; at most the longest maturity away.
    for (std::int64_t k = 1; k <= LEGACY_COINBASE_MATURITY + 1; ++k) {
      // After k more blocks the next one has height tip + k + 1. Were the maturity 10, a reward
      // from height 100 with the tip at 103 would give k = 6, as 110 - 100 reaches 10.
      if (coinbase_is_mature(created, tip + k + 1)) {
        // The smallest wait over all rows wins, so the result does not depend on the order of the
        // activity rows.
        blocks = std::min(blocks.value_or(k), k);
        break;
      }
    }
  }
  // An immature balance does not guarantee a matching row, so there may be nothing to announce.
  if (!blocks) return {};
  // Six blocks at 60 seconds each make 360 seconds, shown as "about 6 minutes".
  const double seconds = static_cast<double>(*blocks) * seconds_per_block(*result.status);
  return "next reward spendable in " + std::to_string(*blocks) + (*blocks == 1 ? " block, " : " blocks, ") +
         about(seconds);
}

std::string wallet_figures_failed_text(std::string_view error) {
  return "Wallet figures could not be read: " + std::string(error);
}

}  // namespace lumora::services
