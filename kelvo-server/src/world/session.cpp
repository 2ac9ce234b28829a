/*
 * Queues messages for each connected player and keeps every queue within a count limit and a byte
 * limit. `Outbox::send` sizes a message, `push` charges it to the counters shared with the
 * receiver, and `OutboxReceiver::taken` takes the charge off as the message leaves. Passing a
 * limit sets `too_slow`, after which `push` queues nothing more. Player lists and nav regions hold
 * one place each in the queue, with a newer one kept aside to replace the older on delivery.
 * Sessions also gather unit records until a flush merges them, and test sight against the view and
 * the vision circles.
 */
#include "kelvo/server/world/session.hpp"

#include <algorithm>
#include <iterator>
#include <type_traits>

#include "kelvo/base/log.hpp"
#include "kelvo/server/nav/cell.hpp"

namespace server {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::state");

// Joins the call operators of several lambdas into one visitor, so that `std::visit` picks the row
// by the type of the alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// What the parts of a message hold beyond their own records.
std::uint64_t held(const std::string& s) { return s.size(); }
std::uint64_t held(const std::optional<std::string>& s) { return s ? s->size() : 0; }
// Counts the elements in use, not the vector's capacity, and nothing that the elements own
// themselves.
template <class T>
std::uint64_t flat(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}
std::uint64_t held(const protocol::Stock& s) { return flat(s.entries); }
std::uint64_t held(const protocol::UnitRecord& u) { return flat(u.path.points) + held(u.carried); }
std::uint64_t held(const protocol::BuildingRecord& b) { return flat(b.points) + held(b.stock) + held(b.missing); }
std::uint64_t held(const protocol::PlayerEntry& p) { return held(p.name); }
std::uint64_t held(const protocol::ChatRecord& c) { return held(c.from_name) + held(c.to_name) + held(c.text); }
std::uint64_t held(const protocol::GuildMember& m) { return held(m.name); }
std::uint64_t held(const protocol::VillageEntry& v) { return held(v.name); }
std::uint64_t held(const protocol::SettlementView& v) {
  // Only the visible form carries lists; any other form adds nothing beyond its own record.
  const auto* seen = std::get_if<protocol::SettlementView::Visible>(&v.value);
  return seen != nullptr ? held(seen->stock) + flat(seen->production) : 0;
}
// Found by list() below, which sees only what is declared before it.
std::uint64_t held(const std::vector<std::string>& v);
std::uint64_t held(const protocol::GuildInfo& g);
std::uint64_t held(const protocol::SocialEntry& e);

// Flat size plus whatever each element holds, where a `held` overload exists for the type. Two
// strings of 3 and 5 characters come to 2 * sizeof(std::string) + 8.
template <class T>
std::uint64_t list(const std::vector<T>& v) {
  std::uint64_t n = flat(v);
  if constexpr (requires(const T& x) { held(x); }) {
    for (const T& x : v) n += held(x);
  } else {
    // Without this check, a new record type owning memory but lacking a `held` would be counted
    // too small without notice.
    static_assert(std::is_trivially_copyable_v<T>, "a record that holds lists or texts needs its held()");
  }
  return n;
}
std::uint64_t held(const std::vector<std::string>& v) { return list(v); }
std::uint64_t held(const protocol::GuildInfo& g) { return held(g.name) + list(g.members) + held(g.invited); }
std::uint64_t held(const protocol::SocialEntry& e) { return held(e.name) + held(e.guild) + list(e.villages); }

}  // namespace

// Approximates the memory of one queued message: the queue entry itself plus the lists and texts
// of the message. The result is stored with the message in `QueuedMsg`, so that exactly the same
// amount is taken off later.
std::uint64_t queued_bytes(const protocol::ServerMsg& msg) {
  using M = protocol::ServerMsg;
  // One row per message: a new message that no row handles fails to compile.
  const std::uint64_t parts = std::visit(
      Overloaded{
          [](const M::Clock&) -> std::uint64_t { return 0; },
          [](const M::PlayerList& m) -> std::uint64_t { return list(m.players); },
          [](const M::GameStarted&) -> std::uint64_t { return 0; },
          [](const M::Pong&) -> std::uint64_t { return 0; },
          [](const M::UnitsReset&) -> std::uint64_t { return 0; },
          [](const M::Units& m) -> std::uint64_t { return list(m.units); },
          [](const M::UnitsGone& m) -> std::uint64_t { return flat(m.ids); },
          [](const M::VeinsReset&) -> std::uint64_t { return 0; },
          [](const M::VeinAmounts& m) -> std::uint64_t { return flat(m.veins); },
          [](const M::VeinsDepleted& m) -> std::uint64_t { return flat(m.ids); },
          [](const M::BuildingsReset&) -> std::uint64_t { return 0; },
          [](const M::Buildings& m) -> std::uint64_t { return list(m.buildings); },
          [](const M::BuildingsGone& m) -> std::uint64_t { return flat(m.ids); },
          [](const M::TreesReset&) -> std::uint64_t { return 0; },
          [](const M::TreesFelled& m) -> std::uint64_t { return flat(m.ids); },
          [](const M::TreesRegrown& m) -> std::uint64_t { return flat(m.ids); },
          [](const M::OrderRefused& m) -> std::uint64_t { return held(m.reason); },
          [](const M::TerritoryAssigned&) -> std::uint64_t { return 0; },
          [](const M::Territories& m) -> std::uint64_t { return flat(m.entries); },
          [](const M::TerritoriesGone& m) -> std::uint64_t { return flat(m.players); },
          [](const M::Settlements& m) -> std::uint64_t { return list(m.settlements); },
          [](const M::SettlementsGone& m) -> std::uint64_t { return flat(m.ids); },
          [](const M::NavRegion& m) -> std::uint64_t { return flat(m.cells); },
          [](const M::ServerLoading&) -> std::uint64_t { return 0; },
          [](const M::Kicked& m) -> std::uint64_t { return held(m.reason); },
          [](const M::GuildStatus& m) -> std::uint64_t { return m.guild ? held(*m.guild) : 0; },
          [](const M::GuildInvite& m) -> std::uint64_t { return held(m.guild) + held(m.from); },
          [](const M::GuildFeedback& m) -> std::uint64_t { return held(m.text); },
          [](const M::Chat& m) -> std::uint64_t { return held(m.line); },
          [](const M::ChatHistory& m) -> std::uint64_t { return list(m.lines); },
          [](const M::SocialList& m) -> std::uint64_t { return list(m.players); },
          [](const M::Notice& m) -> std::uint64_t { return held(m.text); },
          [](const M::Balance& m) -> std::uint64_t { return held(m.json); },
          [](const M::ConsoleReply& m) -> std::uint64_t { return held(m.text); },
          [](const M::CameraTo& m) -> std::uint64_t { return held(m.name); },
          [](const M::Weather& m) -> std::uint64_t { return flat(m.zones); },
      },
      msg.msg);
  return sizeof(QueuedMsg) + parts;
}

// Names the kinds for which a waiting message may be replaced by a later one. `push` and `taken`
// both ask here, so the `waiting` flag is set and cleared for the same messages.
std::optional<NewestOnly> newest_only(const protocol::ServerMsg& msg) {
  if (std::holds_alternative<protocol::ServerMsg::PlayerList>(msg.msg)) return NewestOnly::PlayerList;
  if (std::holds_alternative<protocol::ServerMsg::NavRegion>(msg.msg)) return NewestOnly::NavRegion;
  return std::nullopt;
}

// Waiting and non-waiting receives both go through `taken`; a message read from the channel by
// another way would keep its charge in the counters.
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

// Settles the counters for a message leaving the channel and swaps in the newer one if one was
// kept aside. An empty result passes through with the counters untouched.
std::optional<QueuedMsg> OutboxReceiver::taken(std::optional<QueuedMsg> m) {
  if (!m) return m;
  OutboxCounters& c = *counters_;
  c.pending.fetch_sub(1);
  c.bytes.fetch_sub(m->bytes);
  if (const auto kind = newest_only(m->msg())) {
    // The flag and the kept message change together under this lock, so a concurrent `push` either
    // gets its message in before the swap or queues it as a new one.
    std::lock_guard lock(c.newest_lock);
    OutboxCounters::Newest& slot = c.newest[static_cast<std::size_t>(*kind)];
    slot.waiting = false;
    if (slot.newer) {
      m = std::exchange(slot.newer, std::nullopt);
      // The kept message was charged for its bytes but never for a place in the queue. If a list
      // of 100 bytes was waiting and one of 80 was kept aside, delivery lowers `bytes` by 180 and
      // `pending` by 1.
      c.bytes.fetch_sub(m->bytes);
    }
  }
  return m;
}

Outbox::Outbox() : counters_(std::make_shared<OutboxCounters>()) {
  // Unbounded: the pending count is the limit.
  auto [tx, rx] = rt::channel<QueuedMsg>();
  sender_ = std::move(tx);
  receiver = std::make_shared<OutboxReceiver>(std::move(rx), counters_);
}

void Outbox::send(protocol::ServerMsg msg) {
  // Measured before the move, which may leave the message's lists and texts empty.
  const std::uint64_t bytes = queued_bytes(msg);
  push(QueuedMsg{std::move(msg), bytes});
}

// The body is shared between receivers, yet each outbox is charged its full size, so the limit of
// one player doesn't depend on who else receives it.
void Outbox::send(std::shared_ptr<const SharedMsg> msg) {
  const std::uint64_t bytes = msg->bytes();
  push(QueuedMsg{std::move(msg), bytes});
}

// Adds first and compares after, so that two senders at once cannot both fit into the same last
// bytes. With a limit of 1000 and 900 in use, 100 more is accepted, while 101 is refused and the
// total goes back to 900.
bool Outbox::take_bytes(std::uint64_t n) {
  OutboxCounters& c = *counters_;
  const std::uint64_t limit = c.byte_limit.load();
  if (c.bytes.fetch_add(n) + n <= limit) return true;
  c.bytes.fetch_sub(n);
  // `exchange` returns the old flag, so the warning is logged once for an outbox, whichever limit
  // is passed first.
  if (!c.too_slow.exchange(true)) logger->warn("coda client piena ({} byte): connessione da chiudere", limit);
  return false;
}

void Outbox::push(QueuedMsg msg) {
  OutboxCounters& c = *counters_;
  if (c.too_slow.load()) return;
  if (const auto kind = newest_only(msg.msg())) {
    std::lock_guard lock(c.newest_lock);
    OutboxCounters::Newest& slot = c.newest[static_cast<std::size_t>(*kind)];
    if (slot.waiting) {
      // The one kept aside before goes: its bytes with it.
      const std::uint64_t before = slot.newer ? slot.newer->bytes : 0;
      slot.newer.reset();
      c.bytes.fetch_sub(before);
      // The bytes of the replaced message are already off, so a replacement needs room only for
      // itself. With a limit of 1000, 900 in use and 300 of those kept aside, a new message of 350
      // gives 950 and fits. If it doesn't fit, nothing is kept aside and the outbox is marked too
      // slow.
      if (take_bytes(msg.bytes)) slot.newer = std::move(msg);
      return;
    }
    // Set under the lock before the message enters the channel, so that a second message of the
    // kind is kept aside even if it comes between the two steps.
    slot.waiting = true;
  }
  // A discarded message keeps its count: once the sender task is gone, the
  // count still reaches the limit and marks the player.
  if (c.pending.fetch_add(1) >= QUEUE_LIMIT) {
    if (!c.too_slow.exchange(true)) logger->warn("coda client piena ({}): connessione da chiudere", QUEUE_LIMIT);
    return;
  }
  if (!take_bytes(msg.bytes)) return;
  // A queue whose sender task has gone refuses the message; its bytes leave
  // with it.
  const std::uint64_t bytes = msg.bytes;
  if (sender_.try_send(std::move(msg)) != rt::SendStatus::Sent) c.bytes.fetch_sub(bytes);
}

// Appends in order of arrival, which `flush_units` relies on to know the latest record of a unit.
// The first batch is taken over whole.
void PlayerSession::hold_units(std::vector<protocol::UnitRecord> records) {
  if (pending_units_.empty()) {
    pending_units_ = std::move(records);
    return;
  }
  pending_units_.insert(pending_units_.end(), std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
}

// Sends the held records in batches, with one record for each unit, and leaves nothing held.
void PlayerSession::flush_units() {
  std::vector<protocol::UnitRecord> records = std::move(pending_units_);
  // A moved-from vector has an unspecified content, so it is emptied explicitly before it is
  // filled again.
  pending_units_.clear();
  if (records.size() > 1) {
    // A unit held more than once keeps its first place with its last record
    // (the messages are one, so the place changes nothing the client sees).
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) order.emplace_back(records[i].id, i);
    // The sort must be stable: among equal ids the indices stay ascending, so the last of a run is
    // the latest record.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<bool> keep(records.size(), true);
    for (std::size_t k = 0; k < order.size();) {
      std::size_t end = k + 1;
      while (end < order.size() && order[end].first == order[k].first) ++end;
      if (end - k > 1) {
        // For ids 7, 3, 7 the run of 7 is places 0 and 2: the record at 2 moves to place 0 and
        // place 2 is dropped, leaving the newer 7 and then 3.
        records[order[k].second] = std::move(records[order[end - 1].second]);
        for (std::size_t d = k + 1; d < end; ++d) keep[order[d].second] = false;
      }
      k = end;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!keep[i]) continue;
      // Records close up over the dropped places; the check avoids moving a record onto itself.
      if (out != i) records[out] = std::move(records[i]);
      ++out;
    }
    records.resize(out);
  }
  for (auto& m : protocol::batch_units(std::move(records))) outbox.send(std::move(m));
}

// Takes the first known of three points: the centre reported, then the capital, then the home
// zone's centre. The result has unit length, as the dot product in `can_see` needs.
std::optional<Vec3> PlayerSession::view_center() const {
  if (reported_center) return nav::normalise(*reported_center);
  if (capital) return nav::normalise(*capital);
  if (home) return nav::normalise(home->centre);
  return std::nullopt;
}

bool PlayerSession::can_see(const Vec3& point) const {
  const Vec3 p = nav::normalise(point);
  // Written as a negated `<=` so that a NaN height is refused too, along with a missing or too
  // great one.
  if (!view_height || !(*view_height <= MAX_VIEW_HEIGHT)) return false;
  // The cosine falls as the angle grows, so a value under VIEW_COS lies outside the view. With no
  // known centre this test is skipped and the vision circles alone decide.
  if (auto c = view_center(); c && nav::dot(*c, p) < VIEW_COS) return false;
  return in_circles(vision, p);
}

// Compares cosines instead of angles, so `p` and the circles' directions must have unit length. A
// point on the edge counts as inside, and an empty list sees nothing.
bool in_circles(const std::vector<VisionCircle>& circles, const Vec3& p) {
  for (const VisionCircle& v : circles) {
    if (nav::dot(v.dir, p) >= v.cos_min) return true;
  }
  return false;
}

// Stamps the id and the byte limit before storing, and replaces any session already held for the
// player.
PlayerSession& Sessions::add(const PlayerId& player, PlayerSession session) {
  session.id = player;
  session.outbox.set_byte_limit(outbox_byte_limit_);
  return records_.insert_or_assign(player, std::move(session)).first->second;
}

// With `only_seq`, the session goes only if its number still matches, so a caller that knows an
// older number leaves the newer session in place.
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

// The message is copied once into a shared body that all the outboxes refer to; with no sessions
// even that copy is spared.
void Sessions::send_all(const protocol::ServerMsg& msg) {
  if (records_.empty()) return;
  auto shared = std::make_shared<const SharedMsg>(msg);
  for (auto& [pid, s] : records_) s.send(shared);
}

void Sessions::send_others(const PlayerId& except, const protocol::ServerMsg& msg) {
  // Returns before the copy when the excepted player is the only one connected.
  if (records_.empty() || (records_.size() == 1 && records_.contains(except))) return;
  auto shared = std::make_shared<const SharedMsg>(msg);
  for (auto& [pid, s] : records_) {
    if (pid != except) s.send(shared);
  }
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
