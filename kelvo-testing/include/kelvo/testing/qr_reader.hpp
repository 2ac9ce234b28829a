#pragma once
// Reads QR codes back from a picture as a phone would, with zbarimg
// (zbar-tools), for tests of what the game shows.

#include <filesystem>
#include <string>

namespace kelvo::testing {

// The text of the QR code in the PNG (of the first, when there are several),
// or "" when none is found or the reader cannot run.
std::string read_qr_code(const std::filesystem::path& png);

}  // namespace kelvo::testing
