/*
 * Reads, checks and stores the update recipe, a JSON description of a release's files and the
 * chunks they are built from. The json_record functions map the types to their JSON keys for both
 * directions. Text from the network and the locally kept copy both enter through Recipe::parse,
 * which validates before handing out a recipe. save_local writes the text of to_json, which
 * load_local can read back.
 */
#include "kelvo/update/recipe.hpp"

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/json_record.hpp"
#include "kelvo/update/apply.hpp"

namespace update {

namespace recipe {
inline auto json_record(const Chunk*) {
  return json::record<Chunk>("Chunk", json::field("hash", &Chunk::hash), json::field("len", &Chunk::len));
}
}  // namespace recipe

inline auto json_record(const FileRecipe*) {
  return json::record<FileRecipe>("FileRecipe", json::field("path", &FileRecipe::path),
                                  json::field("len", &FileRecipe::len), json::field("hash", &FileRecipe::hash),
                                  json::field("executable", &FileRecipe::executable).with_default(),
                                  json::field("chunks", &FileRecipe::chunks));
}

inline auto json_record(const Recipe*) {
  return json::record<Recipe>("Recipe", json::field("recipeVersion", &Recipe::recipe_version),
                              json::field("version", &Recipe::version), json::field("platform", &Recipe::platform),
                              json::field("chunkBase", &Recipe::chunk_base), json::field("files", &Recipe::files));
}

namespace {

std::string json_quoted(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

}  // namespace

// Accepts exactly 64 lower-case hex digits. Upper case is refused, so a hash has a single
// spelling, and an accepted hash can hold no separator when it becomes part of a chunk's address.
bool is_valid_hash(std::string_view hash) {
  if (hash.size() != 64) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Accepts relative paths without a colon or a ".." component. Both kinds of slash split components
// on every platform, so "a/../b" and "a\..\b" are refused, while "a..b" passes because only a
// whole component counts.
bool is_safe_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find_first_of("/\\", start);
    std::string_view component = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (component == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Stops at the first bad entry and names its position, as in files[2].chunks[0].hash. The
// offending text is quoted as JSON, which keeps control characters in it from reaching the message
// raw.
Result<void> validate(const Recipe& recipe) {
  for (std::size_t i = 0; i < recipe.files.size(); ++i) {
    const FileRecipe& f = recipe.files[i];
    if (!is_safe_path(f.path))
      return kelvo::failf("percorso non valido in files[{}].path: {}", i, json_quoted(f.path));
    if (!is_valid_hash(f.hash)) return kelvo::failf("hash non valido in files[{}].hash: {}", i, json_quoted(f.hash));
    for (std::size_t j = 0; j < f.chunks.size(); ++j) {
      if (!is_valid_hash(f.chunks[j].hash))
        return kelvo::failf("hash non valido in files[{}].chunks[{}].hash: {}", i, j, json_quoted(f.chunks[j].hash));
    }
  }
  return {};
}

Result<Recipe> Recipe::parse(std::string_view text) {
  auto r = json::from_text<Recipe>(text);
  if (!r) return std::unexpected(std::move(r.error()));
  if (auto v = validate(*r); !v) return std::unexpected(std::move(v.error()));
  return std::move(*r);
}

// A missing, unreadable or invalid copy gives nullopt in each case, so the caller cannot tell them
// apart.
std::optional<Recipe> Recipe::load_local(const std::filesystem::path& dir) {
  auto text = kelvo::read_text_file(dir / LOCAL_RECIPE_NAME);
  if (!text) return std::nullopt;
  auto r = parse(*text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string Recipe::to_json() const { return json::to_compact_text(*this); }

Result<void> Recipe::save_local(const std::filesystem::path& dir) const {
  // Written through a temporary file and a rename like every other file the
  // game keeps: an interrupted write leaves the previous copy, not half a copy.
  // The temporary carries the name the start-up sweep removes.
  kelvo::WriteOptions options;
  options.temp_suffix = std::string(apply::NEW_SUFFIX);
  return kelvo::write_file_atomic(dir / LOCAL_RECIPE_NAME, to_json(), options);
}

// Returns a view into the argument, which must outlive the result.
std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string Recipe::chunk_url(std::string_view hash) const {
  // Chunks are grouped by the first two digits of their hash: a base ending in "/c/" and a hash
  // starting with "ab12" give "/c/ab/ab12...".
  return fmt::format("{}/{}/{}", trim_trailing_slashes(chunk_base), hash.substr(0, 2), hash);
}

}  // namespace update
