#pragma once
// One composite file per building kind of the catalogue, the sample world's
// stand-in buildings: <assets root>/composites/<file name>.json.

#include <cstddef>
#include <filesystem>

#include "kelvo/base/error.hpp"

namespace worldgen {

// The number of files written.
kelvo::Result<std::size_t> write_composites(const std::filesystem::path& assets_root);

}  // namespace worldgen
