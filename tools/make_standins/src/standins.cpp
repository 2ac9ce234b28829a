/*
 * Holds the table of families and runs their writers against one assets folder. write_all goes
 * through the table in its own order, whatever the order of the requested names, and stops at the
 * first failure, leaving the files of earlier families in place. write_asset stores one finished
 * file below that folder and creates the directories it needs.
 */
#include "standins/standins.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "standins/luts.hpp"
#include "standins/sounds.hpp"

namespace standins {

// The writers, each in its family_<name>.cpp.
kelvo::Result<void> write_buildings(const std::filesystem::path& assets);
kelvo::Result<void> write_characters(const std::filesystem::path& assets);
kelvo::Result<void> write_clips(const std::filesystem::path& assets);
kelvo::Result<void> write_items(const std::filesystem::path& assets);
kelvo::Result<void> write_rocks(const std::filesystem::path& assets);
kelvo::Result<void> write_trees(const std::filesystem::path& assets);

namespace {

// One line per family; each family lives in its own source file and declares
// its writer here.
constexpr std::array FAMILIES{
    Family{"buildings", write_buildings},
    Family{"characters", write_characters},
    Family{"clips", write_clips},
    Family{"items", write_items},
    Family{"rocks", write_rocks},
    Family{"sounds", sounds::write},
    Family{"stand-in-figure", write_stand_in_figure},
    Family{"stand-in-block", write_stand_in_block},
    Family{"luts", luts::write},
    Family{"trees", write_trees},
};

}  // namespace

std::span<const Family> families() { return FAMILIES; }

kelvo::Result<void> write_all(const std::filesystem::path& assets, std::span<const std::string_view> only) {
  for (const Family& f : families()) {
    // An empty selection means every family. A name that matches nothing is passed over silently
    // here, so callers have to check names themselves, as main does.
    if (!only.empty() && std::find(only.begin(), only.end(), f.name) == only.end()) continue;
    if (auto done = f.write(assets); !done) {
      // Adds the family's name to the writer's error, so the printed chain shows which one failed.
      return std::unexpected(std::move(done.error()).context(fmt::format("stand-ins '{}'", f.name)));
    }
  }
  return {};
}

kelvo::Result<void> write_asset(const std::filesystem::path& assets, std::string_view relative,
                                std::span<const std::uint8_t> bytes) {
  const std::filesystem::path path = assets / relative;
  std::error_code ec;
  // Directories that already exist are not an error, so writing again into the same folder works.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(kelvo::Error::io(ec, fmt::format("{}: {}", path.parent_path().string(), ec.message())));
  kelvo::WriteOptions options;
  options.sync = false;  // generated data: a crash means generating again
  return kelvo::write_file_atomic(path, bytes, options);
}

}  // namespace standins
