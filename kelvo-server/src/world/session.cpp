#include "kelvo/server/world/session.hpp"

#include <algorithm>
#include <iterator>

#include "kelvo/base/log.hpp"
#include "kelvo/server/nav/cell.hpp"

namespace server {

namespace {
constinit kelvo::log::Logger logger("kelvo_server::state");
}  // namespace

asio::awaitable<std::optional<QueuedMsg>> OutboxReceiver::next() { co_return taken(co_await rx_.recv()); }

std::optional<QueuedMsg> OutboxReceiver::try_next() { return taken(rx_.try_recv()); }

asio::awaitable<std::optional<protocol::ServerMsg>> OutboxReceiver::recv() {
  auto m = co_await next();
  if (!m) co_return std::nullopt;
  co_return std::move(*m).take();
}

std::optional<protocol::ServerMsg> OutboxReceiver::try_recv() {
  auto m = try_next();
  if (!m) return std::nullopt;
  return std::move(*m).take();
}

std::optional<QueuedMsg> OutboxReceiver::taken(std::optional<QueuedMsg> m) {
  if (!m) return m;
  counters_->pending.fetch_sub(1);
  if (std::holds_alternative<protocol::ServerMsg::PlayerList>(m->msg().msg)) {
    std::lock_guard lock(counters_->list_lock);
    counters_->list_waiting = false;
    if (counters_->newer_list) m = std::exchange(counters_->newer_list, std::nullopt);
  }
  return m;
}

Outbox::Outbox() : counters_(std::make_shared<OutboxCounters>()) {
  // Unbounded: the pending count is the limit.
  auto [tx, rx] = rt::channel<QueuedMsg>();
  sender_ = std::move(tx);
  receiver = std::make_shared<OutboxReceiver>(std::move(rx), counters_);
}

void Outbox::send(protocol::ServerMsg msg) { push(QueuedMsg{std::move(msg)}); }

void Outbox::send(std::shared_ptr<const SharedMsg> msg) { push(QueuedMsg{std::move(msg)}); }

void Outbox::push(QueuedMsg msg) {
  OutboxCounters& c = *counters_;
  if (c.too_slow.load()) return;
  if (std::holds_alternative<protocol::ServerMsg::PlayerList>(msg.msg().msg)) {
    std::lock_guard lock(c.list_lock);
    if (c.list_waiting) {
      c.newer_list = std::move(msg);
      return;
    }
    c.list_waiting = true;
  }
  // A discarded message keeps its count: once the sender task is gone, the
  // count still reaches the limit and marks the player.
  if (c.pending.fetch_add(1) < QUEUE_LIMIT) {
    (void)sender_.try_send(std::move(msg));
    return;
  }
  if (!c.too_slow.exchange(true)) logger->warn("coda client piena ({}): connessione da chiudere", QUEUE_LIMIT);
}

void PlayerSession::hold_units(std::vector<protocol::UnitRecord> records) {
  if (pending_units_.empty()) {
    pending_units_ = std::move(records);
    return;
  }
  pending_units_.insert(pending_units_.end(), std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
}

void PlayerSession::flush_units() {
  std::vector<protocol::UnitRecord> records = std::move(pending_units_);
  pending_units_.clear();
  if (records.size() > 1) {
    // A unit held more than once keeps its first place with its last record
    // (the messages are one, so the place changes nothing the client sees).
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) order.emplace_back(records[i].id, i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<bool> keep(records.size(), true);
    for (std::size_t k = 0; k < order.size();) {
      std::size_t end = k + 1;
      while (end < order.size() && order[end].first == order[k].first) ++end;
      if (end - k > 1) {
        records[order[k].second] = std::move(records[order[end - 1].second]);
        for (std::size_t d = k + 1; d < end; ++d) keep[order[d].second] = false;
      }
      k = end;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!keep[i]) continue;
      if (out != i) records[out] = std::move(records[i]);
      ++out;
    }
    records.resize(out);
  }
  for (auto& m : protocol::batch_units(std::move(records))) outbox.send(std::move(m));
}

std::optional<Vec3> PlayerSession::view_center() const {
  if (reported_center) return nav::normalise(*reported_center);
  if (capital) return nav::normalise(*capital);
  if (home) return nav::normalise(home->centre);
  return std::nullopt;
}

bool PlayerSession::can_see(const Vec3& point) const {
  const Vec3 p = nav::normalise(point);
  if (!view_height || !(*view_height <= MAX_VIEW_HEIGHT)) return false;
  if (auto c = view_center(); c && nav::dot(*c, p) < VIEW_COS) return false;
  return in_circles(vision, p);
}

bool in_circles(const std::vector<VisionCircle>& circles, const Vec3& p) {
  for (const VisionCircle& v : circles) {
    if (nav::dot(v.dir, p) >= v.cos_min) return true;
  }
  return false;
}

PlayerSession& Sessions::add(const PlayerId& player, PlayerSession session) {
  session.id = player;
  return records_.insert_or_assign(player, std::move(session)).first->second;
}

std::optional<PlayerSession> Sessions::remove(const PlayerId& player, std::optional<std::uint64_t> only_seq) {
  auto it = records_.find(player);
  if (it == records_.end() || (only_seq && it->second.session_seq != *only_seq)) return std::nullopt;
  PlayerSession gone = std::move(it->second);
  records_.erase(it);
  return gone;
}

std::vector<PlayerId> Sessions::players() const {
  std::vector<PlayerId> ids;
  ids.reserve(records_.size());
  for (const auto& [pid, s] : records_) ids.push_back(pid);
  return ids;
}

void Sessions::send_all(const protocol::ServerMsg& msg) {
  if (records_.empty()) return;
  auto shared = std::make_shared<const SharedMsg>(msg);
  for (auto& [pid, s] : records_) s.send(shared);
}

void Sessions::forget_units(const std::vector<UnitId>& units) {
  for (auto& [pid, s] : records_) {
    for (UnitId id : units) s.known_units.erase(id);
  }
}

void Sessions::forget_building(BuildingId building) {
  for (auto& [pid, s] : records_) s.known_buildings.erase(building);
}

}  // namespace server
