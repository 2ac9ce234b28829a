#pragma once
// The asset server. `load` returns a handle at once (the same handle for the
// same path while anyone holds it) and reads on the IO pool; the loaded value
// lands in the typed store `Assets<A>` in PreUpdate. Strong handles count
// references: when the last one goes, the asset is freed. Sources are
// pluggable readers ("" is the default source, "name://path" another one) and
// must be registered before `AssetPlugin` is added.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/tasks.hpp"

namespace engine {

// ---- readers ----------------------------------------------------------------

// A reader's failure is a kelvo::Error. A path the source does not hold
// reads "path not found: X" and is of the no-such-file kind, so
// `is_not_found()` tells it from the rest; any other failure keeps its cause
// under "I/O error". Show them with `chain()`, which carries the cause.
template <class T>
using ReaderResult = kelvo::Result<T>;

kelvo::Error path_not_found(const std::filesystem::path& path);
kelvo::Error reader_io_error(kelvo::Error cause);
// A file or mount error as a reader's: not found names the given path.
kelvo::Error reader_error(kelvo::Error cause, const std::filesystem::path& path);

// The bytes of one asset.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual ReaderResult<std::vector<std::uint8_t>> read_to_end() = 0;
};

// A reader over bytes already in memory.
class VecReader final : public Reader {
 public:
  explicit VecReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ReaderResult<std::vector<std::uint8_t>> read_to_end() override { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// What a source answers. Paths are relative to the source's root. Called from
// IO tasks, several at a time.
class AssetReader {
 public:
  virtual ~AssetReader() = default;
  virtual ReaderResult<std::unique_ptr<Reader>> read(const std::filesystem::path& path) const = 0;
  virtual ReaderResult<std::unique_ptr<Reader>> read_meta(const std::filesystem::path& path) const = 0;
  virtual ReaderResult<std::vector<std::uint8_t>> read_meta_bytes(const std::filesystem::path& path) const;
  virtual ReaderResult<std::vector<std::filesystem::path>> read_directory(const std::filesystem::path& path) const = 0;
  virtual bool is_directory(const std::filesystem::path& path) const = 0;
};

// The path of an asset's side file: ".meta" appended to the file name.
std::filesystem::path meta_path(const std::filesystem::path& asset_path);

// Plain files below a root directory; the default source when none is registered.
class FileAssetReader final : public AssetReader {
 public:
  explicit FileAssetReader(std::filesystem::path root) : root_(std::move(root)) {}
  ReaderResult<std::unique_ptr<Reader>> read(const std::filesystem::path& path) const override;
  ReaderResult<std::unique_ptr<Reader>> read_meta(const std::filesystem::path& path) const override;
  ReaderResult<std::vector<std::filesystem::path>> read_directory(const std::filesystem::path& path) const override;
  bool is_directory(const std::filesystem::path& path) const override;

 private:
  std::filesystem::path root_;
};

struct AssetSourceBuilder {
  // Makes the source's reader; a source has no writer and no change watcher.
  std::function<std::unique_ptr<AssetReader>()> reader;
};

// Sources registered so far; AssetPlugin takes them when it is built.
struct AssetSourceBuilders {
  std::vector<std::pair<std::string, AssetSourceBuilder>> sources;
};

// Registers a source ("" is the default one). After AssetPlugin it is logged and ignored.
void register_asset_source(App& app, std::string id, AssetSourceBuilder builder);

// ---- handles and stores ---------------------------------------------------------

template <class A>
struct AssetEvent {
  enum class Kind { Added, Modified, Removed };
  Kind kind;
  AssetId<A> id;
  bool operator==(const AssetEvent&) const = default;
};

// The typed store. `get_mut` marks the asset modified (an AssetEvent at the
// end of the frame); `get_untracked_mut` does not. Values are held behind
// shared pointers so a reader such as the renderer can keep one without a
// copy (`get_shared`); writing to a value someone else still holds gives the
// store a fresh copy first, so what they hold never changes under them.
template <class A>
class Assets {
 public:
  Assets() : core_(std::make_shared<detail::HandleCore>()) {}

  Handle<A> add(A value) {
    Handle<A> h = make_handle();
    insert(h.id(), std::move(value));
    return h;
  }
  // A handle for an asset inserted later.
  Handle<A> reserve_handle() { return make_handle(); }
  void insert(AssetId<A> id, A value) {
    auto [it, fresh] = map_.insert_or_assign(id.value, std::make_shared<A>(std::move(value)));
    (void)it;
    events_.push_back({fresh ? AssetEvent<A>::Kind::Added : AssetEvent<A>::Kind::Modified, id});
  }
  const A* get(AssetId<A> id) const {
    auto it = map_.find(id.value);
    return it == map_.end() ? nullptr : it->second.get();
  }
  const A* get(const Handle<A>& h) const { return get(h.id()); }
  std::shared_ptr<const A> get_shared(AssetId<A> id) const
    requires std::is_copy_constructible_v<A>
  {
    auto it = map_.find(id.value);
    return it == map_.end() ? nullptr : std::shared_ptr<const A>(it->second);
  }
  A* get_mut(AssetId<A> id) {
    auto it = map_.find(id.value);
    if (it == map_.end()) return nullptr;
    events_.push_back({AssetEvent<A>::Kind::Modified, id});
    return writable(it->second);
  }
  A* get_mut(const Handle<A>& h) { return get_mut(h.id()); }
  A* get_untracked_mut(AssetId<A> id) {
    auto it = map_.find(id.value);
    return it == map_.end() ? nullptr : writable(it->second);
  }
  bool contains(AssetId<A> id) const { return map_.contains(id.value); }
  std::optional<A> remove(AssetId<A> id) {
    auto it = map_.find(id.value);
    if (it == map_.end()) return std::nullopt;
    std::optional<A> out(std::move(*writable(it->second)));
    map_.erase(it);
    events_.push_back({AssetEvent<A>::Kind::Removed, id});
    return out;
  }
  std::size_t len() const { return map_.size(); }
  std::vector<AssetId<A>> ids() const {
    std::vector<AssetId<A>> out;
    for (const auto& [k, v] : map_) out.push_back(AssetId<A>{k});
    std::sort(out.begin(), out.end());
    return out;
  }

  // Frees the assets whose last handle went (once per frame).
  void apply_drops() {
    std::vector<std::uint64_t> ids;
    {
      std::lock_guard lock(core_->m);
      ids.swap(core_->dropped);
    }
    for (std::uint64_t id : ids) remove(AssetId<A>{id});
  }
  std::vector<AssetEvent<A>> take_events() { return std::exchange(events_, {}); }
  const std::shared_ptr<detail::HandleCore>& core() const { return core_; }

 private:
  Handle<A> make_handle() {
    auto d = std::make_shared<detail::HandleData>();
    d->id = detail::next_asset_id();
    d->type = type_key<A>();
    d->core = core_;
    return Handle<A>(std::move(d));
  }
  static A* writable(std::shared_ptr<A>& value) {
    if constexpr (std::is_copy_constructible_v<A>) {
      if (value.use_count() > 1) value = std::make_shared<A>(std::as_const(*value));
    }
    return value.get();
  }
  std::shared_ptr<detail::HandleCore> core_;
  std::unordered_map<std::uint64_t, std::shared_ptr<A>> map_;
  std::vector<AssetEvent<A>> events_;
};

// ---- loading ----------------------------------------------------------------------

enum class LoadState { NotLoaded, Loading, Loaded, Failed };

class AssetServer;

namespace detail {
struct ServerShared;
// A loaded value waiting for the frame thread: puts itself into its store.
using Commit = std::function<void(World&)>;
}  // namespace detail

// Handed to a loader: the asset's path, its side file, and the means to name
// dependencies and labelled sub-assets.
class LoadContext {
 public:
  LoadContext(std::shared_ptr<detail::ServerShared> shared, std::string source, std::filesystem::path path,
              std::optional<std::vector<std::uint8_t>> meta)
      : shared_(std::move(shared)), source_(std::move(source)), path_(std::move(path)), meta_(std::move(meta)) {}

  const std::filesystem::path& path() const { return path_; }
  // The side file's bytes, when there is one.
  const std::optional<std::vector<std::uint8_t>>& meta() const { return meta_; }
  // Loads another asset this one depends on; it stays loaded while this one is.
  template <class B>
  Handle<B> load(std::string_view path);
  // Reads another file of the same source whole (glTF buffers, includes).
  ReaderResult<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path) const;
  // A sub-asset reachable as "path#label".
  template <class B>
  Handle<B> add_labeled_asset(std::string label, B value);

  struct Labeled {
    std::string label;
    UntypedHandle handle;
    detail::Commit commit;
  };
  std::vector<UntypedHandle> dependencies;
  std::vector<Labeled> labeled;

 private:
  std::shared_ptr<detail::ServerShared> shared_;
  std::string source_;
  std::filesystem::path path_;
  std::optional<std::vector<std::uint8_t>> meta_;
};

// Turns bytes into an A. Runs on the IO pool.
template <class A>
class AssetLoader {
 public:
  virtual ~AssetLoader() = default;
  // Lower-case extensions without the dot ("png", "gltf").
  virtual std::vector<std::string> extensions() const = 0;
  virtual kelvo::Result<A> load(std::span<const std::uint8_t> bytes, LoadContext& ctx) = 0;
};

namespace detail {

struct ErasedLoader {
  TypeKey type;
  std::string type_name;
  std::vector<std::string> extensions;
  // Loads and returns the commit that stores the value under the given id.
  std::function<kelvo::Result<Commit>(std::span<const std::uint8_t>, LoadContext&, std::uint64_t)> load;
};

struct AssetInfo {
  std::string path;
  TypeKey type = nullptr;
  LoadState state = LoadState::Loading;
  std::weak_ptr<HandleData> handle;
  std::vector<UntypedHandle> dependencies;
  std::vector<UntypedHandle> labeled;  // a root keeps its sub-assets alive
  UntypedHandle root;                  // a label keeps its root loading
  std::string error;
};

struct Completion {
  std::uint64_t id;
  kelvo::Result<Commit> result;
  std::vector<UntypedHandle> dependencies;
  std::vector<LoadContext::Labeled> labeled;
};

struct ServerShared {
  std::mutex m;
  std::unordered_map<std::uint64_t, AssetInfo> infos;
  std::unordered_map<std::string, std::uint64_t> by_path;
  std::unordered_map<TypeKey, std::shared_ptr<HandleCore>> cores;
  std::vector<ErasedLoader> loaders;
  std::vector<std::pair<std::string, std::shared_ptr<AssetReader>>> sources;
  std::vector<Completion> completed;
  std::shared_ptr<std::atomic<std::uint64_t>> drops = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t drops_seen = 0;
  // Owned by the AssetServer: a load task never ends up owning the pool.
  std::weak_ptr<IoTaskPool> pool;
  // Loads queued or running; the server waits for them before it goes.
  int in_flight = 0;
  bool closing = false;
  std::condition_variable idle;

  const AssetReader* reader(std::string_view source) const;
  // Under the lock: the live handle of a path, if any.
  std::shared_ptr<HandleData> live(const std::string& path);
  std::shared_ptr<HandleData> new_handle(TypeKey type, const std::string& path);
  UntypedHandle load_untyped(const std::string& path, TypeKey wanted, std::string_view wanted_name);
  UntypedHandle failed(TypeKey type, std::string error);
  void start_load(std::shared_ptr<ServerShared> self, std::uint64_t id, std::string source, std::filesystem::path path,
                  ErasedLoader loader);
  std::weak_ptr<ServerShared> self;
};

}  // namespace detail

class AssetServer {
 public:
  AssetServer(std::vector<std::pair<std::string, std::shared_ptr<AssetReader>>> sources, IoTaskPool pool);
  ~AssetServer();
  AssetServer(AssetServer&&) = default;
  AssetServer& operator=(AssetServer&&) = default;

  // Thread-safe; needs no write access to the server (systems load through Res).
  template <class A>
  Handle<A> load(std::string_view path) const {
    return shared_->load_untyped(std::string(path), type_key<A>(), type_name<A>()).template typed<A>();
  }
  template <class A>
  LoadState load_state(const Handle<A>& h) const {
    return load_state(h.id().value);
  }
  LoadState load_state(std::uint64_t id) const;
  // Loaded with all dependencies, recursively; Failed when any failed.
  template <class A>
  LoadState recursive_dependency_load_state(const Handle<A>& h) const {
    return recursive_dependency_load_state(h.id().value);
  }
  LoadState recursive_dependency_load_state(std::uint64_t id) const;
  template <class A>
  bool is_loaded_with_dependencies(const Handle<A>& h) const {
    return recursive_dependency_load_state(h) == LoadState::Loaded;
  }
  std::optional<std::string> path_of(std::uint64_t id) const;
  // The error text of a failed load.
  std::optional<std::string> error_of(std::uint64_t id) const;

  template <class A>
  void register_loader(std::shared_ptr<AssetLoader<A>> loader) {
    detail::ErasedLoader e;
    e.type = type_key<A>();
    e.type_name = std::string(type_name<A>());
    e.extensions = loader->extensions();
    e.load = [loader](std::span<const std::uint8_t> bytes, LoadContext& ctx,
                      std::uint64_t id) -> kelvo::Result<detail::Commit> {
      auto r = loader->load(bytes, ctx);
      if (!r) return std::unexpected(r.error());
      auto value = std::make_shared<A>(std::move(*r));
      return detail::Commit([value, id](World& w) {
        if (auto* store = w.resource_untracked<Assets<A>>()) store->insert(AssetId<A>{id}, std::move(*value));
      });
    };
    std::lock_guard lock(shared_->m);
    shared_->loaders.push_back(std::move(e));
  }
  template <class A>
  void register_type(const Assets<A>& store) {
    std::lock_guard lock(shared_->m);
    store.core()->drop_signal = shared_->drops;
    shared_->cores[type_key<A>()] = store.core();
  }
  const AssetReader* reader(std::string_view source = "") const { return shared_->reader(source); }

  // Frame thread: stores finished loads and forgets dropped handles.
  void process(World& w);

 private:
  std::shared_ptr<detail::ServerShared> shared_;
  std::shared_ptr<IoTaskPool> pool_;
};

template <class B>
Handle<B> LoadContext::load(std::string_view path) {
  UntypedHandle h = shared_->load_untyped(std::string(path), type_key<B>(), type_name<B>());
  dependencies.push_back(h);
  return h.typed<B>();
}

template <class B>
Handle<B> LoadContext::add_labeled_asset(std::string label, B value) {
  std::string full = (source_.empty() ? std::string() : source_ + "://") + path_.generic_string() + "#" + label;
  std::shared_ptr<detail::HandleData> d;
  {
    std::lock_guard lock(shared_->m);
    d = shared_->live(full);
    if (d && d->type != type_key<B>()) d.reset();
    if (!d) d = shared_->new_handle(type_key<B>(), full);
  }
  if (!d) d = shared_->failed(type_key<B>(), "asset type not initialised").data();
  auto v = std::make_shared<B>(std::move(value));
  std::uint64_t id = d->id;
  labeled.push_back(Labeled{label, UntypedHandle(d), [v, id](World& w) {
                              if (auto* store = w.resource_untracked<Assets<B>>()) store->insert(AssetId<B>{id}, std::move(*v));
                            }});
  return Handle<B>(d);
}

namespace detail {
// Stores initialised before the server existed.
struct PendingAssetTypes {
  std::vector<std::function<void(World&, AssetServer&)>> types;
};
}  // namespace detail

// Last, each frame: frees the assets of A whose last handle went and sends
// the store's events. The store's own bookkeeping does not mark it changed.
template <class A>
void asset_events(ResMut<Assets<A>> store, MessageWriter<AssetEvent<A>> events) {
  Assets<A>& s = store.bypass_change_detection();
  s.apply_drops();
  for (auto& e : s.take_events()) events.write(e);
}

// Registers a store, its events and its cleanup; loads of A need this first.
template <class A>
void init_asset(App& app) {
  World& w = app.world();
  if (w.contains_resource<Assets<A>>()) return;
  auto& store = w.init_resource<Assets<A>>();
  app.add_message<AssetEvent<A>>();
  if (auto* server = w.resource_untracked<AssetServer>()) {
    server->register_type(store);
  } else {
    w.init_resource<detail::PendingAssetTypes>().types.push_back(
        [](World& world, AssetServer& server) { server.register_type(*world.resource_untracked<Assets<A>>()); });
  }
  app.add_systems(Last, system<asset_events<A>>());
}

template <class A>
void register_asset_loader(App& app, std::shared_ptr<AssetLoader<A>> loader) {
  World& w = app.world();
  if (auto* server = w.resource_untracked<AssetServer>()) {
    server->register_loader(std::move(loader));
  } else {
    w.init_resource<detail::PendingAssetTypes>().types.push_back(
        [loader](World&, AssetServer& server) { server.register_loader(loader); });
  }
}

template <class A>
App& App::init_asset() {
  engine::init_asset<A>(*this);
  return *this;
}

template <class A>
App& App::register_asset_loader(std::shared_ptr<AssetLoader<A>> loader) {
  engine::register_asset_loader<A>(*this, std::move(loader));
  return *this;
}

// PreUpdate: puts finished loads into their stores. Exclusive: a load may
// fill the store of any asset type.
void process_asset_loads(World& world);

// Builds the asset server from the registered sources (default: the "assets"
// folder) on the IO pool; adds TaskPoolPlugin if it is missing.
struct AssetPlugin {
  std::string file_path = "assets";
  void build(App& app);
};

// Everything without a window: task pools, transforms, visibility, assets.
// The windowed default group builds on it.
class HeadlessPlugins : public PluginGroup {
 public:
  HeadlessPlugins();
};

}  // namespace engine
