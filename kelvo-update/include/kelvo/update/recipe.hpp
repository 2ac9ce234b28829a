#pragma once
// The update recipe: one release for one platform, every file with its size,
// its BLAKE3 name and its content-defined chunks. Read strictly from the web
// service's JSON (or from the local copy), written compactly as the local copy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/base/error.hpp"

namespace update {

using kelvo::Error;
using kelvo::Result;

// The local copy of the installed recipe, in the install directory.
inline constexpr std::string_view LOCAL_RECIPE_NAME = ".kelvo-recipe.json";
// A downloaded recipe is read through a reader that refuses a body this long.
inline constexpr std::uint64_t RECIPE_LIMIT = 10'485'760;
// The only recipe format this program applies.
inline constexpr std::uint32_t RECIPE_FORMAT = 1;

namespace recipe {
struct Chunk {
  std::string hash;
  std::uint64_t len = 0;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};
}  // namespace recipe

struct FileRecipe {
  std::string path;
  std::uint64_t len = 0;
  std::string hash;
  bool executable = false;
  std::vector<recipe::Chunk> chunks;
  friend bool operator==(const FileRecipe&, const FileRecipe&) = default;
};

struct Recipe {
  std::uint32_t recipe_version = 0;  // "recipeVersion"
  std::string version;
  std::string platform;
  std::string chunk_base;  // "chunkBase"
  std::vector<FileRecipe> files;
  friend bool operator==(const Recipe&, const Recipe&) = default;

  // Reads a whole document and applies the validity rule. The error's message
  // is the reader's text ("missing field `files` at line 1 column 80", ...).
  static Result<Recipe> parse(std::string_view text);
  // The local copy of `dir`, or nothing when it is missing, unreadable or not
  // a valid recipe.
  static std::optional<Recipe> load_local(const std::filesystem::path& dir);
  // Writes the compact form to `dir`/.kelvo-recipe.json through a temporary
  // file (".kelvo-recipe.json.kelvo-new", which the start-up sweep removes)
  // and a rename, so a crash never leaves half a recipe; the error is the
  // file system's text.
  Result<void> save_local(const std::filesystem::path& dir) const;

  // The compact written form: keys in declaration order, no white space.
  std::string to_json() const;
  // chunkBase without its trailing "/", then "/{first two digits}/{name}".
  std::string chunk_url(std::string_view hash) const;
};

// The validity rule on its own: every path stays inside the install directory
// and every hash is 64 lower-case hex digits. The error names field and entry.
Result<void> validate(const Recipe& recipe);
bool is_valid_hash(std::string_view hash);
bool is_safe_path(std::string_view path);

// Every trailing "/" removed.
std::string_view trim_trailing_slashes(std::string_view s);

}  // namespace update
