// What a refresh found that is new, and the texts that announce it.

#include <gtest/gtest.h>

#include "wallet_gui/services/activity_notices.h"

namespace lumora::services {

// Failures show a notice's texts.
void PrintTo(const ActivityNotice& notice, std::ostream* out) { *out << notice.summary << " / " << notice.body; }

namespace {

const BigInt kCoin = 100000000;

// Node statuses: level with its network, one block behind (a peer announced a
// new tip whose block has not arrived yet), and far behind.
Json level() {
  return parse_json(R"({"height": 60, "network_height": 60, "sync_lag": 0, "sync_status": "SYNCED"})");
}
Json one_behind() {
  return parse_json(R"({"height": 60, "network_height": 61, "sync_lag": 1, "sync_status": "SYNCING"})");
}
Json far_behind() {
  return parse_json(R"({"height": 60, "network_height": 900, "sync_lag": 840, "sync_status": "SYNCING"})");
}

// Leaves the timestamp, the date and the confirmations at the struct's defaults, since none of the
// expected notices shows them.
ActivityRow row(std::string status, std::string type, BigInt amount, std::optional<std::int64_t> height,
                std::string address, std::string txid) {
  ActivityRow r;
  r.status = std::move(status);
  r.type = std::move(type);
  r.amount = std::move(amount);
  r.height = height;
  r.address = std::move(address);
  r.txid = std::move(txid);
  return r;
}
// The height decides the status too: a row without one is pending, a row with one is confirmed, so
// the two cannot disagree in a test.
ActivityRow received(BigInt amount, std::optional<std::int64_t> height, std::string address, std::string txid) {
  return row(height ? "Confirmed" : "Pending", "Received", std::move(amount), height, std::move(address),
             std::move(txid));
}
// Each reward is 5 LUMA, which makes the expected totals easy to check: three blocks give
// 15.00000000 and five give 25.00000000.
ActivityRow mined(std::int64_t height, std::string txid) {
  return row("Confirmed", "Mining reward", 5 * kCoin, height, "MReward", std::move(txid));
}

// An empty expected list means that the rows must give no notice at all.
struct TextCase {
  const char* name;
  std::vector<ActivityRow> rows;
  std::vector<ActivityNotice> expected;
};

// Rows of one kind are added up into one notice. Two payments of 10 and 15 give 25.00000000, and
// the text drops "pending" or "confirmed" because the two differ. Addresses are counted once each:
// three payments to MShop, MRent and MShop are "2 of your addresses". Blocks may come newest or
// oldest first, yet the text runs from the lowest height to the highest; three heights with gaps
// are listed, five are told by their ends.
TEST(ActivityNotices, OneNoticePerKindWithTheProjectsAmounts) {
  const std::vector<TextCase> cases = {
      {"one pending payment",
       {received(1250000000, std::nullopt, "MShop", "a1")},
       {{"Received 12.50000000 LUMA", "To MShop (pending)"}}},
      {"one confirmed payment",
       {received(1, 40, "MShop", "a1")},
       {{"Received 0.00000001 LUMA", "To MShop (confirmed in block 40)"}}},
      {"two payments to one address",
       {received(10 * kCoin, std::nullopt, "MShop", "a1"), received(15 * kCoin, 41, "MShop", "a2")},
       {{"Received 25.00000000 LUMA in 2 payments", "To MShop"}}},
      {"three payments to two addresses",
       {received(kCoin, 41, "MShop", "a1"), received(kCoin, 41, "MRent", "a2"), received(kCoin, 42, "MShop", "a3")},
       {{"Received 3.00000000 LUMA in 3 payments", "To 2 of your addresses"}}},
      {"one block", {mined(120, "c1")}, {{"1 block mined: +5.00000000 LUMA", "Block 120"}}},
      {"three blocks in a row",
       {mined(122, "c3"), mined(121, "c2"), mined(120, "c1")},
       {{"3 blocks mined: +15.00000000 LUMA", "Blocks 120 to 122"}}},
      {"blocks with gaps",
       {mined(130, "c3"), mined(125, "c2"), mined(120, "c1")},
       {{"3 blocks mined: +15.00000000 LUMA", "Blocks 120, 125 and 130"}}},
      {"many blocks with gaps",
       {mined(100, "c1"), mined(102, "c2"), mined(104, "c3"), mined(106, "c4"), mined(108, "c5")},
       {{"5 blocks mined: +25.00000000 LUMA", "Blocks between 100 and 108"}}},
      {"payments first, then blocks",
       {mined(50, "c1"), received(2 * kCoin, std::nullopt, "MShop", "a1")},
       {{"Received 2.00000000 LUMA", "To MShop (pending)"}, {"1 block mined: +5.00000000 LUMA", "Block 50"}}},
      {"sends and self transfers are not announced",
       {row("Pending", "Sent", -kCoin, std::nullopt, "MOther", "s1"),
        row("Confirmed", "Self transfer", 0, 44, "MShop", "s2")},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointers lead into the case's own rows, which are constant and outlive the call, so none
    // of them can dangle.
    std::vector<const ActivityRow*> pointers;
    for (const auto& r : c.rows) pointers.push_back(&r);
    EXPECT_EQ(activity_notices(pointers), c.expected);
  }
}

// One watch lives through the whole test and each step builds on what the steps before it made
// known, so the steps cannot be reordered or run alone.
TEST(ActivityWatch, OnlyWhatAppearedSinceTheLastRefreshOfTheSameWallet) {
  ActivityWatch watch;
  const std::vector<ActivityRow> history = {received(kCoin, 10, "MShop", "old1"), mined(9, "old2")};
  // At start: history, however much of it there is.
  EXPECT_TRUE(watch.observe("a.wallet.json", history, level(), true).empty());
  EXPECT_TRUE(watch.observe("a.wallet.json", history, level(), true).empty());

  // A pending payment, announced once; confirmed later, not again.
  std::vector<ActivityRow> rows = history;
  // The new row goes in front, where a list with the newest rows first would carry it.
  rows.insert(rows.begin(), received(1250000000, std::nullopt, "MShop", "p1"));
  EXPECT_EQ(watch.observe("a.wallet.json", rows, level(), true),
            (std::vector<ActivityNotice>{{"Received 12.50000000 LUMA", "To MShop (pending)"}}));
  // The id stays "p1" while the status and the height change. Rows are told apart by their id, so
  // a payment that gets its block is not a new one.
  rows.front() = received(1250000000, 11, "MShop", "p1");
  EXPECT_TRUE(watch.observe("a.wallet.json", rows, level(), true).empty());

  // Three blocks in one refresh: one notice; maturing later changes no row's id.
  for (std::int64_t h = 12; h <= 14; ++h) rows.insert(rows.begin(), mined(h, "m" + std::to_string(h)));
  // Heights 12, 13 and 14 at 5 LUMA each: one notice over 15, with the blocks given as a range
  // because no height is missing between them.
  EXPECT_EQ(watch.observe("a.wallet.json", rows, level(), true),
            (std::vector<ActivityNotice>{{"3 blocks mined: +15.00000000 LUMA", "Blocks 12 to 14"}}));
  for (auto& r : rows) r.confirmations += 100;
  EXPECT_TRUE(watch.observe("a.wallet.json", rows, level(), true).empty());

  // Noted silently with notifications off: never announced later.
  rows.insert(rows.begin(), mined(15, "m15"));
  // With the last argument false the row gives no notice but is still recorded; if it were not,
  // the next call would announce m15.
  EXPECT_TRUE(watch.observe("a.wallet.json", rows, level(), false).empty());
  EXPECT_TRUE(watch.observe("a.wallet.json", rows, level(), true).empty());

  // Another wallet, and back: each time its rows are history.
  const std::vector<ActivityRow> other = {received(kCoin, 3, "MElse", "b1")};
  // Watching the second wallet replaces what was known of the first. When the first comes back its
  // rows are recorded afresh, so m16, added in the meantime, is silent as well.
  EXPECT_TRUE(watch.observe("b.wallet.json", other, level(), true).empty());
  rows.insert(rows.begin(), mined(16, "m16"));
  EXPECT_TRUE(watch.observe("a.wallet.json", rows, level(), true).empty());

  // forget(): the next rows are history too.
  watch.forget();
  // Without the forget() just before, m17 would be a new row of a known wallet and would be
  // announced.
  rows.insert(rows.begin(), mined(17, "m17"));
  EXPECT_TRUE(watch.observe("a.wallet.json", rows, level(), true).empty());
  // One more block shows that the watch announces again after a forget(): the silent refresh
  // recorded everything up to m17, and m18 is the one row beyond it.
  rows.insert(rows.begin(), mined(18, "m18"));
  EXPECT_EQ(watch.observe("a.wallet.json", rows, level(), true).size(), 1u);
}

// One refresh as the window feeds it, and the notices it should give.
struct Refresh {
  std::vector<ActivityRow> rows;
  Json status;
  std::vector<ActivityNotice> expected;
  // The last two members have defaults, so a case spells them out just where it turns
  // notifications off or changes the wallet. Their order matters, as the cases fill the struct by
  // position.
  bool notifications = true;
  const char* wallet = "a.wallet.json";
};

// The same row as mined() gives for that id except for its confirmations, so passing from one to
// the other stands for a reward growing older.
ActivityRow matured(std::int64_t height, std::string txid) {
  ActivityRow r = mined(height, std::move(txid));
  r.confirmations = 10;
  return r;
}

// Pending payments are announced at once. A payment first seen in a block while the node lags is
// held, and comes out at the first level refresh that still lists it. Mined blocks seen during the
// lag are recorded without being held, so they stay silent afterwards.
TEST(ActivityWatch, PaymentsAreAnnouncedWhateverTheNodesLag) {
  const std::vector<ActivityRow> history = {received(3 * kCoin, 40, "MShop", "old1"), mined(39, "old2")};
  // Takes the added rows by value and puts the history behind them, so each refresh gets a list of
  // its own and the shared history stays unchanged.
  const auto with = [&](std::vector<ActivityRow> added) {
    added.insert(added.end(), history.begin(), history.end());
    return added;
  };
  // Both rows carry the id "p1": they are one payment before and after its block, and announcing
  // the first must silence the second.
  const ActivityRow pending = received(1250000000, std::nullopt, "MShop", "p1");
  const ActivityRow confirmed = received(1250000000, 61, "MShop", "p1");
  const ActivityRow other = received(2 * kCoin, 59, "MRent", "p2");
  const ActivityNotice pending_notice{"Received 12.50000000 LUMA", "To MShop (pending)"};
  // A held payment is announced in the state it has when it is released, here with its block.
  const ActivityNotice confirmed_notice{"Received 12.50000000 LUMA", "To MShop (confirmed in block 61)"};
  // Each refresh reads as rows, node status and expected notices. In the long catch-up, 2 and 12.5
  // LUMA are held in different refreshes and come out together as 14.50000000 in 2 payments to
  // MShop and MRent.
  const std::vector<std::pair<const char*, std::vector<Refresh>>> cases = {
      {"a payment reaching the pool while the node is a block behind is announced at once",
       {{history, level(), {}},
        {with({pending}), one_behind(), {pending_notice}},
        {with({confirmed}), level(), {}}}},
      {"a payment first seen in a block while the node catches up is announced once it is level",
       {{history, level(), {}},
        {with({confirmed}), one_behind(), {}},
        {with({confirmed}), one_behind(), {}},
        {with({confirmed}), level(), {confirmed_notice}},
        {with({confirmed}), level(), {}}}},
      {"payments held over a long catch-up make one notice",
       {{history, far_behind(), {}},
        {with({other}), far_behind(), {}},
        {with({confirmed, other}), far_behind(), {}},
        {with({confirmed, other}),
         level(),
         {{"Received 14.50000000 LUMA in 2 payments", "To 2 of your addresses"}}}}},
      {"a held payment no longer listed once level (a branch switch took it) is not announced",
       {{history, level(), {}},
        {with({confirmed}), one_behind(), {}},
        {history, level(), {}},
        {with({confirmed}), level(), {}}}},
      {"mined blocks a catching-up node brings are old news",
       {{history, level(), {}},
        {with({mined(61, "c61")}), far_behind(), {}},
        {with({mined(61, "c61")}), level(), {}}}},
      {"with notifications off nothing held is announced later",
       {{history, level(), {}},
        {with({confirmed}), one_behind(), {}},
        {with({confirmed}), level(), {}, false},
        {with({confirmed}), level(), {}}}},
      {"a payment seen with notifications off is not held",
       {{history, level(), {}},
        {with({confirmed}), one_behind(), {}, false},
        {with({confirmed}), level(), {}}}},
      {"the first look at a wallet is history, level or not",
       {{with({pending}), one_behind(), {}}, {with({confirmed}), level(), {}}}},
      {"another wallet drops what was held",
       {{history, level(), {}},
        {with({confirmed}), one_behind(), {}},
        {{other}, level(), {}, true, "b.wallet.json"},
        {with({confirmed}), level(), {}}}},
      {"a reward that matures stays silent whatever the lag",
       {{with({mined(55, "c55")}), level(), {}},
        {with({matured(55, "c55")}), one_behind(), {}},
        {with({matured(55, "c55")}), level(), {}}}},
  };
  for (const auto& [name, refreshes] : cases) {
    SCOPED_TRACE(name);
    // A fresh watch for each case: the first refresh of each list is therefore history, and
    // nothing is held over from the case before.
    ActivityWatch watch;
    for (std::size_t i = 0; i < refreshes.size(); ++i) {
      const Refresh& r = refreshes[i];
      // The index names the refresh that went wrong, which the case name alone would not tell.
      EXPECT_EQ(watch.observe(r.wallet, r.rows, r.status, r.notifications), r.expected) << "refresh " << i;
    }
  }
}

// The two rows differ in nothing but their height, 5 and 6. The second must be announced although
// its id is the same as the first one's, and an unchanged row must not count as new at each
// refresh.
TEST(ActivityWatch, RowsWithoutAnIdAreKnownByWhatTheyShow) {
  ActivityWatch watch;
  std::vector<ActivityRow> rows = {received(kCoin, 5, "MShop", "")};
  EXPECT_TRUE(watch.observe("w", rows, level(), true).empty());
  EXPECT_TRUE(watch.observe("w", rows, level(), true).empty());
  rows.push_back(received(kCoin, 6, "MShop", ""));
  EXPECT_EQ(watch.observe("w", rows, level(), true).size(), 1u);
}

// Any one sign of a lag is enough: the status SYNCING, a sync_lag above zero even beside SYNCED,
// or a network height above the node's own. A network height below it, 10 against 12, is no lag,
// and a status that is not an object counts as level.
TEST(ActivityWatch, ANodeCatchingUpIsToldByItsStatus) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"height": 10, "sync_status": "SEED"})", false},
      {R"({"height": 10, "sync_status": "SYNCED", "sync_lag": 0, "network_height": 10})", false},
      {R"({"height": 10, "sync_status": "SYNCING"})", true},
      {R"({"height": 10, "sync_status": "SYNCED", "sync_lag": 2})", true},
      {R"({"height": 10, "network_height": 12})", true},
      {R"({"height": 12, "network_height": 10})", false},
      {R"([])", false},
  };
  for (const auto& [status, catching_up] : cases) EXPECT_EQ(node_is_catching_up(parse_json(status)), catching_up) << status;
}

}  // namespace
}  // namespace lumora::services
