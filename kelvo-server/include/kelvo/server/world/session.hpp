#pragma once
// A connected player as the World holds it: the view and vision that decide
// what the player hears of, the ids the player's client already holds, and
// the World's end of the player's outgoing queue. The connection's remaining
// handles join the session with the connection handling. Sessions holds them
// all, by player.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "kelvo/protocol/admin.hpp"
#include "kelvo/protocol/server_msg.hpp"
#include "kelvo/quic/quic.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/server/ids.hpp"
#include "kelvo/server/world/recent.hpp"
#include "kelvo/server/world/table.hpp"

namespace server {

struct HomeZone {
  Vec3 centre{};
  double radius = 0.0;
};

// A circle of vision: unit vector p is inside when dot(dir, p) >= cos_min.
struct VisionCircle {
  Vec3 dir{};
  double cos_min = 0.0;
};

// Whether a unit vector lies in one of the circles (none for an empty list).
bool in_circles(const std::vector<VisionCircle>& circles, const Vec3& p);

// cos(2600 / 12742): the view cone of visibility and join snapshots.
inline constexpr double VIEW_COS = 0.9792540125966852;
// cos(2850 / 12742): the wider cone of unit and building updates.
inline constexpr double UPDATE_VIEW_COS = 0.9750900309469157;
inline constexpr float MAX_VIEW_HEIGHT = 1200.0f;
// A player's queue accepts a message while fewer than this many earlier ones
// wait to be taken by the player's sender task.
inline constexpr std::uint64_t QUEUE_LIMIT = 8192;
// ... and while the messages waiting hold no more than this many bytes
// (queued_bytes), the default of RunOptions::outbox_byte_limit: a count alone
// lets a few thousand large replies (a region is close to 1 MiB) take
// gigabytes for one client that stopped reading.
inline constexpr std::uint64_t OUTBOX_BYTE_LIMIT = 32ull << 20;

// The memory a queued message holds: its own record and the lists and texts
// it carries, as their sizes give them (not the allocator's rounding).
std::uint64_t queued_bytes(const protocol::ServerMsg& msg);

// A message every session is told alike (a broadcast): each outbox queues a
// reference to it, and the first sender that takes it encodes it for all, so
// a list of every player goes through the encoder once, not once per player.
class SharedMsg {
 public:
  explicit SharedMsg(protocol::ServerMsg msg) : msg_(std::move(msg)), bytes_(queued_bytes(msg_)) {}
  ~SharedMsg() { delete frame_.load(std::memory_order_acquire); }
  SharedMsg(const SharedMsg&) = delete;
  SharedMsg& operator=(const SharedMsg&) = delete;

  const protocol::ServerMsg& msg() const { return msg_; }
  // queued_bytes of the message, counted once for all the queues it is in.
  std::uint64_t bytes() const { return bytes_; }
  // The message's frame, made on the first call and the same for every
  // later one. The senders of several players may ask at once: each that
  // finds none encodes, the first to publish its frame wins and the others
  // take that one. No caller waits for another (a once-flag costs a system
  // call per message to wake its waiters, and a broadcast has dozens of
  // senders asking at the same moment).
  const kelvo::Result<codec::Bytes>& frame() const {
    if (const auto* made = frame_.load(std::memory_order_acquire)) return *made;
    auto mine = std::make_unique<const kelvo::Result<codec::Bytes>>(msg_.encode_frame());
    const kelvo::Result<codec::Bytes>* first = nullptr;
    if (frame_.compare_exchange_strong(first, mine.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
      return *mine.release();
    }
    return *first;
  }

 private:
  protocol::ServerMsg msg_;
  std::uint64_t bytes_;
  mutable std::atomic<const kelvo::Result<codec::Bytes>*> frame_{nullptr};
};

// One entry of a player's queue: the player's own message, or a shared one.
struct QueuedMsg {
  std::variant<protocol::ServerMsg, std::shared_ptr<const SharedMsg>> body;
  // What the entry adds to its queue's byte count while it waits.
  std::uint64_t bytes = 0;

  const protocol::ServerMsg& msg() const {
    if (const auto* own = std::get_if<protocol::ServerMsg>(&body)) return *own;
    return std::get<std::shared_ptr<const SharedMsg>>(body)->msg();
  }
  // The message itself, copied out of a shared one.
  protocol::ServerMsg take() && {
    if (auto* own = std::get_if<protocol::ServerMsg>(&body)) return std::move(*own);
    return std::get<std::shared_ptr<const SharedMsg>>(body)->msg();
  }
};

// The messages of which a player needs only the newest: a player list says
// the whole state of the lobby, a region reply answers the last region the
// client asked about. One of each waits in a queue at most; one sent while
// another waits is kept aside, and the waiting one carries it instead when
// it is taken, so a player behind on several gets the latest once.
enum class NewestOnly : std::uint8_t { PlayerList, NavRegion };
inline constexpr std::size_t NEWEST_ONLY_KINDS = 2;
std::optional<NewestOnly> newest_only(const protocol::ServerMsg& msg);

// What both ends of a player's outbox share.
struct OutboxCounters {
  // Messages accepted and not yet taken by the sender task.
  std::atomic<std::uint64_t> pending{0};
  // queued_bytes of the entries waiting (those kept aside included).
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> byte_limit{OUTBOX_BYTE_LIMIT};
  // Set once when a limit is hit; never cleared.
  std::atomic<bool> too_slow{false};
  // Per NewestOnly kind: one waits in the queue, and the newest sent since.
  struct Newest {
    bool waiting = false;
    std::optional<QueuedMsg> newer;
  };
  std::mutex newest_lock;
  std::array<Newest, NEWEST_ONLY_KINDS> newest;
};

// The player's sender task's end of the outbox. It learns that the player is
// gone when every sending end is gone (the World dropped the session and the
// boot-progress task ended).
class OutboxReceiver {
 public:
  OutboxReceiver(rt::Receiver<QueuedMsg> rx, std::shared_ptr<OutboxCounters> counters)
      : rx_(std::move(rx)), counters_(std::move(counters)) {}

  // The next entry as queued (a shared message stays shared); none once the
  // queue is empty and every sending end gone.
  asio::awaitable<std::optional<QueuedMsg>> next();
  // The next queued entry without waiting.
  std::optional<QueuedMsg> try_next();
  // As next() and try_next(), the message itself.
  asio::awaitable<std::optional<protocol::ServerMsg>> recv();
  std::optional<protocol::ServerMsg> try_recv();
  bool too_slow() const { return counters_->too_slow.load(); }
  std::uint64_t pending() const { return counters_->pending.load(); }
  std::uint64_t bytes() const { return counters_->bytes.load(); }

 private:
  // A taken message leaves the queue's counts; a taken message of a
  // NewestOnly kind carries the newest one sent while it waited.
  std::optional<QueuedMsg> taken(std::optional<QueuedMsg> m);

  rt::Receiver<QueuedMsg> rx_;
  std::shared_ptr<OutboxCounters> counters_;
};

// The World's end of a player's outgoing queue: the runtime's channel to the
// player's sender task, with the count and the bytes of waiting messages and
// the too-slow flag. Sending never waits and never blocks the World lock:
// past either limit the message is dropped and the player marked too slow;
// the sender task then closes the connection. A message of a NewestOnly kind
// sent while an earlier one still waits is not queued again: the waiting one
// goes out with the newer content. Copies share the queue (the boot-progress
// task holds one).
class Outbox {
 public:
  // Opens the queue; its receiving end waits in `receiver` for the sender task.
  Outbox();

  void send(protocol::ServerMsg msg);
  void send(std::shared_ptr<const SharedMsg> msg);
  bool too_slow() const { return counters_->too_slow.load(); }
  std::uint64_t pending() const { return counters_->pending.load(); }
  std::uint64_t bytes() const { return counters_->bytes.load(); }
  // The most the waiting messages may hold; OUTBOX_BYTE_LIMIT until set.
  void set_byte_limit(std::uint64_t limit) { counters_->byte_limit.store(limit); }
  // True once the receiving end is gone (the sender task has ended).
  bool is_closed() const { return sender_.is_closed(); }
  // A sender task took the receiving end, still runs and is not past the
  // limit: what is sent now will be written.
  bool delivering() const { return !receiver && !is_closed() && !too_slow(); }

  // Taken by the connection for the sender task; null in copies made after.
  std::shared_ptr<OutboxReceiver> receiver;

 private:
  void push(QueuedMsg msg);
  // Counts n more bytes waiting; past the limit, counts nothing and marks
  // the player too slow.
  bool take_bytes(std::uint64_t n);

  rt::Sender<QueuedMsg> sender_;
  std::shared_ptr<OutboxCounters> counters_;
};

// What a player's successive sessions share: the limits a reconnect or a
// take-over must not start afresh.
struct PlayerPace {
  // The furthest loading the player reported: a new session starts there,
  // so only a report past it is news for the other players.
  std::uint8_t load_progress = 0;
  // The name the other players' lists show for the player.
  std::optional<std::string> listed_name;
  // The address group of the player's last session: the news its start
  // territory sets off once it has left count for that group.
  std::optional<AddressGroup> group;
};

// The interest cells near a view centre, as far as unit and building updates
// reach, kept with the centre they were found for.
struct UpdateCells {
  Vec3 centre{};
  std::array<std::uint64_t, 6> cells{};  // one bit per interest cell
  bool valid = false;
};

struct PlayerSession {
  PlayerId id{};
  std::optional<HomeZone> home;
  std::optional<Vec3> capital;
  std::optional<Vec3> reported_center;
  std::string name;
  std::vector<VisionCircle> vision;
  std::optional<float> view_height;
  IdBitSet<UnitId> known_units;
  IdBitSet<BuildingId> known_buildings;
  IdLookup<TreeId> known_trees;
  IdLookup<VeinId> known_veins;
  Outbox outbox;
  // The connection, for closing it (a take-over, a kick); none in tests
  // that build sessions by hand.
  quic::Connection connection;
  // The connection's source address group: the limits a fresh key must not
  // reset are kept for it as well as for the key. None in tests that build
  // sessions by hand.
  std::optional<AddressGroup> address_group;
  // The World's join counter at this session's join: the connection that
  // made the session removes it only while this still matches.
  std::uint64_t session_seq = 0;
  bool spectator = false;
  protocol::Role role = protocol::Role::User;
  std::uint8_t load_progress = 0;
  // A new player whose welcome is still on its way: it holds its place and
  // its name, but the others must not see it in their lists, for it may
  // never get in. A take-over's session is no news to them and never waits.
  bool welcoming = false;

  // Filled by the update senders when the view centre changes.
  UpdateCells update_cells;

  // Queues one message. Unit updates held back by the current world-lock
  // section go first, so the player hears everything in the order it was
  // said.
  void send(protocol::ServerMsg msg) {
    if (!pending_units_.empty()) flush_units();
    outbox.send(std::move(msg));
  }
  void send(std::shared_ptr<const SharedMsg> msg) {
    if (!pending_units_.empty()) flush_units();
    outbox.send(std::move(msg));
  }
  // Holds unit records picked for this player back, to travel with the unit
  // updates that follow them directly: the updates of one world-lock section
  // make as few messages as their number allows, and a unit changed several
  // times in a row goes once, as it was last given. Any other message, and
  // the end of the section, sends them first (flush_units).
  void hold_units(std::vector<protocol::UnitRecord> records);
  void flush_units();
  bool holds_units() const { return !pending_units_.empty(); }
  // The player's queue hit its limit: its sender closes the connection, and
  // the session, on its way out, gets no view-filtered updates, counts among
  // no viewers and holds up no start of play.
  bool closing() const { return outbox.too_slow(); }
  // Reported view centre, else capital, else home centre; normalised.
  std::optional<Vec3> view_center() const;
  bool can_see(const Vec3& point) const;

 private:
  std::vector<protocol::UnitRecord> pending_units_;
};

// The sessions of the connected players, in player order. Who is connected
// changes only here: the join adds a player's session (taking the place of
// the one it took over), World::end_session removes it, the server's stop
// takes the rest. A session's id is its key; every other field of a session
// handed out is the caller's to change.
class Sessions : public RecordTable<PlayerId, PlayerSession> {
 public:
  // The player's session from now on; one the player had goes. Its outbox
  // takes the byte limit of the sessions.
  PlayerSession& add(const PlayerId& player, PlayerSession session = {});
  // The byte limit of the outboxes of sessions added from now on.
  void set_outbox_byte_limit(std::uint64_t limit) { outbox_byte_limit_ = limit; }
  // Takes the player's session out, only the one of the join numbered
  // `only_seq` when given; none when there is no such session.
  std::optional<PlayerSession> remove(const PlayerId& player, std::optional<std::uint64_t> only_seq = std::nullopt);
  // Takes every session out at once (the server's stop).
  Map take_all() { return std::exchange(records_, {}); }

  // The connected players, in session order.
  std::vector<PlayerId> players() const;

  // Queues the message to every session, one shared copy for all.
  void send_all(const protocol::ServerMsg& msg);
  // The same to every session but the player's.
  void send_others(const PlayerId& except, const protocol::ServerMsg& msg);
  // No client holds these any more (they were told the objects are gone).
  void forget_units(const std::vector<UnitId>& units);
  void forget_building(BuildingId building);

 private:
  std::uint64_t outbox_byte_limit_ = OUTBOX_BYTE_LIMIT;
};

}  // namespace server
