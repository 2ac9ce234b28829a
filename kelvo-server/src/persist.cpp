#include "kelvo/server/persist.hpp"

#include <array>
#include <fstream>

#include "kelvo/base/log.hpp"
#include "pending.hpp"

namespace persist {

namespace {
constinit kelvo::log::Logger root_logger("kelvo_server");
constinit kelvo::log::Logger persist_logger("kelvo_server::persist");
}  // namespace

kelvo::Result<void> save_now(server::SharedWorld& shared, const std::optional<std::filesystem::path>& location) {
  if (!location) return {};
  const std::filesystem::path folder = save_dir(*location);
  return shared.with([&](server::World& w) -> kelvo::Result<void> {
    auto saved = server::pending::save_world(w, folder);
    if (!saved) root_logger->warn("salvataggio mondo fallito: {}", saved.error().message());
    server::pending::roster_save(w, folder);
    return saved;
  });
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

std::filesystem::path world_file_of(const std::filesystem::path& location) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(location, ec)) return location;
  return location / "world.ksave";
}

kelvo::Error header_error(const std::filesystem::path& path) {
  return kelvo::Error(path.string() + ": intestazione non riconosciuta");
}

kelvo::Result<void> check_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 8> head{};
  if (!in.read(head.data(), head.size())) return std::unexpected(header_error(path));
  static constexpr std::array<char, 6> magic{'K', 'S', 'A', 'V', 'E', '\0'};
  if (!std::equal(magic.begin(), magic.end(), head.begin())) return std::unexpected(header_error(path));
  const unsigned version = static_cast<unsigned char>(head[6]) | (static_cast<unsigned char>(head[7]) << 8);
  if (version != 1) return std::unexpected(header_error(path));
  return {};
}

void log_migration(const std::string& message) { persist_logger->info("{}", message); }

}  // namespace persist
