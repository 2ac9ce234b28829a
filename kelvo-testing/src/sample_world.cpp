#include "kelvo/testing/sample_world.hpp"

#include <cstdlib>
#include <memory>

namespace kelvo::testing {

SampleWorld::SampleWorld(worldgen::WorldOptions options)
    : dir_("kelvo-world"), options_(std::move(options)), made_(kelvo::fail("not made")) {
  options_.out = dir_.path() / "assets";
  made_ = worldgen::make_world(options_);
}

glm::dvec3 SampleWorld::spawn() const { return worldgen::lat_lon_dir(options_.spawn_lat_deg, options_.spawn_lon_deg); }

const std::filesystem::path& enter_sample_world(const std::filesystem::path& build_dir,
                                                const std::filesystem::path& required) {
  static const std::filesystem::path root = [&] {
    static TempDir config("kelvo-bench-config");
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", config.path().c_str(), 1);
    const std::filesystem::path built = build_dir / "world";
    if (std::filesystem::exists(built / required)) return built;
    static std::unique_ptr<SampleWorld> made = std::make_unique<SampleWorld>(worldgen::WorldOptions{});
    return made->root();
  }();
  std::filesystem::current_path(root);
  return root;
}

}  // namespace kelvo::testing
