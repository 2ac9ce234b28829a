#pragma once
// Asset handles: ids and strong, counted references to assets in their typed
// stores. Apart from the asset server so that plain data holding handles (a
// material holding its images) needs no more than this.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kelvo/engine/type.hpp"

namespace engine {

namespace detail {
// Shared by a store and its handles: the ids of handles whose last strong copy went.
struct HandleCore {
  std::mutex m;
  std::vector<std::uint64_t> dropped;
  // Bumped on every drop so the server knows to forget dead paths.
  std::shared_ptr<std::atomic<std::uint64_t>> drop_signal;
};
struct HandleData {
  std::uint64_t id;
  TypeKey type;
  std::shared_ptr<HandleCore> core;
  ~HandleData();
};
std::uint64_t next_asset_id();
}  // namespace detail

template <class A>
struct AssetId {
  std::uint64_t value = 0;
  bool operator==(const AssetId&) const = default;
  auto operator<=>(const AssetId&) const = default;
};

// A strong, counted reference to an asset; copies share the count.
template <class A>
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<detail::HandleData> d) : data_(std::move(d)) {}
  AssetId<A> id() const { return AssetId<A>{data_ ? data_->id : 0}; }
  bool valid() const { return data_ != nullptr; }
  bool operator==(const Handle& o) const { return id() == o.id(); }
  const std::shared_ptr<detail::HandleData>& data() const { return data_; }

 private:
  std::shared_ptr<detail::HandleData> data_;
};

// A handle whose asset type is known at run time only.
class UntypedHandle {
 public:
  UntypedHandle() = default;
  explicit UntypedHandle(std::shared_ptr<detail::HandleData> d) : data_(std::move(d)) {}
  template <class A>
  UntypedHandle(const Handle<A>& h) : data_(h.data()) {}
  std::uint64_t id() const { return data_ ? data_->id : 0; }
  TypeKey type() const { return data_ ? data_->type : nullptr; }
  template <class A>
  Handle<A> typed() const {
    return type() == type_key<A>() ? Handle<A>(data_) : Handle<A>();
  }
  bool valid() const { return data_ != nullptr; }
  const std::shared_ptr<detail::HandleData>& data() const { return data_; }

 private:
  std::shared_ptr<detail::HandleData> data_;
};

}  // namespace engine
