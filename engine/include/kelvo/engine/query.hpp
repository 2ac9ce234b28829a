#pragma once
// Queries: `Query<const Unit&, Mut<Transform>, Entity, With<Selected>, Without<Hidden>>`.
//
// Data terms: `Entity`, `const T&` (read), `Mut<T>` (write, marks on write),
// `Ref<T>` (read, with is_added / is_changed), `const T*` (optional read,
// nullptr when absent), `Has<T>` (bool).
// Filters: `With<T>`, `Without<T>`, `Added<T>`, `Changed<T>`, `Or<F...>`.
// Added/Changed are relative to the running system's previous run.
//
// A query walks the tables whose component set fits its terms, row by row;
// only Added/Changed look at single rows.

#include <cstddef>
#include <iterator>
#include <tuple>
#include <type_traits>

#include "kelvo/engine/world.hpp"

namespace engine {

template <class T>
struct With {};
template <class T>
struct Without {};
template <class T>
struct Added {};
template <class T>
struct Changed {};
template <class... F>
struct Or {};
template <class T>
struct Has {};

struct QueryTicks {
  Tick last_run = 0;
  Tick this_run = 0;
};

namespace detail {

// Each term says whether a table can hold matches (`matches`), what it reads
// from a matching table (`Fetch`), and, for Added/Changed, whether a row
// passes (`row_ok`). Data terms also give the item of a row.
template <class Term>
struct TermOps;

struct NoFetch {};

template <>
struct TermOps<Entity> {
  static constexpr bool filter = false, row_filter = false;
  using Item = Entity;
  struct Fetch {
    const Entity* entities = nullptr;
  };
  static bool matches(const Archetype&) { return true; }
  static Fetch fetch(const Archetype& a) { return {a.entities.data()}; }
  static Item get(const Fetch& f, std::size_t row, const QueryTicks&) { return f.entities[row]; }
};

template <class T>
struct TermOps<const T&> {
  static constexpr bool filter = false, row_filter = false;
  using Item = const T&;
  struct Fetch {
    const T* data = nullptr;
  };
  static bool matches(const Archetype& a) { return a.has(component_id<T>()); }
  static Fetch fetch(const Archetype& a) { return {a.typed<T>()->data.data()}; }
  static Item get(const Fetch& f, std::size_t row, const QueryTicks&) { return f.data[row]; }
};

template <class T>
struct TermOps<T&> {
  static_assert(std::is_const_v<T>, "use Mut<T> for write access: it marks the component changed only when written");
};

template <class T>
struct TermOps<Mut<T>> {
  static constexpr bool filter = false, row_filter = false;
  using Item = Mut<T>;
  struct Fetch {
    T* data = nullptr;
    const Tick* added = nullptr;
    Tick* changed = nullptr;
  };
  static bool matches(const Archetype& a) { return a.has(component_id<T>()); }
  static Fetch fetch(const Archetype& a) {
    TypedColumn<T>* c = a.typed<T>();
    return {c->data.data(), c->added().data(), c->changed().data()};
  }
  static Item get(const Fetch& f, std::size_t row, const QueryTicks& t) {
    return Mut<T>(f.data + row, f.added + row, f.changed + row, t.last_run, t.this_run);
  }
};

template <class T>
struct TermOps<Ref<T>> {
  static constexpr bool filter = false, row_filter = false;
  using Item = Ref<T>;
  struct Fetch {
    const T* data = nullptr;
    const Tick* added = nullptr;
    const Tick* changed = nullptr;
  };
  static bool matches(const Archetype& a) { return a.has(component_id<T>()); }
  static Fetch fetch(const Archetype& a) {
    TypedColumn<T>* c = a.typed<T>();
    return {c->data.data(), c->added().data(), c->changed().data()};
  }
  static Item get(const Fetch& f, std::size_t row, const QueryTicks& t) {
    return Ref<T>(f.data + row, f.added + row, f.changed + row, t.last_run);
  }
};

template <class T>
struct TermOps<const T*> {
  static constexpr bool filter = false, row_filter = false;
  using Item = const T*;
  struct Fetch {
    const T* data = nullptr;
  };
  static bool matches(const Archetype&) { return true; }
  static Fetch fetch(const Archetype& a) {
    TypedColumn<T>* c = a.typed<T>();
    return {c ? c->data.data() : nullptr};
  }
  static Item get(const Fetch& f, std::size_t row, const QueryTicks&) { return f.data ? f.data + row : nullptr; }
};

template <class T>
struct TermOps<Has<T>> {
  static constexpr bool filter = false, row_filter = false;
  using Item = bool;
  struct Fetch {
    bool has = false;
  };
  static bool matches(const Archetype&) { return true; }
  static Fetch fetch(const Archetype& a) { return {a.has(component_id<T>())}; }
  static Item get(const Fetch& f, std::size_t, const QueryTicks&) { return f.has; }
};

template <class T>
struct TermOps<With<T>> {
  static constexpr bool filter = true, row_filter = false;
  using Fetch = NoFetch;
  static bool matches(const Archetype& a) { return a.has(component_id<T>()); }
  static Fetch fetch(const Archetype&) { return {}; }
};

template <class T>
struct TermOps<Without<T>> {
  static constexpr bool filter = true, row_filter = false;
  using Fetch = NoFetch;
  static bool matches(const Archetype& a) { return !a.has(component_id<T>()); }
  static Fetch fetch(const Archetype&) { return {}; }
};

// Added and Changed differ only in which tick they compare with the system's last run.
template <class T, bool Added>
struct TickTermOps {
  static constexpr bool filter = true, row_filter = true;
  struct Fetch {
    const Tick* ticks = nullptr;
  };
  static bool matches(const Archetype& a) { return a.has(component_id<T>()); }
  static Fetch fetch(const Archetype& a) {
    TypedColumn<T>* c = a.typed<T>();
    return {Added ? c->added().data() : c->changed().data()};
  }
  static bool row_ok(const Fetch& f, std::size_t row, const QueryTicks& t) { return f.ticks[row] > t.last_run; }
};

template <class T>
struct TermOps<Added<T>> : TickTermOps<T, true> {};

template <class T>
struct TermOps<Changed<T>> : TickTermOps<T, false> {};

// Any member may match: a table fits when one member's table test passes,
// and a row when one fitting member passes it.
template <class... F>
struct TermOps<Or<F...>> {
  static constexpr bool filter = true, row_filter = (TermOps<F>::row_filter || ...);
  template <class M>
  struct Member {
    bool fits = false;
    typename TermOps<M>::Fetch fetch{};
  };
  struct Fetch {
    std::tuple<Member<F>...> members;
  };
  static bool matches(const Archetype& a) { return (TermOps<F>::matches(a) || ...); }
  static Fetch fetch(const Archetype& a) {
    return {{member<F>(a)...}};
  }
  static bool row_ok(const Fetch& f, std::size_t row, const QueryTicks& t) {
    return std::apply([&](const auto&... m) { return (member_ok<F>(m, row, t) || ...); }, f.members);
  }

 private:
  template <class M>
  static Member<M> member(const Archetype& a) {
    Member<M> m;
    m.fits = TermOps<M>::matches(a);
    if (m.fits) m.fetch = TermOps<M>::fetch(a);
    return m;
  }
  template <class M>
  static bool member_ok(const Member<M>& m, std::size_t row, const QueryTicks& t) {
    if (!m.fits) return false;
    if constexpr (TermOps<M>::row_filter) {
      return TermOps<M>::row_ok(m.fetch, row, t);
    } else {
      return true;
    }
  }
};

template <class... T>
struct TypeList {};

template <class Acc, class... T>
struct SplitData;
template <class... D>
struct SplitData<TypeList<D...>> {
  using type = TypeList<D...>;
};
template <class... D, class H, class... T>
struct SplitData<TypeList<D...>, H, T...> {
  using type = std::conditional_t<TermOps<H>::filter, typename SplitData<TypeList<D...>, T...>::type,
                                  typename SplitData<TypeList<D..., H>, T...>::type>;
};

template <class L>
struct ItemOf;
template <class D>
struct ItemOf<TypeList<D>> {
  using type = typename TermOps<D>::Item;
};
template <class... D>
struct ItemOf<TypeList<D...>> {
  using type = std::tuple<typename TermOps<D>::Item...>;
};

}  // namespace detail

// What `Query::get` and `single` return: a pointer for a single reference
// item, otherwise an optional.
template <class Item>
using Maybe = std::conditional_t<std::is_lvalue_reference_v<Item>, std::add_pointer_t<std::remove_reference_t<Item>>,
                                 std::optional<Item>>;

// The tables a query's terms fit, kept up to date as the world gains tables
// (a system keeps one per query parameter, so it tests each table once).
struct QueryCache {
  std::vector<std::uint32_t> tables;
  std::size_t seen = 0;
};

template <class... Terms>
class Query {
  using DataList = typename detail::SplitData<detail::TypeList<>, Terms...>::type;
  static constexpr bool kRowFilter = (detail::TermOps<Terms>::row_filter || ...);
  using Fetches = std::tuple<typename detail::TermOps<Terms>::Fetch...>;

 public:
  using Item = typename detail::ItemOf<DataList>::type;

  // Fits the tables now in the world.
  Query(World& world, QueryTicks ticks) : world_(&world), ticks_(ticks), tables_(&own_) {
    update_cache(world, own_);
  }
  // Uses (and first brings up to date) a cache that outlives the query.
  Query(World& world, QueryTicks ticks, QueryCache& cache) : world_(&world), ticks_(ticks), tables_(&cache) {
    update_cache(world, cache);
  }
  Query(const Query& o) : world_(o.world_), ticks_(o.ticks_), own_(o.own_), tables_(o.tables_ == &o.own_ ? &own_ : o.tables_) {}
  Query& operator=(const Query& o) {
    world_ = o.world_;
    ticks_ = o.ticks_;
    own_ = o.own_;
    tables_ = o.tables_ == &o.own_ ? &own_ : o.tables_;
    return *this;
  }

  static bool fits(const Archetype& a) { return (detail::TermOps<Terms>::matches(a) && ...); }
  static void update_cache(World& world, QueryCache& cache) {
    for (; cache.seen < world.archetype_count(); ++cache.seen) {
      if (fits(world.archetype(static_cast<std::uint32_t>(cache.seen))))
        cache.tables.push_back(static_cast<std::uint32_t>(cache.seen));
    }
  }

  struct Sentinel {};

  // Walks the rows of one table after the other; the body of a loop over a
  // query compiles to a plain loop over each table's columns.
  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Item;
    Iterator() = default;
    explicit Iterator(const Query* q)
        : q_(q),
          next_(q->tables_->tables.data()),
          last_(q->tables_->tables.data() + q->tables_->tables.size()),
          ticks_(q->ticks_) {
      settle();
    }
    Item operator*() const { return Query::item(f_, row_, ticks_); }
    Iterator& operator++() {
      ++row_;
      if (kRowFilter || row_ == len_) settle();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(Sentinel) const { return archetype_ == nullptr; }
    bool operator==(const Iterator& o) const { return archetype_ == o.archetype_ && row_ == o.row_; }
    // The entity of the current row.
    Entity entity() const { return archetype_->entities[row_]; }

   private:
    // From the current row on, the next row that passes the row filters, in
    // this table or a later one; at the end no table.
    void settle() {
      for (;;) {
        if constexpr (kRowFilter) {
          while (row_ < len_ && !Query::row_ok(f_, row_, ticks_)) ++row_;
        }
        if (row_ < len_) return;
        if (next_ == last_) {
          archetype_ = nullptr;
          row_ = len_ = 0;
          return;
        }
        archetype_ = &q_->world_->archetype(*next_++);
        row_ = 0;
        len_ = archetype_->size();
        if (len_ > 0) f_ = Query::fetch_all(*archetype_);
      }
    }

    const Query* q_ = nullptr;
    const std::uint32_t* next_ = nullptr;
    const std::uint32_t* last_ = nullptr;
    const Archetype* archetype_ = nullptr;
    std::size_t row_ = 0;
    std::size_t len_ = 0;
    QueryTicks ticks_{};
    Fetches f_{};
  };

  Iterator begin() const { return Iterator(this); }
  Sentinel end() const { return {}; }

  bool contains(Entity e) const { return locate(e).has_value(); }
  Maybe<Item> get(Entity e) const {
    auto at = locate(e);
    if (!at) return Maybe<Item>{};
    if constexpr (std::is_lvalue_reference_v<Item>) {
      return &item(at->first, at->second, ticks_);
    } else {
      return Maybe<Item>{item(at->first, at->second, ticks_)};
    }
  }
  // The one matching entity's item; empty when none or several match.
  Maybe<Item> single() const {
    auto it = begin();
    if (it == end()) return Maybe<Item>{};
    const Entity e = it.entity();
    ++it;
    if (it != end()) return Maybe<Item>{};
    return get(e);
  }
  bool is_empty() const { return begin() == end(); }
  std::size_t count() const {
    std::size_t n = 0;
    if constexpr (!kRowFilter) {
      for (std::uint32_t t : tables_->tables) n += world_->archetype(t).size();
    } else {
      for (auto it = begin(); it != end(); ++it) ++n;
    }
    return n;
  }
  // Entities matching the query, in iteration order.
  std::vector<Entity> entities() const {
    std::vector<Entity> out;
    for (auto it = begin(); it != end(); ++it) out.push_back(it.entity());
    return out;
  }
  const QueryTicks& ticks() const { return ticks_; }

 private:
  static Fetches fetch_all(const Archetype& a) { return Fetches{detail::TermOps<Terms>::fetch(a)...}; }

  static bool row_ok(const Fetches& f, std::size_t row, const QueryTicks& t) {
    return row_ok_each(f, row, t, std::index_sequence_for<Terms...>{});
  }
  template <std::size_t... I>
  static bool row_ok_each(const Fetches& f, std::size_t row, const QueryTicks& t, std::index_sequence<I...>) {
    return (term_row_ok<Terms>(std::get<I>(f), row, t) && ...);
  }
  template <class T, class F>
  static bool term_row_ok(const F& f, std::size_t row, const QueryTicks& t) {
    if constexpr (detail::TermOps<T>::row_filter) {
      return detail::TermOps<T>::row_ok(f, row, t);
    } else {
      return true;
    }
  }

  static Item item(const Fetches& f, std::size_t row, const QueryTicks& t) { return item_of(f, row, t, DataList{}); }
  template <class... D>
  static Item item_of(const Fetches& f, std::size_t row, const QueryTicks& t, detail::TypeList<D...>) {
    if constexpr (sizeof...(D) == 1) {
      return (detail::TermOps<D>::get(std::get<index_of<D>()>(f), row, t), ...);
    } else {
      return Item(detail::TermOps<D>::get(std::get<index_of<D>()>(f), row, t)...);
    }
  }
  template <class D>
  static constexpr std::size_t index_of() {
    constexpr bool same[] = {std::is_same_v<D, Terms>...};
    for (std::size_t i = 0; i < sizeof...(Terms); ++i)
      if (same[i]) return i;
    return 0;
  }

  // The fetches and row of an alive entity the query matches.
  std::optional<std::pair<Fetches, std::size_t>> locate(Entity e) const {
    if (!world_->is_alive(e)) return std::nullopt;
    const World::Location at = world_->location(e);
    const Archetype& a = world_->archetype(at.archetype);
    if (!fits(a)) return std::nullopt;
    Fetches f = fetch_all(a);
    if constexpr (kRowFilter) {
      if (!row_ok(f, at.row, ticks_)) return std::nullopt;
    }
    return std::pair<Fetches, std::size_t>{f, at.row};
  }

  World* world_;
  QueryTicks ticks_;
  QueryCache own_;
  const QueryCache* tables_;
};

template <class... Terms>
Query<Terms...> World::query() {
  return Query<Terms...>(*this, QueryTicks{0, tick_});
}

template <class... Terms>
Query<Terms...> World::query_since(Tick last_run) {
  return Query<Terms...>(*this, QueryTicks{last_run, tick_});
}

}  // namespace engine
