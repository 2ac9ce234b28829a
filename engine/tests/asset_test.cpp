/*
 * Runs an asset server against files in a temporary directory and against in-memory readers, with
 * a loader whose behaviour is chosen by the text it reads. The fixture writes the files, builds
 * the app and steps frames. A load returns its handle at once, but its outcome becomes visible
 * through later updates, so most tests pump frames until a load state is reached and then look
 * into the asset store. Handles are kept in locals while an asset is needed, because dropping the
 * last one lets a following update remove the asset.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/testing/temp_dir.hpp"

using namespace engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Holds the whole file text, prefix such as "dep:" included, and the bytes of the side file, which
// stay empty when there is none.
struct Text {
  std::string s;
  std::string meta;
};
// make_app registers neither storage nor a loader for this type, so it stands for a type the
// server does not know.
struct Other {
  int n = 0;
};

// "dep:a b" loads a and b as dependencies; "fail" fails; "multi" makes
// labelled sub-assets from "label=value" lines after the first ("dep:a"
// lines there load dependencies).
class TextLoader : public AssetLoader<Text> {
 public:
  // The extension selects the loader, while the first characters of the text select what load
  // does: a .txt file that starts with "multi" is split into labels too.
  std::vector<std::string> extensions() const override { return {"txt", "multi"}; }
  kelvo::Result<Text> load(std::span<const std::uint8_t> bytes, LoadContext& ctx) override {
    std::string s(bytes.begin(), bytes.end());
    if (s == "fail") return kelvo::fail("refused");
    // The sub-asset is added before the failure, so the server already has something to discard;
    // RecursiveDependencyState checks that "half.txt#Part" is failed and not stored.
    if (s == "half") {
      ctx.add_labeled_asset("Part", Text{"part", {}});
      return kelvo::fail("gave up half way");
    }
    if (s.starts_with("dep:")) {
      // Dropping the four characters of "dep:" turns "dep:a b" into "a b", which the stream splits
      // at whitespace into two loads. The returned handles are discarded here, yet the
      // dependencies stay loaded for as long as the asset that asked for them.
      std::istringstream in(s.substr(4));
      std::string p;
      while (in >> p) ctx.load<Text>(p);
    }
    if (s.starts_with("multi")) {
      std::istringstream in(s);
      std::string line;
      // Consumes the "multi" line, which would otherwise become a label itself.
      std::getline(in, line);
      while (std::getline(in, line)) {
        if (line.starts_with("dep:")) {
          ctx.load<Text>(line.substr(4));
          continue;
        }
        // Splits at the first '=', so "Scene0=first" gives label "Scene0" and value "first", and a
        // value may contain further '=' signs. Without one, npos + 1 wraps to 0 and the whole line
        // serves as both label and value.
        auto eq = line.find('=');
        ctx.add_labeled_asset(line.substr(0, eq), Text{line.substr(eq + 1), {}});
      }
    }
    Text t{s, {}};
    if (ctx.meta()) t.meta.assign(ctx.meta()->begin(), ctx.meta()->end());
    return t;
  }
};

// Every test gets its own directory and builds its own App as a local, which is therefore
// destroyed before the fixture removes the directory.
class Assets_ : public ::testing::Test {
 protected:
  // Creates the asset root up front, so it exists even for tests that write no file.
  void SetUp() override {
    fs::create_directories(dir_ / "assets");
  }
  // Creates missing parent folders, so nested names work. Binary mode keeps line ends as given,
  // and the temporary stream is closed at the end of its statement, so a load started afterwards
  // sees the full content.
  void write(const std::string& rel, const std::string& content) {
    fs::create_directories((dir_ / "assets" / rel).parent_path());
    std::ofstream(dir_ / "assets" / rel, std::ios::binary) << content;
  }
  void make_app(App& app) {
    // Asset sources other than this directory have to be registered before this call; one added
    // afterwards is not found by the server.
    app.add_plugins(TaskPoolPlugin{1, 2}, AssetPlugin{(dir_ / "assets").string()});
    app.init_asset<Text>().register_asset_loader<Text>(std::make_shared<TextLoader>());
  }
  // Steps frames until the predicate holds (bounded; no timing asserts).
  template <class P>
  // Loads run on the IO pool; on a loaded machine they can take seconds, so the
  // bound is wall-clock time, generous, not a count of frames.
  static bool pump(App& app, P pred) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Checked before stepping, so a condition that already holds costs no frame.
      if (pred()) return true;
      app.update(1ms);
      std::this_thread::sleep_for(100us);
    }
    // One last look, so that a state reached by the final update still counts after the deadline.
    return pred();
  }
  kelvo::testing::TempDir tmp_{"engine-assets"};
  fs::path dir_ = tmp_.path();
};

TEST_F(Assets_, OneHandlePerPathAndLoadedValue) {
  write("a.txt", "alpha");
  write("b.txt", "beta");
  App app;
  make_app(app);
  auto& server = *app.world().resource_untracked<AssetServer>();
  Handle<Text> a1 = server.load<Text>("a.txt");
  Handle<Text> a2 = server.load<Text>("a.txt");
  Handle<Text> b = server.load<Text>("b.txt");
  EXPECT_EQ(a1, a2);
  EXPECT_NE(a1.id(), b.id());
  // No frame has run since the load. The state must still be Loading even if the IO thread is
  // already done, so results may be published by an update but not from the pool.
  EXPECT_EQ(server.load_state(a1), LoadState::Loading);
  ASSERT_TRUE(pump(app, [&] { return server.load_state(b) == LoadState::Loaded && server.load_state(a1) == LoadState::Loaded; }));
  EXPECT_EQ(app.world().resource<Assets<Text>>()->get(a1)->s, "alpha");
  EXPECT_EQ(server.path_of(a1.id().value), "a.txt");
}

TEST_F(Assets_, RecursiveDependencyState) {
  write("root.txt", "dep:mid.txt");
  write("mid.txt", "dep:leaf.txt");
  write("leaf.txt", "leaf");
  write("broken.txt", "dep:missing.txt");
  write("bad.txt", "fail");
  write("half.txt", "half");
  App app;
  make_app(app);
  auto& server = *app.world().resource_untracked<AssetServer>();
  Handle<Text> root = server.load<Text>("root.txt");
  Handle<Text> broken = server.load<Text>("broken.txt");
  Handle<Text> bad = server.load<Text>("bad.txt");
  Handle<Text> nowhere = server.load<Text>("nowhere.txt");
  // True only after three files: root.txt names mid.txt, which names leaf.txt.
  ASSERT_TRUE(pump(app, [&] { return server.is_loaded_with_dependencies(root); }));
  ASSERT_TRUE(pump(app, [&] { return server.recursive_dependency_load_state(broken) == LoadState::Failed; }));
  // The broken one itself loaded; only a dependency failed.
  EXPECT_EQ(server.load_state(broken), LoadState::Loaded);
  // "bad.txt" fails in the loader and "nowhere.txt" in the reader; both end as Failed, and the
  // error text tells them apart.
  ASSERT_TRUE(pump(app, [&] { return server.load_state(bad) == LoadState::Failed; }));
  EXPECT_EQ(server.error_of(bad.id().value), "refused");
  // A loader that made a sub-asset and then failed: both fail, nothing is stored.
  Handle<Text> part = server.load<Text>("half.txt#Part");
  ASSERT_TRUE(pump(app, [&] { return server.load_state(part) == LoadState::Failed; }));
  EXPECT_EQ(app.world().resource<Assets<Text>>()->get(part), nullptr);
  ASSERT_TRUE(pump(app, [&] { return server.load_state(nowhere) == LoadState::Failed; }));
  EXPECT_NE(server.error_of(nowhere.id().value)->find("not found"), std::string::npos);
  // Dependencies stay loaded while the root holds them.
  Handle<Text> leaf = server.load<Text>("leaf.txt");
  // No frame runs between the load and this check, so the leaf must have been in memory already.
  // The test held no handle to it before, which leaves the chain from root as its keeper.
  EXPECT_EQ(server.load_state(leaf), LoadState::Loaded);
}

TEST_F(Assets_, LastHandleFreesTheAsset) {
  write("a.txt", "alpha");
  App app;
  make_app(app);
  std::vector<AssetEvent<Text>> events;
  // The system stores events in a local captured by reference, so no update may run once that
  // vector is gone.
  app.add_systems(Update, [&](MessageReader<AssetEvent<Text>> r) {
    for (const auto& e : r.read()) events.push_back(e);
  });
  auto& server = *app.world().resource_untracked<AssetServer>();
  std::optional<Handle<Text>> h = server.load<Text>("a.txt");
  AssetId<Text> id = h->id();
  ASSERT_TRUE(pump(app, [&] { return server.load_state(*h) == LoadState::Loaded; }));
  Handle<Text> copy = *h;
  h.reset();
  app.update(1ms);
  EXPECT_TRUE(app.world().resource<Assets<Text>>()->contains(id)) << "a copy still holds it";
  // Assigning an empty handle gives up the last reference. The two frames that follow leave time
  // for the removal and for its event to reach the reading system.
  copy = Handle<Text>();
  app.update(1ms);
  app.update(1ms);
  EXPECT_FALSE(app.world().resource<Assets<Text>>()->contains(id));
  // Further events may lie between the two, so just the first and the last are pinned.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), (AssetEvent<Text>{AssetEvent<Text>::Kind::Added, id}));
  EXPECT_EQ(events.back(), (AssetEvent<Text>{AssetEvent<Text>::Kind::Removed, id}));
  // Loading again makes a new asset.
  Handle<Text> again = server.load<Text>("a.txt");
  // The path is the same, but the freed asset's id must not come back, or an old id would appear
  // to name the new asset.
  EXPECT_NE(again.id(), id);
}

TEST_F(Assets_, LabelledSubAssetsAndMeta) {
  write("pack.multi", "multi\nScene0=first\nAnimation0=second");
  write("plain.txt", "plain");
  write("plain.txt.meta", "(settings)");
  App app;
  make_app(app);
  auto& server = *app.world().resource_untracked<AssetServer>();
  // Asks for a label before the root itself is requested, so this load has to bring in the whole
  // file.
  Handle<Text> early = server.load<Text>("pack.multi#Animation0");
  std::optional<Handle<Text>> pack = server.load<Text>("pack.multi");
  Handle<Text> missing = server.load<Text>("pack.multi#Nope");
  Handle<Text> plain = server.load<Text>("plain.txt");
  ASSERT_TRUE(pump(app, [&] { return server.load_state(early) == LoadState::Loaded; }));
  const auto& store = *app.world().resource<Assets<Text>>();
  EXPECT_EQ(store.get(early)->s, "second");
  Handle<Text> late = server.load<Text>("pack.multi#Scene0");
  // The root is loaded by now, so its label resolves at once, without a frame.
  EXPECT_EQ(server.load_state(late), LoadState::Loaded);
  EXPECT_EQ(store.get(late)->s, "first");
  ASSERT_TRUE(pump(app, [&] { return server.load_state(missing) == LoadState::Failed; }));
  // Once the root is gone, a label asked for later loads the root again.
  pack.reset();
  // Scene0 loses its handle as well, while early still holds Animation0. A surviving sibling must
  // not keep the server from loading the root again.
  late = Handle<Text>();
  app.update(1ms);
  app.update(1ms);
  Handle<Text> reloaded = server.load<Text>("pack.multi#Scene0");
  ASSERT_TRUE(pump(app, [&] { return server.load_state(reloaded) == LoadState::Loaded; }));
  EXPECT_EQ(store.get(reloaded)->s, "first");
  ASSERT_TRUE(pump(app, [&] { return server.load_state(plain) == LoadState::Loaded; }));
  EXPECT_EQ(store.get(plain)->meta, "(settings)");
  // ".meta" is appended to the full name. If it replaced the extension, "models/tree.glb" would
  // give "models/tree.meta" and share its side file with "models/tree".
  EXPECT_EQ(meta_path("models/tree"), fs::path("models/tree.meta"));
  EXPECT_EQ(meta_path("models/tree.glb"), fs::path("models/tree.glb.meta"));
}

// A sub-asset is made from what its root loaded: it is not loaded with its
// dependencies before the root's dependencies are.
TEST_F(Assets_, SubAssetsShareTheirRootsDependencies) {
  write("pack.multi", "multi\ndep:bad.txt\nScene0=first");
  write("fine.multi", "multi\ndep:a.txt\nScene0=first");
  write("bad.txt", "fail");
  write("a.txt", "dep:b.txt");
  write("b.txt", "beta");
  App app;
  make_app(app);
  auto& server = *app.world().resource_untracked<AssetServer>();
  Handle<Text> broken = server.load<Text>("pack.multi#Scene0");
  Handle<Text> fine = server.load<Text>("fine.multi#Scene0");
  // Waits for any final state instead of Failed, so a wrong Loaded shows up in the checks below
  // rather than as a timeout.
  ASSERT_TRUE(pump(app, [&] { return server.recursive_dependency_load_state(broken) != LoadState::Loading; }));
  // The sub-asset's own value was made; the failure of bad.txt appears in the recursive state
  // alone.
  EXPECT_EQ(server.load_state(broken), LoadState::Loaded);
  EXPECT_EQ(server.recursive_dependency_load_state(broken), LoadState::Failed);
  ASSERT_TRUE(pump(app, [&] { return server.is_loaded_with_dependencies(fine); }));
  const Handle<Text> b = server.load<Text>("b.txt");
  EXPECT_EQ(server.load_state(b), LoadState::Loaded) << "the dependency's own dependency came first";
}

TEST_F(Assets_, ModifiedMarksAndUnknownTypes) {
  App app;
  make_app(app);
  std::vector<AssetEvent<Text>> events;
  app.add_systems(Update, [&](MessageReader<AssetEvent<Text>> r) {
    for (const auto& e : r.read()) events.push_back(e);
  });
  auto& store = *app.world().resource_untracked<Assets<Text>>();
  Handle<Text> h = store.add(Text{"x", {}});
  app.update(1ms);
  app.update(1ms);
  ASSERT_EQ(events.size(), 1u);
  // A write through the untracked accessor changes the value silently: the count stays at 1 below,
  // whereas get_mut later raises it to 2.
  store.get_untracked_mut(h.id())->s = "quiet";
  app.update(1ms);
  app.update(1ms);
  EXPECT_EQ(events.size(), 1u);
  store.get_mut(h)->s = "loud";
  app.update(1ms);
  app.update(1ms);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].kind, AssetEvent<Text>::Kind::Modified);

  auto& server = *app.world().resource_untracked<AssetServer>();
  Handle<Other> other = server.load<Other>("x.bin");
  // No loader can take this type, so the load is failed on return, without waiting for a frame.
  EXPECT_EQ(server.load_state(other), LoadState::Failed);
}

// What a player's log shows of a bad path: a missing one names the path and
// is told apart as not found; anything else is an I/O error with its cause.
TEST_F(Assets_, PlainFileErrorsNameThePath) {
  write("dir/a.txt", "alpha");
  const fs::path root = dir_ / "assets";
  const FileAssetReader reader(root);
  struct Case {
    const char* what;
    ReaderResult<bool> result;
    bool not_found;
    std::string text;  // whole, or the start of an I/O error
  };
  // The three reader calls return different value types. Reducing each to a bool result that keeps
  // its error lets them share one table.
  auto ok = [](const auto& r) -> ReaderResult<bool> {
    if (!r) return kelvo::fail(r.error());
    return true;
  };
  const std::vector<Case> cases = {
      {"missing file", ok(reader.read("none.txt")), true, "path not found: " + (root / "none.txt").generic_string()},
      {"missing side file", ok(reader.read_meta("dir/a.txt")), true,
       "path not found: " + (root / "dir/a.txt.meta").generic_string()},
      {"missing folder", ok(reader.read_directory("nowhere")), true,
       "path not found: " + (root / "nowhere").generic_string()},
      {"folder read as a file", ok(reader.read("dir")), false, "I/O error: "},
      {"file listed as a folder", ok(reader.read_directory("dir/a.txt")), false,
       "I/O error: " + (root / "dir/a.txt").string()},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().is_not_found(), c.not_found) << c.what;
    if (c.not_found) {
      EXPECT_EQ(c.result.error().chain(), c.text) << c.what;
    } else {
      EXPECT_TRUE(c.result.error().chain().starts_with(c.text)) << c.what << ": " << c.result.error().chain();
      // For the folder read as a file the expected start is the bare prefix, which an empty cause
      // would match too; the length check demands some text after it.
      EXPECT_GT(c.result.error().chain().size(), std::string("I/O error: ").size()) << c.what;
    }
  }

  // The server's failed load keeps the reader's text.
  App app;
  make_app(app);
  auto& server = *app.world().resource_untracked<AssetServer>();
  Handle<Text> h = server.load<Text>("none.txt");
  ASSERT_TRUE(pump(app, [&] { return server.load_state(h) == LoadState::Failed; }));
  EXPECT_EQ(server.error_of(h.id().value), "path not found: " + (root / "none.txt").generic_string());
}

class MemReader : public AssetReader {
 public:
  ReaderResult<std::unique_ptr<Reader>> read(const fs::path& p) const override {
    if (p == "hello.txt") return std::make_unique<VecReader>(std::vector<std::uint8_t>{'h', 'i'});
    return kelvo::fail(path_not_found(p));
  }
  // Having no side file is no failure of the asset: "hello.txt" still loads although this returns
  // not found.
  ReaderResult<std::unique_ptr<Reader>> read_meta(const fs::path& p) const override {
    return kelvo::fail(path_not_found(meta_path(p)));
  }
  ReaderResult<std::vector<fs::path>> read_directory(const fs::path&) const override { return std::vector<fs::path>{}; }
  bool is_directory(const fs::path&) const override { return false; }
};

TEST_F(Assets_, SourcesRegisteredBeforeThePlugin) {
  App app;
  register_asset_source(app, "mem", AssetSourceBuilder{[] { return std::make_unique<MemReader>(); }});
  make_app(app);
  register_asset_source(app, "late", AssetSourceBuilder{[] { return std::make_unique<MemReader>(); }});
  auto& server = *app.world().resource_untracked<AssetServer>();
  // Registration after the plugin has no effect on the running server, which is why this lookup
  // gives null.
  EXPECT_EQ(server.reader("late"), nullptr);
  ASSERT_NE(server.reader("mem"), nullptr);
  Handle<Text> h = server.load<Text>("mem://hello.txt");
  ASSERT_TRUE(pump(app, [&] { return server.load_state(h) == LoadState::Loaded; }));
  EXPECT_EQ(app.world().resource<Assets<Text>>()->get(h)->s, "hi");
}

}  // namespace

namespace {

// The handles are destroyed before the app, whose destructor then runs after a single frame with
// loads possibly still pending. Nothing is asserted about that part; a hang or crash there is how
// it would fail.
TEST(HeadlessPluginsTest, BuildsStepsAndShutsDownWithLoadsInFlight) {
  App app;
  app.add_plugins(HeadlessPlugins{});
  app.init_asset<Text>().register_asset_loader<Text>(std::make_shared<TextLoader>());
  auto& server = *app.world().resource_untracked<AssetServer>();
  std::vector<Handle<Text>> handles;
  for (int i = 0; i < 50; ++i) handles.push_back(server.load<Text>(fmt::format("nothing-{}.txt", i)));
  Entity e = app.world().spawn(Transform::from_xyz(1, 2, 3), Visibility::Inherited);
  app.update(1ms);
  // One frame must be enough to derive the global values. The entity has no parent, so its global
  // translation equals the local one and inherited visibility comes out as visible.
  EXPECT_EQ(app.world().get<GlobalTransform>(e)->translation(), glm::vec3(1, 2, 3));
  EXPECT_TRUE(app.world().get<InheritedVisibility>(e)->get());
}

}  // namespace
