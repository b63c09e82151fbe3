/*
 * Decides which activity rows deserve a notice and words them. ActivityWatch compares each new
 * list with the keys it remembers, holds back confirmed payments while the node catches up, and
 * hands the rest to activity_notices, which condenses them to at most one notice for payments and
 * one for mined blocks. The first list after a start, a forget or a change of wallet is recorded
 * as history and announces nothing.
 */
#include "wallet_gui/services/activity_notices.h"

#include <algorithm>

#include "wallet_gui/services/dashboard_texts.h"
#include "wallet_gui/services/formatting.h"

namespace lumora::services {

namespace {

std::string luma(const BigInt& atoms) { return format_amount(atoms) + " LUMA"; }

std::string blocks_text(std::vector<std::int64_t> heights) {
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
  if (heights.empty()) return "";
  if (heights.size() == 1) return "Block " + std::to_string(heights.front());
  // Holds only because the heights are sorted and distinct by now: 5, 6, 7 gives 7 - 5 = 3 - 1 and
  // reads "Blocks 5 to 7", while 5 and 7 fail the test and are listed.
  const bool contiguous = heights.back() - heights.front() == static_cast<std::int64_t>(heights.size()) - 1;
  if (contiguous) return "Blocks " + std::to_string(heights.front()) + " to " + std::to_string(heights.back());
  if (heights.size() <= 4) {
    std::string text = "Blocks ";
    for (std::size_t i = 0; i < heights.size(); ++i) {
      // Heights 3, 5 and 9 become "Blocks 3, 5 and 9".
      if (i > 0) text += i + 1 == heights.size() ? " and " : ", ";
      text += std::to_string(heights[i]);
    }
    return text;
  }
  return "Blocks between " + std::to_string(heights.front()) + " and " + std::to_string(heights.back());
}

}  // namespace

// Sent rows and self transfers yield no notice. The pointers must stay valid for the length of the
// call.
std::vector<ActivityNotice> activity_notices(const std::vector<const ActivityRow*>& new_rows) {
  std::vector<const ActivityRow*> received;
  std::vector<const ActivityRow*> mined;
  for (const ActivityRow* row : new_rows) {
    if (row->type == "Received" && row->amount > 0) received.push_back(row);
    if (row->type == "Mining reward" && row->amount > 0) mined.push_back(row);
  }
  std::vector<ActivityNotice> notices;
  if (received.size() == 1) {
    const ActivityRow& row = *received.front();
    // The height test also guards the dereference below.
    const std::string state = row.status == "Pending" || !row.height
                                  ? "pending"
                                  : "confirmed in block " + std::to_string(*row.height);
    notices.push_back({"Received " + luma(row.amount), "To " + row.address + " (" + state + ")"});
  } else if (received.size() > 1) {
    BigInt total = 0;
    std::set<std::string, std::less<>> addresses;
    for (const ActivityRow* row : received) {
      total += row->amount;
      addresses.insert(row->address);
    }
    notices.push_back({"Received " + luma(total) + " in " + std::to_string(received.size()) + " payments",
                       addresses.size() == 1 ? "To " + *addresses.begin()
                                             : "To " + std::to_string(addresses.size()) + " of your addresses"});
  }
  if (!mined.empty()) {
    BigInt total = 0;
    std::vector<std::int64_t> heights;
    for (const ActivityRow* row : mined) {
      total += row->amount;
      // A reward without a height still counts in the total and the number of blocks; only the
      // text of heights lacks it.
      if (row->height) heights.push_back(*row->height);
    }
    const std::string count = mined.size() == 1 ? "1 block" : std::to_string(mined.size()) + " blocks";
    notices.push_back({count + " mined: +" + luma(total), blocks_text(std::move(heights))});
  }
  return notices;
}

// Status is not part of the key, so a transaction with an id keeps its key when it goes from
// pending to confirmed and is not taken as new.
std::string ActivityWatch::key_of(const ActivityRow& row) {
  if (!row.txid.empty()) return "tx:" + row.txid;
  // A transaction without an id (no node of ours sends one) is known by what it shows.
  return "row:" + row.type + "|" + (row.height ? std::to_string(*row.height) : std::string("-")) + "|" +
         row.amount.str() + "|" + row.address;
}

std::vector<ActivityNotice> ActivityWatch::observe(std::string_view wallet,
                                                   const std::vector<ActivityRow>& rows,
                                                   const Json& node_status, bool notifications) {
  const bool history = !started_ || wallet != wallet_;
  if (history) {
    forget();
    wallet_ = std::string(wallet);
    started_ = true;
  }
  const bool catching_up = node_is_catching_up(node_status);
  std::vector<const ActivityRow*> announced;
  for (const ActivityRow& row : rows) {
    std::string key = key_of(row);
    // Erasing the key as it is announced keeps a held payment from being announced again on the
    // next list.
    if (seen_.count(key) != 0) {
      // Held while the node caught up, and still listed now that it is level.
      if (notifications && !catching_up && held_.erase(key) != 0) announced.push_back(&row);
      continue;
    }
    // Recorded even with notifications off, so turning them on later does not announce rows
    // already listed.
    seen_.insert(key);
    if (!history && notifications) {
      const bool payment = row.type == "Received";
      // While the node catches up, a pending payment is announced at once and a confirmed one is
      // held; a mining reward is recorded but neither announced nor held.
      if (!catching_up || (payment && row.status == "Pending")) {
        announced.push_back(&row);
      } else if (payment) {
        held_.insert(key);
      }
    }
    order_.push_back(std::move(key));
  }
  // Must follow the loop, which needs the held keys. Held payments no longer listed once the node
  // is level are dropped unannounced.
  if (!catching_up || !notifications) held_.clear();
  // Oldest keys go first, from all three containers together. A dropped key that is listed again
  // counts as new.
  while (order_.size() > kRemembered) {
    held_.erase(order_.front());
    seen_.erase(order_.front());
    order_.pop_front();
  }
  return activity_notices(announced);
}

void ActivityWatch::forget() {
  started_ = false;
  wallet_.clear();
  seen_.clear();
  order_.clear();
  held_.clear();
}

// One sign is enough: the status word, a positive lag, or a network height above the node's own,
// such as 100 against 90. Without any readable sign the node counts as level.
bool node_is_catching_up(const Json& status) {
  if (!status.is_object()) return false;
  if (const Json* word = status.find("sync_status"); word != nullptr && word->is_string() &&
                                                      word->as_string() == "SYNCING") {
    return true;
  }
  const std::optional<BigInt> lag = status_whole(status.find("sync_lag"));
  if (lag && *lag > 0) return true;
  const std::optional<BigInt> height = status_whole(status.find("height"));
  const std::optional<BigInt> network = status_whole(status.find("network_height"));
  return height && network && *network > *height;
}

}  // namespace lumora::services
