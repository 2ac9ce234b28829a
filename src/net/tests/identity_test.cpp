#include "net/identity.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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
  auto first = net::identity::load_or_create(path).value();
  const kelvo::Bytes seed = file_bytes(path);
  ASSERT_EQ(seed.size(), 32u);
  EXPECT_TRUE(std::equal(seed.begin(), seed.end(), first.signing_key().secret_key().begin()));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir / "kelvo"), 0700u);

  auto second = net::identity::load_or_create(path).value();
  EXPECT_EQ(second.public_key(), first.public_key());
  EXPECT_EQ(protocol::player_id_text(second.public_key()), protocol::player_id_text(first.public_key()));
  EXPECT_EQ(file_bytes(path), seed);
}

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
    write(path, c.content);
    auto id = net::identity::load_or_create(path).value();
    kelvo::Bytes now = file_bytes(path);
    if (c.kept) {
      EXPECT_EQ(now, c.content);
      kelvo::ed25519::SecretKey seed{};
      std::copy(c.content.begin(), c.content.end(), seed.begin());
      EXPECT_EQ(id.public_key(), kelvo::ed25519::public_key(seed));
    } else {
      ASSERT_EQ(now.size(), 32u);
      EXPECT_TRUE(std::equal(now.begin(), now.end(), id.signing_key().secret_key().begin()));
      EXPECT_EQ(mode_of(path), 0600u);
    }
  }
}

// A read that fails for any reason but a missing file never replaces the
// player's key: the file stays byte for byte and this run signs with a key of
// its own.
TEST(Identity, TransientReadErrorKeepsTheFile) {
  kelvo::testing::TempDir dir("net-identity");
  const fs::path path = dir / "identity.key";
  auto saved = net::identity::load_or_create(path).value();
  const kelvo::Bytes seed = file_bytes(path);

  auto failing_read = [](const fs::path&) -> kelvo::Result<kelvo::Bytes> {
    return kelvo::fail(kelvo::Error::from_errno(EIO));
  };
  kelvo::testing::LogCapture log("kelvo_game::net::identity");
  auto temporary = net::identity::load_or_create(path, failing_read).value();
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
  EXPECT_EQ(net::identity::load_or_create(path).value().public_key(), saved.public_key());
}

// Where the key cannot be saved each start says so and plays under a new key.
TEST(Identity, UnsavableKeyLivesForOneRun) {
  kelvo::testing::TempDir dir("net-identity");
  std::ofstream(dir / "not-a-dir") << "x";
  const fs::path path = dir / "not-a-dir" / "identity.key";
  kelvo::testing::LogCapture log("kelvo_game::net::identity");
  auto a = net::identity::load_or_create(path).value();
  auto b = net::identity::load_or_create(path).value();
  std::string err = log.text();
  EXPECT_NE(a.public_key(), b.public_key());
  const std::string line = "warning [identity] impossibile salvare la chiave: ";
  ASSERT_TRUE(err.starts_with(line)) << err;
  EXPECT_NE(err.find(line, line.size()), std::string::npos) << err;
}

}  // namespace
