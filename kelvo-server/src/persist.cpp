#include "kelvo/server/persist.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/persist/load.hpp"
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
  // The save location and the folder its saves write into, fixed once.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> folder;
  // The save that folder holds as the start found it or the last save left
  // it; none while not known (the next save then takes what it finds).
  std::optional<KnownSave> on_disk;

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

// The folder of the location's saves: the one fixed for it, else worked out
// now and fixed (under the queue's lock).
kelvo::Result<std::filesystem::path> folder_of(SaveQueue& q, const std::filesystem::path& location) {
  if (q.folder && q.folder->first == location) return q.folder->second;
  auto folder = save_dir(location);
  if (!folder) return folder;
  q.folder = {location, *folder};
  return folder;
}

// Under the world lock and the queue's: the marks given back first, so
// that this save writes what the failed ones lost. The roster goes with the
// world's files, in one commit.
SaveSnapshot prepare(server::World& world, SaveQueue& q, const std::filesystem::path& folder) {
  put_back_marks(world, q.given_back);
  q.given_back = {};
  SaveSnapshot snap = snapshot_world(world, folder);
  snap.roster = roster::save_text(world, folder);
  return snap;
}

// The outcome of writing one snapshot: whether it asked for the whole world
// (the folder no longer held the save it built on; it wrote nothing).
struct Written {
  kelvo::Result<void> result;
  bool wants_everything = false;
};

// In the save's turn, without the world lock. The save builds on what the
// save before it left, read only now that that one is done.
Written write_prepared(SaveSnapshot& snap, SaveQueue& q) {
  {
    std::lock_guard guard(q.lock);
    snap.builds_on = q.on_disk;
  }
  SaveWritten written = write_snapshot(snap);
  std::lock_guard guard(q.lock);
  if (written.now_holds) {
    q.on_disk = std::move(written.now_holds);
  } else if (written.unknown) {
    q.on_disk.reset();
  }
  if (!written.result) {
    if (!written.unsaved.everything) root_logger->warn("salvataggio mondo fallito: {}", written.result.error().message());
    q.give_back(written.unsaved);
  }
  return {std::move(written.result), written.unsaved.everything};
}

// The marks given back reach the world at once, so that it shows what is unsaved.
void settle(server::World& world, SaveQueue& q) {
  std::lock_guard guard(q.lock);
  put_back_marks(world, q.given_back);
  q.given_back = {};
}

// One save of save_now, start to end.
Written save_once(server::SharedWorld& shared, const std::filesystem::path& location) {
  std::shared_ptr<SaveQueue> q;
  std::uint64_t ticket = 0;
  kelvo::Result<std::filesystem::path> folder;
  SaveSnapshot prepared;
  shared.with([&](server::World& w) {
    q = queue_of(w);
    std::lock_guard guard(q->lock);
    folder = folder_of(*q, location);
    if (!folder) return;
    ticket = q->next_ticket++;
    prepared = prepare(w, *q, *folder);
  });
  if (!folder) {
    root_logger->warn("salvataggio mondo fallito: {}", folder.error().message());
    return {kelvo::fail(std::move(folder.error()))};
  }
  Written out;
  {
    Turn turn(*q, ticket);
    bool stale = false;
    {
      std::lock_guard guard(q->lock);
      stale = ticket < q->stale_below;
      if (stale) q->give_back(prepared.marks);
    }
    if (stale) {
      out.result = kelvo::fail("salvataggio rimandato: uno precedente non è riuscito e il prossimo scrive anche questo");
      root_logger->warn("salvataggio mondo fallito: {}", out.result.error().message());
    } else {
      out = write_prepared(prepared, *q);
    }
  }
  shared.with([&](server::World& w) { settle(w, *q); });
  return out;
}

}  // namespace

kelvo::Result<void> save_now(server::SharedWorld& shared, const std::optional<std::filesystem::path>& location) {
  if (!location) return {};
  Written written = save_once(shared, *location);
  // A save that found its folder without the save it built on gave back
  // everything: the next one, at once, writes the whole world.
  if (written.wants_everything) written = save_once(shared, *location);
  return std::move(written.result);
}

kelvo::Result<void> save_held(server::World& world, const std::optional<std::filesystem::path>& location) {
  if (!location) return {};
  std::shared_ptr<SaveQueue> q = queue_of(world);
  std::uint64_t ticket = 0;
  kelvo::Result<std::filesystem::path> folder;
  {
    std::lock_guard guard(q->lock);
    folder = folder_of(*q, *location);
    if (folder) ticket = q->next_ticket++;
  }
  if (!folder) {
    root_logger->warn("salvataggio mondo fallito: {}", folder.error().message());
    return kelvo::fail(std::move(folder.error()));
  }
  kelvo::Result<void> result;
  {
    // The saves before this one write without the world lock, so they end
    // while it is held here; what they gave back is read with the world.
    Turn turn(*q, ticket);
    // A save that found its folder without the save it built on gave back
    // everything: read again, the world is written whole.
    for (bool again = true; again;) {
      SaveSnapshot prepared;
      {
        std::lock_guard guard(q->lock);
        prepared = prepare(world, *q, *folder);
      }
      Written written = write_prepared(prepared, *q);
      result = std::move(written.result);
      again = written.wants_everything && !prepared.whole;
    }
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

kelvo::Result<std::filesystem::path> save_dir(const std::filesystem::path& location) {
  std::filesystem::path beside = location;
  beside += ".d";
  auto at = kelvo::file_mode(location, true);
  if (!at) return kelvo::fail(std::move(at.error()));
  if (*at && S_ISREG(**at)) return beside;
  if (*at) return location;
  // Nothing at the location: an oldest file that was moved or removed
  // leaves its world in its folder.
  auto folder = kelvo::file_mode(beside, true);
  if (!folder) return kelvo::fail(std::move(folder.error()));
  if (!*folder || !S_ISDIR(**folder)) return location;
  auto held = save_present(beside);
  if (!held) return kelvo::fail(std::move(held.error()));
  return *held ? beside : location;
}

void keep_save_folder(server::World& world, const std::filesystem::path& location,
                      const std::filesystem::path& folder) {
  const std::shared_ptr<SaveQueue> q = queue_of(world);
  std::lock_guard guard(q->lock);
  q->folder = {location, folder};
}

kelvo::Result<std::filesystem::path> save_folder(server::World& world, const std::filesystem::path& location) {
  const std::shared_ptr<SaveQueue> q = queue_of(world);
  std::lock_guard guard(q->lock);
  return folder_of(*q, location);
}

void remember_saved(server::World& world, const KnownSave& held) {
  const std::shared_ptr<SaveQueue> q = queue_of(world);
  std::lock_guard guard(q->lock);
  q->on_disk = held;
}

}  // namespace persist
