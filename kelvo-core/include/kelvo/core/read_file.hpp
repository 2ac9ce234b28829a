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

// Whether a failed read (read_file's error, or one that carries it among its
// causes) is the system refusing a file that may well be there (a failing
// device, a refused right, something that is no file) rather than a file
// that is not there or whose bytes do not decode: the data was not seen, so
// what is derived without it is not what the world holds.
bool refused(const kelvo::Error& error);

}  // namespace core
