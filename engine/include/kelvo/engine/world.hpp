#pragma once
// The ECS world: entities with generational ids, components in archetype
// tables, resources keyed by type, change ticks, and the parent/child
// hierarchy.
//
// Entities with the same set of component types share one table (an
// archetype): one column per type with the rows in step, so a query walks
// contiguous arrays. Inserting or removing a type moves the entity's row to
// the table of its new set; spawning with all components at once places it
// straight in its final table.
//
// Change detection works on a monotonically increasing world tick. Every
// system run takes a fresh tick; a component or resource written during that
// run carries it. A system sees as added/changed whatever carries a tick newer
// than its previous run, so its first run (last run 0) sees everything.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvo/base/fmt_core.hpp"

#include "kelvo/engine/type.hpp"

namespace engine {

using Tick = std::uint64_t;

// The engine's log, reachable from headers without spdlog: one line at a
// level, formatted with fmt (the .cpp files may use `engine::logger` from
// kelvo/engine/log.hpp for the full logger).
enum class LogLevel : std::uint8_t { Debug, Info, Warn, Error, Critical };
void log_line(LogLevel level, std::string_view line);
template <class... A>
void log_warn(fmt::format_string<A...> f, A&&... args) {
  log_line(LogLevel::Warn, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void log_error(fmt::format_string<A...> f, A&&... args) {
  log_line(LogLevel::Error, fmt::format(f, std::forward<A>(args)...));
}

struct Entity {
  std::uint32_t index = UINT32_MAX;
  std::uint32_t generation = 0;

  constexpr bool operator==(const Entity&) const = default;
  constexpr auto operator<=>(const Entity&) const = default;
  constexpr std::uint64_t to_bits() const { return (std::uint64_t{generation} << 32) | index; }
  static constexpr Entity from_bits(std::uint64_t bits) {
    return Entity{static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
  }
};

// An id that never names a live entity.
inline constexpr Entity PLACEHOLDER{};

struct ComponentTicks {
  Tick added = 0;
  Tick changed = 0;
  bool is_added(Tick last_run) const { return added > last_run; }
  bool is_changed(Tick last_run) const { return changed > last_run; }
};

// The allocator of table, spawn and log columns. Sizing a column of plain data
// (trivially copyable rows) leaves the new rows unwritten, so the spawn path
// can size its columns once for a run and then store each row, rather than
// write every row twice or check room per column per row. Whoever sizes such
// a column writes each new row before it is read.
template <class T>
struct ColumnAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = ColumnAllocator<U>;
  };
  ColumnAllocator() = default;
  template <class U>
  ColumnAllocator(const ColumnAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    if constexpr (!std::is_trivially_copyable_v<U>) ::new (static_cast<void*>(p)) U();
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

template <class T>
using ColumnVector = std::vector<T, ColumnAllocator<T>>;

// A double-buffered log with sequence numbers: what is pushed during one frame
// survives the next update and is dropped by the one after.
template <class T>
class MessageQueue {
 public:
  void push(T v) { newer_.push_back(std::move(v)); }
  template <class It>
  void append(It first, It last) {
    if constexpr (std::forward_iterator<It> && std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>) {
      // One block copy rather than a construction per element (the bulk
      // despawn logs thousands of entities at once); sizing the log leaves
      // plain rows unwritten, so each is written once.
      const std::size_t at = newer_.size();
      newer_.resize(at + static_cast<std::size_t>(std::distance(first, last)));
      std::copy(first, last, newer_.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      newer_.insert(newer_.end(), first, last);
    }
  }
  void update() {
    start_ += older_.size();
    std::swap(older_, newer_);
    newer_.clear();
  }
  void clear() {
    start_ += older_.size() + newer_.size();
    older_.clear();
    newer_.clear();
  }
  std::uint64_t start_seq() const { return start_; }
  std::uint64_t end_seq() const { return start_ + older_.size() + newer_.size(); }
  const T& at(std::uint64_t seq) const {
    std::uint64_t i = seq - start_;
    return i < older_.size() ? older_[i] : newer_[i - older_.size()];
  }
  std::size_t size() const { return older_.size() + newer_.size(); }

 private:
  ColumnVector<T> older_, newer_;
  std::uint64_t start_ = 0;
};

// The store of one message type; `App::add_message<T>` registers it and its
// per-frame update.
template <class T>
class Messages {
 public:
  void write(T msg) { queue_.push(std::move(msg)); }
  void send(T msg) { write(std::move(msg)); }
  void update() { queue_.update(); }
  void clear() { queue_.clear(); }
  std::size_t size() const { return queue_.size(); }
  const MessageQueue<T>& queue() const { return queue_; }

 private:
  MessageQueue<T> queue_;
};

inline constexpr std::uint32_t NPOS = UINT32_MAX;

using ComponentId = std::uint32_t;

namespace detail {
ComponentId next_component_id();
}  // namespace detail

// Dense per-process index of a component type (its own count, so that the
// tables' per-type lookups stay as small as the number of component types).
template <class T>
ComponentId component_id() {
  static const ComponentId id = detail::next_component_id();
  return id;
}

// One column of a table: the values of one component type and their ticks,
// row for row with the table's entities.
//
// The rows a bulk spawn appends all carry one tick, so it is noted once for
// the run and written out to the rows the first time anyone reads or writes
// the column's ticks or reshapes the column; a table emptied before that
// never writes them at all.
class Column {
 public:
  virtual ~Column() = default;
  std::size_t size() const { return added_.size() + pending_rows_; }
  // The ticks, row for row (each call writes out the pending run first).
  std::vector<Tick>& added() {
    settle();
    return added_;
  }
  std::vector<Tick>& changed() {
    settle();
    return changed_;
  }
  // Appends `rows` rows' ticks, all `tick`, as a pending run. A pending run
  // with another tick is written out first.
  void append_ticks(std::size_t rows, Tick tick) {
    if (pending_rows_ > 0 && pending_tick_ != tick) settle();
    pending_tick_ = tick;
    pending_rows_ += rows;
  }
  // Appends row `row` to `dst` (a column of the same type) and fills the
  // hole here with the last row.
  virtual void move_row(std::uint32_t row, Column& dst) = 0;
  // Drops row `row`, filling the hole with the last row.
  virtual void swap_remove(std::uint32_t row) = 0;
  // Drops the given rows (ascending, distinct) and keeps the others in order.
  virtual void remove_rows(std::span<const std::uint32_t> rows) = 0;
  virtual void clear() = 0;

 protected:
  void settle() {
    if (pending_rows_ == 0) [[likely]] return;
    added_.resize(added_.size() + pending_rows_, pending_tick_);
    changed_.resize(changed_.size() + pending_rows_, pending_tick_);
    pending_rows_ = 0;
  }
  void clear_ticks() {
    added_.clear();
    changed_.clear();
    pending_rows_ = 0;
  }

  std::vector<Tick> added_, changed_;
  std::size_t pending_rows_ = 0;
  Tick pending_tick_ = 0;
};

namespace detail {
template <class V>
void erase_rows(V& v, std::span<const std::uint32_t> rows) {
  if (rows.empty()) return;
  std::size_t out = rows[0];
  std::size_t k = 0;
  for (std::size_t i = rows[0]; i < v.size(); ++i) {
    if (k < rows.size() && rows[k] == i) {
      ++k;
      continue;
    }
    v[out++] = std::move(v[i]);
  }
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(out), v.end());
}
}  // namespace detail

template <class T>
class TypedColumn final : public Column {
 public:
  void move_row(std::uint32_t row, Column& dst) override {
    auto& d = static_cast<TypedColumn&>(dst);
    settle();
    d.settle();
    d.data.push_back(std::move(data[row]));
    d.added_.push_back(added_[row]);
    d.changed_.push_back(changed_[row]);
    swap_remove(row);
  }
  void swap_remove(std::uint32_t row) override {
    settle();
    const std::size_t last = data.size() - 1;
    if (row != last) {
      data[row] = std::move(data[last]);
      added_[row] = added_[last];
      changed_[row] = changed_[last];
    }
    data.pop_back();
    added_.pop_back();
    changed_.pop_back();
  }
  void remove_rows(std::span<const std::uint32_t> rows) override {
    settle();
    detail::erase_rows(data, rows);
    detail::erase_rows(added_, rows);
    detail::erase_rows(changed_, rows);
  }
  void clear() override {
    data.clear();
    clear_ticks();
  }
  void push(T value, Tick tick) {
    settle();
    data.push_back(std::move(value));
    added_.push_back(tick);
    changed_.push_back(tick);
  }

  ColumnVector<T> data;
};

// What the world keeps per component type.
struct ComponentInfo {
  std::string_view name;
  std::unique_ptr<Column> (*make_column)() = nullptr;
  // Holders that lost the component (removed or despawned), for RemovedComponents.
  // Written only once someone has asked for it (`read`); until then the
  // world keeps the losses in its unread-removal runs.
  MessageQueue<Entity> removed;
  bool read = false;
};

// A table: the entities holding exactly `types`, one column per type.
struct Archetype {
  std::vector<ComponentId> types;  // ascending
  std::vector<std::unique_ptr<Column>> columns;
  ColumnVector<Entity> entities;
  std::vector<std::int32_t> column_of;  // by component id; -1 when absent
  // The archetype reached by adding / removing one type (NPOS: not known yet).
  std::vector<std::uint32_t> add_edges, remove_edges;

  std::size_t size() const { return entities.size(); }
  std::int32_t column_index(ComponentId id) const { return id < column_of.size() ? column_of[id] : -1; }
  bool has(ComponentId id) const { return column_index(id) >= 0; }
  template <class T>
  TypedColumn<T>* typed() const {
    const std::int32_t c = column_index(component_id<T>());
    return c < 0 ? nullptr : static_cast<TypedColumn<T>*>(columns[static_cast<std::size_t>(c)].get());
  }
};

// Mutable access that marks the value changed when written through `->` or
// `*`. `read()` reads without marking; `bypass_change_detection()` gives a
// plain reference that never marks; `set_if_neq` marks only on a real change.
template <class T>
class Mut {
 public:
  Mut(T* value, const Tick* added, Tick* changed, Tick last_run, Tick this_run)
      : value_(value), added_(added), changed_(changed), last_run_(last_run), this_run_(this_run) {}
  Mut(T* value, ComponentTicks* ticks, Tick last_run, Tick this_run)
      : Mut(value, &ticks->added, &ticks->changed, last_run, this_run) {}

  T* operator->() {
    set_changed();
    return value_;
  }
  T& operator*() {
    set_changed();
    return *value_;
  }
  const T* operator->() const { return value_; }
  const T& operator*() const { return *value_; }
  const T& read() const { return *value_; }
  T& bypass_change_detection() { return *value_; }
  void set_changed() { *changed_ = this_run_; }

  // Assigns and marks only when the new value differs; returns whether it did.
  template <class U = T>
  bool set_if_neq(U&& v) {
    if (*value_ == v) return false;
    *value_ = std::forward<U>(v);
    set_changed();
    return true;
  }
  bool is_added() const { return *added_ > last_run_; }
  bool is_changed() const { return *changed_ > last_run_; }
  Tick last_changed() const { return *changed_; }

 private:
  T* value_;
  const Tick* added_;
  Tick* changed_;
  Tick last_run_;
  Tick this_run_;
};

// Read access that also tells whether the value was added or changed since
// the reading system's previous run.
template <class T>
class Ref {
 public:
  Ref(const T* value, const Tick* added, const Tick* changed, Tick last_run)
      : value_(value), added_(added), changed_(changed), last_run_(last_run) {}
  const T* operator->() const { return value_; }
  const T& operator*() const { return *value_; }
  const T& get() const { return *value_; }
  bool is_added() const { return *added_ > last_run_; }
  bool is_changed() const { return *changed_ > last_run_; }
  Tick last_changed() const { return *changed_; }

 private:
  const T* value_;
  const Tick* added_;
  const Tick* changed_;
  Tick last_run_;
};

// Hierarchy. Insert `Parent` (or use set_parent) to attach; the parent's
// `Children` list is kept in step by the world and is never inserted by hand.
struct Parent {
  Entity entity;
  Entity get() const { return entity; }
  bool operator==(const Parent&) const = default;
};

struct Children {
  std::vector<Entity> list;
  auto begin() const { return list.begin(); }
  auto end() const { return list.end(); }
  std::size_t size() const { return list.size(); }
  bool empty() const { return list.empty(); }
  Entity operator[](std::size_t i) const { return list[i]; }
  bool operator==(const Children&) const = default;
};

struct Name {
  std::string value;
  Name() = default;
  Name(std::string v) : value(std::move(v)) {}
  Name(const char* v) : value(v) {}
  const std::string& as_str() const { return value; }
  bool operator==(const Name&) const = default;
};

template <class... Terms>
class Query;
class World;

// A block of ids a spawn batch took from the world at once, to hand out one by
// one from its own entity column (rows [start, limit)), so that a spawn pays
// neither a free-list pop nor an id store. While the loan is open the world
// counts the rows below `*count` as handed out (reserved) and the rest as
// still free; anything else that takes or frees an id closes the loan first,
// giving the rest back, so ids come out in the same order as one by one.
struct IdLoan {
  World* world = nullptr;  // while open
  std::size_t start = 0, limit = 0;
  const std::size_t* count = nullptr;
  // The size of the next block: it grows while blocks are used up and starts
  // small again after one was cut short.
  std::size_t next_block = 64;
  static constexpr std::size_t MAX_BLOCK = std::size_t{1} << 16;
};

// Reserved entities and the components they are spawned with, one column per
// component type as a table keeps its columns, so that applying them copies
// whole arrays (or hands them over to an empty table). When every component
// is plain data, the columns share one count and are sized ahead in one step,
// so recording a spawn is one room check and plain stores. The room is kept
// across frames.
template <class... C>
class SpawnColumns {
 public:
  static constexpr bool plain = (std::is_trivially_copyable_v<C> && ...);

  SpawnColumns() = default;
  SpawnColumns(const SpawnColumns&) = delete;
  SpawnColumns& operator=(const SpawnColumns&) = delete;
  ~SpawnColumns();

  // Plain rows only: a row with an id from the batch's loan (taking a new
  // block from `world` when it is used up); returns the id.
  template <class... A>
  Entity spawn(World& world, A&&... cs) {
    static_assert(plain);
    // Everything is written out on each path, so that the common one holds
    // no call the row's values would have to be kept in memory across.
    const std::size_t i = size_;
    if (i < loan_.limit) [[likely]] {
      ((std::get<ColumnVector<C>>(columns_).data()[i] = C(std::forward<A>(cs))), ...);
      size_ = i + 1;
      return entities_.data()[i];
    }
    borrow(world);
    ((std::get<ColumnVector<C>>(columns_).data()[i] = C(std::forward<A>(cs))), ...);
    size_ = i + 1;
    return entities_.data()[i];
  }
  // Gives the ids of the loan not handed out back to the world.
  void close_loan();

  // The components in the order of C.
  template <class... A>
  void push(Entity e, A&&... cs) {
    if constexpr (plain) {
      // The store is written out on each path, so that the common one holds
      // no call the row's values would have to be kept in memory across.
      if (size_ < room_) [[likely]] {
        store(e, std::forward<A>(cs)...);
        return;
      }
      grow();
      store(e, std::forward<A>(cs)...);
    } else {
      entities_.push_back(e);
      (std::get<ColumnVector<C>>(columns_).emplace_back(std::forward<A>(cs)), ...);
      ++size_;
    }
  }
  std::size_t size() const { return size_; }
  std::span<const Entity> entities() const { return {entities_.data(), size_}; }
  template <class T>
  std::span<T> column() {
    return {std::get<ColumnVector<T>>(columns_).data(), size_};
  }
  // Hands every recorded row over to the empty table `a` as its columns and
  // keeps the table's emptied ones as this batch's room.
  void trade(Archetype& a) {
    close_loan();
    entities_.resize(size_);
    entities_.swap(a.entities);
    ((rows<C>().resize(size_), rows<C>().swap(a.typed<C>()->data)), ...);
    room_ = 0;
    end_run();
  }
  void clear() {
    close_loan();
    if constexpr (!plain) {
      entities_.clear();
      (std::get<ColumnVector<C>>(columns_).clear(), ...);
    }
    end_run();
  }

 private:
  void end_run() {
    // The next run likely spawns as many: its first block covers them.
    if (size_ > 0) loan_.next_block = std::clamp<std::size_t>(size_, 64, IdLoan::MAX_BLOCK);
    size_ = 0;
    loan_.limit = 0;
  }
  template <class... A>
  void store(Entity e, A&&... cs) {
    const std::size_t i = size_;
    entities_.data()[i] = e;
    ((std::get<ColumnVector<C>>(columns_).data()[i] = C(std::forward<A>(cs))), ...);
    size_ = i + 1;
  }
  template <class T>
  ColumnVector<T>& rows() {
    if constexpr (std::is_same_v<T, Entity>) {
      return entities_;
    } else {
      return std::get<ColumnVector<T>>(columns_);
    }
  }
  // Makes room when the columns are full and opens a new loan for the rows
  // from `size_` on.
  [[gnu::noinline]] void borrow(World& world);
  // Sizes every column for at least twice the rows so far; the new rows stay
  // unwritten until pushed.
  [[gnu::noinline]] void grow() {
    const std::size_t n = std::max({std::size_t{64}, size_ * 2, entities_.capacity()});
    entities_.resize(n);
    (std::get<ColumnVector<C>>(columns_).resize(n), ...);
    room_ = n;
  }

  ColumnVector<Entity> entities_;
  std::tuple<ColumnVector<C>...> columns_;
  std::size_t size_ = 0;
  std::size_t room_ = 0;  // rows every column is sized for (plain rows only)
  IdLoan loan_;
};

namespace detail {
template <class... C>
struct BundleKey {};
template <class... C>
inline constexpr bool distinct_types = true;
template <class H, class... T>
inline constexpr bool distinct_types<H, T...> = (!std::is_same_v<H, T> && ...) && distinct_types<T...>;
}  // namespace detail

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Where an alive entity's row is.
  struct Location {
    std::uint32_t archetype = 0;
    std::uint32_t row = 0;
  };

  // --- entities ---------------------------------------------------------
  Entity spawn_empty();
  template <class... C>
  Entity spawn(C&&... components) {
    Entity e = reserve_entity();
    insert(e, std::forward<C>(components)...);
    return e;
  }
  // A valid id at once; the entity becomes alive with its first insert.
  // The free list carries each id's next generation, so reserving leaves the
  // entity's record alone until the entity is placed (one visit per spawn
  // rather than two): a FREE record is reserved unless its id still sits in
  // the free list at the place the record notes.
  Entity reserve_entity() {
    if (loan_) [[unlikely]] close_loan();
    if (!free_.empty()) {
      const Entity e = free_.back();
      free_.pop_back();
      return e;
    }
    const Entity e{static_cast<std::uint32_t>(metas_.size()), 0};
    metas_.emplace_back();
    metas_.back().row = NPOS;
    return e;
  }
  bool is_alive(Entity e) const {
    return e.index < metas_.size() && metas_[e.index].generation == e.generation && metas_[e.index].state == ALIVE;
  }
  bool is_reserved(Entity e) const {
    if (e.index >= metas_.size()) return false;
    const Meta& m = metas_[e.index];
    if (m.generation != e.generation || m.state != FREE) return false;
    const bool listed = m.row < free_.size() && free_[m.row].index == e.index;
    if (loan_) [[unlikely]] return lent_and_handed_out(e.index, m.row, listed);
    return !listed;
  }
  std::size_t entity_count() const { return alive_; }
  std::vector<Entity> entities() const;

  // For inspectors and debugging views: the type names of an entity's
  // components (none for an entity that is not alive) and of the resources
  // present, each list sorted; and, per resource that is an asset store
  // (anything with `len()`), its name and how many values it holds.
  std::vector<std::string_view> component_names(Entity e) const;
  std::vector<std::string_view> resource_names() const;
  std::vector<std::pair<std::string_view, std::size_t>> store_sizes() const;

  // Inserts or replaces; a replaced value counts as changed, not added.
  // Returns false (inserting nothing) when the entity does not exist.
  template <class... C>
  bool insert(Entity e, C&&... components) {
    static_assert(detail::distinct_types<std::decay_t<C>...>, "a component type appears twice in one insert");
    static_assert((!std::is_same_v<std::decay_t<C>, Children> && ...),
                  "Children is kept by the world; insert Parent on the child");
    if (!is_alive(e) && !is_reserved(e)) return false;
    if constexpr ((std::is_same_v<std::decay_t<C>, Parent> || ...)) {
      make_alive(e);
      (insert_one(e, std::forward<C>(components)), ...);
    } else if constexpr (sizeof...(C) > 0) {
      insert_bundle(e, std::forward<C>(components)...);
    } else {
      make_alive(e);
    }
    return true;
  }
  template <class T>
  bool remove(Entity e) {
    if constexpr (std::is_same_v<T, Parent>) {
      return remove_parent(e);
    } else if constexpr (std::is_same_v<T, Children>) {
      return detach_children(e);
    } else {
      return remove_component(e, component_id<T>());
    }
  }
  // Despawns the entity and all its descendants; false when it does not exist.
  bool despawn(Entity e);
  // Despawns each (with descendants) in bulk; a missing one is logged and skipped.
  void despawn_batch(std::span<const Entity> list);

  template <class T>
  const T* get(Entity e) const {
    if (!is_alive(e)) return nullptr;
    const Meta& m = metas_[e.index];
    TypedColumn<T>* c = archetypes_[m.archetype]->typed<T>();
    return c ? &c->data[m.row] : nullptr;
  }
  // Mutable access outside systems; marks the component changed.
  template <class T>
  T* get_mut(Entity e) {
    if (!is_alive(e)) return nullptr;
    const Meta& m = metas_[e.index];
    TypedColumn<T>* c = archetypes_[m.archetype]->typed<T>();
    if (!c) return nullptr;
    c->changed()[m.row] = tick_;
    return &c->data[m.row];
  }
  template <class T>
  bool has(Entity e) const {
    return is_alive(e) && archetypes_[metas_[e.index].archetype]->has(component_id<T>());
  }
  template <class T>
  std::optional<ComponentTicks> component_ticks(Entity e) const {
    if (!is_alive(e)) return std::nullopt;
    const Meta& m = metas_[e.index];
    TypedColumn<T>* c = archetypes_[m.archetype]->typed<T>();
    if (!c) return std::nullopt;
    return ComponentTicks{c->added()[m.row], c->changed()[m.row]};
  }

  // --- hierarchy --------------------------------------------------------
  // Attaches child under parent (last among its children); refuses cycles.
  bool set_parent(Entity child, Entity parent);
  bool remove_parent(Entity child);
  std::optional<Entity> parent_of(Entity e) const;
  std::span<const Entity> children_of(Entity e) const;
  // The entity followed by all its descendants, depth first.
  std::vector<Entity> descendants(Entity root) const;

  // --- resources --------------------------------------------------------
  // Inserts or replaces.
  template <class T>
  T& insert_resource(T value) {
    auto& slot = resource_slot(type_index<T>());
    Tick added = slot ? slot->ticks.added : tick_;
    slot = std::make_unique<ResourceBox<T>>(std::move(value));
    slot->ticks = {added, tick_};
    return static_cast<ResourceBox<T>&>(*slot).value;
  }
  // Inserts a value built from args only when the resource is absent.
  template <class T, class... A>
  T& init_resource(A&&... args) {
    auto& slot = resource_slot(type_index<T>());
    if (!slot) {
      slot = std::make_unique<ResourceBox<T>>(std::forward<A>(args)...);
      slot->ticks = {tick_, tick_};
    }
    return static_cast<ResourceBox<T>&>(*slot).value;
  }
  template <class T>
  bool contains_resource() const {
    return find_resource(type_index<T>()) != nullptr;
  }
  template <class T>
  const T* resource() const {
    auto* b = find_resource(type_index<T>());
    return b ? &static_cast<ResourceBox<T>*>(b)->value : nullptr;
  }
  // Marks the resource changed.
  template <class T>
  T* resource_mut() {
    auto* b = find_resource(type_index<T>());
    if (!b) return nullptr;
    b->ticks.changed = tick_;
    return &static_cast<ResourceBox<T>*>(b)->value;
  }
  // Mutable access that never marks (framework bookkeeping).
  template <class T>
  T* resource_untracked() {
    auto* b = find_resource(type_index<T>());
    return b ? &static_cast<ResourceBox<T>*>(b)->value : nullptr;
  }
  // The value and its ticks, for change-tracked access; nulls when absent.
  template <class T>
  std::pair<T*, ComponentTicks*> resource_entry() {
    auto* b = find_resource(type_index<T>());
    if (!b) return {nullptr, nullptr};
    return {&static_cast<ResourceBox<T>*>(b)->value, &b->ticks};
  }
  template <class T>
  std::optional<ComponentTicks> resource_ticks() const {
    auto* b = find_resource(type_index<T>());
    return b ? std::optional(b->ticks) : std::nullopt;
  }
  template <class T>
  bool remove_resource() {
    auto i = type_index<T>();
    if (i >= resources_.size() || !resources_[i]) return false;
    resources_[i].reset();
    return true;
  }

  // Appends a message; an unregistered message type is logged and dropped.
  template <class T>
  void send(T msg) {
    if (auto* m = resource_untracked<Messages<T>>()) {
      m->write(std::move(msg));
    } else {
      log_error("message {} sent but never registered with add_message", type_name<T>());
    }
  }

  // --- queries and ticks -------------------------------------------------
  // A query over everything (its "last run" is 0, so all counts as changed).
  // The world must not gain or lose components while one is iterated:
  // collect the entities first, or record commands.
  template <class... Terms>
  Query<Terms...> query();
  // A query whose Added/Changed filters count from `last_run` (exclusive
  // systems keep their own last tick, e.g. in a Local).
  template <class... Terms>
  Query<Terms...> query_since(Tick last_run);

  Tick change_tick() const { return tick_; }
  Tick increment_change_tick() { return ++tick_; }

  // Rotates every component's removal log (once per frame).
  void update_removed();
  // The log of entities that lost T (removed or despawned). The first call
  // for a type fills it with the losses of the frames it keeps.
  template <class T>
  const MessageQueue<Entity>& removed_log() {
    ComponentInfo& info = register_component<T>();
    if (!info.read) [[unlikely]] start_reading(component_id<T>(), info);
    return info.removed;
  }

  // --- tables (queries and bulk commands) -------------------------------
  std::size_t archetype_count() const { return archetypes_.size(); }
  const Archetype& archetype(std::uint32_t id) const { return *archetypes_[id]; }
  // The row of an alive entity (check is_alive first).
  Location location(Entity e) const { return {metas_[e.index].archetype, metas_[e.index].row}; }

  // Makes the reserved entities of rows [begin, end) alive with their
  // components, in bulk (the components are moved from; rows that make up a
  // whole batch filling an empty table trade columns with it).
  template <class... C>
  void spawn_reserved(SpawnColumns<C...>& batch, std::size_t begin, std::size_t end);

  // Opens `loan` (closing any other first) on up to `room` ids written to
  // `out`, in the order reserve_entity would hand them out; `*count` is the
  // borrower's row count now, and each row it adds hands out one id.
  void lend_ids(IdLoan& loan, Entity* out, std::size_t room, const std::size_t* count);
  // Gives the open loan's ids not handed out back: they stay free, exactly
  // where they were.
  void close_loan();

 private:
  static constexpr std::uint8_t FREE = 0, ALIVE = 2;
  struct ResourceBase {
    virtual ~ResourceBase() = default;
    // The number of values the resource holds when it is a store.
    virtual std::optional<std::size_t> store_size() const = 0;
    ComponentTicks ticks;
    std::string_view name;
  };
  template <class T>
  struct ResourceBox final : ResourceBase {
    template <class... A>
    explicit ResourceBox(A&&... args) : value(std::forward<A>(args)...) {
      name = type_name<T>();
    }
    std::optional<std::size_t> store_size() const override {
      if constexpr (requires(const T& t) { { t.len() } -> std::convertible_to<std::size_t>; }) {
        return static_cast<std::size_t>(value.len());
      } else {
        return std::nullopt;
      }
    }
    T value;
  };
  struct Meta {
    std::uint32_t generation = 0;
    std::uint8_t state = FREE;
    std::uint32_t archetype = 0;
    std::uint32_t row = 0;  // in the table when ALIVE, in free_ when FREE and listed there
  };

  template <class T>
  ComponentInfo& register_component() {
    static_assert(!std::is_same_v<T, bool>, "wrap a bool in a struct to use it as a component");
    static_assert(!std::is_reference_v<T> && !std::is_const_v<T>, "components are plain value types");
    const ComponentId id = component_id<T>();
    if (id >= components_.size()) components_.resize(id + 1);
    auto& slot = components_[id];
    if (!slot) {
      slot = std::make_unique<ComponentInfo>();
      slot->name = type_name<T>();
      slot->make_column = [] { return std::unique_ptr<Column>(new TypedColumn<T>()); };
    }
    return *slot;
  }

  template <class C>
  void insert_one(Entity e, C&& c) {
    using T = std::decay_t<C>;
    if constexpr (std::is_same_v<T, Parent>) {
      set_parent(e, c.entity);
    } else {
      insert_bundle(e, std::forward<C>(c));
    }
  }

  // Inserts or replaces the components (no Parent / Children among them) of
  // an alive or reserved entity, moving its row at most once.
  template <class... C>
  void insert_bundle(Entity e, C&&... cs) {
    (register_component<std::decay_t<C>>(), ...);
    const bool alive = metas_[e.index].state == ALIVE;
    const std::uint32_t from = alive ? metas_[e.index].archetype : 0;
    std::uint32_t to = from;
    if (!alive) to = bundle_archetype<std::decay_t<C>...>();
    else ((to = add_edge(to, component_id<std::decay_t<C>>())), ...);
    const Archetype& src = *archetypes_[from];
    const bool existed[] = {alive && src.has(component_id<std::decay_t<C>>())...};
    if (!alive) {
      place(e, to);
    } else if (to != from) {
      move_row(e, to, false);
    }
    Archetype& dst = *archetypes_[to];
    const std::uint32_t row = metas_[e.index].row;
    std::size_t i = 0;
    (write_component(dst, row, existed[i++], std::forward<C>(cs)), ...);
  }
  template <class C>
  void write_component(Archetype& a, std::uint32_t row, bool existed, C&& c) {
    using T = std::decay_t<C>;
    TypedColumn<T>& col = *a.typed<T>();
    if (existed) {
      col.data[row] = std::forward<C>(c);
      col.changed()[row] = tick_;
    } else {
      col.push(T(std::forward<C>(c)), tick_);
    }
  }
  template <class... C>
  std::uint32_t bundle_archetype() {
    const auto key = type_index<detail::BundleKey<C...>>();
    if (key < bundle_archetypes_.size() && bundle_archetypes_[key] != NPOS) return bundle_archetypes_[key];
    (register_component<C>(), ...);
    std::uint32_t to = 0;
    ((to = add_edge(to, component_id<C>())), ...);
    if (key >= bundle_archetypes_.size()) bundle_archetypes_.resize(key + 1, NPOS);
    bundle_archetypes_[key] = to;
    return to;
  }

  // Losses of components nobody has read the log of yet, one frame's in
  // order: the entities of a run lost `component`, or (component NPOS) every
  // type of table `archetype`. Runs of single losses share the frame's `ids`;
  // a bulk despawn hands its list of the dead over as the run's own list
  // instead of copying it into one log per type.
  struct RemovalRun {
    std::uint32_t archetype = NPOS;
    ComponentId component = NPOS;
    std::size_t begin = 0, end = 0;  // in the frame's `ids` when `own` is empty
    ColumnVector<Entity> own;
  };
  struct UnreadRemovals {
    std::vector<RemovalRun> runs;
    ColumnVector<Entity> ids;
  };
  void log_removed(ComponentId id, Entity e) {
    ComponentInfo& info = *components_[id];
    if (info.read) {
      info.removed.push(e);
    } else {
      log_unread(NPOS, id, e);
    }
  }
  void log_unread(std::uint32_t archetype, ComponentId component, Entity e);
  // Hands `dead` (emptied in exchange for a spare list) over as a run.
  void log_unread_list(std::uint32_t archetype, ColumnVector<Entity>& dead);
  // Emptied id lists, reused by runs and bulk despawns.
  ColumnVector<Entity> spare_ids();
  void keep_spare(ColumnVector<Entity>&& ids);
  void start_reading(ComponentId id, ComponentInfo& info);

  bool make_alive(Entity e);
  // Puts a reserved entity in the empty row at the end of archetype `to`
  // (its columns are filled by the caller).
  void place(Entity e, std::uint32_t to);
  // Moves an alive entity's row to archetype `to`; columns `to` lacks are
  // dropped (logged as removed when `log_dropped`).
  void move_row(Entity e, std::uint32_t to, bool log_dropped);
  // Drops an entity's row from a table's entity list like the columns do
  // (the last row fills the hole).
  void take_entity_row(Archetype& a, std::uint32_t row);
  std::uint32_t add_edge(std::uint32_t from, ComponentId id);
  std::uint32_t remove_edge(std::uint32_t from, ComponentId id);
  std::uint32_t archetype_of(std::vector<ComponentId> types);
  struct DespawnCursor;
  // Rows of one table dying in a bulk despawn. Room for the rest of the list
  // is made when a cursor opens on the table, so the per-entity step is a
  // bare store, not a vector append with its growth check.
  struct DyingRows {
    std::unique_ptr<std::uint32_t[]> data;
    std::size_t size = 0, capacity = 0;
    void make_room(std::size_t more);
    std::span<std::uint32_t> rows() { return {data.get(), size}; }
  };
  [[gnu::noinline]] DespawnCursor despawn_batch_slow(Entity e, std::size_t remaining, std::vector<std::uint32_t>& touched);
  bool remove_component(Entity e, ComponentId id);
  void despawn_one(Entity e);
  void free_entity(Entity e);
  bool detach_children(Entity e);
  std::unique_ptr<ResourceBase>& resource_slot(std::uint32_t i) {
    if (i >= resources_.size()) resources_.resize(i + 1);
    return resources_[i];
  }
  ResourceBase* find_resource(std::uint32_t i) const { return i < resources_.size() ? resources_[i].get() : nullptr; }

  bool lent_and_handed_out(std::uint32_t index, std::uint32_t row, bool listed) const;

  std::vector<Meta> metas_;
  ColumnVector<Entity> free_;  // sized in bulk by despawn_batch, then written
  // The open loan: free_[loan_lo_, loan_hi_) taken from the top down, then
  // the fresh records from loan_fresh_ on (made for it, at the end of metas_).
  // Neither moves while it is open.
  IdLoan* loan_ = nullptr;
  std::size_t loan_lo_ = 0, loan_hi_ = 0, loan_fresh_ = 0;
  UnreadRemovals unread_newer_, unread_older_;
  std::vector<ColumnVector<Entity>> spare_ids_;
  std::size_t alive_ = 0;
  std::vector<std::unique_ptr<ComponentInfo>> components_;
  std::vector<std::unique_ptr<Archetype>> archetypes_;
  std::map<std::vector<ComponentId>, std::uint32_t> archetype_ids_;
  std::vector<std::uint32_t> bundle_archetypes_;
  std::vector<DyingRows> dying_rows_;  // per archetype, reused by despawn_batch
  std::vector<std::unique_ptr<ResourceBase>> resources_;
  Tick tick_ = 1;
};

template <class... C>
SpawnColumns<C...>::~SpawnColumns() {
  close_loan();
}

template <class... C>
void SpawnColumns<C...>::close_loan() {
  if (loan_.world) loan_.world->close_loan();
}

template <class... C>
void SpawnColumns<C...>::borrow(World& world) {
  close_loan();
  if (size_ == room_) grow();
  world.lend_ids(loan_, entities_.data() + size_, room_ - size_, &size_);
}

template <class... C>
void World::spawn_reserved(SpawnColumns<C...>& batch, std::size_t begin, std::size_t end) {
  const std::span<const Entity> ids = batch.entities();
  if constexpr (sizeof...(C) == 0) {
    for (std::size_t i = begin; i < end; ++i) make_alive(ids[i]);
  } else {
    const std::uint32_t to = bundle_archetype<C...>();
    Archetype& a = *archetypes_[to];
    const std::size_t base = a.entities.size();
    const std::size_t count = end - begin;
    // Counted in a local the lambdas below never see, so that the record
    // stores cannot make the compiler keep it in memory.
    std::size_t n = 0;
    Meta* metas = metas_.data();
    for (; n < count; ++n) {
      const Entity e = ids[begin + n];
      Meta& m = metas[e.index];
      // An id from reserve_entity with its generation still FREE is still
      // reserved: freeing bumps the generation, placing makes it ALIVE.
      if (m.generation != e.generation || m.state != FREE) break;
      m.state = ALIVE;
      m.archetype = to;
      m.row = static_cast<std::uint32_t>(base + n);
    }
    const std::size_t placed = n;
    alive_ += placed;
    // The whole batch into an empty table: its columns become the table's and
    // the batch keeps the table's emptied ones for the next frame.
    const bool whole = base == 0 && begin == 0 && placed == batch.size();
    auto ticks = [&]<class T>(TypedColumn<T>& col) { col.append_ticks(placed, tick_); };
    if (whole) {
      batch.trade(a);
      (ticks(*a.typed<C>()), ...);
      return;
    }
    const auto first = static_cast<std::ptrdiff_t>(begin);
    const auto last = first + static_cast<std::ptrdiff_t>(placed);
    a.entities.insert(a.entities.end(), ids.begin() + first, ids.begin() + last);
    auto fill = [&]<class T>(TypedColumn<T>& col) {
      const std::span<T> rows = batch.template column<T>();
      col.data.insert(col.data.end(), std::make_move_iterator(rows.begin() + first),
                      std::make_move_iterator(rows.begin() + last));
      ticks(col);
    };
    (fill(*a.typed<C>()), ...);
    // Rare: from the first id that was despawned (or made alive) before its
    // spawn applied, one by one.
    for (std::size_t i = begin + placed; i < end; ++i) {
      insert(ids[i], std::move(batch.template column<C>()[i])...);
    }
  }
}

}  // namespace engine

template <>
struct fmt::formatter<engine::Entity> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const engine::Entity& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}v{}", e.index, e.generation);
  }
};
