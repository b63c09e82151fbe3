#pragma once
// What a refresh found that is new for the selected wallet, and the texts of
// the desktop notifications that announce it: incoming payments and mined
// blocks, each kind grouped into one notice per refresh.

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/json.h"
#include "wallet_gui/services/activity.h"

namespace lumora::services {

struct ActivityNotice {
  std::string summary;  // "Received 12.50000000 LUMA", "3 blocks mined: +15.00000000 LUMA"
  std::string body;     // the address, or the blocks
  bool operator==(const ActivityNotice&) const = default;
};

// The notices for rows that are new since the last refresh: every new
// "Received" row (pending or confirmed) in one notice, every new "Mining
// reward" row in another; sends and self transfers are not announced.
// A row is new when its transaction id has not been seen.
//   one payment:   "Received 12.50000000 LUMA" / "To <address> (pending)" or "(confirmed in block N)"
//   several:       "Received 25.00000000 LUMA in 2 payments" / "To <address>" or "To 2 addresses"
//   mined blocks:  "1 block mined: +5.00000000 LUMA" / "Block 120"
//                  "3 blocks mined: +15.00000000 LUMA" / "Blocks 120 to 122"
std::vector<ActivityNotice> activity_notices(const std::vector<const ActivityRow*>& new_rows);

// Remembers which rows of the selected wallet's activity have been seen, so
// that each refresh announces only what appeared since the one before.
class ActivityWatch {
 public:
  // The rows of one refresh of `wallet` (any text naming it, the file path),
  // read with `node_status`. What is new is announced, except:
  //  - the first rows read for a wallet, at start or after another wallet was
  //    shown, are its history: nothing of them is new;
  //  - with `notifications` false (turned off, or nowhere to show them) the
  //    rows are noted without notices, and never announced later;
  //  - while the node is catching up (node_is_catching_up), the blocks it
  //    brings may be old: a payment waiting in the pool is announced at once,
  //    a payment first seen in a block is held and announced by the first
  //    refresh that finds the node level (when it is still listed then), and
  //    a mined block is old news, noted without a notice.
  // A row once seen is never announced again (a payment that confirms, a
  // reward that matures).
  std::vector<ActivityNotice> observe(std::string_view wallet, const std::vector<ActivityRow>& rows,
                                      const Json& node_status, bool notifications);
  // The next rows, of any wallet, are history again.
  void forget();

  // Rows remembered at most; the oldest are let go first. The activity a
  // refresh reads is far smaller (a pool of 250 and 100 blocks).
  static constexpr std::size_t kRemembered = 50000;

 private:
  static std::string key_of(const ActivityRow& row);

  bool started_ = false;
  std::string wallet_;
  std::set<std::string, std::less<>> seen_;
  std::deque<std::string> order_;
  // Payments first seen in a block while the node was catching up.
  std::set<std::string, std::less<>> held_;
};

// The node is still catching up with its network (SYNCING, a lag, or a
// network height above its own): what its new blocks bring is old news.
bool node_is_catching_up(const Json& status);

}  // namespace lumora::services
