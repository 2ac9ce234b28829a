#pragma once
// The ECS world: entities with generational ids, components in sparse sets,
// resources keyed by type, change ticks, and the parent/child hierarchy.
//
// Change detection works on a monotonically increasing world tick. Every
// system run takes a fresh tick; a component or resource written during that
// run carries it. A system sees as added/changed whatever carries a tick newer
// than its previous run, so its first run (last run 0) sees everything.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "kelvo/engine/type.hpp"

namespace engine {

using Tick = std::uint64_t;

spdlog::logger& log();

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

// A double-buffered log with sequence numbers: what is pushed during one frame
// survives the next update and is dropped by the one after.
template <class T>
class MessageQueue {
 public:
  void push(T v) { newer_.push_back(std::move(v)); }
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
  std::vector<T> older_, newer_;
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

class StorageBase {
 public:
  explicit StorageBase(std::string_view name) : name_(name) {}
  virtual ~StorageBase() = default;

  std::uint32_t pos(Entity e) const {
    if (e.index >= sparse_.size()) return NPOS;
    std::uint32_t p = sparse_[e.index];
    return (p != NPOS && dense_[p] == e) ? p : NPOS;
  }
  bool contains(Entity e) const { return pos(e) != NPOS; }
  std::size_t size() const { return dense_.size(); }
  const std::vector<Entity>& entities() const { return dense_; }
  ComponentTicks& ticks_at(std::uint32_t p) { return ticks_[p]; }
  const ComponentTicks& ticks_at(std::uint32_t p) const { return ticks_[p]; }
  std::string_view name() const { return name_; }

  // Removes the component and logs the holder for RemovedComponents readers.
  virtual bool remove(Entity e) = 0;

  MessageQueue<Entity> removed;

 protected:
  std::uint32_t slot_for(Entity e) {
    if (e.index >= sparse_.size()) sparse_.resize(std::max<std::size_t>(e.index + 1, sparse_.size() * 2), NPOS);
    return sparse_[e.index];
  }

  std::string_view name_;
  std::vector<std::uint32_t> sparse_;
  std::vector<Entity> dense_;
  std::vector<ComponentTicks> ticks_;
};

template <class T>
class Storage final : public StorageBase {
  static_assert(!std::is_same_v<T, bool>, "wrap a bool in a struct to use it as a component");

 public:
  Storage() : StorageBase(type_name<T>()) {}

  // Inserts or replaces; a replaced value counts as changed, not added.
  template <class U>
  void insert(Entity e, U&& value, Tick tick) {
    std::uint32_t p = pos(e);
    if (p != NPOS) {
      data_[p] = std::forward<U>(value);
      ticks_[p].changed = tick;
      return;
    }
    slot_for(e);
    sparse_[e.index] = static_cast<std::uint32_t>(dense_.size());
    dense_.push_back(e);
    ticks_.push_back({tick, tick});
    data_.push_back(std::forward<U>(value));
  }

  bool remove(Entity e) override {
    std::uint32_t p = pos(e);
    if (p == NPOS) return false;
    std::uint32_t last = static_cast<std::uint32_t>(dense_.size() - 1);
    if (p != last) {
      dense_[p] = dense_[last];
      ticks_[p] = ticks_[last];
      data_[p] = std::move(data_[last]);
      sparse_[dense_[p].index] = p;
    }
    dense_.pop_back();
    ticks_.pop_back();
    data_.pop_back();
    sparse_[e.index] = NPOS;
    removed.push(e);
    return true;
  }

  T* get(Entity e) {
    std::uint32_t p = pos(e);
    return p == NPOS ? nullptr : &data_[p];
  }
  T& at(std::uint32_t p) { return data_[p]; }

 private:
  std::vector<T> data_;
};

// Mutable access that marks the value changed when written through `->` or
// `*`. `read()` reads without marking; `bypass_change_detection()` gives a
// plain reference that never marks; `set_if_neq` marks only on a real change.
template <class T>
class Mut {
 public:
  Mut(T* value, ComponentTicks* ticks, Tick last_run, Tick this_run)
      : value_(value), ticks_(ticks), last_run_(last_run), this_run_(this_run) {}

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
  void set_changed() { ticks_->changed = this_run_; }

  // Assigns and marks only when the new value differs; returns whether it did.
  template <class U = T>
  bool set_if_neq(U&& v) {
    if (*value_ == v) return false;
    *value_ = std::forward<U>(v);
    set_changed();
    return true;
  }
  bool is_added() const { return ticks_->is_added(last_run_); }
  bool is_changed() const { return ticks_->is_changed(last_run_); }
  Tick last_changed() const { return ticks_->changed; }

 private:
  T* value_;
  ComponentTicks* ticks_;
  Tick last_run_;
  Tick this_run_;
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

class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // --- entities ---------------------------------------------------------
  Entity spawn_empty();
  template <class... C>
  Entity spawn(C&&... components) {
    Entity e = spawn_empty();
    (insert_one(e, std::forward<C>(components)), ...);
    return e;
  }
  // A valid id at once; the entity becomes alive with its first insert.
  Entity reserve_entity();
  bool is_alive(Entity e) const;
  bool is_reserved(Entity e) const;
  std::size_t entity_count() const { return alive_; }
  std::vector<Entity> entities() const;

  // Returns false (inserting nothing) when the entity does not exist.
  template <class... C>
  bool insert(Entity e, C&&... components) {
    if (!make_alive(e)) return false;
    (insert_one(e, std::forward<C>(components)), ...);
    return true;
  }
  template <class T>
  bool remove(Entity e) {
    if constexpr (std::is_same_v<T, Parent>) {
      return remove_parent(e);
    } else if constexpr (std::is_same_v<T, Children>) {
      return detach_children(e);
    } else {
      auto* s = find_storage<T>();
      return s && s->remove(e);
    }
  }
  // Despawns the entity and all its descendants; false when it does not exist.
  bool despawn(Entity e);

  template <class T>
  const T* get(Entity e) const {
    auto* s = const_cast<World*>(this)->find_storage<T>();
    return s ? s->get(e) : nullptr;
  }
  // Mutable access outside systems; marks the component changed.
  template <class T>
  T* get_mut(Entity e) {
    auto* s = find_storage<T>();
    if (!s) return nullptr;
    std::uint32_t p = s->pos(e);
    if (p == NPOS) return nullptr;
    s->ticks_at(p).changed = tick_;
    return &s->at(p);
  }
  template <class T>
  bool has(Entity e) const {
    auto* s = const_cast<World*>(this)->find_storage<T>();
    return s && s->contains(e);
  }
  template <class T>
  std::optional<ComponentTicks> component_ticks(Entity e) const {
    auto* s = const_cast<World*>(this)->find_storage<T>();
    if (!s) return std::nullopt;
    std::uint32_t p = s->pos(e);
    if (p == NPOS) return std::nullopt;
    return s->ticks_at(p);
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
      log().error("message {} sent but never registered with add_message", type_name<T>());
    }
  }

  // --- queries and ticks -------------------------------------------------
  // A query over everything (its "last run" is 0, so all counts as changed).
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

  template <class T>
  Storage<T>* find_storage() {
    auto i = type_index<T>();
    return i < storages_.size() ? static_cast<Storage<T>*>(storages_[i].get()) : nullptr;
  }
  template <class T>
  Storage<T>& storage() {
    auto i = type_index<T>();
    if (i >= storages_.size()) storages_.resize(i + 1);
    if (!storages_[i]) storages_[i] = std::make_unique<Storage<T>>();
    return static_cast<Storage<T>&>(*storages_[i]);
  }

 private:
  struct ResourceBase {
    virtual ~ResourceBase() = default;
    ComponentTicks ticks;
  };
  template <class T>
  struct ResourceBox final : ResourceBase {
    template <class... A>
    explicit ResourceBox(A&&... args) : value(std::forward<A>(args)...) {}
    T value;
  };
  struct Meta {
    std::uint32_t generation = 0;
    std::uint8_t state = 0;  // 0 free, 1 reserved, 2 alive
  };

  template <class C>
  void insert_one(Entity e, C&& c) {
    using T = std::decay_t<C>;
    static_assert(!std::is_same_v<T, Children>, "Children is kept by the world; insert Parent on the child");
    if constexpr (std::is_same_v<T, Parent>) {
      set_parent(e, c.entity);
    } else {
      storage<T>().insert(e, std::forward<C>(c), tick_);
    }
  }
  bool make_alive(Entity e);
  void despawn_one(Entity e);
  bool detach_children(Entity e);
  std::unique_ptr<ResourceBase>& resource_slot(std::uint32_t i) {
    if (i >= resources_.size()) resources_.resize(i + 1);
    return resources_[i];
  }
  ResourceBase* find_resource(std::uint32_t i) const {
    return i < resources_.size() ? resources_[i].get() : nullptr;
  }

  std::vector<Meta> metas_;
  std::vector<std::uint32_t> free_;
  std::size_t alive_ = 0;
  std::vector<std::unique_ptr<StorageBase>> storages_;
  std::vector<std::unique_ptr<ResourceBase>> resources_;
  Tick tick_ = 1;
};

}  // namespace engine

template <>
struct fmt::formatter<engine::Entity> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const engine::Entity& e, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}v{}", e.index, e.generation);
  }
};
