#pragma once
// Deferred world changes. A system records them; the schedule applies them
// after each member of a chain and at the end of the schedule. Spawned ids are
// reserved at once, so they can be used (as parents, in messages) before the
// spawn is applied. A command on an entity that no longer exists is logged and
// ignored.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "kelvo/engine/world.hpp"

namespace engine {

// A run of commands of one kind kept as rows of one reusable buffer, so a
// system that spawns or despawns thousands of entities records and applies
// them in bulk.
class CommandBatch {
 public:
  virtual ~CommandBatch() = default;
  virtual std::size_t size() const = 0;
  // Applies rows [begin, end).
  virtual void apply(World& world, std::size_t begin, std::size_t end) = 0;
  virtual void clear() = 0;
  // Gives back ids taken ahead and not handed out yet.
  virtual void close_loan() {}
};

// Commands live in reusable blocks and never move once recorded.
class CommandQueue {
 public:
  CommandQueue() = default;
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;
  ~CommandQueue() { reset(nullptr); }

  template <class F>
  void push(F&& f) {
    using Fn = std::decay_t<F>;
    struct Node final : Cmd {
      explicit Node(F&& fn) : f(std::forward<F>(fn)) {}
      Fn f;
    };
    static_assert(alignof(Node) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned command");
    void* mem = allocate(sizeof(Node), alignof(Node));
    Node* n = new (mem) Node(std::forward<F>(f));
    n->run = [](Cmd* c, World* w) {
      Node* self = static_cast<Node*>(c);
      if (w) self->f(*w);
      self->~Node();
    };
    link(n);
  }

  // The batch of type B that takes the next row: `open_as` gives it only
  // when it is the queue's last command (else null); `batch` opens one when
  // the queue's last command is not one already. Consecutive rows of one
  // batch type become one command, so recording a row touches only the
  // batch.
  template <class B>
  B* open_as() {
    return open_kind_ == type_key<B>() ? static_cast<B*>(open_) : nullptr;
  }
  template <class B>
  B& batch() {
    if (open_kind_ == type_key<B>()) [[likely]] return static_cast<B&>(*open_);
    open_batch<B>();
    return static_cast<B&>(*open_);
  }
  // Appends one row to the batch of type B through `append(B&)`.
  template <class B, class F>
  void record(F&& append) {
    // The row is appended on each path, so that the common one holds no call
    // the row's values would have to be kept in memory across.
    if (open_kind_ == type_key<B>()) [[likely]] {
      append(static_cast<B&>(*open_));
      return;
    }
    open_batch<B>();
    append(static_cast<B&>(*open_));
  }

  // Runs every command in order against the world and empties the queue.
  void apply(World& world) { reset(&world); }
  bool empty() const { return head_ == nullptr; }

 private:
  struct Cmd {
    void (*run)(Cmd*, World*);
    Cmd* next;
  };
  // Rows [begin, end) of a batch; `end` is set when the node stops being the
  // queue's last, so that recording a row touches only the batch.
  struct BatchNode final : Cmd {
    TypeKey kind = nullptr;
    CommandBatch* batch = nullptr;
    std::size_t begin = 0, end = 0;
  };
  static constexpr std::size_t BLOCK = 16 * 1024;

  void close_tail_batch() {
    if (tail_batch_ && tail_ == tail_batch_) tail_batch_->end = tail_batch_->batch->size();
  }
  void link(Cmd* n) {
    close_tail_batch();
    open_kind_ = nullptr;
    n->next = nullptr;
    if (tail_) {
      tail_->next = n;
    } else {
      head_ = n;
    }
    tail_ = n;
  }
  template <class B>
  void open_batch() {
    const TypeKey key = type_key<B>();
    CommandBatch* b = nullptr;
    for (auto& [k, v] : batches_) {
      if (k == key) b = v.get();
    }
    if (!b) b = batches_.emplace_back(key, std::make_unique<B>()).second.get();
    void* mem = allocate(sizeof(BatchNode), alignof(BatchNode));
    BatchNode* n = new (mem) BatchNode();
    n->run = [](Cmd* c, World* w) {
      auto* self = static_cast<BatchNode*>(c);
      if (w) self->batch->apply(*w, self->begin, self->end);
    };
    n->kind = key;
    n->batch = b;
    n->begin = n->end = b->size();
    link(n);
    tail_batch_ = n;
    open_kind_ = key;
    open_ = b;
  }
  void* allocate(std::size_t size, std::size_t align) {
    for (;;) {
      if (block_ < blocks_.size()) {
        auto& b = blocks_[block_];
        std::size_t at = (used_ + align - 1) / align * align;
        if (at + size <= b.size) {
          used_ = at + size;
          return b.data.get() + at;
        }
        ++block_;
        used_ = 0;
        continue;
      }
      std::size_t cap = std::max(BLOCK, size + align);
      blocks_.push_back({std::unique_ptr<std::byte[]>(new std::byte[cap]), cap});
    }
  }
  void reset(World* world) {
    // A command may record nothing into this queue; take the list first so the
    // queue is empty and reusable even if a command pushes again.
    close_tail_batch();
    // Ids taken ahead and not handed out are free again before anything runs.
    for (auto& [key, b] : batches_) b->close_loan();
    Cmd* c = head_;
    head_ = tail_ = nullptr;
    tail_batch_ = nullptr;
    open_kind_ = nullptr;
    while (c) {
      Cmd* next = c->next;
      c->run(c, world);
      c = next;
    }
    if (!head_) {
      for (auto& [key, b] : batches_) b->clear();
      block_ = 0;
      used_ = 0;
    }
  }

  struct Block {
    std::unique_ptr<std::byte[]> data;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  std::size_t block_ = 0;
  std::size_t used_ = 0;
  Cmd* head_ = nullptr;
  Cmd* tail_ = nullptr;
  BatchNode* tail_batch_ = nullptr;
  // The kind and batch of the queue's last command while it is a batch
  // (null kind otherwise): the one test a recorded row pays.
  TypeKey open_kind_ = nullptr;
  CommandBatch* open_ = nullptr;
  std::vector<std::pair<TypeKey, std::unique_ptr<CommandBatch>>> batches_;
};

namespace detail {

// Entities spawned with the same component types, in bulk: one row each,
// so that recording a spawn is a single append.
template <class... C>
class SpawnBatch final : public CommandBatch {
 public:
  static constexpr bool plain = SpawnColumns<C...>::plain;
  template <class... A>
  void push(Entity e, A&&... components) {
    rows_.push(e, std::forward<A>(components)...);
  }
  // Plain rows: the id comes from the batch's own block of reserved ids.
  template <class... A>
  Entity spawn(World& world, A&&... components) {
    return rows_.spawn(world, std::forward<A>(components)...);
  }
  std::size_t size() const override { return rows_.size(); }
  void apply(World& world, std::size_t begin, std::size_t end) override { world.spawn_reserved(rows_, begin, end); }
  void clear() override { rows_.clear(); }
  void close_loan() override { rows_.close_loan(); }

 private:
  SpawnColumns<C...> rows_;
};

// The ids sit in a column sized ahead (its rows unwritten until pushed), so
// recording one is a room check and a store.
class DespawnBatch final : public CommandBatch {
 public:
  void push(Entity e) {
    if (try_push(e)) [[likely]] return;
    grow();
    ids_.data()[size_++] = e;
  }
  // Stores the id when there is room.
  bool try_push(Entity e) {
    if (size_ >= room_) [[unlikely]] return false;
    ids_.data()[size_++] = e;
    return true;
  }
  std::size_t size() const override { return size_; }
  void apply(World& world, std::size_t begin, std::size_t end) override {
    world.despawn_batch(std::span(ids_.data() + begin, end - begin));
  }
  void clear() override { size_ = 0; }

 private:
  [[gnu::noinline]] void grow() {
    room_ = std::max<std::size_t>(64, size_ * 2);
    ids_.resize(room_);
  }

  ColumnVector<Entity> ids_;
  std::size_t size_ = 0, room_ = 0;
};

}  // namespace detail

class Commands;

class EntityCommands {
 public:
  EntityCommands(Commands& commands, Entity e) : commands_(&commands), entity_(e) {}
  Entity id() const { return entity_; }
  operator Entity() const { return entity_; }

  template <class... C>
  EntityCommands& insert(C&&... components);
  template <class T>
  EntityCommands& remove();
  // Despawns the entity and its descendants.
  void despawn();
  EntityCommands& set_parent(Entity parent);
  EntityCommands& remove_parent();
  EntityCommands& add_child(Entity child);
  // f(ChildSpawner&): each entity it spawns becomes a child of this one, in order.
  template <class F>
  EntityCommands& with_children(F&& f);

 private:
  Commands* commands_;
  Entity entity_;
};

class Commands {
 public:
  Commands(World& world, CommandQueue& queue) : world_(&world), queue_(&queue) {}

  template <class... C>
  EntityCommands spawn(C&&... components) {
    static_assert(detail::distinct_types<std::decay_t<C>...>, "a component type appears twice in one spawn");
    using Batch = detail::SpawnBatch<std::decay_t<C>...>;
    constexpr bool with_parent = (std::is_same_v<std::decay_t<C>, Parent> || ...);
    if constexpr (!with_parent && Batch::plain) {
      return EntityCommands(*this, queue_->batch<Batch>().spawn(*world_, std::forward<C>(components)...));
    } else {
      const Entity e = world_->reserve_entity();
      if constexpr (with_parent) {
        push([e, cs = std::make_tuple(std::decay_t<C>(std::forward<C>(components))...)](World& w) mutable {
          std::apply([&](auto&... c) { w.insert(e, std::move(c)...); }, cs);
        });
      } else {
        queue_->record<Batch>([&](auto& b) { b.push(e, std::forward<C>(components)...); });
      }
      return EntityCommands(*this, e);
    }
  }
  EntityCommands entity(Entity e) { return EntityCommands(*this, e); }

  template <class T>
  void insert_resource(T value) {
    push([v = std::move(value)](World& w) mutable { w.insert_resource(std::move(v)); });
  }
  template <class T>
  void init_resource() {
    push([](World& w) { w.init_resource<T>(); });
  }
  template <class T>
  void remove_resource() {
    push([](World& w) { w.remove_resource<T>(); });
  }
  // Despawns the entity and its descendants.
  void despawn(Entity e) {
    // The common path makes no call, so the id need not outlive one.
    if (auto* b = queue_->open_as<detail::DespawnBatch>(); b && b->try_push(e)) [[likely]] return;
    despawn_slow(e);
  }
  template <class T>
  void send(T msg) {
    push([m = std::move(msg)](World& w) mutable { w.send(std::move(m)); });
  }
  // Any change to the world, applied in order with the other commands.
  template <class F>
  void add(F&& f) {
    push(std::forward<F>(f));
  }
  World& world() { return *world_; }

 private:
  template <class F>
  void push(F&& f) {
    queue_->push(std::forward<F>(f));
  }
  [[gnu::noinline]] void despawn_slow(Entity e) { queue_->batch<detail::DespawnBatch>().push(e); }
  World* world_;
  CommandQueue* queue_;
};

class ChildSpawner {
 public:
  ChildSpawner(Commands& commands, Entity parent) : commands_(&commands), parent_(parent) {}
  template <class... C>
  EntityCommands spawn(C&&... components) {
    EntityCommands ec = commands_->spawn(std::forward<C>(components)...);
    ec.set_parent(parent_);
    return ec;
  }
  Entity parent() const { return parent_; }
  Commands& commands() { return *commands_; }

 private:
  Commands* commands_;
  Entity parent_;
};

template <class... C>
EntityCommands& EntityCommands::insert(C&&... components) {
  commands_->add([e = entity_, cs = std::make_tuple(std::decay_t<C>(std::forward<C>(components))...)](World& w) mutable {
    bool ok = std::apply([&](auto&... c) { return w.insert(e, std::move(c)...); }, cs);
    if (!ok) log_warn("insert on missing entity {} ignored", e);
  });
  return *this;
}

template <class T>
EntityCommands& EntityCommands::remove() {
  commands_->add([e = entity_](World& w) {
    if (!w.is_alive(e)) {
      log_warn("remove {} on missing entity {} ignored", type_name<T>(), e);
      return;
    }
    w.remove<T>(e);
  });
  return *this;
}

inline void EntityCommands::despawn() { commands_->despawn(entity_); }

inline EntityCommands& EntityCommands::set_parent(Entity parent) {
  commands_->add([e = entity_, parent](World& w) {
    if (!w.is_alive(e) || !w.is_alive(parent)) {
      log_warn("set_parent {} -> {} on missing entity ignored", e, parent);
      return;
    }
    w.set_parent(e, parent);
  });
  return *this;
}

inline EntityCommands& EntityCommands::remove_parent() {
  commands_->add([e = entity_](World& w) { w.remove_parent(e); });
  return *this;
}

inline EntityCommands& EntityCommands::add_child(Entity child) {
  EntityCommands(*commands_, child).set_parent(entity_);
  return *this;
}

template <class F>
EntityCommands& EntityCommands::with_children(F&& f) {
  ChildSpawner spawner(*commands_, entity_);
  f(spawner);
  return *this;
}

}  // namespace engine
