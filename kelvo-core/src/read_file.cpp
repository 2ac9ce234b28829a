#include "kelvo/core/read_file.hpp"

#include "kelvo/vfs/vfs.hpp"

namespace core {

kelvo::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) { return vfs::read(path); }

}  // namespace core
