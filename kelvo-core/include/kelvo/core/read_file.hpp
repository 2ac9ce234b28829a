#pragma once
// The world data core's whole-file read: through the mount, so the bundle
// answers for the keys it holds (its bytes or its error are final) and the disk,
// relative to the installation root, for everything else.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "kelvo/base/error.hpp"

namespace core {

// The file's bytes, or the I/O error (kind not found for a missing file).
kelvo::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

}  // namespace core
