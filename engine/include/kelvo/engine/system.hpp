#pragma once
// Systems: plain functions whose parameters say what they touch, registered
// under their own name.
//
//   void order_move(Res<InputState> input, Query<const Unit&, With<Selected>> units,
//                   MessageWriter<OrderMsg> orders, Commands commands);
//
//   app.add_systems(Update, system<order_move>().run_if(no_modal));
//   app.add_systems(Update, chain<apply_units_messages, spawn_unit_rigs, move_units>()
//                               .in_set(UnitsSet::Move)
//                               .run_if(in_state(AppState::InGame)));
//
// Parameters: `World&` (exclusive), `Res<T>`, `ResMut<T>`, `std::optional<Res<T>>`,
// `std::optional<ResMut<T>>`, `Local<T>`, `Query<...>`, `Commands`,
// `MessageReader<T>`, `MessageWriter<T>`, `std::optional<MessageWriter<T>>`
// (none while nobody registered the message), `RemovedComponents<T>`, and a
// bundle of several as one struct (`ParamBundle`, below).
// A required resource (or message store) that is missing skips the system and
// logs one error for that registration. A closure may be registered as it is
// (tests, small glue); it is named after the function that defines it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/world.hpp"

namespace engine {

template <class T>
class Res {
 public:
  Res(const T* value, const ComponentTicks* ticks, Tick last_run) : value_(value), ticks_(ticks), last_run_(last_run) {}
  const T* operator->() const { return value_; }
  const T& operator*() const { return *value_; }
  const T& get() const { return *value_; }
  bool is_added() const { return ticks_->is_added(last_run_); }
  bool is_changed() const { return ticks_->is_changed(last_run_); }

 private:
  const T* value_;
  const ComponentTicks* ticks_;
  Tick last_run_;
};

template <class T>
class ResMut : public Mut<T> {
 public:
  using Mut<T>::Mut;
};

// Per-system, per-registration state, default-constructed before the first run.
template <class T>
class Local {
 public:
  explicit Local(T* value) : value_(value) {}
  T* operator->() const { return value_; }
  T& operator*() const { return *value_; }
  T& get() const { return *value_; }

 private:
  T* value_;
};

// Reads each message once, in order. Iterating marks what was yielded as
// read, so a reader that stops part-way sees the rest on its next run.
template <class T>
class MessageReader {
 public:
  MessageReader(const MessageQueue<T>* queue, std::uint64_t* cursor) : queue_(queue), cursor_(cursor) {
    if (*cursor_ < queue_->start_seq()) *cursor_ = queue_->start_seq();
  }

  class Iterator {
   public:
    using difference_type = std::ptrdiff_t;
    using value_type = T;
    Iterator() = default;
    Iterator(const MessageQueue<T>* q, std::uint64_t* cursor, std::uint64_t seq) : q_(q), cursor_(cursor), seq_(seq) {}
    const T& operator*() const {
      if (*cursor_ < seq_ + 1) *cursor_ = seq_ + 1;
      return q_->at(seq_);
    }
    Iterator& operator++() {
      ++seq_;
      return *this;
    }
    void operator++(int) { ++seq_; }
    bool operator==(const Iterator& o) const { return seq_ == o.seq_; }

   private:
    const MessageQueue<T>* q_ = nullptr;
    std::uint64_t* cursor_ = nullptr;
    std::uint64_t seq_ = 0;
  };
  struct Range {
    Iterator b, e;
    Iterator begin() const { return b; }
    Iterator end() const { return e; }
  };

  Range read() { return Range{Iterator(queue_, cursor_, *cursor_), Iterator(queue_, cursor_, queue_->end_seq())}; }
  std::size_t len() const { return static_cast<std::size_t>(queue_->end_seq() - *cursor_); }
  bool is_empty() const { return len() == 0; }
  // Marks everything pending as read.
  void clear() { *cursor_ = queue_->end_seq(); }

 private:
  const MessageQueue<T>* queue_;
  std::uint64_t* cursor_;
};

template <class T>
class MessageWriter {
 public:
  explicit MessageWriter(Messages<T>* messages) : messages_(messages) {}
  void write(T msg) { messages_->write(std::move(msg)); }
  void send(T msg) { messages_->write(std::move(msg)); }

 private:
  Messages<T>* messages_;
};

// Entities that lost component T (removed or despawned) since this system's
// previous run, within the last two frames.
template <class T>
class RemovedComponents {
 public:
  RemovedComponents(const MessageQueue<Entity>* log, std::uint64_t* cursor) : reader_(log, cursor) {}
  auto read() { return reader_.read(); }
  std::size_t len() const { return reader_.len(); }
  bool is_empty() const { return reader_.is_empty(); }
  void clear() { reader_.clear(); }

 private:
  MessageReader<Entity> reader_;
};

struct SystemMeta {
  std::string name;
  Tick last_run = 0;
  Tick this_run = 0;
  bool warned_missing = false;
};

// How each parameter kind is set up, checked and fetched. `missing` names a
// required resource that is absent ("" when all is there).
template <class P>
struct SystemParam;

template <>
struct SystemParam<World&> {
  struct State {};
  static State init(World&) { return {}; }
  static std::string_view missing(World&, State&) { return {}; }
  static World& get(World& w, State&, const SystemMeta&) { return w; }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <class T>
struct SystemParam<Res<T>> {
  struct State {};
  static State init(World&) { return {}; }
  static std::string_view missing(World& w, State&) { return w.contains_resource<T>() ? std::string_view{} : type_name<T>(); }
  static Res<T> get(World& w, State&, const SystemMeta& m) {
    auto [v, t] = w.resource_entry<T>();
    return Res<T>(v, t, m.last_run);
  }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <class T>
struct SystemParam<ResMut<T>> {
  struct State {};
  static State init(World&) { return {}; }
  static std::string_view missing(World& w, State&) { return w.contains_resource<T>() ? std::string_view{} : type_name<T>(); }
  static ResMut<T> get(World& w, State&, const SystemMeta& m) {
    auto [v, t] = w.resource_entry<T>();
    return ResMut<T>(v, t, m.last_run, m.this_run);
  }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <class T>
struct SystemParam<std::optional<Res<T>>> {
  struct State {};
  static State init(World&) { return {}; }
  static std::string_view missing(World&, State&) { return {}; }
  static std::optional<Res<T>> get(World& w, State&, const SystemMeta& m) {
    auto [v, t] = w.resource_entry<T>();
    if (!v) return std::nullopt;
    return Res<T>(v, t, m.last_run);
  }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <class T>
struct SystemParam<std::optional<ResMut<T>>> {
  struct State {};
  static State init(World&) { return {}; }
  static std::string_view missing(World&, State&) { return {}; }
  static std::optional<ResMut<T>> get(World& w, State&, const SystemMeta& m) {
    auto [v, t] = w.resource_entry<T>();
    if (!v) return std::nullopt;
    return ResMut<T>(v, t, m.last_run, m.this_run);
  }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <class T>
struct SystemParam<Local<T>> {
  struct State {
    std::unique_ptr<T> value = std::make_unique<T>();
  };
  static State init(World&) { return {}; }
  static std::string_view missing(World&, State&) { return {}; }
  static Local<T> get(World&, State& s, const SystemMeta&) { return Local<T>(s.value.get()); }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <class... Terms>
struct SystemParam<Query<Terms...>> {
  struct State {
    QueryCache cache;
  };
  static State init(World&) { return {}; }
  static std::string_view missing(World&, State&) { return {}; }
  static Query<Terms...> get(World& w, State& s, const SystemMeta& m) {
    return Query<Terms...>(w, QueryTicks{m.last_run, m.this_run}, s.cache);
  }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <>
struct SystemParam<Commands> {
  struct State {
    std::unique_ptr<CommandQueue> queue = std::make_unique<CommandQueue>();
  };
  static State init(World&) { return {}; }
  static std::string_view missing(World&, State&) { return {}; }
  static Commands get(World& w, State& s, const SystemMeta&) { return Commands(w, *s.queue); }
  static constexpr bool deferred = true;
  static void apply(World& w, State& s) { s.queue->apply(w); }
};

template <class T>
struct SystemParam<MessageReader<T>> {
  struct State {
    std::unique_ptr<std::uint64_t> cursor = std::make_unique<std::uint64_t>(0);
  };
  static State init(World&) { return {}; }
  static std::string_view missing(World& w, State&) {
    return w.contains_resource<Messages<T>>() ? std::string_view{} : type_name<Messages<T>>();
  }
  static MessageReader<T> get(World& w, State& s, const SystemMeta&) {
    return MessageReader<T>(&w.resource_untracked<Messages<T>>()->queue(), s.cursor.get());
  }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <class T>
struct SystemParam<MessageWriter<T>> {
  struct State {};
  static State init(World&) { return {}; }
  static std::string_view missing(World& w, State&) {
    return w.contains_resource<Messages<T>>() ? std::string_view{} : type_name<Messages<T>>();
  }
  static MessageWriter<T> get(World& w, State&, const SystemMeta&) {
    return MessageWriter<T>(w.resource_untracked<Messages<T>>());
  }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <class T>
struct SystemParam<std::optional<MessageWriter<T>>> {
  struct State {};
  static State init(World&) { return {}; }
  static std::string_view missing(World&, State&) { return {}; }
  static std::optional<MessageWriter<T>> get(World& w, State&, const SystemMeta&) {
    Messages<T>* messages = w.resource_untracked<Messages<T>>();
    if (!messages) return std::nullopt;
    return MessageWriter<T>(messages);
  }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

template <class T>
struct SystemParam<RemovedComponents<T>> {
  struct State {
    std::unique_ptr<std::uint64_t> cursor = std::make_unique<std::uint64_t>(0);
  };
  static State init(World& w) {
    w.removed_log<T>();
    return {};
  }
  static std::string_view missing(World&, State&) { return {}; }
  static RemovedComponents<T> get(World& w, State& s, const SystemMeta&) {
    return RemovedComponents<T>(&w.removed_log<T>(), s.cursor.get());
  }
  static constexpr bool deferred = false;
  static void apply(World&, State&) {}
};

// Several parameters taken as one: a plain struct (an aggregate, no base
// class) whose members are parameters, marked by `using param_bundle = void;`.
// A system taking it gets every member fetched at once, in declaration order;
// a required member that is missing skips the system as it would alone. A
// function that works for the system takes the struct, and what it needs more
// is one member more, not one parameter more along every call.
//
//   struct PumpTargets {
//     using param_bundle = void;
//     ResMut<Session> session;
//     std::optional<MessageWriter<UnitsMsg>> units;  // when a reader registered it
//   };
//   void pump_net(ResMut<NetBridge> bridge, PumpTargets targets);
//
// Members may be any parameter but `World&`, bundles too, up to 24 of them.
template <class T>
concept ParamBundle = std::is_class_v<T> && std::is_aggregate_v<T> && requires { typename T::param_bundle; };

namespace detail {

// The member types of an aggregate, without reflection: the number of
// members is the longest list of "anything" values that initialises it, and
// a structured binding of that many names gives their declared types. Only
// the types are taken (`bundle_members` is never called).
struct AnyParam {
  template <class P>
  operator P() const;
};
template <class T, std::size_t... I>
constexpr bool fills(std::index_sequence<I...>) {
  return requires { T{(void(I), AnyParam{})...}; };
}
inline constexpr std::size_t MAX_BUNDLE_MEMBERS = 24;
template <class T, std::size_t N = 0>
constexpr std::size_t member_count() {
  if constexpr (N > MAX_BUNDLE_MEMBERS) {
    return N;
  } else if constexpr (fills<T>(std::make_index_sequence<N + 1>{})) {
    return member_count<T, N + 1>();
  } else if constexpr (fills<T>(std::make_index_sequence<N>{})) {
    return N;
  } else {
    return member_count<T, N + 1>();  // members before N have no default
  }
}
template <class... M>
constexpr TypeList<std::remove_cv_t<M>...> types_of(M&...) {
  return {};
}
#define KELVO_ENGINE_BUNDLE_MEMBERS(n, ...)    \
  if constexpr (count == n) {                  \
    auto& [__VA_ARGS__] = bundle;              \
    return types_of(__VA_ARGS__);              \
  } else
template <class T>
auto bundle_members(T& bundle) {
  constexpr std::size_t count = member_count<T>();
  static_assert(count <= MAX_BUNDLE_MEMBERS, "a parameter bundle has at most 24 members");
  if constexpr (count == 0) {
    return TypeList<>{};
  } else
    KELVO_ENGINE_BUNDLE_MEMBERS(1, a)
    KELVO_ENGINE_BUNDLE_MEMBERS(2, a, b)
    KELVO_ENGINE_BUNDLE_MEMBERS(3, a, b, c)
    KELVO_ENGINE_BUNDLE_MEMBERS(4, a, b, c, d)
    KELVO_ENGINE_BUNDLE_MEMBERS(5, a, b, c, d, e)
    KELVO_ENGINE_BUNDLE_MEMBERS(6, a, b, c, d, e, f)
    KELVO_ENGINE_BUNDLE_MEMBERS(7, a, b, c, d, e, f, g)
    KELVO_ENGINE_BUNDLE_MEMBERS(8, a, b, c, d, e, f, g, h)
    KELVO_ENGINE_BUNDLE_MEMBERS(9, a, b, c, d, e, f, g, h, i)
    KELVO_ENGINE_BUNDLE_MEMBERS(10, a, b, c, d, e, f, g, h, i, j)
    KELVO_ENGINE_BUNDLE_MEMBERS(11, a, b, c, d, e, f, g, h, i, j, k)
    KELVO_ENGINE_BUNDLE_MEMBERS(12, a, b, c, d, e, f, g, h, i, j, k, l)
    KELVO_ENGINE_BUNDLE_MEMBERS(13, a, b, c, d, e, f, g, h, i, j, k, l, m)
    KELVO_ENGINE_BUNDLE_MEMBERS(14, a, b, c, d, e, f, g, h, i, j, k, l, m, n)
    KELVO_ENGINE_BUNDLE_MEMBERS(15, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o)
    KELVO_ENGINE_BUNDLE_MEMBERS(16, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p)
    KELVO_ENGINE_BUNDLE_MEMBERS(17, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q)
    KELVO_ENGINE_BUNDLE_MEMBERS(18, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r)
    KELVO_ENGINE_BUNDLE_MEMBERS(19, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s)
    KELVO_ENGINE_BUNDLE_MEMBERS(20, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t)
    KELVO_ENGINE_BUNDLE_MEMBERS(21, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u)
    KELVO_ENGINE_BUNDLE_MEMBERS(22, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v)
    KELVO_ENGINE_BUNDLE_MEMBERS(23, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w)
    KELVO_ENGINE_BUNDLE_MEMBERS(24, a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x)
  return TypeList<>{};
}
#undef KELVO_ENGINE_BUNDLE_MEMBERS

template <class B, class Members>
struct BundleParam;
template <class B, class... M>
struct BundleParam<B, TypeList<M...>> {
  static_assert((!std::is_reference_v<M> && ...), "a bundle member is a parameter held by value (no World&)");
  struct State {
    std::tuple<typename SystemParam<M>::State...> members;
  };
  static State init(World& w) { return State{{SystemParam<M>::init(w)...}}; }
  static std::string_view missing(World& w, State& s) {
    std::string_view miss;
    std::apply([&](auto&... st) { ((miss.empty() ? (void)(miss = SystemParam<M>::missing(w, st)) : (void)0), ...); },
               s.members);
    return miss;
  }
  static B get(World& w, State& s, const SystemMeta& m) {
    return std::apply([&](auto&... st) { return B{SystemParam<M>::get(w, st, m)...}; }, s.members);
  }
  static constexpr bool deferred = (false || ... || SystemParam<M>::deferred);
  static void apply(World& w, State& s) {
    std::apply([&](auto&... st) { (SystemParam<M>::apply(w, st), ...); }, s.members);
  }
};

}  // namespace detail

template <ParamBundle B>
struct SystemParam<B> : detail::BundleParam<B, decltype(detail::bundle_members(std::declval<B&>()))> {};

namespace detail {

// A name from the compiler made readable for logs: no anonymous namespaces,
// closures without their parameter lists.
std::string readable_name(std::string_view name);

template <class F, class = void>
struct FnTraits {};
template <class F>
struct FnTraits<F, std::void_t<decltype(&F::operator())>> : FnTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = TypeList<A...>;
};
template <class R, class... A>
struct FnTraits<R(A...)> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (*)(A...)> {};

template <class F>
concept BoolFunction = requires { typename FnTraits<std::decay_t<F>>::Ret; } &&
                       std::is_same_v<typename FnTraits<std::decay_t<F>>::Ret, bool>;

template <class P>
using ParamKey = std::conditional_t<std::is_same_v<std::remove_cvref_t<P>, World>, World&, std::remove_cvref_t<P>>;

}  // namespace detail

class System {
 public:
  virtual ~System() = default;
  const std::string& name() const { return meta.name; }
  virtual void apply_deferred(World&) = 0;
  virtual bool has_deferred() const = 0;
  SystemMeta meta;
};

class VoidSystem : public System {
 public:
  // False when skipped for a missing resource.
  virtual bool run(World& w) = 0;
};

class ConditionSystem : public System {
 public:
  // A condition whose resources are missing is false.
  virtual bool evaluate(World& w) = 0;
};

namespace detail {

template <class Base, class F, class ArgList>
class FunctionSystem;

template <class Base, class F, class... A>
class FunctionSystem<Base, F, TypeList<A...>> final : public Base {
 public:
  FunctionSystem(F f, std::string name) : f_(std::move(f)) { this->meta.name = std::move(name); }

  bool has_deferred() const override { return (SystemParam<ParamKey<A>>::deferred || ...); }
  void apply_deferred(World& w) override {
    if (!states_) return;
    std::apply([&](auto&... st) { (SystemParam<ParamKey<A>>::apply(w, st), ...); }, *states_);
  }

  bool run(World& w)
    requires std::is_same_v<Base, VoidSystem>
  {
    if (!prepare(w)) return false;
    call(w);
    finish(w);
    return true;
  }
  bool evaluate(World& w)
    requires std::is_same_v<Base, ConditionSystem>
  {
    if (!prepare(w)) return false;
    bool r = call(w);
    finish(w);
    return r;
  }

 private:
  bool prepare(World& w) {
    if (!states_) states_.emplace(SystemParam<ParamKey<A>>::init(w)...);
    std::string_view miss;
    std::apply(
        [&](auto&... st) {
          ((miss.empty() ? (void)(miss = SystemParam<ParamKey<A>>::missing(w, st)) : (void)0), ...);
        },
        *states_);
    if (!miss.empty()) {
      if (!this->meta.warned_missing) {
        this->meta.warned_missing = true;
        log_error("system {} skipped: resource {} does not exist", this->meta.name, miss);
      }
      return false;
    }
    this->meta.this_run = w.increment_change_tick();
    return true;
  }
  // Whatever is written after this run (outside systems too) must carry a
  // newer tick than this run, so the tick moves on once more.
  void finish(World& w) {
    this->meta.last_run = this->meta.this_run;
    w.increment_change_tick();
  }
  auto call(World& w) {
    return std::apply(
        [&](auto&... st) {
          std::tuple<ParamKey<A>...> args(SystemParam<ParamKey<A>>::get(w, st, this->meta)...);
          return std::apply(f_, args);
        },
        *states_);
  }

  F f_;
  std::optional<std::tuple<typename SystemParam<ParamKey<A>>::State...>> states_;
};

}  // namespace detail

// A condition: a system returning bool. Built from a function, a lambda or
// the combinators; each registration owns its state (Locals, timers).
class Condition {
 public:
  Condition() = default;
  explicit Condition(std::unique_ptr<ConditionSystem> s) : sys_(std::move(s)) {}
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, Condition> && detail::BoolFunction<F>)
  Condition(F f, std::string name = {}) {
    using Fn = std::decay_t<F>;
    if (name.empty()) name = detail::readable_name(type_name<Fn>());
    sys_ = std::make_unique<detail::FunctionSystem<ConditionSystem, Fn, typename detail::FnTraits<Fn>::Args>>(
        std::move(f), std::move(name));
  }
  bool evaluate(World& w) { return sys_ && sys_->evaluate(w); }
  ConditionSystem* system() const { return sys_.get(); }
  explicit operator bool() const { return sys_ != nullptr; }

 private:
  std::unique_ptr<ConditionSystem> sys_;
};

namespace detail {
class CombinedCondition final : public ConditionSystem {
 public:
  enum Op { And, Or, Not };
  CombinedCondition(Op op, Condition a, Condition b) : op_(op), a_(std::move(a)), b_(std::move(b)) {
    meta.name = "combined condition";
  }
  bool evaluate(World& w) override {
    switch (op_) {
      case And:
        return a_.evaluate(w) && b_.evaluate(w);
      case Or:
        return a_.evaluate(w) || b_.evaluate(w);
      case Not:
        return !a_.evaluate(w);
    }
    return false;
  }
  void apply_deferred(World&) override {}
  bool has_deferred() const override { return false; }

 private:
  Op op_;
  Condition a_, b_;
};
}  // namespace detail

// Short-circuiting combinators.
inline Condition and_(Condition a, Condition b) {
  return Condition(std::make_unique<detail::CombinedCondition>(detail::CombinedCondition::And, std::move(a), std::move(b)));
}
inline Condition or_(Condition a, Condition b) {
  return Condition(std::make_unique<detail::CombinedCondition>(detail::CombinedCondition::Or, std::move(a), std::move(b)));
}
inline Condition not_(Condition a) {
  return Condition(std::make_unique<detail::CombinedCondition>(detail::CombinedCondition::Not, std::move(a), Condition{}));
}
// Operators apply when one side already is a Condition: `in_state(S::InGame) && no_modal`.
template <class A, class B>
  requires(std::is_same_v<A, Condition> || std::is_same_v<B, Condition>)
Condition operator&&(A a, B b) {
  return and_(Condition(std::move(a)), Condition(std::move(b)));
}
template <class A, class B>
  requires(std::is_same_v<A, Condition> || std::is_same_v<B, Condition>)
Condition operator||(A a, B b) {
  return or_(Condition(std::move(a)), Condition(std::move(b)));
}
template <class A>
  requires std::is_same_v<A, Condition>
Condition operator!(A a) {
  return not_(std::move(a));
}

template <class T>
Condition resource_exists() {
  return Condition([](World& w) { return w.contains_resource<T>(); }, fmt::format("resource_exists<{}>", type_name<T>()));
}
template <class T>
Condition resource_changed() {
  return Condition([](std::optional<Res<T>> r) { return r && r->is_changed(); },
                   fmt::format("resource_changed<{}>", type_name<T>()));
}

// A named set of systems: any enumerator, e.g. `enum class UnitsSet { Apply, Move }`.
struct SetKey {
  TypeKey type = nullptr;
  std::int64_t value = 0;
  std::string_view type_name_;
  SetKey() = default;
  template <class E>
    requires std::is_enum_v<E>
  SetKey(E e) : type(type_key<E>()), value(static_cast<std::int64_t>(e)), type_name_(type_name<E>()) {}
  bool operator==(const SetKey& o) const { return type == o.type && value == o.value; }
};

class SystemConfigs {
 public:
  SystemConfigs() = default;
  SystemConfigs(SystemConfigs&&) = default;
  SystemConfigs& operator=(SystemConfigs&&) = default;

  template <class C>
  SystemConfigs run_if(C&& c) && {
    conditions.push_back(Condition(std::forward<C>(c)));
    return std::move(*this);
  }
  SystemConfigs in_set(SetKey s) && {
    sets.push_back(s);
    return std::move(*this);
  }
  SystemConfigs before(SetKey s) && {
    before_sets.push_back(s);
    return std::move(*this);
  }
  SystemConfigs after(SetKey s) && {
    after_sets.push_back(s);
    return std::move(*this);
  }
  std::unique_ptr<VoidSystem> system;
  std::vector<SystemConfigs> members;
  bool chained = false;
  std::vector<Condition> conditions;
  std::vector<SetKey> sets, before_sets, after_sets;
};

namespace detail {

template <auto F>
struct FunctionConstant {
  template <class... A>
  decltype(auto) operator()(A&&... args) const {
    return F(std::forward<A>(args)...);
  }
};

template <class F>
inline constexpr bool is_function_pointer = std::is_pointer_v<std::decay_t<F>> &&
                                            std::is_function_v<std::remove_pointer_t<std::decay_t<F>>>;

}  // namespace detail

// A system made of a function, named after it:
//   app.add_systems(Update, system<move_units>().run_if(in_state(AppState::InGame)));
template <auto F>
SystemConfigs system() {
  using Traits = detail::FnTraits<decltype(F)>;
  static_assert(std::is_void_v<typename Traits::Ret>, "a system returns nothing");
  SystemConfigs c;
  c.system = std::make_unique<detail::FunctionSystem<VoidSystem, detail::FunctionConstant<F>, typename Traits::Args>>(
      detail::FunctionConstant<F>{}, detail::readable_name(function_name<F>()));
  return c;
}

// A system made of a closure (tests, small glue), named after the function
// that defines it. A plain function goes through `system<f>()`.
template <class F>
  requires(!detail::is_function_pointer<F> && !std::is_function_v<std::remove_reference_t<F>>)
SystemConfigs system(F f) {
  using Fn = std::decay_t<F>;
  static_assert(std::is_void_v<typename detail::FnTraits<Fn>::Ret>, "a system returns nothing");
  SystemConfigs c;
  c.system = std::make_unique<detail::FunctionSystem<VoidSystem, Fn, typename detail::FnTraits<Fn>::Args>>(
      std::move(f), detail::readable_name(type_name<Fn>()));
  return c;
}

// Runs a closure once as a system on `w`, its commands applied after it
// (tests, one-off work outside a schedule); false when a missing resource
// skipped it.
template <class F>
bool run_once(World& w, F f) {
  SystemConfigs c = system(std::move(f));
  const bool ran = c.system->run(w);
  c.system->apply_deferred(w);
  return ran;
}

template <class X>
SystemConfigs into_configs(X&& x) {
  static_assert(!detail::is_function_pointer<X> && !std::is_function_v<std::remove_reference_t<X>>,
                "register a function as system<f>() so that the system takes its name");
  if constexpr (std::is_same_v<std::decay_t<X>, SystemConfigs>) {
    return std::move(x);
  } else {
    return system(std::forward<X>(x));
  }
}

// Members run in order with commands applied after each; a member may be a
// group with its own run condition, tested once for the whole group.
template <class... S>
SystemConfigs chain(S&&... s) {
  SystemConfigs c;
  c.chained = true;
  (c.members.push_back(into_configs(std::forward<S>(s))), ...);
  return c;
}

// Members run in registration order; their commands apply at the schedule's end.
template <class... S>
SystemConfigs group(S&&... s) {
  SystemConfigs c;
  (c.members.push_back(into_configs(std::forward<S>(s))), ...);
  return c;
}

// The same for plain functions: `chain<apply_orders, move_units>()`.
template <auto... F>
  requires(sizeof...(F) > 0)
SystemConfigs chain() {
  return chain(system<F>()...);
}
template <auto... F>
  requires(sizeof...(F) > 0)
SystemConfigs group() {
  return group(system<F>()...);
}

// Ordering and conditions of a whole set within one schedule.
class SetConfig {
 public:
  explicit SetConfig(SetKey s) : set(s) {}
  SetConfig(SetConfig&&) = default;
  SetConfig before(SetKey s) && {
    before_sets.push_back(s);
    return std::move(*this);
  }
  SetConfig after(SetKey s) && {
    after_sets.push_back(s);
    return std::move(*this);
  }
  template <class C>
  SetConfig run_if(C&& c) && {
    conditions.push_back(Condition(std::forward<C>(c)));
    return std::move(*this);
  }
  SetKey set;
  std::vector<SetKey> before_sets, after_sets;
  std::vector<Condition> conditions;
};

inline SetConfig configure(SetKey s) { return SetConfig(s); }

}  // namespace engine
