#include "kelvo/engine/world.hpp"

#include <atomic>

#include "kelvo/engine/log.hpp"

namespace engine {

namespace detail {
std::uint32_t next_type_index() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}
ComponentId next_component_id() {
  static std::atomic<ComponentId> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

void log_line(LogLevel level, std::string_view line) {
  switch (level) {
    case LogLevel::Debug: logger->debug("{}", line); break;
    case LogLevel::Info: logger->info("{}", line); break;
    case LogLevel::Warn: logger->warn("{}", line); break;
    case LogLevel::Error: logger->error("{}", line); break;
    case LogLevel::Critical: logger->critical("{}", line); break;
  }
}

World::World() {
  // Archetype 0 holds the entities without components.
  archetypes_.push_back(std::make_unique<Archetype>());
  archetype_ids_.emplace(std::vector<ComponentId>{}, 0);
}

World::~World() {
  // A batch still holding a loan must not give ids back to a world that is gone.
  if (loan_) {
    loan_->limit = *loan_->count;
    loan_->world = nullptr;
    loan_ = nullptr;
  }
  // Resources may hold handles whose release touches other resources;
  // drop them in reverse order of their type index, then the components.
  for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) it->reset();
  archetypes_.clear();
}

Entity World::spawn_empty() {
  Entity e = reserve_entity();
  place(e, 0);
  return e;
}

bool World::make_alive(Entity e) {
  if (is_alive(e)) return true;
  if (!is_reserved(e)) return false;
  place(e, 0);
  return true;
}

void World::place(Entity e, std::uint32_t to) {
  Archetype& a = *archetypes_[to];
  Meta& m = metas_[e.index];
  m.state = ALIVE;
  m.archetype = to;
  m.row = static_cast<std::uint32_t>(a.entities.size());
  a.entities.push_back(e);
  ++alive_;
}

std::vector<Entity> World::entities() const {
  std::vector<Entity> out;
  out.reserve(alive_);
  for (std::uint32_t i = 0; i < metas_.size(); ++i) {
    if (metas_[i].state == ALIVE) out.push_back(Entity{i, metas_[i].generation});
  }
  return out;
}

std::vector<std::string_view> World::component_names(Entity e) const {
  std::vector<std::string_view> out;
  if (!is_alive(e)) return out;
  for (const ComponentId id : archetypes_[metas_[e.index].archetype]->types) {
    if (id < components_.size() && components_[id]) out.push_back(components_[id]->name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string_view> World::resource_names() const {
  std::vector<std::string_view> out;
  for (const auto& r : resources_) {
    if (r) out.push_back(r->name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<std::string_view, std::size_t>> World::store_sizes() const {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  for (const auto& r : resources_) {
    if (!r) continue;
    if (const auto n = r->store_size()) out.emplace_back(r->name, *n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::uint32_t World::archetype_of(std::vector<ComponentId> types) {
  if (auto it = archetype_ids_.find(types); it != archetype_ids_.end()) return it->second;
  auto a = std::make_unique<Archetype>();
  const ComponentId top = types.empty() ? 0 : types.back();
  a->column_of.assign(types.empty() ? 0 : top + 1, -1);
  for (std::size_t i = 0; i < types.size(); ++i) {
    a->column_of[types[i]] = static_cast<std::int32_t>(i);
    a->columns.push_back(components_[types[i]]->make_column());
  }
  a->types = types;
  const auto id = static_cast<std::uint32_t>(archetypes_.size());
  archetypes_.push_back(std::move(a));
  archetype_ids_.emplace(std::move(types), id);
  return id;
}

std::uint32_t World::add_edge(std::uint32_t from, ComponentId id) {
  {
    Archetype& a = *archetypes_[from];
    if (a.has(id)) return from;
    if (id < a.add_edges.size() && a.add_edges[id] != NPOS) return a.add_edges[id];
  }
  std::vector<ComponentId> types = archetypes_[from]->types;
  types.insert(std::upper_bound(types.begin(), types.end(), id), id);
  const std::uint32_t to = archetype_of(std::move(types));
  Archetype& a = *archetypes_[from];
  if (id >= a.add_edges.size()) a.add_edges.resize(id + 1, NPOS);
  a.add_edges[id] = to;
  return to;
}

std::uint32_t World::remove_edge(std::uint32_t from, ComponentId id) {
  {
    Archetype& a = *archetypes_[from];
    if (!a.has(id)) return from;
    if (id < a.remove_edges.size() && a.remove_edges[id] != NPOS) return a.remove_edges[id];
  }
  std::vector<ComponentId> types = archetypes_[from]->types;
  types.erase(std::find(types.begin(), types.end(), id));
  const std::uint32_t to = archetype_of(std::move(types));
  Archetype& a = *archetypes_[from];
  if (id >= a.remove_edges.size()) a.remove_edges.resize(id + 1, NPOS);
  a.remove_edges[id] = to;
  return to;
}

void World::take_entity_row(Archetype& a, std::uint32_t row) {
  const std::uint32_t last = static_cast<std::uint32_t>(a.entities.size() - 1);
  if (row != last) {
    const Entity moved = a.entities[last];
    a.entities[row] = moved;
    metas_[moved.index].row = row;
  }
  a.entities.pop_back();
}

void World::move_row(Entity e, std::uint32_t to, bool log_dropped) {
  Meta& m = metas_[e.index];
  Archetype& src = *archetypes_[m.archetype];
  Archetype& dst = *archetypes_[to];
  const std::uint32_t row = m.row;
  for (std::size_t i = 0; i < src.types.size(); ++i) {
    const std::int32_t c = dst.column_index(src.types[i]);
    if (c >= 0) {
      src.columns[i]->move_row(row, *dst.columns[static_cast<std::size_t>(c)]);
    } else {
      src.columns[i]->swap_remove(row);
      if (log_dropped) log_removed(src.types[i], e);
    }
  }
  take_entity_row(src, row);
  m.archetype = to;
  m.row = static_cast<std::uint32_t>(dst.entities.size());
  dst.entities.push_back(e);
}

bool World::remove_component(Entity e, ComponentId id) {
  if (!is_alive(e)) return false;
  const std::uint32_t from = metas_[e.index].archetype;
  if (!archetypes_[from]->has(id)) return false;
  move_row(e, remove_edge(from, id), true);
  return true;
}

std::optional<Entity> World::parent_of(Entity e) const {
  if (const Parent* p = get<Parent>(e)) return p->entity;
  return std::nullopt;
}

std::span<const Entity> World::children_of(Entity e) const {
  if (const Children* c = get<Children>(e)) return c->list;
  return {};
}

std::vector<Entity> World::descendants(Entity root) const {
  std::vector<Entity> out;
  std::vector<Entity> stack{root};
  while (!stack.empty()) {
    Entity e = stack.back();
    stack.pop_back();
    out.push_back(e);
    auto kids = children_of(e);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

bool World::set_parent(Entity child, Entity parent) {
  if (!make_alive(child)) return false;
  if (!make_alive(parent)) {
    logger->warn("set_parent: parent {} of {} does not exist", parent, child);
    return false;
  }
  for (std::optional<Entity> a = parent; a; a = parent_of(*a)) {
    if (*a == child) {
      logger->error("set_parent: {} under {} would make a cycle; ignored", child, parent);
      return false;
    }
  }
  if (auto old = parent_of(child)) {
    if (*old == parent) return true;
    remove_parent(child);
  }
  insert_bundle(child, Parent{parent});
  if (Children* c = get_mut<Children>(parent)) {
    c->list.push_back(child);
  } else {
    insert_bundle(parent, Children{{child}});
  }
  return true;
}

bool World::remove_parent(Entity child) {
  const Parent* p = get<Parent>(child);
  if (!p) return false;
  const Entity parent = p->entity;
  remove_component(child, component_id<Parent>());
  if (Children* c = get_mut<Children>(parent)) {
    std::erase(c->list, child);
    if (c->list.empty()) remove_component(parent, component_id<Children>());
  }
  return true;
}

bool World::detach_children(Entity e) {
  auto kids = children_of(e);
  if (kids.empty()) return false;
  std::vector<Entity> copy(kids.begin(), kids.end());
  for (Entity k : copy) remove_parent(k);
  return true;
}

bool World::despawn(Entity e) {
  if (is_reserved(e)) {
    free_entity(e);
    return true;
  }
  if (!is_alive(e)) return false;
  remove_parent(e);
  if (children_of(e).empty()) {
    despawn_one(e);
  } else {
    for (Entity d : descendants(e)) despawn_one(d);
  }
  return true;
}

void World::despawn_one(Entity e) {
  Meta& m = metas_[e.index];
  Archetype& a = *archetypes_[m.archetype];
  const std::uint32_t row = m.row;
  bool unread = false;
  for (std::size_t i = 0; i < a.types.size(); ++i) {
    ComponentInfo& info = *components_[a.types[i]];
    if (info.read) {
      info.removed.push(e);
    } else {
      unread = true;
    }
    a.columns[i]->swap_remove(row);
  }
  if (unread) log_unread(m.archetype, NPOS, e);
  take_entity_row(a, row);
  --alive_;
  free_entity(e);
}

void World::free_entity(Entity e) {
  if (loan_) close_loan();
  Meta& m = metas_[e.index];
  m.state = FREE;
  ++m.generation;
  m.row = static_cast<std::uint32_t>(free_.size());
  free_.push_back(Entity{e.index, m.generation});
}

void World::lend_ids(IdLoan& loan, Entity* out, std::size_t room, const std::size_t* count) {
  if (loan_) close_loan();
  // Free ids first, as reserve_entity hands them out (from the end of the
  // list); new records only once the list is empty, so that a block never
  // makes records it may have to drop again while free ones are left.
  std::size_t k = std::min(room, loan.next_block);
  const std::size_t listed = std::min(k, free_.size());
  if (listed > 0) k = listed;
  loan_hi_ = free_.size();
  loan_lo_ = loan_hi_ - listed;
  std::reverse_copy(free_.begin() + static_cast<std::ptrdiff_t>(loan_lo_),
                    free_.begin() + static_cast<std::ptrdiff_t>(loan_hi_), out);
  loan_fresh_ = metas_.size();
  for (std::size_t j = listed; j < k; ++j) {
    out[j] = Entity{static_cast<std::uint32_t>(metas_.size()), 0};
    metas_.push_back(Meta{0, FREE, 0, NPOS});
  }
  loan.world = this;
  loan.start = *count;
  loan.limit = *count + k;
  loan.count = count;
  loan_ = &loan;
}

void World::close_loan() {
  IdLoan& loan = *loan_;
  const std::size_t handed = *loan.count - loan.start;
  const std::size_t listed = loan_hi_ - loan_lo_;
  if (handed <= listed) {
    free_.resize(loan_hi_ - handed);
    metas_.resize(loan_fresh_);
  } else {
    free_.resize(loan_lo_);
    metas_.resize(loan_fresh_ + (handed - listed));
  }
  const std::size_t lent = loan.limit - loan.start;
  loan.next_block = handed == lent ? std::min(lent * 2, IdLoan::MAX_BLOCK) : 16;
  loan.limit = *loan.count;
  loan.world = nullptr;
  loan_ = nullptr;
}

bool World::lent_and_handed_out(std::uint32_t index, std::uint32_t row, bool listed) const {
  const std::size_t handed = *loan_->count - loan_->start;
  const std::size_t listed_lent = loan_hi_ - loan_lo_;
  if (listed) {
    // Still in the free list: handed out when among the top `handed` lent ones.
    return row >= loan_lo_ && row < loan_hi_ && row >= loan_hi_ - std::min(handed, listed_lent);
  }
  // A record made for the loan counts once its id was handed out; any other
  // record out of the free list was handed out before.
  if (index < loan_fresh_) return true;
  return index - loan_fresh_ < (handed > listed_lent ? handed - listed_lent : 0);
}

void World::log_unread(std::uint32_t archetype, ComponentId component, Entity e) {
  std::vector<RemovalRun>& runs = unread_newer_.runs;
  ColumnVector<Entity>& ids = unread_newer_.ids;
  // Consecutive losses with one key extend the newest run.
  if (runs.empty() || runs.back().archetype != archetype || runs.back().component != component ||
      !runs.back().own.empty() || runs.back().end != ids.size()) {
    runs.push_back(RemovalRun{archetype, component, ids.size(), ids.size(), {}});
  }
  ids.push_back(e);
  runs.back().end = ids.size();
}

void World::log_unread_list(std::uint32_t archetype, ColumnVector<Entity>& dead) {
  if (dead.empty()) return;
  RemovalRun& run = unread_newer_.runs.emplace_back(RemovalRun{archetype, NPOS, 0, 0, spare_ids()});
  run.own.swap(dead);
}

void World::keep_spare(ColumnVector<Entity>&& ids) {
  // A few lists are enough for the runs of two frames to cycle through.
  if (ids.capacity() > 0 && spare_ids_.size() < 16) spare_ids_.push_back(std::move(ids));
}

ColumnVector<Entity> World::spare_ids() {
  if (spare_ids_.empty()) return {};
  ColumnVector<Entity> ids = std::move(spare_ids_.back());
  spare_ids_.pop_back();
  ids.clear();
  return ids;
}

void World::start_reading(ComponentId id, ComponentInfo& info) {
  // Nobody read T before, so every loss of T so far sits in the runs, in
  // order; older runs belong to the previous frame's half of the log.
  info.read = true;
  auto fill = [&](const UnreadRemovals& frame) {
    for (const RemovalRun& run : frame.runs) {
      const bool lost = run.component == NPOS ? archetypes_[run.archetype]->has(id) : run.component == id;
      if (!lost) continue;
      if (!run.own.empty()) {
        info.removed.append(run.own.begin(), run.own.end());
      } else {
        const auto first = frame.ids.begin() + static_cast<std::ptrdiff_t>(run.begin);
        info.removed.append(first, first + static_cast<std::ptrdiff_t>(run.end - run.begin));
      }
    }
  };
  fill(unread_older_);
  info.removed.update();
  fill(unread_newer_);
}

// The table whose rows the bulk despawn is collecting; `table` is null when
// the entity took the one-by-one path (hierarchy, missing, reserved). The
// rows written so far live in `table->data[..filled]` until the cursor moves.
struct World::DespawnCursor {
  std::uint32_t archetype = NPOS;
  DyingRows* table = nullptr;
  std::size_t filled = 0;
  void close() {
    if (table) table->size = filled;
  }
};

void World::DyingRows::make_room(std::size_t more) {
  if (size + more <= capacity) return;
  const std::size_t grown = std::max(size + more, capacity * 2);
  std::unique_ptr<std::uint32_t[]> bigger(new std::uint32_t[grown]);
  std::copy_n(data.get(), size, bigger.get());
  data = std::move(bigger);
  capacity = grown;
}

World::DespawnCursor World::despawn_batch_slow(Entity e, std::size_t remaining, std::vector<std::uint32_t>& touched) {
  if (is_reserved(e)) {
    free_entity(e);
    return {};
  }
  if (!is_alive(e)) {
    logger->warn("despawn of missing entity {} ignored", e);
    return {};
  }
  const std::uint32_t id = metas_[e.index].archetype;
  const Archetype& a = *archetypes_[id];
  if (a.has(component_id<Parent>()) || a.has(component_id<Children>())) {
    despawn(e);
    return {};
  }
  if (id >= dying_rows_.size()) dying_rows_.resize(archetypes_.size());
  DyingRows& rows = dying_rows_[id];
  if (rows.size == 0) touched.push_back(id);
  // This entity and every one after it in the list may die in this table.
  rows.make_room(remaining);
  DespawnCursor cur{id, &rows, rows.size};
  rows.data[cur.filled++] = metas_[e.index].row;
  free_entity(e);
  return cur;
}

void World::despawn_batch(std::span<const Entity> list) {
  // Entities outside the hierarchy are freed here and leave their tables
  // together below: a table emptied at once is cleared, not shuffled row by
  // row. Their tables hold no Parent or Children column, so despawning a
  // subtree on the way never moves their rows.
  if (loan_) close_loan();
  std::vector<std::uint32_t> touched;
  DespawnCursor cur;
  // The freed ids join the free list in the order of the list, each record
  // noting its place there. Room for the rest of the list is made ahead and
  // the unused tail dropped whenever the slow path runs, and at the end.
  std::size_t freed = free_.size();
  std::size_t i = 0;
  while (i < list.size()) {
    if (cur.table) {
      // The run of ids that die in the cursor's table: a record check and
      // plain stores each, with everything it needs in locals (the record
      // stores would otherwise have the compiler read the vectors' bounds and
      // the counts again for every entity).
      Meta* const metas = metas_.data();
      const std::size_t meta_count = metas_.size();
      const std::uint32_t archetype = cur.archetype;
      free_.resize(freed + list.size() - i);
      Entity* const free_ids = free_.data();
      std::uint32_t* rows = cur.table->data.get() + cur.filled;
      std::size_t k = i;
      for (; k < list.size(); ++k) {
        const Entity e = list[k];
        if (e.index >= meta_count) break;
        Meta& m = metas[e.index];
        if (m.generation != e.generation || m.state != ALIVE || m.archetype != archetype) break;
        *rows++ = m.row;
        m.state = FREE;
        m.generation = e.generation + 1;
        m.row = static_cast<std::uint32_t>(freed);
        free_ids[freed++] = Entity{e.index, e.generation + 1};
      }
      free_.resize(freed);
      cur.filled += k - i;
      i = k;
      if (i == list.size()) break;
    }
    cur.close();
    cur = despawn_batch_slow(list[i], list.size() - i, touched);
    freed = free_.size();
    ++i;
  }
  cur.close();
  for (std::uint32_t id : touched) {
    Archetype& a = *archetypes_[id];
    DyingRows& dying = dying_rows_[id];
    const std::span<std::uint32_t> dead = dying.rows();
    if (dead.empty()) continue;
    alive_ -= dead.size();
    // Types someone reads get the ids in their logs; the others share one
    // run holding `gone` itself.
    bool unread = false;
    auto release = [&](ColumnVector<Entity>& gone) {
      for (std::size_t i = 0; i < a.types.size(); ++i) {
        ComponentInfo& info = *components_[a.types[i]];
        if (info.read) {
          info.removed.append(gone.begin(), gone.end());
        } else {
          unread = true;
        }
      }
      if (unread) log_unread_list(id, gone);
    };
    if (dead.size() == a.entities.size()) {
      release(a.entities);
      for (auto& c : a.columns) c->clear();
      a.entities.clear();
    } else {
      std::sort(dead.begin(), dead.end());
      ColumnVector<Entity> gone = spare_ids();
      gone.resize(dead.size());
      for (std::size_t k = 0; k < dead.size(); ++k) gone[k] = a.entities[dead[k]];
      release(gone);
      keep_spare(std::move(gone));
      for (auto& c : a.columns) c->remove_rows(dead);
      detail::erase_rows(a.entities, dead);
      for (std::size_t r = dead.front(); r < a.entities.size(); ++r) metas_[a.entities[r].index].row = static_cast<std::uint32_t>(r);
    }
    dying.size = 0;
  }
}

void World::update_removed() {
  for (auto& c : components_) {
    if (c) c->removed.update();
  }
  for (RemovalRun& run : unread_older_.runs) keep_spare(std::move(run.own));
  unread_older_.runs.clear();
  unread_older_.ids.clear();
  std::swap(unread_older_, unread_newer_);
}

}  // namespace engine
