#pragma once
// Queries: `Query<const Unit&, Mut<Transform>, Entity, With<Selected>, Without<Hidden>>`.
//
// Data terms: `Entity`, `const T&` (read), `Mut<T>` (write, marks on write),
// `const T*` (optional read, nullptr when absent), `Has<T>` (bool).
// Filters: `With<T>`, `Without<T>`, `Added<T>`, `Changed<T>`, `Or<F...>`.
// Added/Changed are relative to the running system's previous run.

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

template <class T>
struct IsFilter : std::false_type {};
template <class T>
struct IsFilter<With<T>> : std::true_type {};
template <class T>
struct IsFilter<Without<T>> : std::true_type {};
template <class T>
struct IsFilter<Added<T>> : std::true_type {};
template <class T>
struct IsFilter<Changed<T>> : std::true_type {};
template <class... F>
struct IsFilter<Or<F...>> : std::true_type {};

// Each term: State init(World&), required storage (or null), matches, fetch.
template <class Term>
struct TermOps;

template <>
struct TermOps<Entity> {
  using Item = Entity;
  struct State {};
  static State init(World&) { return {}; }
  static StorageBase* driver(const State&) { return nullptr; }
  static bool required() { return false; }
  static bool matches(const State&, Entity, const QueryTicks&) { return true; }
  static Item fetch(State&, Entity e, const QueryTicks&) { return e; }
};

template <class T>
struct TermOps<const T&> {
  using Item = const T&;
  struct State {
    Storage<T>* s;
  };
  static State init(World& w) { return {w.find_storage<T>()}; }
  static StorageBase* driver(const State& st) { return st.s; }
  static bool required() { return true; }
  static bool matches(const State& st, Entity e, const QueryTicks&) { return st.s && st.s->contains(e); }
  static Item fetch(State& st, Entity e, const QueryTicks&) { return st.s->at(st.s->pos(e)); }
  static Item fetch_at(State& st, Entity e, const StorageBase* d, std::size_t i, const QueryTicks& t) {
    if (st.s == d) return st.s->at(static_cast<std::uint32_t>(i));
    return fetch(st, e, t);
  }
};

template <class T>
struct TermOps<T&> {
  static_assert(std::is_const_v<T>, "use Mut<T> for write access: it marks the component changed only when written");
};

template <class T>
struct TermOps<Mut<T>> {
  using Item = Mut<T>;
  struct State {
    Storage<T>* s;
  };
  static State init(World& w) { return {w.find_storage<T>()}; }
  static StorageBase* driver(const State& st) { return st.s; }
  static bool required() { return true; }
  static bool matches(const State& st, Entity e, const QueryTicks&) { return st.s && st.s->contains(e); }
  static Item fetch(State& st, Entity e, const QueryTicks& t) {
    std::uint32_t p = st.s->pos(e);
    return Mut<T>(&st.s->at(p), &st.s->ticks_at(p), t.last_run, t.this_run);
  }
  static Item fetch_at(State& st, Entity e, const StorageBase* d, std::size_t i, const QueryTicks& t) {
    if (st.s != d) return fetch(st, e, t);
    auto p = static_cast<std::uint32_t>(i);
    return Mut<T>(&st.s->at(p), &st.s->ticks_at(p), t.last_run, t.this_run);
  }
};

template <class T>
struct TermOps<const T*> {
  using Item = const T*;
  struct State {
    Storage<T>* s;
  };
  static State init(World& w) { return {w.find_storage<T>()}; }
  static StorageBase* driver(const State&) { return nullptr; }
  static bool required() { return false; }
  static bool matches(const State&, Entity, const QueryTicks&) { return true; }
  static Item fetch(State& st, Entity e, const QueryTicks&) { return st.s ? st.s->get(e) : nullptr; }
};

template <class T>
struct TermOps<Has<T>> {
  using Item = bool;
  struct State {
    Storage<T>* s;
  };
  static State init(World& w) { return {w.find_storage<T>()}; }
  static StorageBase* driver(const State&) { return nullptr; }
  static bool required() { return false; }
  static bool matches(const State&, Entity, const QueryTicks&) { return true; }
  static Item fetch(State& st, Entity e, const QueryTicks&) { return st.s && st.s->contains(e); }
};

template <class T>
struct TermOps<With<T>> {
  struct State {
    Storage<T>* s;
  };
  static State init(World& w) { return {w.find_storage<T>()}; }
  static StorageBase* driver(const State& st) { return st.s; }
  static bool required() { return true; }
  static bool matches(const State& st, Entity e, const QueryTicks&) { return st.s && st.s->contains(e); }
};

template <class T>
struct TermOps<Without<T>> {
  struct State {
    Storage<T>* s;
  };
  static State init(World& w) { return {w.find_storage<T>()}; }
  static StorageBase* driver(const State&) { return nullptr; }
  static bool required() { return false; }
  static bool matches(const State& st, Entity e, const QueryTicks&) { return !st.s || !st.s->contains(e); }
};

// Added and Changed differ only in which tick they compare with the system's last run.
template <class T, bool Added>
struct TickTermOps {
  struct State {
    Storage<T>* s;
  };
  static State init(World& w) { return {w.find_storage<T>()}; }
  static StorageBase* driver(const State& st) { return st.s; }
  static bool required() { return true; }
  static bool matches(const State& st, Entity e, const QueryTicks& t) {
    if (!st.s) return false;
    std::uint32_t p = st.s->pos(e);
    if (p == NPOS) return false;
    const auto& ticks = st.s->ticks_at(p);
    return Added ? ticks.is_added(t.last_run) : ticks.is_changed(t.last_run);
  }
};

template <class T>
struct TermOps<Added<T>> : TickTermOps<T, true> {};

template <class T>
struct TermOps<Changed<T>> : TickTermOps<T, false> {};

// An Or never drives the iteration: any of its members may match.
template <class... F>
struct TermOps<Or<F...>> {
  struct State {
    std::tuple<typename TermOps<F>::State...> s;
  };
  static State init(World& w) { return {{TermOps<F>::init(w)...}}; }
  static StorageBase* driver(const State&) { return nullptr; }
  static bool required() { return false; }
  static bool matches(const State& st, Entity e, const QueryTicks& t) {
    return std::apply([&](const auto&... s) { return (TermOps<F>::matches(s, e, t) || ...); }, st.s);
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
  using type = std::conditional_t<IsFilter<H>::value, typename SplitData<TypeList<D...>, T...>::type,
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

template <class... Terms>
class Query {
  using DataList = typename detail::SplitData<detail::TypeList<>, Terms...>::type;

 public:
  using Item = typename detail::ItemOf<DataList>::type;

  Query(World& world, QueryTicks ticks) : world_(&world), ticks_(ticks), states_{detail::TermOps<Terms>::init(world)...} {
    bool any_required = false;
    bool missing = false;
    StorageBase* best = nullptr;
    std::apply(
        [&](auto&... st) {
          auto pick = [&](auto& s, bool required, StorageBase* d) {
            (void)s;
            if (!required) return;
            any_required = true;
            if (!d) {
              missing = true;
              return;
            }
            if (!best || d->size() < best->size()) best = d;
          };
          (pick(st, detail::TermOps<Terms>::required(), detail::TermOps<Terms>::driver(st)), ...);
        },
        states_);
    if (!missing && any_required) {
      driver_store_ = best;
      driver_ = &best->entities();
    } else if (!missing) {
      all_ = world.entities();
    }
  }

  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = Item;
    Iterator() = default;
    Iterator(Query* q, std::size_t i) : q_(q), i_(i) { skip(); }
    Item operator*() const { return q_->fetch_at(q_->source()[i_], i_); }
    Iterator& operator++() {
      ++i_;
      skip();
      return *this;
    }
    void operator++(int) { ++*this; }
    bool operator==(const Iterator& o) const { return i_ == o.i_; }
    std::size_t index() const { return i_; }

   private:
    void skip() {
      while (i_ < q_->source().size() && !q_->matches(q_->source()[i_])) ++i_;
    }
    Query* q_ = nullptr;
    std::size_t i_ = 0;
  };

  Iterator begin() { return Iterator(this, 0); }
  Iterator end() { return Iterator(this, source().size()); }

  bool contains(Entity e) { return world_->is_alive(e) && matches(e); }
  Maybe<Item> get(Entity e) {
    if (!contains(e)) return Maybe<Item>{};
    if constexpr (std::is_lvalue_reference_v<Item>) {
      return &fetch(e);
    } else {
      return Maybe<Item>{fetch(e)};
    }
  }
  // The one matching entity's item; empty when none or several match.
  Maybe<Item> single() {
    auto it = begin();
    if (it == end()) return Maybe<Item>{};
    Entity e = source()[it.index()];
    ++it;
    if (it != end()) return Maybe<Item>{};
    return get(e);
  }
  bool is_empty() { return begin() == end(); }
  std::size_t count() {
    std::size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
  }
  // Entities matching the query, in iteration order.
  std::vector<Entity> entities() {
    std::vector<Entity> out;
    for (Entity e : source())
      if (matches(e)) out.push_back(e);
    return out;
  }
  const QueryTicks& ticks() const { return ticks_; }

 private:
  bool matches(Entity e) const {
    return std::apply([&](const auto&... st) { return (detail::TermOps<Terms>::matches(st, e, ticks_) && ...); },
                      states_);
  }
  Item fetch(Entity e) { return fetch_list(e, DataList{}); }
  Item fetch_at(Entity e, std::size_t i) { return fetch_at_list(e, i, DataList{}); }
  template <class D>
  decltype(auto) fetch_one_at(Entity e, std::size_t i) {
    auto& st = std::get<index_of<D>()>(states_);
    if constexpr (requires { detail::TermOps<D>::fetch_at(st, e, driver_store_, i, ticks_); }) {
      return detail::TermOps<D>::fetch_at(st, e, driver_store_, i, ticks_);
    } else {
      return detail::TermOps<D>::fetch(st, e, ticks_);
    }
  }
  template <class... D>
  Item fetch_at_list(Entity e, std::size_t i, detail::TypeList<D...>) {
    if constexpr (sizeof...(D) == 1) {
      return (fetch_one_at<D>(e, i), ...);
    } else {
      return Item(fetch_one_at<D>(e, i)...);
    }
  }
  template <class... D>
  Item fetch_list(Entity e, detail::TypeList<D...>) {
    if constexpr (sizeof...(D) == 1) {
      return (detail::TermOps<D>::fetch(std::get<index_of<D>()>(states_), e, ticks_), ...);
    } else {
      return Item(detail::TermOps<D>::fetch(std::get<index_of<D>()>(states_), e, ticks_)...);
    }
  }
  template <class D>
  static constexpr std::size_t index_of() {
    constexpr bool same[] = {std::is_same_v<D, Terms>...};
    for (std::size_t i = 0; i < sizeof...(Terms); ++i)
      if (same[i]) return i;
    return 0;
  }
  // Storages never move while a system runs, so the driver's entity list
  // stays valid for the query's life; copies of the query share it.
  const std::vector<Entity>& source() const { return driver_ ? *driver_ : all_; }

  World* world_;
  QueryTicks ticks_;
  std::tuple<typename detail::TermOps<Terms>::State...> states_;
  const std::vector<Entity>* driver_ = nullptr;
  const StorageBase* driver_store_ = nullptr;
  std::vector<Entity> all_;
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
