// The self-update end to end over a loopback chunk store: release A installed
// in a temporary directory is brought to release B.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/update/apply.hpp"
#include "kelvo/update/chunk.hpp"
#include "kelvo/update/install.hpp"
#include "kelvo/update/job.hpp"
#include "release_producer.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kelvo::testing::HttpReply;
using kelvo::testing::HttpRequestSeen;
using kelvo::testing::LoopbackHttpServer;
using kelvo::testing::random_bytes;
using kelvo::testing::read_bytes;
using kelvo::testing::ReleaseStore;
using kelvo::testing::snapshot;
using kelvo::testing::write_bytes;
using kelvo::testing::TempDir;
using update::JobPhase;

namespace {

void write_exe(const fs::path& p, std::string_view bytes) {
  write_bytes(p, bytes);
  fs::permissions(p, fs::perms(0755));
}

std::string chunk_hash_of(const std::map<std::string, std::string>& files, const std::string& path) {
  auto it = files.find(path);
  if (it == files.end()) return "(missing)";
  return update::chunk::hash_bytes(
      {reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()});
}

std::string with_insert(std::string s, std::size_t at, std::string_view what) {
  s.insert(at, what);
  return s;
}

// Releases A and B: B changes the executable and a large bundle (100 bytes
// inserted in its middle), changes a small text, adds a file in a new folder,
// drops one file and keeps one as it is.
struct Releases {
  TempDir root;
  fs::path a = root.path() / "release-a";
  fs::path b = root.path() / "release-b";
  fs::path install = root.path() / "install";
  ReleaseStore store;
  LoopbackHttpServer server{[this](const HttpRequestSeen& req) { return handler ? handler(req) : store.serve(req); }};
  std::function<HttpReply(const HttpRequestSeen&)> handler;
  update::Recipe recipe_a, recipe_b;

  Releases() {
    std::string exe = random_bytes(2 << 20, 1);
    std::string bundle = random_bytes(9 << 20, 2);
    std::string unchanged = random_bytes(1'500'000, 3);
    write_exe(a / "kelvo-dawn", exe);
    write_bytes(a / "assets" / "big.bundle", bundle);
    write_bytes(a / "assets" / "unchanged.dat", unchanged);
    write_bytes(a / "removed.txt", "only in A");
    write_bytes(a / "docs" / "readme.txt", "release A");

    std::string exe_b = exe;
    for (std::size_t i = 0; i < 64; ++i) exe_b[(1 << 20) + i] ^= 0x5a;
    write_exe(b / "kelvo-dawn", exe_b);
    write_bytes(b / "assets" / "big.bundle", with_insert(bundle, bundle.size() / 2, random_bytes(100, 9)));
    write_bytes(b / "assets" / "unchanged.dat", unchanged);
    write_bytes(b / "docs" / "readme.txt", "release B, longer");
    write_bytes(b / "new" / "sub" / "added.bin", random_bytes(1 << 20, 4));

    recipe_a = store.cut_release(a, "0.3.6", server.url("/chunks/"));
    recipe_b = store.cut_release(b, "0.4.0", server.url("/chunks/"));
    store.publish("a", recipe_a.to_json());
    store.publish("b", recipe_b.to_json());
    // Release A as an earlier update left it: its files and its recipe.
    fs::copy(a, install, fs::copy_options::recursive);
    EXPECT_TRUE(recipe_a.save_local(install));
  }

  update::JobConfig config(std::string_view recipe_name, std::vector<std::chrono::milliseconds>* waits = nullptr) {
    update::JobConfig c;
    c.recipe_url = server.url("/recipes/" + std::string(recipe_name) + ".json");
    c.install_dir = install;
    c.allow_loopback_http = true;
    c.chunk_timeout = 10s;
    c.sleep = [waits](std::chrono::milliseconds d) {
      if (waits) waits->push_back(d);
    };
    return c;
  }

  // Names of B that no installed file of A holds.
  std::set<std::string> missing_from_a() const {
    std::set<std::string> in_a, out;
    for (const auto& f : recipe_a.files)
      for (const auto& c : f.chunks) in_a.insert(c.hash);
    for (const auto& f : recipe_b.files)
      for (const auto& c : f.chunks)
        if (!in_a.contains(c.hash)) out.insert(c.hash);
    return out;
  }

  std::map<std::string, std::string> expected_install(const fs::path& release, const update::Recipe& r) const {
    auto files = snapshot(release);
    files[".kelvo-recipe.json"] = r.to_json();
    return files;
  }
};

// Runs one job through the frame-side API, pumping until it ends.
struct RunResult {
  JobPhase final;
  std::vector<JobPhase> seen;
};

RunResult run_job(update::JobConfig config) {
  update::UpdateJob job;
  RunResult out;
  EXPECT_TRUE(job.start(std::move(config)));
  out.seen.push_back(job.phase);
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (job.phase.kind == JobPhase::Kind::Running && std::chrono::steady_clock::now() < deadline) {
    if (job.pump()) out.seen.push_back(job.phase);
    else std::this_thread::sleep_for(2ms);
  }
  // The worker clears its flag as its last act; wait for it so nothing outlives the test.
  while (job.worker_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  out.final = job.phase;
  return out;
}

// The tree's file names, for messages that must not print megabytes.
std::vector<std::string> paths_of(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : files) out.push_back(path);
  return out;
}

std::string failure_of(const RunResult& r) {
  return r.final.kind == JobPhase::Kind::Failed ? r.final.message : "(not failed)";
}

}  // namespace

TEST(EndToEnd, ReleaseAIsBroughtToReleaseBDownloadingOnlyMissingChunks) {
  Releases rel;
  // The worker's body on this thread, so every item it sends can be read in order.
  auto [tx, rx] = rt::channel<update::JobMsg>();
  update::job::job_thread(rel.config("b"), tx, std::make_shared<std::atomic<bool>>(false));
  tx = {};
  std::vector<update::JobMsg> items;
  while (auto item = rx.try_recv()) items.push_back(std::move(*item));
  ASSERT_FALSE(items.empty());
  ASSERT_TRUE(std::holds_alternative<update::job::Done>(items.back()))
      << std::get<update::job::Failed>(items.back()).message;

  // Only the missing chunks, each once.
  auto asked = rel.store.chunk_requests();
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()), rel.missing_from_a());
  EXPECT_EQ(asked.size(), rel.missing_from_a().size());
  // The bundle with 100 bytes inserted needs few of its chunks.
  std::set<std::string> in_a;
  for (const auto& f : rel.recipe_a.files)
    for (const auto& c : f.chunks) in_a.insert(c.hash);
  int bundle_new = 0;
  for (const auto& f : rel.recipe_b.files)
    if (f.path == "assets/big.bundle")
      for (const auto& c : f.chunks) bundle_new += !in_a.contains(c.hash);
  EXPECT_LE(bundle_new, 3);

  // Every file is B's (the replaced ones wait as .kelvo-old until the next start), the removed one is gone.
  auto installed = snapshot(rel.install);
  for (const auto& f : rel.recipe_b.files) EXPECT_EQ(chunk_hash_of(installed, f.path), f.hash) << f.path;
  EXPECT_FALSE(installed.contains("removed.txt"));
  EXPECT_EQ(installed.at(".kelvo-recipe.json"), rel.recipe_b.to_json());
  EXPECT_TRUE(installed.contains("kelvo-dawn.kelvo-old"));
  struct stat st {};
  ASSERT_EQ(::stat((rel.install / "kelvo-dawn").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  update::apply::sweep_leftovers(rel.install);
  EXPECT_EQ(snapshot(rel.install), rel.expected_install(rel.b, rel.recipe_b));

  // The restart starts the captured executable's name from the install directory.
  auto cmd = update::restart_command(rel.install, fs::path("/opt/elsewhere/kelvo-dawn"));
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->executable, rel.install / "kelvo-dawn");
  EXPECT_EQ(cmd->working_dir, rel.install);

  // Progress: checking, downloading, installing, and the end at 1.
  std::vector<update::job::Progress> progress;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) progress.push_back(std::get<update::job::Progress>(items[i]));
  ASSERT_GE(progress.size(), 4u);
  EXPECT_TRUE(progress.front().label.starts_with("Checking what you already have… ")) << progress.front().label;
  std::size_t downloads = 0, installs = 0;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(progress[i].fraction, progress[i - 1].fraction) << progress[i].label;
    }
    downloads += progress[i].label.starts_with("Downloading ");
    installs += progress[i].label == "Installing…";
  }
  // One item when fetching starts and one per downloaded chunk; one per swapped file and the last.
  EXPECT_EQ(downloads, rel.missing_from_a().size() + 1);
  EXPECT_EQ(installs, 4u + 1);
  EXPECT_EQ(progress.back().label, "Installing…");
  EXPECT_EQ(progress.back().fraction, 1.0f);

  // Running it again: everything is current, nothing is downloaded.
  auto before = rel.store.chunk_requests().size();
  auto again = run_job(rel.config("b"));
  EXPECT_EQ(again.final, JobPhase::done()) << failure_of(again);
  EXPECT_EQ(rel.store.chunk_requests().size(), before);
  EXPECT_TRUE(std::any_of(again.seen.begin(), again.seen.end(), [](const JobPhase& p) {
    return p == JobPhase::running("Rebuilding from what you have…", 0.94999993f);
  }));
}

TEST(EndToEnd, AFailureWhileRebuildingLeavesReleaseAUntouched) {
  Releases rel;
  const auto before = snapshot(rel.install);
  // The last chunk that B needs from the store is missing there: earlier files
  // are already rebuilt when the download fails.
  std::string lost;
  for (const auto& f : rel.recipe_b.files)
    for (const auto& c : f.chunks)
      if (rel.missing_from_a().contains(c.hash)) lost = c.hash;
  rel.handler = [&](const HttpRequestSeen& req) {
    if (req.target.ends_with(lost)) {
      HttpReply gone = rel.store.serve(req);  // still counted
      gone.status = 404;
      gone.body = "gone";
      return gone;
    }
    return rel.store.serve(req);
  };
  std::vector<std::chrono::milliseconds> waits;
  auto result = run_job(rel.config("b", &waits));
  const std::string url = rel.server.url("/chunks/" + lost.substr(0, 2) + "/" + lost);
  EXPECT_EQ(failure_of(result), "chunk " + lost.substr(0, 12) + " da " + url + ": " + url + ": status code 404");
  // Three attempts, waiting 400 ms and then 800 ms.
  auto asked = rel.store.chunk_requests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), lost), 3);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
  EXPECT_EQ(snapshot(rel.install), before);

  // A store that sends other bytes under that name.
  rel.handler = nullptr;
  rel.store.corrupt(lost, "something else");
  auto wrong = run_job(rel.config("b"));
  EXPECT_EQ(failure_of(wrong), "chunk " + lost.substr(0, 12) + ": il contenuto non corrisponde al suo nome");
  EXPECT_EQ(snapshot(rel.install), before);

  // Memory that runs out on the worker (here while it waits to ask again for
  // a chunk that did not come) fails the job like any other fault, rather
  // than ending the game under the update page.
  rel.handler = [&](const HttpRequestSeen& req) {
    HttpReply r = rel.store.serve(req);
    if (req.target.ends_with(lost)) r.status = 404;
    return r;
  };
  update::JobConfig starved = rel.config("b");
  starved.sleep = [](std::chrono::milliseconds) { throw std::bad_alloc(); };
  auto out_of_memory = run_job(std::move(starved));
  EXPECT_EQ(failure_of(out_of_memory), "memoria insufficiente per l'aggiornamento");
  EXPECT_EQ(snapshot(rel.install), before);
}

TEST(EndToEnd, ASwapKilledHalfWayIsRepairedByTheNextStartsSweep) {
  Releases rel;
  auto files = update::chunk::scan_files(rel.install);
  auto index = update::chunk::index_files(*files, {});
  ASSERT_TRUE(index);
  update::http::ChunkClient client(rel.recipe_b, 10s, 0ms, [](auto) {});
  update::apply::DownloadFn download = [&](std::string_view name) {
    return update::http::download_with_retries(client, name);
  };
  // The process dies inside the second swap, after moving the installed file
  // aside and before moving the new one in.
  struct Killed {};
  update::apply::InstallHooks hooks;
  std::vector<fs::path> targets;
  for (const auto& f : rel.recipe_b.files)
    if (!update::chunk::is_current(rel.install, f)) targets.push_back(rel.install / f.path);
  ASSERT_GE(targets.size(), 3u);
  hooks.on_install = [&](std::size_t i, std::size_t) {
    if (i == 1) {
      fs::rename(targets[1], update::apply::with_suffix(targets[1], ".kelvo-old"));
      throw Killed{};
    }
  };
  EXPECT_THROW(update::apply::install_release(rel.recipe_b, rel.install, *index, download, hooks), Killed);
  EXPECT_FALSE(fs::exists(targets[1]));

  update::apply::sweep_leftovers(rel.install);
  // Nothing lost: every file of A is there with A's or B's bytes, no leftover remains.
  auto after = snapshot(rel.install);
  auto a_files = snapshot(rel.a);
  auto b_files = snapshot(rel.b);
  for (const auto& [path, bytes] : a_files) {
    ASSERT_TRUE(after.contains(path)) << path;
    EXPECT_TRUE(after.at(path) == bytes || (b_files.contains(path) && after.at(path) == b_files.at(path))) << path;
  }
  for (const auto& [path, bytes] : after) EXPECT_FALSE(update::chunk::is_leftover_name(path)) << path;
  EXPECT_EQ(after.at(targets[1].lexically_relative(rel.install).generic_string()),
            a_files.at(targets[1].lexically_relative(rel.install).generic_string()));
  // The local copy is still A's, and the next update completes.
  EXPECT_EQ(update::Recipe::load_local(rel.install), rel.recipe_a);
  auto again = run_job(rel.config("b"));
  ASSERT_EQ(again.final, JobPhase::done()) << failure_of(again);
  update::apply::sweep_leftovers(rel.install);
  EXPECT_EQ(snapshot(rel.install), rel.expected_install(rel.b, rel.recipe_b));
}

// The job killed while it writes the local recipe copy (the last thing it
// does): release B's files are in, the copy is still A's. The kill comes from
// the file size limit, so it strikes in the copy's first write, before the
// rename. The next start's sweep leaves exactly the release and its copy.
TEST(EndToEnd, AJobKilledWritingTheRecipeCopyLeavesNothingAfterTheSweep) {
  Releases rel;
  fs::remove_all(rel.install);
  fs::copy(rel.b, rel.install, fs::copy_options::recursive);
  ASSERT_TRUE(rel.recipe_a.save_local(rel.install));
  const auto killed_at = snapshot(rel.install);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The job's log lines must not meet the size limit, wherever the test's
    // output goes.
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &none);
    auto [tx, rx] = rt::channel<update::JobMsg>();
    std::atomic<bool> cancel{false};
    auto r = update::job::run(rel.config("b"), tx, cancel);
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  // Killed in the copy's temporary: one file more than before, beside it.
  std::vector<std::string> added;
  for (const auto& [path, bytes] : snapshot(rel.install))
    if (!killed_at.contains(path)) added.push_back(path);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(added[0].starts_with(".kelvo-recipe.json.")) << added[0];

  update::apply::sweep_leftovers(rel.install);
  const auto after = snapshot(rel.install);
  const auto expected = rel.expected_install(rel.b, rel.recipe_a);
  EXPECT_EQ(paths_of(after), paths_of(expected));
  EXPECT_TRUE(after == expected);  // the bytes too (not printed: megabytes)
}

// The game closes while a chunk download stalls: dropping the job abandons
// the request and joins the worker long before the request's own time limit
// would end it, and the installed release is left as it was.
TEST(EndToEnd, DroppingTheJobAbandonsAStalledDownload) {
  Releases rel;
  const auto before = snapshot(rel.install);
  std::atomic<bool> chunk_asked{false};
  rel.handler = [&](const HttpRequestSeen& req) {
    if (req.target.starts_with("/chunks/")) {
      chunk_asked = true;
      HttpReply stalled;
      stalled.delay = 10min;
      return stalled;
    }
    return rel.store.serve(req);
  };
  auto config = rel.config("b");
  config.chunk_timeout = 10min;
  std::chrono::steady_clock::duration drop_took{};
  {
    update::UpdateJob job;
    ASSERT_TRUE(job.start(std::move(config)));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!chunk_asked && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(chunk_asked);
    const auto dropped = std::chrono::steady_clock::now();
    job = update::UpdateJob{};
    drop_took = std::chrono::steady_clock::now() - dropped;
  }
  EXPECT_LT(drop_took, 30s);
  const auto after = snapshot(rel.install);
  EXPECT_EQ(paths_of(after), paths_of(before));
  EXPECT_TRUE(after == before);  // the bytes too (not printed: megabytes)
}

TEST(EndToEnd, BadRecipesAreRefusedWithClearTextsAndChangeNothing) {
  Releases rel;
  const auto before = snapshot(rel.install);
  auto variant = [&](auto edit) {
    update::Recipe r = rel.recipe_b;
    edit(r);
    return r.to_json();
  };
  rel.store.publish("escape", variant([](update::Recipe& r) { r.files[0].path = "../escaped"; }));
  rel.store.publish("absolute", variant([&](update::Recipe& r) { r.files[0].path = (rel.root.path() / "abs").string(); }));
  rel.store.publish("format2", variant([](update::Recipe& r) { r.recipe_version = 2; }));
  // The hash of the whole file disagrees with its chunks.
  std::string wrong_hash(64, '0');
  std::string changed_path;
  rel.store.publish("wronghash", variant([&](update::Recipe& r) {
    for (auto& f : r.files)
      if (!update::chunk::is_current(rel.install, f)) {
        f.hash = wrong_hash;
        changed_path = f.path;
        break;
      }
  }));
  std::string fits = rel.recipe_a.to_json();
  fits.resize(update::RECIPE_LIMIT - 1, ' ');
  std::string too_big = fits + " ";
  rel.store.publish("fits", fits);
  rel.store.publish("toobig", too_big);
  rel.store.publish("notjson", "<html>");

  struct Case {
    std::string recipe;
    std::string message;
    bool allow_http = true;
  };
  std::vector<Case> cases = {
      {"escape", R"(ricetta illeggibile: percorso non valido in files[0].path: "../escaped")"},
      {"absolute", R"(ricetta illeggibile: percorso non valido in files[0].path: ")" + (rel.root.path() / "abs").string() + "\""},
      {"format2", "questa versione del gioco non sa applicare l'aggiornamento: scaricala da " + update::download_page()},
      {"toobig", "ricetta illeggibile: the response body is larger than request limit: 10485760"},
      {"notjson", "ricetta illeggibile: expected value at line 1 column 1"},
      {"missing", rel.server.url("/recipes/missing.json") + ": status code 404"},
      {"b", "indirizzo non sicuro (serve https): " + rel.server.url("/recipes/b.json"), false},
  };
  for (const Case& c : cases) {
    auto config = rel.config(c.recipe);
    config.allow_loopback_http = c.allow_http;
    auto r = run_job(config);
    EXPECT_EQ(failure_of(r), c.message) << c.recipe;
    EXPECT_EQ(snapshot(rel.install), before) << c.recipe;
  }
  EXPECT_FALSE(fs::exists(rel.root.path() / "escaped"));
  EXPECT_FALSE(fs::exists(rel.root.path() / "abs"));
  EXPECT_TRUE(rel.store.chunk_requests().empty());

  // Rebuilt bytes that do not match the file's hash: refused, nothing swapped.
  auto r = run_job(rel.config("wronghash"));
  std::string actual;
  for (const auto& f : rel.recipe_b.files)
    if (f.path == changed_path) actual = f.hash;
  EXPECT_EQ(failure_of(r), changed_path + ": ricomposto male (hash " + actual + ", atteso " + wrong_hash + ")");
  EXPECT_EQ(snapshot(rel.install), before);

  // One byte under the limit still reads (A's recipe: nothing to change but the copy).
  auto ok = run_job(rel.config("fits"));
  EXPECT_EQ(ok.final, JobPhase::done()) << failure_of(ok);
}

TEST(EndToEnd, CancelledAfterIndexingEndsBeforeAnythingIsWritten) {
  Releases rel;
  const auto before = snapshot(rel.install);
  auto [tx, rx] = rt::channel<update::JobMsg>();
  std::atomic<bool> cancel{true};
  auto r = update::job::run(rel.config("b"), tx, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "aggiornamento annullato");
  EXPECT_EQ(snapshot(rel.install), before);
  EXPECT_TRUE(rel.store.chunk_requests().empty());
}
