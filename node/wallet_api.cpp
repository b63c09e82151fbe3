/*
 * Answers the wallet's HTTP requests with JSON built from the chain, the follower, the inbound
 * peers and the peer book. A request goes through answer(), which wraps route() and turns an
 * exception into a 500; answer_at_once() is a shorter way for a few GET requests, tried without a
 * full chain read. The answers about the chain are free functions that take a Chain, and they run
 * inside a read callback, where the reply is also written out as text, so it keeps no reference
 * into the chain. The status is the exception: it leaves the read as a snapshot, which the
 * follower then completes.
 */
#include "node/wallet_api.h"

#include <algorithm>
#include <ctime>
#include <variant>

#include "lumora/consensus.h"
#include "lumora/genesis.h"
#include "lumora/network.h"
#include "lumora/number_text.h"
#include "lumora/policy.h"
#include "lumora/utils.h"

namespace lumora::node {

namespace {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

HttpResponse reply(const Json& body, int status = 200) { return {status, write_json(body, JsonLayout::Compact), false}; }

HttpResponse refuse(const std::string& sentence, int status = 400) { return {status, error_body(sentence), false}; }

// A missing or unreadable limit gives the fallback, while a readable one out of range is pulled to
// the nearer bound. The value stays a BigInt until it is known to be in range, so a number too
// long for 64 bits gives `high` instead of overflowing. For /blocks (10, 1, 100), 0 gives 1 and
// 5000 gives 100.
std::int64_t limit_of(const HttpRequest& req, std::int64_t fallback, std::int64_t low, std::int64_t high) {
  const std::string* text = req.param("limit");
  if (text == nullptr) return fallback;
  BigInt value;
  if (!parse_decimal_integer(*text, value)) return fallback;
  if (value < low) return low;
  if (value > high) return high;
  return value.convert_to<std::int64_t>();
}

std::string param_or_empty(const HttpRequest& req, std::string_view name) {
  const std::string* value = req.param(name);
  return value != nullptr ? *value : std::string();
}

// Writes the target as exactly 64 lower-case hex digits, the width of 256 bits. str() drops
// leading zeros, so a target of 60 digits gets four zeros in front.
std::string target_hex(const BigInt& units) {
  std::string hex = target_for_difficulty(units).str(0, std::ios_base::hex);
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (hex.size() < 64) hex.insert(0, 64 - hex.size(), '0');
  return hex;
}

// The rest of the path after `prefix`, when the path starts with it.
std::optional<std::string> after(const std::string& path, std::string_view prefix) {
  // An exact match of the prefix gives an empty string, not nullopt, so callers must test for
  // both: "/balance/" names no address, while "/blocks" does not match "/block/" at all.
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return path.substr(prefix.size());
}

// The JSON body of a request, or the refusal to answer instead.
std::variant<Json, HttpResponse> body_of(const HttpRequest& req) {
  // Text that does not parse and JSON that is not an object both fall through to the one refusal
  // below.
  try {
    Json body = parse_json(req.body);
    if (body.is_object()) return body;
  } catch (const Error&) {
  }
  return refuse("Request body must be a JSON object.");
}

}  // namespace

// ---- The chain's answers ---------------------------------------------------------------

Json chain_status(const Chain& chain, bool seed_mode) {
  // Blocks are indexed by height, with genesis at 0, so blocks[h] is the tip.
  const std::vector<Json>& blocks = chain.blocks();
  const ChainSettings& settings = chain.settings();
  const std::int64_t h = chain.height();
  const BigInt current = chain.tip().at("difficulty").as_bigint();
  const BigInt next = chain.next_difficulty();
  // Spacing over the last 20 blocks and over the adjustment window, both
  // after genesis.
  const auto average = [&](std::int64_t count) -> Json {
    // Averages the gaps between block `first` and the tip. At height 100 with a count of 20 it is
    // (time of 100 - time of 80) / 20; at height 5 it starts at block 1 and covers 4 gaps. Below
    // height 2 there is no gap to measure and the answer is null.
    const std::int64_t first = std::max<std::int64_t>(1, h - count);
    if (h - first < 1) return Json();
    return Json(static_cast<double>(blocks[h].at("timestamp").as_int64() - blocks[first].at("timestamp").as_int64()) /
                static_cast<double>(h - first));
  };
  Json hashrate;
  Json needed = Json(difficulty_factor(next));
  {
    // The rate is the expected work of the window's blocks over the time they took. The time runs
    // from the timestamp of `first`, so the work of `first` itself was done before it and is left
    // out.
    const std::int64_t first = std::max<std::int64_t>(1, h - settings.difficulty_window);
    if (h - first >= 1) {
      double work = 0;
      for (std::int64_t i = first + 1; i <= h; ++i) work += expected_hashes_for_block(blocks[i]);
      // Timestamps may be equal or run backwards, so the span is held to at least one second to
      // keep the division valid.
      const auto span = std::max<std::int64_t>(
          1, blocks[h].at("timestamp").as_int64() - blocks[first].at("timestamp").as_int64());
      const double rate = work / static_cast<double>(span);
      hashrate = Json(rate);
      // The factor at which this rate would find a block in the target time: a rate that makes 3 *
      // BASE_EXPECTED_HASHES hashes in target_block_seconds gives 3. It never goes below the
      // minimum difficulty's factor. Without enough blocks for a rate, `needed` keeps the factor
      // of the next block.
      needed = Json(std::max(rate * static_cast<double>(settings.target_block_seconds) / BASE_EXPECTED_HASHES,
                             difficulty_factor(settings.minimum_difficulty)));
    }
  }
  const auto until_halving = blocks_until_halving(h);
  JsonObject s;
  s.set("network", Json(NETWORK_NAME));
  s.set("node_version", Json(LIBRARY_VERSION));
  s.set("difficulty_algorithm", Json(DIFFICULTY_ALGORITHM));
  s.set("height", Json(h));
  // The network and peer members start out as those of a node without peers. status_answer()
  // passes the object to the follower before it is sent.
  s.set("network_height", Json(h));
  s.set("sync_lag", Json(0));
  s.set("peer_count", Json(0));
  s.set("seed_mode", Json(seed_mode));
  s.set("sync_status", Json(seed_mode ? "SEED" : "NO PEERS"));
  s.set("primary_peer", Json());
  s.set("tip_hash", Json(chain.tip_hash()));
  s.set("genesis_hash", Json(GENESIS_HASH));
  // `difficulty` and `difficulty_factor` are those of the block to be mined next; the tip's own
  // factor is in current_difficulty_factor.
  s.set("difficulty", Json(next));
  s.set("difficulty_factor", Json(difficulty_factor(next)));
  s.set("current_difficulty_factor", Json(difficulty_factor(current)));
  s.set("next_difficulty_factor", Json(difficulty_factor(next)));
  s.set("estimated_needed_difficulty_factor", needed);
  s.set("difficulty_status", Json(next > current ? "rising" : next < current ? "falling" : "steady"));
  s.set("max_adjust_up", Json(settings.max_adjust_up));
  s.set("expected_hashes", Json(static_cast<double>(BASE_EXPECTED_HASHES) * difficulty_factor(next)));
  s.set("estimated_hashrate", hashrate);
  s.set("target_block_seconds", Json(settings.target_block_seconds));
  s.set("average_block_seconds", average(20));
  s.set("active_average_block_seconds", average(settings.difficulty_window));
  // Null below height 2, because the gap before block 1 would be counted from genesis.
  s.set("last_block_seconds", h >= 2 ? Json(blocks[h].at("timestamp").as_int64() - blocks[h - 1].at("timestamp").as_int64())
                                     : Json());
  // The reward is for the next block, h + 1, while the supply counts up to the tip.
  s.set("block_reward", Json(block_subsidy(h + 1)));
  s.set("circulating_supply", Json(circulating_supply(h)));
  s.set("max_supply", Json(MAX_SUPPLY));
  s.set("blocks_until_halving", until_halving ? Json(*until_halving) : Json());
  s.set("mempool_transactions", Json(static_cast<std::int64_t>(chain.mempool().size())));
  return Json(std::move(s));
}

// The balance is more than the sum of the other two when the pool spends a mature coin. With
// mature coins of 50 and 30, the 30 being spent in the pool, and an immature 20, the balance is
// 100, the spendable part 50 and the immature part 20. An address without outpoints gets zeros.
Json balance_answer(const Chain& chain, const std::string& address) {
  std::int64_t total = 0;
  std::int64_t spendable = 0;
  std::int64_t immature = 0;
  if (const std::set<Outpoint>* points = chain.outpoints_of(address)) {
    for (const Outpoint& point : *points) {
      // Relies on each outpoint listed for an address having its coin in the same chain state; the
      // pointer is not tested.
      const Coin& coin = *chain.coin(point);
      total += coin.amount;
      // Maturity is judged at height + 1, the earliest block that could still spend the coin.
      const bool mature = !coin.coinbase || coinbase_is_mature(coin.height, chain.height() + 1);
      if (!mature) {
        immature += coin.amount;
      } else if (!chain.pool_spends(point)) {
        spendable += coin.amount;
      }
    }
  }
  return Json::object({{"address", address},
                       {"balance", total},
                       {"spendable_balance", spendable},
                       {"immature_balance", immature}});
}

Json wallet_stats_answer(const Chain& chain, const std::string& address) {
  const MiningFigures figures = chain.mining_of(address);
  return Json::object({{"address", address}, {"mined_blocks", figures.blocks}, {"mining_rewards", figures.rewards}});
}

// Coins that cannot be spent now, immature or already used by the pool, stay in the list with
// `spendable` false, by the same test as in balance_answer().
Json utxos_answer(const Chain& chain, const std::string& address) {
  Json list = Json::array();
  if (const std::set<Outpoint>* points = chain.outpoints_of(address)) {
    for (const Outpoint& point : *points) {
      const Coin& coin = *chain.coin(point);
      const bool mature = !coin.coinbase || coinbase_is_mature(coin.height, chain.height() + 1);
      list.push_back(Json::object({{"txid", point.txid},
                                   {"vout", point.vout},
                                   {"amount", coin.amount},
                                   {"height", coin.height},
                                   {"coinbase", coin.coinbase},
                                   {"spendable", mature && !chain.pool_spends(point)}}));
    }
  }
  return Json::object({{"address", address}, {"utxos", list}});
}

// ---- The port ----------------------------------------------------------------------------

WalletApi::WalletApi(const NodeConfig& config, ChainState& chain, const Follower& follower, InboundPeers& inbound,
                     PeerBook& book, Logger& log)
    : config_(config), chain_(chain), follower_(follower), inbound_(inbound), book_(book), log_(log) {}

HttpResponse WalletApi::peers_answer() const {
  // Height and work are taken in one read so that they belong to the same tip. The read is over
  // before the follower, the inbound list and the book are asked.
  const auto [height, work] = chain_.read([](const Chain& chain) { return std::make_pair(chain.height(), chain.work()); });
  Json list = follower_.peers_json(height, work);
  for (const InboundPeer& peer : inbound_.list()) {
    Json item = Json::object({{"address", Json(peer.address)}, {"direction", Json("inbound")}});
    // A negative height means none is known: height and tip are then null, and the state below is
    // "following", since there is nothing to compare.
    item.set("height", peer.height >= 0 ? Json(peer.height) : Json());
    item.set("tip", peer.height >= 0 ? Json(peer.tip) : Json());
    item.set("last_answer", Json(peer.last_seen));
    item.set("round_trip_ms", Json());
    item.set("bytes_in", Json(static_cast<std::int64_t>(peer.bytes_in)));
    item.set("bytes_out", Json(static_cast<std::int64_t>(peer.bytes_out)));
    // Level with this node, or still catching up with it.
    item.set("state", Json(peer.height >= 0 && peer.height < height ? "syncing" : "following"));
    item.set("source", Json("inbound"));
    list.push_back(std::move(item));
  }
  for (const BookEntry& entry : book_.bans()) {
    Json item = Json::object({{"address", Json(entry.address)},
                              {"direction", Json(entry.source == "inbound" ? "inbound" : "outbound")}});
    // A banned peer is listed with the same members as an inbound one, null or 0 where there is no
    // live figure, plus the end of the ban and its reason.
    item.set("height", Json());
    item.set("tip", Json());
    item.set("last_answer", entry.last_reached > 0 ? Json(entry.last_reached) : Json());
    item.set("round_trip_ms", Json());
    item.set("bytes_in", Json(0));
    item.set("bytes_out", Json(0));
    item.set("state", Json("ignored"));
    item.set("ignored_until", Json(entry.banned_until));
    item.set("reason", Json(entry.ban_reason));
    item.set("source", Json(entry.source));
    list.push_back(std::move(item));
  }
  return reply(Json::object({{"peers", std::move(list)}}));
}

HttpResponse WalletApi::add_peer(const HttpRequest& req) {
  auto body = body_of(req);
  if (auto* refusal = std::get_if<HttpResponse>(&body)) return *refusal;
  const Json* address = std::get<Json>(body).find("address");
  if (address == nullptr || !address->is_string()) return refuse("Request has no address member.");
  std::string checked;
  try {
    // Only the address as returned by the check is used from here on, in the book, the log and the
    // answer.
    checked = checked_peer_address(address->as_string());
  } catch (const Error& e) {
    return refuse(e.what());
  }
  std::string refused;
  const bool fresh = book_.add(checked, "user", &refused);
  // The refusal text is what tells failure apart: `fresh` being false with no text is still a
  // success, answered with `added` false.
  if (!refused.empty()) return refuse(refused);
  log_.line("The user added peer " + checked + " to the peer book");
  return reply(Json::object({{"address", Json(checked)}, {"added", Json(fresh)}}));
}

HttpLimits WalletApi::limits() {
  HttpLimits l;
  l.max_body_bytes = MAX_REQUEST_BODY_BYTES;
  return l;
}

// The snapshot must hold a value, since it is not tested here. It is passed by value so that its
// status can be completed in place, after the chain read has ended.
HttpResponse WalletApi::status_answer(std::optional<StatusSnapshot> snapshot) const {
  follower_.describe(snapshot->status, snapshot->height, snapshot->work);
  return reply(snapshot->status);
}

// Nullopt means "not answered here", whether because of the method, the path or a try_read that
// gave nothing. route() handles the same paths with a full read, so both must build their answers
// from the same functions.
std::optional<HttpResponse> WalletApi::answer_at_once(const HttpRequest& req) {
  if (req.method != "GET") return std::nullopt;
  if (req.path == "/status") {
    auto snapshot = chain_.try_read([&](const Chain& chain) {
      return StatusSnapshot{chain_status(chain, config_.seed_mode), chain.height(), chain.work()};
    });
    if (!snapshot) return std::nullopt;
    return status_answer(std::move(snapshot));
  }
  for (std::string_view prefix : {"/balance/", "/walletstats/"}) {
    const auto address = after(req.path, prefix);
    // An empty address is left to route(), which words the refusal.
    if (!address || address->empty()) continue;
    return chain_.try_read([&](const Chain& chain) {
      return reply(prefix == "/balance/" ? balance_answer(chain, *address) : wallet_stats_answer(chain, *address));
    });
  }
  return std::nullopt;
}

HttpResponse WalletApi::answer(const HttpRequest& req) {
  try {
    return route(req);
  } catch (const std::exception& e) {
    log_.line("Internal error answering " + req.method + " " + req.path + ": " + e.what());
    return refuse(std::string("The node failed to answer this request: ") + e.what(), 500);
  }
}

// The path is matched before the method, so a known path with the wrong method gets 405 and only
// an unknown path reaches the 404 at the end.
HttpResponse WalletApi::route(const HttpRequest& req) {
  const std::string& path = req.path;
  const bool get = req.method == "GET";
  const bool post = req.method == "POST";
  const auto wrong_method = [](const char* method) {
    return refuse(std::string("Use ") + method + " for this request.", 405);
  };
  if (path == "/status") {
    if (!get) return wrong_method("GET");
    return status_answer(chain_.read([&](const Chain& chain) {
      return StatusSnapshot{chain_status(chain, config_.seed_mode), chain.height(), chain.work()};
    }));
  }
  for (std::string_view prefix : {"/balance/", "/walletstats/", "/utxos/"}) {
    const auto address = after(path, prefix);
    if (!address) continue;
    if (!get) return wrong_method("GET");
    if (address->empty()) return refuse("The request names no address.");
    return chain_.read([&](const Chain& chain) {
      if (prefix == "/balance/") return reply(balance_answer(chain, *address));
      if (prefix == "/walletstats/") return reply(wallet_stats_answer(chain, *address));
      return reply(utxos_answer(chain, *address));
    });
  }
  if (path == "/mempool") {
    if (!get) return wrong_method("GET");
    // `count` is the size of the whole pool, not of the list: with 600 transactions pooled and no
    // limit given, 250 are listed and the count is 600.
    const auto limit = static_cast<std::size_t>(limit_of(req, 250, 1, 5000));
    return chain_.read([&](const Chain& chain) {
      const auto& pool = chain.mempool();
      Json list = Json::array();
      for (std::size_t i = 0; i < pool.size() && i < limit; ++i) list.push_back(pool[i]);
      return reply(Json::object({{"transactions", list}, {"count", static_cast<std::int64_t>(pool.size())}}));
    });
  }
  if (path == "/blocks") {
    if (!get) return wrong_method("GET");
    const std::int64_t limit = limit_of(req, 10, 1, 100);
    return chain_.read([&](const Chain& chain) {
      const auto& blocks = chain.blocks();
      // Picks the newest blocks, listed oldest first. With 105 blocks and a limit of 10 it starts
      // at 95 and ends at 104; with fewer blocks than the limit it starts at 0.
      const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(blocks.size()) - limit);
      Json list = Json::array();
      for (auto i = static_cast<std::size_t>(first); i < blocks.size(); ++i) list.push_back(blocks[i]);
      return reply(Json::object({{"blocks", list}}));
    });
  }
  if (const auto height = after(path, "/block/")) {
    if (!get) return wrong_method("GET");
    BigInt h;
    // Allowing digits only keeps out signs, so h cannot be negative when it is used as an index.
    const bool digits =
        !height->empty() && std::all_of(height->begin(), height->end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || !parse_decimal_integer(*height, h)) return refuse("No block at that height.", 404);
    return chain_.read([&](const Chain& chain) {
      // Compared as a BigInt first, so the conversion to an index below only happens for a height
      // the chain has.
      if (h > chain.height()) return refuse("No block at that height.", 404);
      return reply(Json::object({{"block", chain.blocks()[h.convert_to<std::size_t>()]}}));
    });
  }
  if (path == "/tx") {
    if (!post) return wrong_method("POST");
    auto body = body_of(req);
    if (auto* refusal = std::get_if<HttpResponse>(&body)) return *refusal;
    const Json* tx = std::get<Json>(body).find("tx");
    if (tx == nullptr) {
      log_.line("Refused transaction: Request has no tx member.");
      return refuse("Request has no tx member.");
    }
    const ChainState::TxOutcome outcome = chain_.take_transaction(*tx, false, {});
    // Every outcome other than Refused is answered as a success with the txid.
    if (outcome.kind == ChainState::TxOutcome::Kind::Refused) return refuse(outcome.reason);
    return reply(Json::object({{"txid", outcome.txid}}));
  }
  if (path == "/mining/template") {
    if (!get) return wrong_method("GET");
    const auto [height, work] =
        chain_.read([](const Chain& chain) { return std::make_pair(chain.height(), chain.work()); });
    // The follower is asked between two reads, not inside one. The template is therefore built on
    // the tip as it stands in the second read, which may be newer than the one checked.
    if (!follower_.synced(height, work)) return refuse("The node is not synchronized with its peers yet.");
    return chain_.read([&](const Chain& chain) {
      try {
        const Json block =
            chain.block_template(param_or_empty(req, "address"), param_or_empty(req, "pool_tag"), now_seconds());
        // The target comes from the template's own difficulty, so the two agree. A Rejection
        // becomes a 400 with its reason; other exceptions go on to answer() and become a 500.
        return reply(Json::object({{"block", block}, {"target", target_hex(block.at("difficulty").as_bigint())}}));
      } catch (const Rejection& e) {
        return refuse(e.what());
      }
    });
  }
  if (path == "/mining/submit") {
    if (!post) return wrong_method("POST");
    auto body = body_of(req);
    if (auto* refusal = std::get_if<HttpResponse>(&body)) return *refusal;
    // Not const, so that the block can be moved out of the body below instead of copied; the body
    // is not used after that.
    Json* block = std::get<Json>(body).find("block");
    if (block == nullptr) {
      log_.line("Refused block: Request has no block member.");
      return refuse("Request has no block member.");
    }
    try {
      const BlockOutcome outcome = chain_.take_block(std::move(*block), BlockSource{});
      // A refused block is the sender's matter and gets a 400, while an Error thrown on the way is
      // reported as the node's failure with a 500.
      if (outcome.kind == BlockOutcome::Kind::Refused) return refuse(outcome.reason);
      return reply(Json::object({{"accepted", true}, {"height", outcome.height}, {"hash", outcome.hash}}));
    } catch (const Error& e) {
      return refuse(e.what(), 500);
    }
  }
  if (path == "/peers") {
    if (get) return peers_answer();
    if (post) return add_peer(req);
    return wrong_method("GET or POST");
  }
  if (path == "/shutdown") {
    if (!post) return wrong_method("POST");
    log_.line("Shutdown requested");
    HttpResponse response = reply(Json::object({{"shutting_down", true}}));
    // Only the flag asks for the stop. Once the wallet's server has ended, NodeServer::serve()
    // goes on to stop the other parts and close the chain.
    response.stop_server = true;  // once this answer is on its way
    return response;
  }
  return refuse("Unknown request.", 404);
}

}  // namespace lumora::node
