#include "kelvo/server/persist.hpp"

#include "kelvo/base/log.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/persist/save.hpp"

namespace persist {

namespace {
constinit kelvo::log::Logger root_logger("kelvo_server");
}  // namespace

kelvo::Result<void> save_now(server::SharedWorld& shared, const std::optional<std::filesystem::path>& location) {
  if (!location) return {};
  return shared.with([&](server::World& w) { return save_held(w, location); });
}

kelvo::Result<void> save_held(server::World& world, const std::optional<std::filesystem::path>& location) {
  if (!location) return {};
  const std::filesystem::path folder = save_dir(*location);
  auto saved = save_world(world, folder);
  if (!saved) root_logger->warn("salvataggio mondo fallito: {}", saved.error().message());
  roster::save(world, folder);
  return saved;
}

std::filesystem::path save_dir(const std::filesystem::path& location) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(location, ec)) {
    std::filesystem::path d = location;
    d += ".d";
    return d;
  }
  return location;
}

}  // namespace persist
