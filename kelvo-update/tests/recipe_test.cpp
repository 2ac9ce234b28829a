/*
 * Checks how a recipe document is read, validated, written, kept on disk and turned into chunk
 * addresses. Most tests build JSON text with `doc` and `file_entry`, hand it to `Recipe::parse`
 * and look at the recipe or at the exact error message. Others start from a `Recipe` in memory and
 * go through `to_json`, which holds reader and writer to the same form. The messages carry the
 * column where reading stopped, so changing the text that `doc` produces moves the expected
 * columns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kelvo/update/recipe.hpp"
#include "release_producer.hpp"

namespace fs = std::filesystem;
using update::FileRecipe;
using update::Recipe;
using kelvo::testing::TempDir;

namespace {

// Both constants have the accepted hash form, 64 lowercase hex digits; they differ so that the
// written-form test can tell which hash went where.
const std::string H(64, 'a');
const std::string H2 = std::string(63, 'b') + "c";

// A recipe document with `files` as given.
std::string doc(const std::string& files, const std::string& head = R"("recipeVersion":1,)") {
  // The pieces are joined without separators, so `head` must end in a comma. With the default head
  // and `[]` as files the text is 114 bytes long, which is where columns 115 and 116 of the
  // trailing cases come from.
  return "{" + head + R"("version":"0.4.0","platform":"linux-x86_64","chunkBase":"https://c.example/chunks/","files":)" +
         files + "}";
}

// The path is pasted in unescaped, so callers must pass one without quotes or backslashes.
std::string file_entry(const std::string& path, const std::string& hash = H) {
  return R"({"path":")" + path + R"(","len":3,"hash":")" + hash + R"(","executable":true,"chunks":[{"hash":")" + H +
         R"(","len":3}]})";
}

}  // namespace

// The column is that of the last byte looked at when the error is found: for recipeVersion
// 4294967296 the brace takes 1 byte, the quoted key with its colon 16 and the digits 10, giving
// 27. A missing field shows only at the closing brace, so `{"files":[]}` reports column 12.
TEST(Recipe, ReadingFollowsTheFormatsRulesWithTheReadersTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  const std::string chunk = R"({"hash":")" + H + R"(","len":3})";
  // "invalid length 4" counts the fields before the missing one, not the values given: a file
  // entry of three values takes the default for `executable` and fails at `chunks`, its fifth
  // field. In "number as text" `doc` still appends its own `version`, but reading stops at the 5
  // in column 30, before that second key. A `len` is not compared with the chunks, so entries with
  // a length and an empty chunk list read.
  const Case cases[] = {
      {"empty file list", doc("[]"), ""},
      {"executable left out", doc(R"([{"path":"a","len":3,"hash":")" + H + R"(","chunks":[]}])"), ""},
      {"unknown keys at every level",
       R"({"notes":{"deep":[1,{"x":null}]},"recipeVersion":1,"version":"v","platform":"p","chunkBase":"b","files":[{"extra":[],"path":"a","len":1,"hash":")" +
           H + R"(","chunks":[{"hash":")" + H + R"(","len":1,"more":"x"}]}]})",
       ""},
      {"keys in any order",
       R"({"files":[],"chunkBase":"b","platform":"p","version":"v","recipeVersion":7})", ""},
      {"format number 2 still reads", doc("[]", R"("recipeVersion":2,)"), ""},
      {"largest len", doc(R"([{"path":"a","len":18446744073709551615,"hash":")" + H + R"(","chunks":[]}])"), ""},
      {"whitespace around", " \t\r\n" + doc("[]") + " \n", ""},
      {"array forms", R"([1,"v","p","b",[["a",1,")" + H + R"(",false,[[")" + H + R"(",1]]]]])", ""},
      {"duplicate chunk len", doc(R"([{"path":"a","len":3,"hash":")" + H + R"(","chunks":[{"hash":")" + H + R"(","len":3,"len":3}]}])"),
       "duplicate field `len` at line 1 column 304"},
      {"files missing", R"({"recipeVersion":1,"version":"v","platform":"p","chunkBase":"b"})",
       "missing field `files` at line 1 column 64"},
      {"first missing key in declaration order", R"({"files":[]})", "missing field `recipeVersion` at line 1 column 12"},
      {"recipeVersion above u32", doc("[]", R"("recipeVersion":4294967296,)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {"recipeVersion negative", doc("[]", R"("recipeVersion":-1,)"),
       "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {"recipeVersion with a fraction", doc("[]", R"("recipeVersion":1.0,)"),
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {"len above u64", doc(R"([{"path":"a","len":18446744073709551616,"hash":")" + H + R"(","chunks":[]}])"),
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 150"},
      {"null executable", doc(R"([{"path":"a","len":3,"hash":")" + H + R"(","executable":null,"chunks":[]}])"),
       "invalid type: null, expected a boolean at line 1 column 223"},
      {"number as text", doc("[]", R"("recipeVersion":1,"version":5,)"),
       "invalid type: integer `5`, expected a string at line 1 column 30"},
      {"not a record", "5", "invalid type: integer `5`, expected struct Recipe at line 1 column 1"},
      {"file entry of three values", doc(R"([["a",1,")" + H + R"("]])"),
       "invalid length 4, expected struct FileRecipe with 5 elements at line 1 column 186"},
      {"recipe of four values", R"([1,"v","p","b"])", "invalid length 4, expected struct Recipe with 5 elements at line 1 column 15"},
      {"chunk of three values", doc(R"([["a",1,")" + H + R"(",false,[[")" + H + R"(",1,2]]]])"),
       "trailing characters at line 1 column 264"},
      {"trailing value", doc("[]") + "{}", "trailing characters at line 1 column 115"},
      {"trailing text", doc("[]") + " x", "trailing characters at line 1 column 116"},
      {"empty document", "", "EOF while parsing a value at line 1 column 0"},
      {"cut short", doc("[]").substr(0, 40), "EOF while parsing a string at line 1 column 40"},
      {"trailing comma", doc("[]").insert(doc("[]").size() - 1, ","), "trailing comma at line 1 column 115"},
  };
  for (const Case& c : cases) {
    auto r = Recipe::parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message());
    } else {
      // An accepted document has no error to look at, so the test must stop here before `error()`
      // is called.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

// Only a whole path component `..` is refused: `...` and `a..b` pass, while `a/..` fails although
// it would end inside the directory. The hash rows are one digit short, one digit long, one
// uppercase letter and one letter past `f`.
TEST(Recipe, ValidityKeepsPathsInsideAndHashesInTheirOneForm) {
  struct Case {
    std::string path;
    std::string hash;
    bool valid;
  };
  const Case cases[] = {
      {"game", H, true},
      {"assets/my folder/v1.2 file.bundle", H, true},
      {"a/./b", H, true},
      {"...", H, true},
      {"a..b/c", H, true},
      {"", H, false},
      {"/etc/passwd", H, false},
      {"\\\\server\\share", H, false},
      {"C:/Windows", H, false},
      {"a:b", H, false},
      {"..", H, false},
      {"../x", H, false},
      {"a/../../x", H, false},
      {"a/..", H, false},
      {"a\\..\\b", H, false},
      {"a\\\\..\\\\b", H, false},
      {"game", std::string(63, 'a'), false},
      {"game", std::string(65, 'a'), false},
      {"game", std::string(63, 'a') + "A", false},
      {"game", std::string(63, 'a') + "g", false},
  };
  for (const Case& c : cases) {
    // The recipe is written first because `to_json` escapes backslashes and writes bad values as
    // they are, which leaves the refusal to `parse`. The chunk hash stays valid, so only the path
    // or the file hash can decide.
    Recipe written;
    written.files.push_back(FileRecipe{c.path, 3, c.hash, false, {{H, 3}}});
    auto r = Recipe::parse(written.to_json());
    EXPECT_EQ(r.has_value(), c.valid) << c.path << " " << c.hash;
    if (!r) {
      EXPECT_NE(r.error().message().find("files[0]"), std::string::npos) << r.error().message();
    }
  }
  // A bad chunk hash is named by its entry too.
  auto bad_chunk = Recipe::parse(doc(R"([{"path":"a","len":3,"hash":")" + H + R"(","chunks":[{"hash":")" + H +
                                     R"(","len":1},{"hash":"AB","len":2}]}])"));
  // Entries are numbered from zero. The bad hash sits second, so the message must carry the
  // chunk's real position.
  ASSERT_FALSE(bad_chunk);
  EXPECT_EQ(bad_chunk.error().message(), R"(hash non valido in files[0].chunks[1].hash: "AB")");
  auto bad_path = Recipe::parse(doc("[" + file_entry("x") + "," + file_entry("../up") + "]"));
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().message(), R"(percorso non valido in files[1].path: "../up")");
  // The same chunk in two files, and twice in one file, is valid.
  EXPECT_TRUE(Recipe::parse(doc("[" + file_entry("x") + "," + file_entry("y") + "]")));
}

TEST(Recipe, WrittenFormIsCompactOrderedAndReadsBackToTheSameBytes) {
  Recipe r;
  r.recipe_version = 1;
  r.version = "0.4.0 \"beta\"";
  r.platform = "linux-x86_64";
  r.chunk_base = "https://c.example/chunks/";
  r.files.push_back(FileRecipe{"bin/game", 5, H, true, {{H, 2}, {H2, 3}}});
  r.files.push_back(FileRecipe{"data/\x01x", 0, H2, false, {}});
  const std::string expected =
      R"({"recipeVersion":1,"version":"0.4.0 \"beta\"","platform":"linux-x86_64","chunkBase":"https://c.example/chunks/","files":[{"path":"bin/game","len":5,"hash":")" +
      H + R"(","executable":true,"chunks":[{"hash":")" + H + R"(","len":2},{"hash":")" + H2 +
      R"(","len":3}]},{"path":"data/\u0001x","len":0,"hash":")" + H2 + R"(","executable":false,"chunks":[]}]})";
  EXPECT_EQ(r.to_json(), expected);
  auto back = Recipe::parse(r.to_json());
  ASSERT_TRUE(back) << back.error().message();
  // Comparing the recipes catches a value lost in reading; comparing the second writing catches a
  // change in spelling.
  EXPECT_EQ(*back, r);
  EXPECT_EQ(back->to_json(), expected);

  // An empty list must still be written, because `parse` rejects a document without `files`.
  Recipe empty = r;
  empty.files.clear();
  EXPECT_TRUE(empty.to_json().ends_with(R"("files":[]})"));
  // A file entry read without `executable` is written with it.
  auto defaulted = Recipe::parse(doc(R"([{"path":"a","len":3,"hash":")" + H + R"(","chunks":[]}])"));
  ASSERT_TRUE(defaulted);
  EXPECT_NE(defaulted->to_json().find(R"("executable":false)"), std::string::npos);
}

TEST(Recipe, LocalCopyIsSavedAndReadBackAndAnythingBrokenCountsAsAbsent) {
  TempDir dir;
  EXPECT_FALSE(Recipe::load_local(dir.path()));
  auto r = Recipe::parse(doc("[" + file_entry("x") + "]", R"("recipeVersion":2,)"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->save_local(dir.path()));
  EXPECT_EQ(kelvo::testing::read_bytes(dir.path() / ".kelvo-recipe.json"), r->to_json());
  // Used whatever its format number.
  EXPECT_EQ(Recipe::load_local(dir.path()), r);
  // The copy is replaced whole and leaves no temporary behind.
  ASSERT_TRUE(Recipe{}.save_local(dir.path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // The third text is well-formed JSON whose path climbs out of the directory, so `load_local` has
  // to apply the validity rules as well as read the syntax.
  for (std::string broken : {std::string("{"), std::string("not json"), doc("[" + file_entry("../x") + "]")}) {
    kelvo::testing::write_bytes(dir.path() / ".kelvo-recipe.json", broken);
    EXPECT_FALSE(Recipe::load_local(dir.path())) << broken;
  }
  // A missing target directory is reported as a failure; `save_local` does not create it.
  EXPECT_FALSE(Recipe{}.save_local(dir.path() / "missing"));
}

TEST(Recipe, ChunkAddressTrimsTheBasesTrailingSlashes) {
  Recipe r;
  // The name's first two digits also form the subdirectory, so `3f` must appear twice in the
  // address, once alone and once at the start of the name.
  const std::string name = "3f" + std::string(62, '0');
  for (const char* base : {"https://c.example/chunks", "https://c.example/chunks/", "https://c.example/chunks//"}) {
    r.chunk_base = base;
    EXPECT_EQ(r.chunk_url(name), "https://c.example/chunks/3f/" + name) << base;
  }
}
