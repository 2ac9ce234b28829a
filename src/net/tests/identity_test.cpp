#include "net/identity.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "kelvo/base/file.hpp"
#include "kelvo/protocol/admin.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "net/config_dir.hpp"

namespace {

namespace fs = std::filesystem;

kelvo::Bytes file_bytes(const fs::path& p) { return kelvo::read_file(p).value(); }

void write(const fs::path& p, const kelvo::Bytes& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<std::streamsize>(bytes.size()));
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// First start: a new seed in a new owner-only file in a new owner-only
// directory; every later start reads the same key and leaves the file alone.
TEST(Identity, CreatedOnceAndKept) {
  kelvo::testing::TempDir dir("net-identity");
  const fs::path path = dir / "kelvo" / "kelvo-game" / "identity.key";
  auto first = net::identity::load_or_create(path).value().identity;
  const kelvo::Bytes seed = file_bytes(path);
  ASSERT_EQ(seed.size(), 32u);
  EXPECT_TRUE(std::equal(seed.begin(), seed.end(), first.signing_key().secret_key().begin()));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir / "kelvo"), 0700u);

  auto second = net::identity::load_or_create(path).value().identity;
  EXPECT_EQ(second.public_key(), first.public_key());
  EXPECT_EQ(protocol::player_id_text(second.public_key()), protocol::player_id_text(first.public_key()));
  EXPECT_EQ(file_bytes(path), seed);
}

// A file of another length is no key, but it may be the player's only way
// back to his villages: it is kept beside the new key, with its own rights,
// and the start says so.
TEST(Identity, FileContents) {
  struct Case {
    const char* name;
    kelvo::Bytes content;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"all-zero seed", kelvo::Bytes(32, 0), true},
      {"33 bytes", kelvo::Bytes(33, 7), false},
      {"31 bytes", kelvo::Bytes(31, 7), false},
      {"empty", kelvo::Bytes{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::testing::TempDir dir("net-identity");
    const fs::path path = dir / "identity.key";
    ASSERT_TRUE(net::write_user_file(
        path, std::string_view(reinterpret_cast<const char*>(c.content.data()), c.content.size()), true));
    kelvo::testing::LogCapture log("kelvo_game::net::identity");
    auto loaded = net::identity::load_or_create(path).value();
    const net::Identity& id = loaded.identity;
    kelvo::Bytes now = file_bytes(path);
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path() != path) beside.push_back(e.path());
    if (c.kept) {
      EXPECT_EQ(now, c.content);
      kelvo::ed25519::SecretKey seed{};
      std::copy(c.content.begin(), c.content.end(), seed.begin());
      EXPECT_EQ(id.public_key(), kelvo::ed25519::public_key(seed));
      EXPECT_FALSE(loaded.notice);
      EXPECT_TRUE(beside.empty());
      EXPECT_EQ(log.text(), "");
    } else {
      ASSERT_EQ(now.size(), 32u);
      EXPECT_TRUE(std::equal(now.begin(), now.end(), id.signing_key().secret_key().begin()));
      EXPECT_EQ(mode_of(path), 0600u);
      ASSERT_EQ(beside.size(), 1u);
      EXPECT_TRUE(beside[0].filename().string().starts_with("identity.key.bad-")) << beside[0];
      EXPECT_EQ(file_bytes(beside[0]), c.content);
      EXPECT_EQ(mode_of(beside[0]), 0600u);
      ASSERT_TRUE(loaded.notice);
      EXPECT_EQ(loaded.notice->kept_as, beside[0]);
      const std::string line = fmt::format("warning [identity] la chiave di {} byte non è valida: conservata come {}",
                                           c.content.size(), beside[0].string());
      EXPECT_TRUE(log.text().starts_with(line)) << log.text();
      // The next start reads the new key and keeps no further copy.
      auto again = net::identity::load_or_create(path).value();
      EXPECT_EQ(again.identity.public_key(), id.public_key());
      EXPECT_FALSE(again.notice);
    }
  }
  // Where the bad file cannot be kept it stays untouched, and this run plays
  // under a key that is not saved.
  kelvo::testing::TempDir dir("net-identity");
  const fs::path path = dir / "identity.key";
  write(path, kelvo::Bytes(33, 7));
  auto refuse = [](const fs::path&) -> kelvo::Result<fs::path> { return kelvo::fail(kelvo::Error::from_errno(EROFS)); };
  auto first = net::identity::load_or_create(path, kelvo::read_file, refuse).value();
  auto second = net::identity::load_or_create(path, kelvo::read_file, refuse).value();
  EXPECT_EQ(file_bytes(path), kelvo::Bytes(33, 7));
  EXPECT_NE(first.identity.public_key(), second.identity.public_key());
  ASSERT_TRUE(first.notice);
  EXPECT_FALSE(first.notice->kept_as);
}

// A read that fails for any reason but a missing file never replaces the
// player's key: the file stays byte for byte and this run signs with a key of
// its own.
TEST(Identity, TransientReadErrorKeepsTheFile) {
  kelvo::testing::TempDir dir("net-identity");
  const fs::path path = dir / "identity.key";
  auto saved = net::identity::load_or_create(path).value().identity;
  const kelvo::Bytes seed = file_bytes(path);

  auto failing_read = [](const fs::path&) -> kelvo::Result<kelvo::Bytes> {
    return kelvo::fail(kelvo::Error::from_errno(EIO));
  };
  kelvo::testing::LogCapture log("kelvo_game::net::identity");
  auto loaded = net::identity::load_or_create(path, failing_read).value();
  const net::Identity& temporary = loaded.identity;
  EXPECT_EQ(loaded.notice, net::IdentityNotice{});
  std::string err = log.text();
  EXPECT_NE(temporary.public_key(), saved.public_key());
  EXPECT_EQ(file_bytes(path), seed);
  EXPECT_TRUE(err.starts_with("warning [identity] ")) << err;

  // A directory in the key's place is such an error too.
  const fs::path odd = dir / "odd";
  fs::create_directory(odd);
  (void)net::identity::load_or_create(odd).value();
  EXPECT_TRUE(fs::is_directory(odd));

  // The next normal start still finds the saved key.
  EXPECT_EQ(net::identity::load_or_create(path).value().identity.public_key(), saved.public_key());
}

// A link whose target is missing (the key, or the folder it is in, kept on a
// volume that is not mounted) is no missing key: the link stays as it is, this
// run plays under a temporary key and the menu says so, and once the volume is
// back the player's own key is read through the link again.
TEST(Identity, ALinkToNothingIsKeptAndTheRunPlaysUnderATemporaryKey) {
  struct Case {
    const char* what;
    fs::path link;  // below the directory: the link that dangles
    fs::path key;   // below the directory: where the key is read from
    bool hop = false;  // the link leads to another link, which dangles
  };
  const Case cases[] = {
      {"the key's own link", "identity.key", "identity.key"},
      {"the folder's link", "kelvo-game", "kelvo-game/identity.key"},
      {"a link to a link to nothing", "identity.key", "identity.key", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kelvo::testing::TempDir dir("net-identity");
    const fs::path volume = dir / "volume";  // not there: the volume is not mounted
    const fs::path target = c.link == c.key ? volume / "identity.key" : volume / "kelvo-game";
    if (c.hop) {
      fs::create_symlink(target, dir / "hop");
      fs::create_symlink(dir / "hop", dir / c.link);
    } else {
      fs::create_symlink(target, dir / c.link);
    }
    const fs::path link_target = fs::read_symlink(dir / c.link);
    kelvo::testing::LogCapture log("kelvo_game::net::identity");
    auto first = net::identity::load_or_create(dir / c.key).value();
    auto second = net::identity::load_or_create(dir / c.key).value();
    EXPECT_EQ(first.notice, net::IdentityNotice{});
    EXPECT_NE(first.identity.public_key(), second.identity.public_key()) << "nothing saved";
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
    EXPECT_EQ(fs::read_symlink(dir / c.link), link_target);
    EXPECT_FALSE(fs::exists(volume)) << "nothing written through the link";
    EXPECT_EQ(log.count("[identity] " + (dir / c.link).string() + " porta a "), 2u) << log.text();
    EXPECT_EQ(log.count("impossibile salvare"), 0u) << log.text();

    // The volume is back: the key is read through the link, and stays.
    const fs::path real = c.link == c.key ? target : target / "identity.key";
    fs::create_directories(real.parent_path());
    const kelvo::Bytes seed(32, 5);
    write(real, seed);
    auto back = net::identity::load_or_create(dir / c.key).value();
    EXPECT_FALSE(back.notice);
    kelvo::ed25519::SecretKey s{};
    std::copy(seed.begin(), seed.end(), s.begin());
    EXPECT_EQ(back.identity.public_key(), kelvo::ed25519::public_key(s));
    EXPECT_TRUE(fs::is_symlink(dir / c.link));
  }
  // A link to a folder that is there but holds no key yet is a first start:
  // the key is made where the link leads.
  kelvo::testing::TempDir dir("net-identity");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "kelvo-game");
  auto made = net::identity::load_or_create(dir / "kelvo-game" / "identity.key").value();
  EXPECT_FALSE(made.notice);
  EXPECT_EQ(file_bytes(dir / "elsewhere" / "identity.key").size(), 32u);
  EXPECT_TRUE(fs::is_symlink(dir / "kelvo-game"));
}

// Where the key cannot be saved each start says so and plays under a new key.
TEST(Identity, UnsavableKeyLivesForOneRun) {
  kelvo::testing::TempDir dir("net-identity");
  std::ofstream(dir / "not-a-dir") << "x";
  const fs::path path = dir / "not-a-dir" / "identity.key";
  kelvo::testing::LogCapture log("kelvo_game::net::identity");
  auto a = net::identity::load_or_create(path).value().identity;
  auto b = net::identity::load_or_create(path).value().identity;
  std::string err = log.text();
  EXPECT_NE(a.public_key(), b.public_key());
  const std::string line = "warning [identity] impossibile salvare la chiave: ";
  ASSERT_TRUE(err.starts_with(line)) << err;
  EXPECT_NE(err.find(line, line.size()), std::string::npos) << err;
}

// Two clients starting at once in one folder without a key: the second one
// read no key, and its new key used to be written over the first one's,
// which had meanwhile joined a server under it. A missing key is created,
// never written over one that appeared, and the key found there is used.
TEST(Identity, AKeyThatAppearedMeanwhileIsUsedNotReplaced) {
  kelvo::testing::TempDir dir("net-identity");
  const fs::path path = dir / "identity.key";
  auto first = net::identity::load_or_create(path).value().identity;
  const kelvo::Bytes seed = file_bytes(path);
  // The second client's read came before the first client's key was there.
  const net::identity::ReadFile read_before = [calls = 0](const fs::path& p) mutable -> kelvo::Result<kelvo::Bytes> {
    if (calls++ == 0) return kelvo::fail(kelvo::Error::from_errno(ENOENT));
    return kelvo::read_file(p);
  };
  auto second = net::identity::load_or_create(path, read_before).value();
  EXPECT_EQ(file_bytes(path), seed);
  EXPECT_EQ(second.identity.public_key(), first.public_key());
  EXPECT_FALSE(second.notice);
  EXPECT_EQ(mode_of(path), 0600u);
  std::size_t beside = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++beside;
  EXPECT_EQ(beside, 1u) << "nothing is left beside the key";
}

// Clients starting at once in one folder, on a key file that is no key: each
// read it damaged, each kept it aside and wrote a new key over it, and all
// but the last played under a key that was no longer on disk (and so lost
// their villages at the next start). One of them replaces the damaged file;
// the others find its key there and use it.
TEST(Identity, ClientsStartingAtOnceOnADamagedKeyEndOnTheKeyOnDisk) {
  constexpr int ROUNDS = 20;
  constexpr int CLIENTS = 3;
  const kelvo::Bytes damaged(33, 7);
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    kelvo::testing::TempDir dir("net-identity");
    const fs::path path = dir / "identity.key";
    write(path, damaged);
    std::vector<std::optional<net::identity::Loaded>> got(CLIENTS);
    {
      std::latch go(CLIENTS);
      std::vector<std::jthread> clients;
      for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&, i] {
          go.arrive_and_wait();
          got[i] = net::identity::load_or_create(path).value();
        });
      }
    }
    const kelvo::Bytes seed = file_bytes(path);
    ASSERT_EQ(seed.size(), 32u);
    kelvo::ed25519::SecretKey s{};
    std::copy(seed.begin(), seed.end(), s.begin());
    const auto on_disk = kelvo::ed25519::public_key(s);
    int told = 0;
    for (const auto& g : got) {
      ASSERT_TRUE(g);
      EXPECT_EQ(g->identity.public_key(), on_disk);
      if (g->notice && g->notice->kept_as) ++told;
    }
    EXPECT_EQ(told, 1) << "the client that replaced it says where the damaged file went";
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path() != path) beside.push_back(e.path());
    ASSERT_EQ(beside.size(), 1u) << "the damaged file is kept once, and nothing else is left";
    EXPECT_TRUE(beside[0].filename().string().starts_with("identity.key.bad-")) << beside[0];
    EXPECT_EQ(file_bytes(beside[0]), damaged);
    EXPECT_EQ(mode_of(path), 0600u);
  }
}

}  // namespace
