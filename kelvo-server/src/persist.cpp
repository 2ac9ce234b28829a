#include "kelvo/server/persist.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/persist/save.hpp"

namespace persist {

// The turns of one world's saves: a ticket is drawn when a save reads the
// world (under the world lock), and the writing goes in ticket order.
// Its own lock is taken last and held only for a few fields, never across
// a wait for the world lock: a holder of the world lock may wait for its
// turn, since no save in its turn needs the world lock.
class SaveQueue {
 public:
  std::mutex lock;
  std::condition_variable turn_changed;
  std::uint64_t next_ticket = 0;
  std::uint64_t serving = 0;
  // Saves with a lower ticket read the world before marks were given back:
  // they write nothing.
  std::uint64_t stale_below = 0;
  // Marks of failed saves, for the world or the next snapshot, whichever
  // comes first.
  SaveMarksTaken given_back;
  // The periodic saves that failed in a row, and when the staff last heard.
  std::uint64_t failures = 0;
  std::optional<std::uint64_t> last_notice_unix;

  void give_back(const SaveMarksTaken& marks) {
    given_back.merge(marks);
    stale_below = next_ticket;
  }
};

namespace {

constinit kelvo::log::Logger root_logger("kelvo_server");

constexpr std::uint64_t NOTICE_EVERY_S = 60;

std::shared_ptr<SaveQueue> queue_of(server::World& world) {
  if (!world.save_queue) world.save_queue = std::make_shared<SaveQueue>();
  return world.save_queue;
}

// A save's turn to write, waited for on construction and passed on at the end.
class Turn {
 public:
  Turn(SaveQueue& q, std::uint64_t ticket) : q_(q) {
    std::unique_lock guard(q_.lock);
    q_.turn_changed.wait(guard, [&] { return q_.serving == ticket; });
  }
  ~Turn() {
    {
      std::lock_guard guard(q_.lock);
      ++q_.serving;
    }
    q_.turn_changed.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  SaveQueue& q_;
};

// What one save writes, read from the world under its lock.
struct Prepared {
  std::filesystem::path folder;
  SaveSnapshot world;
  std::optional<std::string> roster;
};

// Under the world lock and the queue's: the marks given back first, so
// that this save writes what the failed ones lost.
Prepared prepare(server::World& world, SaveQueue& q, const std::filesystem::path& folder) {
  put_back_marks(world, q.given_back);
  q.given_back = {};
  return {folder, snapshot_world(world, folder), roster::save_text(world, folder)};
}

// In the save's turn, without the world lock.
kelvo::Result<void> write_prepared(const Prepared& p, SaveQueue& q) {
  SaveWritten written = write_snapshot(p.world);
  if (!written.result) {
    root_logger->warn("salvataggio mondo fallito: {}", written.result.error().message());
    std::lock_guard guard(q.lock);
    q.give_back(written.unsaved);
  }
  auto roster_written = p.roster ? roster::write(p.folder, *p.roster) : kelvo::Result<void>{};
  if (!written.result) return std::move(written.result);
  return roster_written;
}

// The marks given back reach the world at once, so that it shows what is unsaved.
void settle(server::World& world, SaveQueue& q) {
  std::lock_guard guard(q.lock);
  put_back_marks(world, q.given_back);
  q.given_back = {};
}

}  // namespace

kelvo::Result<void> save_now(server::SharedWorld& shared, const std::optional<std::filesystem::path>& location) {
  if (!location) return {};
  const std::filesystem::path folder = save_dir(*location);
  std::shared_ptr<SaveQueue> q;
  std::uint64_t ticket = 0;
  Prepared prepared;
  shared.with([&](server::World& w) {
    q = queue_of(w);
    std::lock_guard guard(q->lock);
    ticket = q->next_ticket++;
    prepared = prepare(w, *q, folder);
  });
  kelvo::Result<void> result;
  {
    Turn turn(*q, ticket);
    bool stale = false;
    {
      std::lock_guard guard(q->lock);
      stale = ticket < q->stale_below;
      if (stale) q->give_back(prepared.world.marks);
    }
    if (stale) {
      result = kelvo::fail("salvataggio rimandato: uno precedente non è riuscito e il prossimo scrive anche questo");
      root_logger->warn("salvataggio mondo fallito: {}", result.error().message());
    } else {
      result = write_prepared(prepared, *q);
    }
  }
  shared.with([&](server::World& w) { settle(w, *q); });
  return result;
}

kelvo::Result<void> save_held(server::World& world, const std::optional<std::filesystem::path>& location) {
  if (!location) return {};
  const std::filesystem::path folder = save_dir(*location);
  std::shared_ptr<SaveQueue> q = queue_of(world);
  std::uint64_t ticket = 0;
  {
    std::lock_guard guard(q->lock);
    ticket = q->next_ticket++;
  }
  kelvo::Result<void> result;
  {
    // The saves before this one write without the world lock, so they end
    // while it is held here; what they gave back is read with the world.
    Turn turn(*q, ticket);
    Prepared prepared;
    {
      std::lock_guard guard(q->lock);
      prepared = prepare(world, *q, folder);
    }
    result = write_prepared(prepared, *q);
  }
  settle(world, *q);
  return result;
}

void autosave(server::SharedWorld& shared, const std::optional<std::filesystem::path>& location) {
  auto saved = save_now(shared, location);
  shared.with([&](server::World& w) {
    const std::shared_ptr<SaveQueue> q = queue_of(w);
    std::lock_guard guard(q->lock);
    if (saved) {
      if (q->failures > 0) root_logger->info("salvataggio riuscito dopo {} falliti di fila", q->failures);
      q->failures = 0;
      q->last_notice_unix.reset();
      return;
    }
    ++q->failures;
    const std::uint64_t now = w.wall_clock();
    if (q->last_notice_unix && now < *q->last_notice_unix + NOTICE_EVERY_S) return;
    q->last_notice_unix = now;
    const std::string text =
        fmt::format("salvataggio automatico fallito ({} di fila): {}", q->failures, saved.error().message());
    root_logger->error("{}", text);
    for (const server::PlayerId& pid : w.sessions.players()) {
      if (w.role_of(pid) > protocol::Role::User) w.notify_player_str(pid, text);
    }
  });
}

std::filesystem::path save_dir(const std::filesystem::path& location) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(location, ec)) {
    std::filesystem::path d = location;
    d += ".d";
    return d;
  }
  return location;
}

}  // namespace persist
