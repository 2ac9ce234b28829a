#pragma once
// The save's questions to the file system, shared by the saver and the
// loader. Each has three answers: what is there, nothing, or the system's
// refusal (a search refused, an I/O error, a loop of links), which is an
// error naming the path and is never taken for nothing: a save that reads
// a refusal as "absent" would start a new world over a whole save, or take
// a temporary for one renamed already.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/error.hpp"
#include "kelvo/base/file.hpp"

namespace persist::files {

namespace fs = std::filesystem;

inline const kelvo::FileCalls& sys() { return kelvo::file_calls(); }

// The system's error about one file, naming it.
inline kelvo::Error file_error(const fs::path& p, const kelvo::Error& e) {
  return kelvo::Error::io(e.code(), fmt::format("{}: {}", p.string(), e.message()));
}

// The mode of what lies at a path, none when nothing does. `follow` false
// asks about a link itself.
inline kelvo::Result<std::optional<mode_t>> look(const fs::path& p, bool follow) { return kelvo::file_mode(p, follow); }

// Whether anything (a link included) lies at the path.
inline kelvo::Result<bool> there(const fs::path& p) {
  auto kind = look(p, false);
  if (!kind) return kelvo::fail(std::move(kind.error()));
  return kind->has_value();
}

// Whether a regular file lies at the path (through a link).
inline kelvo::Result<bool> is_file(const fs::path& p) {
  auto kind = look(p, true);
  if (!kind) return kelvo::fail(std::move(kind.error()));
  return *kind && S_ISREG(**kind);
}

// Whether a folder lies at the path (through a link): a file in its place is none.
inline kelvo::Result<bool> is_folder(const fs::path& p) {
  auto kind = look(p, true);
  if (!kind) return kelvo::fail(std::move(kind.error()));
  return *kind && S_ISDIR(**kind);
}

// The names in a folder, sorted; none for a folder that is not there.
inline kelvo::Result<std::vector<std::string>> names_in(const fs::path& folder) {
  auto names = kelvo::list_folder(folder);
  if (!names) return kelvo::fail(std::move(names.error()));
  return names->value_or(std::vector<std::string>{});
}

}  // namespace persist::files
