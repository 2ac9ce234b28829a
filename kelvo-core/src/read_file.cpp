/*
 * Reads whole files through the vfs and tells a file that is absent from one the system refused.
 */
#include "kelvo/core/read_file.hpp"

#include "kelvo/vfs/vfs.hpp"

namespace core {

kelvo::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) { return vfs::read(path); }

bool refused(const kelvo::Error& error) {
  for (const kelvo::Error* e = &error; e != nullptr; e = e->cause()) {
    const std::error_code code = e->code();
    // The first cause with a generic or system code decides; others are passed over.
    if (!code || (code.category() != std::generic_category() && code.category() != std::system_category())) continue;
    return code != std::errc::no_such_file_or_directory && code != std::errc::not_a_directory;
  }
  return false;
}

}  // namespace core
