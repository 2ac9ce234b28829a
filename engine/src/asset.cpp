/*
 * Loads assets on pool threads and publishes them to the World from process(). load_untyped
 * returns a handle at once, start_load reads and decodes on the pool and queues a Completion, and
 * process(), run in PreUpdate, commits the results and updates their AssetInfo. The tables infos
 * and by_path are guarded by the mutex m and refer to handles weakly, so an asset is forgotten
 * once its last handle is gone. A labelled sub-asset has no load of its own: it waits for its
 * root's.
 */
#include "kelvo/engine/asset.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <unordered_set>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/log.hpp"
#include "kelvo/engine/transform.hpp"

namespace engine {

kelvo::Error path_not_found(const std::filesystem::path& path) {
  return kelvo::Error::io(std::make_error_code(std::errc::no_such_file_or_directory),
                          fmt::format("path not found: {}", path.generic_string()));
}

kelvo::Error reader_io_error(kelvo::Error cause) { return std::move(cause).context("I/O error"); }

// Keeps a missing path apart from other I/O failures. start_load depends on that to treat an
// absent meta file as normal.
kelvo::Error reader_error(kelvo::Error cause, const std::filesystem::path& path) {
  return cause.is_not_found() ? path_not_found(path) : reader_io_error(std::move(cause));
}

ReaderResult<std::vector<std::uint8_t>> AssetReader::read_meta_bytes(const std::filesystem::path& path) const {
  auto r = read_meta(path);
  if (!r) return std::unexpected(r.error());
  return (*r)->read_to_end();
}

// Appends rather than replaces the extension: a/b.png gives a/b.png.meta, so b.png and b.jpg have
// separate meta files.
std::filesystem::path meta_path(const std::filesystem::path& asset_path) {
  std::filesystem::path p = asset_path;
  p += ".meta";
  return p;
}

// ---- plain files --------------------------------------------------------------------

static ReaderResult<std::unique_ptr<Reader>> read_disk(const std::filesystem::path& full) {
  auto bytes = kelvo::read_file(full);
  if (!bytes) return kelvo::fail(reader_error(std::move(bytes.error()), full));
  return std::make_unique<VecReader>(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

ReaderResult<std::unique_ptr<Reader>> FileAssetReader::read(const std::filesystem::path& path) const {
  return read_disk(root_ / path);
}

ReaderResult<std::unique_ptr<Reader>> FileAssetReader::read_meta(const std::filesystem::path& path) const {
  return read_disk(root_ / meta_path(path));
}

// Lists names relative to the reader's root, so an entry can be passed straight to read(). Meta
// files and dot files are left out, and sorting makes the order independent of the file system.
ReaderResult<std::vector<std::filesystem::path>> FileAssetReader::read_directory(const std::filesystem::path& path) const {
  std::error_code ec;
  std::filesystem::directory_iterator it(root_ / path, ec);
  if (ec) return kelvo::fail(reader_error(kelvo::Error::io(ec, (root_ / path).string()), root_ / path));
  std::vector<std::filesystem::path> out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto name = it->path().filename();
    if (name.extension() == ".meta" || name.string().starts_with(".")) continue;
    out.push_back(path / name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool FileAssetReader::is_directory(const std::filesystem::path& path) const {
  std::error_code ec;
  // The error_code overload does not throw on a file system error; a missing path is simply false.
  return std::filesystem::is_directory(root_ / path, ec);
}

// Sources must be registered before AssetPlugin builds, since the server receives its list then.
// Registering an id again replaces the builder, and the empty id takes the place of the default
// file source.
void register_asset_source(App& app, std::string id, AssetSourceBuilder builder) {
  World& w = app.world();
  if (w.contains_resource<AssetServer>()) {
    logger->error("asset source \"{}\" registered after AssetPlugin; ignored", id);
    return;
  }
  auto& b = w.init_resource<AssetSourceBuilders>();
  for (auto& [name, existing] : b.sources) {
    if (name == id) {
      existing = std::move(builder);
      return;
    }
  }
  b.sources.emplace_back(std::move(id), std::move(builder));
}

// ---- handles --------------------------------------------------------------------------

detail::HandleData::~HandleData() {
  // The last owner may let go on another thread, so this only queues the id under the core's lock
  // and signals the drop. Handles from failed() have no core and nothing to release.
  if (!core) return;
  {
    std::lock_guard lock(core->m);
    core->dropped.push_back(id);
  }
  if (core->drop_signal) core->drop_signal->fetch_add(1, std::memory_order_relaxed);
}

// Starts at 1, so 0 is not handed out first. Relaxed order is enough because only uniqueness
// matters.
std::uint64_t detail::next_asset_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// ---- the server ---------------------------------------------------------------------

namespace {

struct SplitPath {
  std::string source;
  std::string path;
  std::string label;
};

SplitPath split_asset_path(std::string_view full) {
  SplitPath s;
  if (auto p = full.find("://"); p != std::string_view::npos) {
    s.source = std::string(full.substr(0, p));
    full.remove_prefix(p + 3);
  }
  if (auto h = full.find('#'); h != std::string_view::npos) {
    s.label = std::string(full.substr(h + 1));
    full = full.substr(0, h);
  }
  s.path = std::string(full);
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

namespace detail {

const AssetReader* ServerShared::reader(std::string_view source) const {
  for (const auto& [name, r] : sources)
    if (name == source) return r.get();
  return nullptr;
}

// The caller holds m. Null when the path is unknown or its last handle is gone, even if process()
// has not yet swept the entry away.
std::shared_ptr<HandleData> ServerShared::live(const std::string& path) {
  auto it = by_path.find(path);
  if (it == by_path.end()) return nullptr;
  auto info = infos.find(it->second);
  if (info == infos.end()) return nullptr;
  return info->second.handle.lock();
}

// The caller holds m. Returns null when the type has no registered core. An existing by_path entry
// is overwritten, so the path now leads to the new id.
std::shared_ptr<HandleData> ServerShared::new_handle(TypeKey type, const std::string& path) {
  auto core = cores.find(type);
  if (core == cores.end()) return nullptr;
  auto d = std::make_shared<HandleData>();
  d->id = next_asset_id();
  d->type = type;
  d->core = core->second;
  AssetInfo info;
  info.path = path;
  info.type = type;
  // A weak reference: the table must not keep the asset alive.
  info.handle = d;
  infos[d->id] = std::move(info);
  if (!path.empty()) by_path[path] = d->id;
  return d;
}

// Makes a handle that is already Failed. It has no path entry, so a later request for the same
// path tries again. It takes m itself, so callers must release the lock first.
UntypedHandle ServerShared::failed(TypeKey type, std::string error) {
  auto d = std::make_shared<HandleData>();
  d->id = next_asset_id();
  d->type = type;
  std::lock_guard lock(m);
  AssetInfo info;
  info.type = type;
  info.state = LoadState::Failed;
  info.handle = d;
  info.error = std::move(error);
  infos[d->id] = std::move(info);
  return UntypedHandle(d);
}

// Returns the live handle for the path if there is one, otherwise creates one and starts a load. A
// null `wanted` accepts the type of whichever loader matches. Problems are reported through a
// Failed handle, not an exception.
UntypedHandle ServerShared::load_untyped(const std::string& full, TypeKey wanted, std::string_view wanted_name) {
  SplitPath sp = split_asset_path(full);
  UntypedHandle root;
  if (!sp.label.empty()) {
    // The root is loaded with whatever loader its extension names.
    std::string root_path = (sp.source.empty() ? "" : sp.source + "://") + sp.path;
    // Done before taking m, because the recursive call locks it too. The path passed on has no
    // label, so the recursion stops after one step.
    root = load_untyped(root_path, nullptr, {});
  }
  std::unique_lock lock(m);
  if (auto d = live(full)) {
    if (wanted == nullptr || d->type == wanted) {
      // The root's loader may have made this sub-asset before we got here;
      // it must still hold its root, or a root nobody else holds is dropped
      // and the sub-asset waits for a load that is thrown away.
      if (!sp.label.empty()) {
        AssetInfo& info = infos[d->id];
        if (info.state == LoadState::Loading && !info.root.valid()) info.root = root;
      }
      return UntypedHandle(d);
    }
    lock.unlock();
    logger->error("asset {} requested as {} but it is loaded as another type", full, wanted_name);
    return failed(wanted, "requested with another type");
  }
  if (!sp.label.empty()) {
    auto d = new_handle(wanted, full);
    if (!d) {
      lock.unlock();
      logger->error("asset type {} is not initialised; {} cannot load", wanted_name, full);
      return failed(wanted, "asset type not initialised");
    }
    AssetInfo& info = infos[d->id];
    // A root that has already finished will not produce this label any more, so waiting would
    // leave the handle in Loading for good.
    auto ri = infos.find(root.id());
    if (ri == infos.end() || ri->second.state == LoadState::Failed || ri->second.state == LoadState::Loaded) {
      info.state = LoadState::Failed;
      info.error = fmt::format("no sub-asset \"{}\" in {}", sp.label, sp.path);
    } else {
      // Keeps the root alive until its load completes; process() lets go of it then.
      info.root = root;
    }
    return UntypedHandle(d);
  }
  // Pick the loader by extension: the longest compound extension first.
  std::string name = lower(std::filesystem::path(sp.path).filename().string());
  const ErasedLoader* loader = nullptr;
  // For "rock.tar.gz" this tries "tar.gz", then "gz". The name was lowercased, so loaders must
  // list their extensions in lower case.
  for (std::size_t dot = name.find('.'); dot != std::string::npos && !loader; dot = name.find('.', dot + 1)) {
    std::string ext = name.substr(dot + 1);
    for (const ErasedLoader& l : loaders) {
      if (wanted && l.type != wanted) continue;
      if (std::find(l.extensions.begin(), l.extensions.end(), ext) != l.extensions.end()) {
        loader = &l;
        break;
      }
    }
  }
  if (!loader) {
    lock.unlock();
    logger->error("no asset loader for {}{}", full, wanted ? fmt::format(" as {}", wanted_name) : std::string());
    return failed(wanted, "no loader for this extension");
  }
  auto d = new_handle(loader->type, full);
  if (!d) {
    std::string type_name = loader->type_name;
    lock.unlock();
    logger->error("asset type {} is not initialised; {} cannot load", type_name, full);
    return failed(wanted, "asset type not initialised");
  }
  // `loader` points into the shared list, so it is copied while the lock is still held.
  ErasedLoader copy = *loader;
  lock.unlock();
  start_load(self.lock(), d->id, sp.source, sp.path, std::move(copy));
  return UntypedHandle(d);
}

// Queues the read and decode on the pool. Outcomes go through `completed`, so the World is touched
// only later, in process().
void ServerShared::start_load(std::shared_ptr<ServerShared> me, std::uint64_t id, std::string source,
                              std::filesystem::path path, ErasedLoader loader) {
  // Holds the pool alive until the job has been spawned; null means the server has let go of it.
  auto pool = this->pool.lock();
  auto finish = [me, id](kelvo::Result<Commit> r, std::vector<UntypedHandle> deps,
                         std::vector<LoadContext::Labeled> labeled) {
    std::lock_guard lock(me->m);
    me->completed.push_back(Completion{id, std::move(r), std::move(deps), std::move(labeled)});
  };
  auto job = [me, id, source, path, loader = std::move(loader), finish]() {
    // Counts the job out on each way of leaving it, early returns and exceptions included. It is
    // declared outside the try, so the completion is queued before the count drops.
    struct Done {
      ServerShared* s;
      ~Done() {
        std::lock_guard lock(s->m);
        --s->in_flight;
        s->idle.notify_all();
      }
    } done{me.get()};
    try {
      {
        std::lock_guard lock(me->m);
        // The server is being destroyed and waits only for the count, so no completion is posted.
        if (me->closing) return;
      }
      const AssetReader* reader = me->reader(source);
      if (!reader) {
        finish(kelvo::failf("unknown asset source \"{}\"", source), {}, {});
        return;
      }
      auto r = reader->read(path);
      if (!r) {
        finish(kelvo::fail(std::move(r.error())), {}, {});
        return;
      }
      auto bytes = (*r)->read_to_end();
      if (!bytes) {
        finish(kelvo::fail(std::move(bytes.error())), {}, {});
        return;
      }
      std::optional<std::vector<std::uint8_t>> meta;
      // Meta data is optional: an absent file is silent, another error is logged, and the load
      // goes on without it in both cases.
      if (auto mb = reader->read_meta_bytes(path)) {
        meta = std::move(*mb);
      } else if (!mb.error().is_not_found()) {
        logger->warn("meta file of {}: {}", path.generic_string(), mb.error().chain());
      }
      LoadContext ctx(me, source, path, std::move(meta));
      auto commit = loader.load(*bytes, ctx, id);
      finish(std::move(commit), std::move(ctx.dependencies), std::move(ctx.labeled));
    } catch (const std::exception& e) {
      // An exception becomes a failed completion, so the handle does not stay in Loading.
      finish(kelvo::failf("loader failed: {}", e.what()), {}, {});
    } catch (...) {
      finish(kelvo::fail("loader failed"), {}, {});
    }
  };
  {
    std::lock_guard lock(m);
    if (!pool || closing) {
      completed.push_back(Completion{id, kelvo::fail("the asset server is shutting down"), {}, {}});
      return;
    }
    // Counted under the same lock that tested `closing`. The destructor therefore either sees this
    // load and waits, or this load sees `closing` and is not spawned.
    ++in_flight;
  }
  pool->spawn(std::move(job)).detach();
}

}  // namespace detail

ReaderResult<std::vector<std::uint8_t>> LoadContext::read_bytes(const std::filesystem::path& path) const {
  // Reads from the source of the asset being loaded; the path is relative to that source, not to
  // the asset.
  const AssetReader* reader = shared_->reader(source_);
  if (!reader) return kelvo::fail(reader_io_error(kelvo::Error(fmt::format("unknown asset source \"{}\"", source_))));
  auto r = reader->read(path);
  if (!r) return std::unexpected(r.error());
  return (*r)->read_to_end();
}

AssetServer::AssetServer(std::vector<std::pair<std::string, std::shared_ptr<AssetReader>>> sources, IoTaskPool pool)
    : shared_(std::make_shared<detail::ServerShared>()), pool_(std::make_shared<IoTaskPool>(std::move(pool))) {
  shared_->sources = std::move(sources);
  // ServerShared holds the pool and itself weakly. A strong `self` would be a cycle, and a strong
  // pool could be destroyed by the last job on one of its own threads.
  shared_->pool = pool_;
  shared_->self = shared_;
}

AssetServer::~AssetServer() {
  // Loads still queued or running hold on to the pool for a moment; wait for
  // them so the pool is never torn down from one of its own threads.
  if (!shared_) return;
  std::unique_lock lock(shared_->m);
  // Set under m, so queued jobs that have not begun return early and the wait is short.
  shared_->closing = true;
  shared_->idle.wait(lock, [&] { return shared_->in_flight == 0; });
}

LoadState AssetServer::load_state(std::uint64_t id) const {
  std::lock_guard lock(shared_->m);
  auto it = shared_->infos.find(id);
  return it == shared_->infos.end() ? LoadState::NotLoaded : it->second.state;
}

// Walks the dependencies depth first. A failed one makes the whole result Failed, even if others
// are still loading; one that is unfinished or unknown makes it Loading.
LoadState AssetServer::recursive_dependency_load_state(std::uint64_t id) const {
  std::lock_guard lock(shared_->m);
  std::unordered_set<std::uint64_t> visited;
  std::function<LoadState(std::uint64_t)> rec = [&](std::uint64_t i) -> LoadState {
    // An asset already visited counts as Loaded here, which ends cycles. Its real state was taken
    // into account on the first visit.
    if (!visited.insert(i).second) return LoadState::Loaded;
    auto it = shared_->infos.find(i);
    if (it == shared_->infos.end()) return LoadState::NotLoaded;
    const auto& info = it->second;
    if (info.state != LoadState::Loaded) return info.state;
    LoadState out = LoadState::Loaded;
    for (const UntypedHandle& d : info.dependencies) {
      LoadState s = rec(d.id());
      if (s == LoadState::Failed) return LoadState::Failed;
      if (s != LoadState::Loaded) out = LoadState::Loading;
    }
    return out;
  };
  return rec(id);
}

std::optional<std::string> AssetServer::path_of(std::uint64_t id) const {
  std::lock_guard lock(shared_->m);
  auto it = shared_->infos.find(id);
  if (it == shared_->infos.end() || it->second.path.empty()) return std::nullopt;
  return it->second.path;
}

std::optional<std::string> AssetServer::error_of(std::uint64_t id) const {
  std::lock_guard lock(shared_->m);
  auto it = shared_->infos.find(id);
  // An error is given only while the state is Failed.
  if (it == shared_->infos.end() || it->second.state != LoadState::Failed) return std::nullopt;
  return it->second.error;
}

// Applies finished loads to the World, then forgets assets without handles. Commits run first and
// states change afterwards, so an asset is not reported Loaded before it is stored.
void AssetServer::process(World& w) {
  std::vector<detail::Completion> done;
  {
    std::lock_guard lock(shared_->m);
    // Swapping keeps the lock short, so workers can go on posting while the results are applied.
    done.swap(shared_->completed);
  }
  for (detail::Completion& c : done) {
    bool alive;
    {
      std::lock_guard lock(shared_->m);
      auto it = shared_->infos.find(c.id);
      alive = it != shared_->infos.end() && !it->second.handle.expired();
    }
    if (!alive) continue;  // nobody wants it any more
    // Commits run without m, so code called from them can use the server, which takes that lock
    // itself.
    if (c.result) {
      (*c.result)(w);
      for (auto& l : c.labeled) l.commit(w);
    }
    std::vector<UntypedHandle> released;  // freed after the lock is let go
    std::lock_guard lock(shared_->m);
    auto& info = shared_->infos[c.id];
    if (c.result) {
      info.state = LoadState::Loaded;
      info.dependencies = std::move(c.dependencies);
      for (auto& l : c.labeled) {
        auto li = shared_->infos.find(l.handle.id());
        if (li != shared_->infos.end()) {
          li->second.state = LoadState::Loaded;
          // Made from what the root loaded: ready when the root's
          // dependencies are.
          li->second.dependencies = info.dependencies;
          // The root's info is about to hold this sub-asset's handle. If the sub-asset kept its
          // root as well, the two would keep each other alive.
          released.push_back(std::move(li->second.root));
        }
        // The root owns its sub-assets from here on, so they last at least as long as its info.
        info.labeled.push_back(std::move(l.handle));
      }
    } else {
      info.state = LoadState::Failed;
      info.error = c.result.error().chain();
      logger->error("failed to load {}: {}", info.path, info.error);
      // Sub-assets the loader made before it failed are not stored.
      for (auto& l : c.labeled) {
        auto li = shared_->infos.find(l.handle.id());
        // Only entries still waiting are failed, so a state that is already settled is not
        // overwritten.
        if (li != shared_->infos.end() && li->second.state == LoadState::Loading) {
          li->second.state = LoadState::Failed;
          li->second.error = info.error;
        }
        released.push_back(std::move(l.handle));
      }
    }
    // Sub-assets asked for but not produced by the root.
    for (auto& [id, li] : shared_->infos) {
      // Entries released above have an empty root by now and are passed over. What remains asked
      // for a label the loader did not make, or its root failed.
      if (li.root.id() != c.id) continue;
      if (li.state == LoadState::Loading) {
        li.state = LoadState::Failed;
        li.error = c.result ? fmt::format("no sub-asset with that label in {}", info.path) : info.error;
        logger->error("failed to load {}: {}", li.path, li.error);
      }
      released.push_back(std::move(li.root));
    }
    (void)released;
  }
  // Forget paths whose handles are all gone.
  std::uint64_t drops = shared_->drops->load(std::memory_order_relaxed);
  // The full sweep runs only when the drop counter has moved. The value is stored before sweeping,
  // so a drop that comes in meanwhile triggers another sweep on a later call.
  if (drops != shared_->drops_seen) {
    shared_->drops_seen = drops;
    std::vector<detail::AssetInfo> dead;
    std::lock_guard lock(shared_->m);
    for (auto it = shared_->infos.begin(); it != shared_->infos.end();) {
      if (it->second.handle.expired()) {
        auto p = shared_->by_path.find(it->second.path);
        // The path may already belong to a newer handle, if it was loaded again after the old one
        // was dropped. Only an entry that still points to this id is erased.
        if (p != shared_->by_path.end() && p->second == it->first) shared_->by_path.erase(p);
        dead.push_back(std::move(it->second));
        it = shared_->infos.erase(it);
      } else {
        ++it;
      }
    }
    // `dead` (and the handles it holds) goes after the lock: declared first.
  }
}

void AssetPlugin::build(App& app) {
  // The server needs an IoTaskPool, so one is set up unless the app has added the plugin or the
  // resource itself.
  if (!app.is_plugin_added<TaskPoolPlugin>() && !app.world().contains_resource<IoTaskPool>()) {
    app.add_plugins(TaskPoolPlugin{});
  }
  World& w = app.world();
  std::vector<std::pair<std::string, std::shared_ptr<AssetReader>>> sources;
  bool has_default = false;
  if (auto* builders = w.resource_untracked<AssetSourceBuilders>()) {
    for (auto& [name, b] : builders->sources) {
      if (!b.reader) continue;
      sources.emplace_back(name, std::shared_ptr<AssetReader>(b.reader()));
      has_default = has_default || name.empty();
    }
  }
  // Paths without "://" look up the empty source name, so one must exist; file_path serves as its
  // root unless the app registered its own.
  if (!has_default) sources.emplace_back("", std::make_shared<FileAssetReader>(file_path));
  AssetServer& server = w.insert_resource(AssetServer(std::move(sources), *w.resource<IoTaskPool>()));
  if (auto* pending = w.resource_untracked<detail::PendingAssetTypes>()) {
    // Asset types that were initialised before the server existed are registered now. The list is
    // moved out first, so a callback cannot disturb the loop by changing the resource.
    auto types = std::move(pending->types);
    for (auto& t : types) t(w, server);
    w.remove_resource<detail::PendingAssetTypes>();
  }
  // In PreUpdate, so Update systems of the same frame already see what was committed.
  app.add_systems(PreUpdate, system<process_asset_loads>());
}

void process_asset_loads(World& world) {
  if (auto* s = world.resource_untracked<AssetServer>()) s->process(world);
}

HeadlessPlugins::HeadlessPlugins() {
  // Added before AssetPlugin, which then finds the task pool in place.
  add(TaskPoolPlugin{});
  add(TransformPlugin{});
  add(VisibilityPlugin{});
  add(AssetPlugin{});
}

}  // namespace engine
