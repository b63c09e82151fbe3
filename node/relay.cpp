/*
 * Pushes connected blocks and pooled transactions to peers, with one queue and one thread per peer
 * so that a slow peer holds up only its own link. The public calls put items on the links' queues,
 * and drain() takes them off, sends them and decides between remembering, dropping and retrying.
 * links_mutex_ guards the set of links and the start and stop flags, while a link's own mutex
 * guards its queue, its known ids and its stopping flag. Neither is held during a request to a
 * peer. Links may be added before start(), which then gives them their threads.
 */
#include "node/relay.h"

#include <algorithm>
#include <cmath>

#include "lumora/rpc.h"
#include "node/peer_port.h"

namespace lumora::node {

void Relay::Link::remember(const std::string& id) {
  // An id already known keeps its place in known_order, so the ids forgotten first are those
  // learnt first, not those seen least recently.
  if (!known.insert(id).second) return;
  known_order.push_back(id);
  if (known_order.size() > KNOWN_IDS_PER_PEER) {
    known.erase(known_order.front());
    known_order.pop_front();
  }
}

Relay::Relay(const NodeConfig& config, ChainState& chain, Logger& log)
    : config_(config),
      chain_(chain),
      log_(log),
      identity_(chain_identity(config.chain)),
      own_url_(own_address(config)) {}

// The threads use this object and their links, so they are joined before either is destroyed.
Relay::~Relay() { stop(); }

void Relay::start() {
  MutexLock lock(links_mutex_);
  // Set under the same lock that peer_connected() takes, so a link added around this moment gets
  // its thread from exactly one of the two.
  started_ = true;
  for (auto& [url, link] : links_) {
    Link* l = link.get();
    l->thread = std::thread([this, l] { drain(*l); });
  }
}

// The pointers stay usable after the lock is released, because peer_gone() moves a link to
// retired_ instead of destroying it.
std::vector<Relay::Link*> Relay::live_links() {
  MutexLock lock(links_mutex_);
  std::vector<Link*> out;
  for (auto& [url, link] : links_) out.push_back(link.get());
  return out;
}

void Relay::request_stop() {
  std::vector<Link*> all;
  {
    MutexLock lock(links_mutex_);
    // From here on peer_connected() adds no link, so the list stop() collects afterwards is
    // complete.
    stopped_ = true;
    for (auto& [url, link] : links_) all.push_back(link.get());
    for (auto& link : retired_) all.push_back(link.get());
  }
  for (Link* link : all) {
    {
      MutexLock lock(link->mutex);
      link->stopping = true;
    }
    link->ready.notify_all();
  }
}

// Joins without holding links_mutex_. A thread in the middle of a request finishes it first, and
// items still queued are not sent.
void Relay::stop() {
  request_stop();
  std::vector<Link*> all;
  {
    MutexLock lock(links_mutex_);
    for (auto& [url, link] : links_) all.push_back(link.get());
    for (auto& link : retired_) all.push_back(link.get());
  }
  for (Link* link : all) {
    if (link->thread.joinable()) link->thread.join();
  }
}

void Relay::peer_gone(const std::string& url, Role role) {
  Link* gone = nullptr;
  {
    MutexLock lock(links_mutex_);
    auto it = links_.find(url);
    if (it == links_.end()) return;
    // A peer held under two roles keeps its link until both are gone.
    it->second->roles &= ~static_cast<unsigned>(role);
    if (it->second->roles != 0) return;
    gone = it->second.get();
    // The link's thread may still be sending, so the link is kept alive here and joined in stop().
    // If the same address connects again it gets a new link with nothing remembered.
    retired_.push_back(std::move(it->second));
    links_.erase(it);
  }
  {
    MutexLock lock(gone->mutex);
    gone->stopping = true;
  }
  gone->ready.notify_all();
}

void Relay::block_connected(const Json& block, const std::string& origin) {
  Item item;
  item.kind = Item::Kind::Block;
  item.id = block.at("hash").as_string();
  // The queues of all links share this one copy of the body.
  item.body = std::make_shared<const Json>(block);
  enqueue(std::move(item), origin);
}

void Relay::transaction_pooled(const Json& tx, const std::string& origin) {
  Item item;
  item.kind = Item::Kind::Transaction;
  item.id = tx.at("txid").as_string();
  item.body = std::make_shared<const Json>(tx);
  enqueue(std::move(item), origin);
}

void Relay::peer_connected(const std::string& url, Role role) {
  Link* target = nullptr;
  {
    MutexLock lock(links_mutex_);
    if (stopped_) return;
    auto& link = links_[url];
    if (!link) {
      link = std::make_unique<Link>();
      link->url = url;
      Link* l = link.get();
      if (started_) l->thread = std::thread([this, l] { drain(*l); });
    }
    link->roles |= static_cast<unsigned>(role);
    target = link.get();
  }
  Item item;
  item.kind = Item::Kind::Inventory;
  // The fixed id lets the duplicate check in enqueue_to() fold several waiting inventories into
  // one. drain() never remembers it, so a later reconnection can queue another.
  item.id = "inventory";
  enqueue_to(*target, std::move(item), true);
}

void Relay::enqueue(Item item, const std::string& origin) {
  for (Link* link : live_links()) {
    if (link->url == origin) {
      MutexLock lock(link->mutex);
      link->remember(item.id);  // it came from there
      continue;
    }
    enqueue_to(*link, item, false);
  }
}

void Relay::enqueue_to(Link& link, Item item, bool front) {
  {
    MutexLock lock(link.mutex);
    // An item being sent is in neither known nor the queue, so a second copy can still get in;
    // drain() checks known again before sending.
    if (link.known.count(item.id) != 0) return;
    for (const Item& waiting : link.queue) {
      if (waiting.id == item.id) return;
    }
    if (link.queue.size() >= RELAY_QUEUE_ITEMS) link.queue.pop_front();
    item.not_before = Clock::now();
    if (front) {
      link.queue.push_front(std::move(item));
    } else {
      link.queue.push_back(std::move(item));
    }
  }
  link.ready.notify_all();
}

Relay::Sent Relay::send(Link& link, const Item& item, std::string& failure) {
  PeerCallLimits limits;
  limits.whole_seconds = config_.peer.call_seconds;
  limits.min_bytes_per_second = config_.peer.min_bytes_per_second;
  try {
    Json body = Json::object({{"chain", Json(identity_)}});
    if (!own_url_.empty()) body.set("from", Json(own_url_));
    if (item.kind == Item::Kind::Inventory) {
      const std::vector<std::string> ids = chain_.pool_ids();
      // With an empty pool there is nothing to offer, and the item counts as done without a
      // request.
      if (ids.empty()) return Sent::Taken;
      Json list = Json::array();
      for (std::size_t i = 0; i < ids.size() && i < MAX_INVENTORY_IDS; ++i) list.push_back(Json(ids[i]));
      body.set("txids", std::move(list));
      const Json answer = p2p_request(link.url, "/p2p/inventory", "POST", body, limits);
      const Json* wanted = answer.is_object() ? answer.find("wanted") : nullptr;
      if (wanted == nullptr || !wanted->is_array()) {
        failure = "its inventory answer is not a list of wanted ids";
        return Sent::Failed;
      }
      std::vector<std::string> ids_wanted;
      for (const Json& id : wanted->as_array()) {
        if (id.is_string()) ids_wanted.push_back(id.as_string());
      }
      // What it asks for goes first, in the pool's order.
      std::vector<Json> txs = chain_.pooled(ids_wanted);
      // Each push goes to the front, so walking backwards restores the order: for a, b, c the
      // queue gets c, then b, then a, and a is sent first.
      for (auto it = txs.rbegin(); it != txs.rend(); ++it) {
        Item push;
        push.kind = Item::Kind::Transaction;
        push.id = it->at("txid").as_string();
        push.body = std::make_shared<const Json>(std::move(*it));
        {
          MutexLock lock(link.mutex);
          // The peer has just asked for this transaction, so an earlier memory of it must not make
          // enqueue_to() skip it.
          link.known.erase(push.id);
        }
        enqueue_to(link, std::move(push), true);
      }
      return Sent::Taken;
    }
    const bool block = item.kind == Item::Kind::Block;
    body.set(block ? "block" : "tx", *item.body);
    std::size_t taken = 0;
    limits.body_bytes = &taken;
    const std::size_t sent = traffic_ ? write_json(body, JsonLayout::Compact).size() : 0;
    try {
      p2p_request(link.url, block ? "/p2p/block" : "/p2p/tx", "POST", body, limits);
    } catch (...) {
      // A failed call is counted too, with whatever part of the answer had arrived.
      if (traffic_) traffic_(link.url, sent, taken);
      throw;
    }
    if (traffic_) traffic_(link.url, sent, taken);
    // 200 (taken, or had it) and 202 (a block its follower fetches with its
    // chain) both leave the item with the peer.
    return Sent::Taken;
  } catch (const HttpStatusError& e) {
    failure = e.what();
    // A 4xx answer is about the item itself, so drain() drops it; another status, such as 503,
    // leads to a retry.
    return e.status() >= 400 && e.status() < 500 ? Sent::Refused : Sent::Failed;
  } catch (const Error& e) {
    failure = e.what();
    return Sent::Failed;
  }
}

void Relay::drain(Link& link) {
  for (;;) {
    Item item;
    {
      MutexLock lock(link.mutex);
      for (;;) {
        // Checked under the mutex before each wait, so a stop requested just before the wait is
        // not missed.
        if (link.stopping) return;
        // The first item due; items waiting out a back-off stay in line.
        const auto now = Clock::now();
        auto due = link.queue.end();
        auto soonest = Clock::time_point::max();
        for (auto it = link.queue.begin(); it != link.queue.end(); ++it) {
          if (it->not_before <= now) {
            due = it;
            break;
          }
          soonest = std::min(soonest, it->not_before);
        }
        if (due != link.queue.end()) {
          item = std::move(*due);
          link.queue.erase(due);
          break;
        }
        // No time was found because the queue is empty, so only a notification can bring work.
        // Otherwise the wait ends when the earliest back-off does.
        if (soonest == Clock::time_point::max()) {
          lock.wait(link.ready);
        } else {
          lock.wait_until(link.ready, soonest);
        }
      }
      if (link.known.count(item.id) != 0) continue;
    }
    // A transaction that left the pool (confirmed, or no longer valid)
    // is not pushed any more.
    if (item.kind == Item::Kind::Transaction && !chain_.in_pool(item.id)) continue;
    std::string failure;
    const Sent sent = send(link, item, failure);
    if (sent == Sent::Taken) {
      if (item.kind != Item::Kind::Inventory) {
        MutexLock lock(link.mutex);
        link.remember(item.id);
      }
      continue;
    }
    if (sent == Sent::Refused) {
      log_.line("Peer " + link.url + " refused " + (item.kind == Item::Kind::Block ? "block " : "transaction ") + item.id +
                ": " + failure);
      continue;
    }
    item.tries += 1;
    // tries counts the sends that failed, so with relay_tries at 3 the third failure is the last.
    if (item.tries >= config_.peer.relay_tries) {
      if (item.kind != Item::Kind::Inventory) {
        log_.line("Gave up pushing " + item.id + " to peer " + link.url + " after " + std::to_string(item.tries) +
                  " tries (" + failure + "); it is offered again when the peer answers again");
      }
      continue;
    }
    // The wait doubles with each failure up to the cap: a base of 2 seconds gives 2, 4, then 8.
    const double wait = std::min(RELAY_RETRY_MAX_SECONDS, config_.peer.relay_retry_seconds * std::pow(2.0, item.tries - 1));
    item.not_before = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    {
      MutexLock lock(link.mutex);
      // The queue may have filled during the send; the retry is then dropped instead of pushing
      // out an item that is waiting.
      if (link.queue.size() < RELAY_QUEUE_ITEMS) link.queue.push_back(std::move(item));
    }
  }
}

}  // namespace lumora::node
