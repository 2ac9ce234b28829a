// Shader sources: include expansion and the offline check of every stage under
// assets/shaders with glslangValidator.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/shader.hpp"

extern char** environ;

namespace engine::render {
namespace {

namespace fs = std::filesystem;

ShaderResolver map_resolver(std::map<std::string, std::string> files) {
  return [files = std::move(files)](std::string_view name) -> kelvo::Result<std::string> {
    auto it = files.find(std::string(name));
    if (it == files.end()) return kelvo::failf("no file {}", name);
    return it->second;
  };
}

TEST(ShaderIncludes, ExpandOnceInOrderAndLiftTheVersionLine) {
  auto resolve = map_resolver({
      {"main.frag", "#version 450 core\n#include \"a.glsl\"\n  #  include \"b.glsl\"\nvoid main() {}\n"},
      {"a.glsl", "// a\n#include \"b.glsl\"\nfloat a;\n"},
      {"b.glsl", "float b;\n"},
  });
  auto e = expand_includes("main.frag", resolve);
  ASSERT_TRUE(e) << e.error().chain();
  EXPECT_EQ(e->text, "#version 450 core\n// a\nfloat b;\nfloat a;\nvoid main() {}\n");
  EXPECT_EQ(e->files, (std::vector<std::string>{"main.frag", "a.glsl", "b.glsl"}));

  auto c = compose_shader("main.frag", resolve, {"FOO 1", "BAR"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rfind("#version 450 core\n#define FOO 1\n#define BAR\n#line 1\n", 0), 0u) << *c;
  EXPECT_EQ(c->find("#version", 1), std::string::npos);
}

TEST(ShaderIncludes, CyclesMissingFilesAndEscapesAreErrors) {
  auto cyc = map_resolver({{"x.glsl", "#include \"y.glsl\"\n"}, {"y.glsl", "#include \"x.glsl\"\n"}});
  auto e = expand_includes("x.glsl", cyc);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().chain().find("x.glsl -> y.glsl -> x.glsl"), std::string::npos) << e.error().chain();

  auto missing = map_resolver({{"m.frag", "#include \"gone.glsl\"\n"}});
  auto m = expand_includes("m.frag", missing);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().chain().find("m.frag"), std::string::npos) << m.error().chain();

  const fs::path dir = fs::temp_directory_path() / fmt::format("kelvo-shader-{}", getpid());
  fs::create_directories(dir / "inner");
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "secret.glsl", std::string_view("float s;\n")));
  ASSERT_TRUE(kelvo::write_file_atomic(dir / "inner/ok.glsl", std::string_view("float ok;\n")));
  auto resolve = directory_resolver(dir / "inner");
  EXPECT_TRUE(resolve("ok.glsl"));
  EXPECT_FALSE(resolve("../secret.glsl"));
  EXPECT_FALSE(resolve((dir / "secret.glsl").string()));
  fs::remove_all(dir);
}

TEST(ShaderBindings, LogicalIdsMapToDistinctGlPoints) {
  std::set<std::uint32_t> seen;
  for (std::uint32_t id : {0u, 1u, 7u, 100u, 101u, 105u, 107u}) {
    auto p = gl_binding_point(id);
    ASSERT_TRUE(p) << id;
    // 0-2 are the engine's view, lights and standard material blocks.
    EXPECT_GE(*p, 8u);
    EXPECT_LT(*p, 32u);
    EXPECT_TRUE(seen.insert(*p).second) << id;
  }
  EXPECT_FALSE(gl_binding_point(8));
  EXPECT_FALSE(gl_binding_point(99));
  EXPECT_FALSE(gl_binding_point(108));
}

// Runs a program by argument vector; returns its exit status and output.
std::pair<int, std::string> run(const std::vector<std::string>& argv, const fs::path& log) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {-1, fmt::format("cannot start {}: {}", argv[0], strerror(rc))};
  int status = 0;
  waitpid(pid, &status, 0);
  auto text = kelvo::read_text_file(log);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text ? *text : std::string()};
}

// What the validator said of each of the files it was given: the lines
// under the line that names the file, up to the next such line.
std::map<std::string, std::string> said_of(const std::string& text, const std::set<std::string>& files) {
  std::map<std::string, std::string> said;
  std::string* under = nullptr;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (files.contains(line)) {
      under = &said[line];
    } else if (under != nullptr) {
      *under += line + "\n";
    }
  }
  return said;
}

// Whether the validator's words of a file hold an error of its own: a
// warning quotes the source's names, and those may hold "ERROR" too.
bool has_error(const std::string& words) {
  std::istringstream lines(words);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("ERROR: ") || line.starts_with("INTERNAL ERROR: ")) return true;
  return false;
}

// The validator's words go to the file they follow, errors and all: a
// stage that fails is told by its own name, one that only warns passes.
TEST(ShaderValidation, TheValidatorsWordsGoToTheFileTheyFollow) {
  const fs::path tmp = fs::temp_directory_path() / fmt::format("kelvo-glslang-words-{}", getpid());
  fs::create_directories(tmp);
  const std::string head = "#version 450 core\nout vec4 colour;\n";
  const std::map<std::string, std::string> sources = {
      {"fine.frag", head + "void main() { colour = vec4(1.0); }\n"},
      {"broken.frag", head + "void main() { colour = vec4(missing); }\n"},
      {"warns.frag", head + "#extension GL_ERROR_COUNTERS : warn\nvoid main() { colour = vec4(0.5); }\n"},
      {"names.frag", head + "#error " + (tmp / "fine.frag").string() + "\nvoid main() {}\n"},
  };
  std::vector<std::string> argv = {"glslangValidator"};
  std::set<std::string> paths;
  for (const auto& [name, source] : sources) {
    ASSERT_TRUE(kelvo::write_file_atomic(tmp / name, std::string_view(source)));
    argv.push_back((tmp / name).string());
    paths.insert((tmp / name).string());
  }
  const auto [status, text] = run(argv, tmp / "log.txt");
  EXPECT_NE(status, 0) << text;
  const std::map<std::string, std::string> said = said_of(text, paths);
  const std::map<std::string, bool> failed = {
      {"fine.frag", false}, {"broken.frag", true}, {"warns.frag", false}, {"names.frag", true}};
  for (const auto& [name, fails] : failed) {
    const auto it = said.find((tmp / name).string());
    ASSERT_NE(it, said.end()) << name << " not named in:\n" << text;
    EXPECT_EQ(has_error(it->second), fails) << name << ":\n" << it->second;
  }
  EXPECT_TRUE(said.at((tmp / "warns.frag").string()).contains("WARNING")) << text;
  fs::remove_all(tmp);
}

TEST(ShaderValidation, EveryStageUnderAssetsShadersPassesGlslang) {
  const fs::path root = fs::path(KELVO_SOURCE_DIR) / "assets/shaders";
  ASSERT_TRUE(fs::is_directory(root));
  const fs::path tmp = fs::temp_directory_path() / fmt::format("kelvo-glslang-{}", getpid());
  fs::create_directories(tmp);
  auto resolve = directory_resolver(root);
  // The programs are specialised by definitions: every stage must build in
  // the plainest variant and in the ones that switch the most on.
  const std::vector<std::vector<std::string>> variants = {
      {},
      {"MATERIAL_BASE_TEXTURE", "MATERIAL_EMISSIVE_TEXTURE", "MATERIAL_METALLIC_ROUGHNESS_TEXTURE",
       "MATERIAL_NORMAL_MAP", "MATERIAL_OCCLUSION_TEXTURE", "MATERIAL_ALPHA_MASK", "MATERIAL_FOG", "SUN",
       "SUN_SHADOWS", "SHADOW_FILTER_GAUSSIAN", "POINT_LIGHTS", "DISTANCE_FOG", "SKINNED", "VERTEX_COLORS",
       "TONEMAP_ACES_FITTED", "BLOOM_ADDITIVE"},
      {"MATERIAL_UNLIT", "MATERIAL_ALPHA_BLEND", "MATERIAL_BASE_TEXTURE", "MATERIAL_FOG", "DISTANCE_FOG",
       "TONEMAP_REINHARD_LUMINANCE", "BLOOM_ENERGY_CONSERVING"},
      {"MATERIAL_UNLIT"},
      {"VARYING_ALL", "MATERIAL_ALPHA_ADD", "SUN"},
      // The screen effects' own: occlusion in the ambient term, the motion
      // prepass with last frame's joints, the resolve with motion vectors.
      {"AMBIENT_OCCLUSION", "SUN", "SUN_SHADOWS", "PREPASS_MOTION", "SKINNED", "PREVIOUS_JOINTS", "MOTION_VECTORS",
       "MATERIAL_ALPHA_MASK", "MATERIAL_BASE_TEXTURE", "VARYING_ALL"},
  };
  // Every stage in every variant goes to one run of the validator: it
  // compiles each file on its own and names it before its messages, and one
  // start instead of hundreds keeps the check quick on a loaded machine.
  struct Stage {
    std::string name;
    std::size_t variant;
  };
  std::map<std::string, Stage> stages;  // by the path the validator is given
  std::vector<std::string> argv = {"glslangValidator"};
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".vert" && ext != ".frag" && ext != ".comp" && ext != ".geom") continue;
    const std::string name = fs::relative(entry.path(), root).generic_string();
    for (std::size_t v = 0; v < variants.size(); ++v) {
      std::vector<std::string> defines = binding_defines();
      defines.insert(defines.end(), variants[v].begin(), variants[v].end());
      auto src = compose_shader(name, resolve, defines);
      ASSERT_TRUE(src) << name << ": " << src.error().chain();
      const fs::path out = tmp / std::to_string(stages.size()) += ext;
      ASSERT_TRUE(kelvo::write_file_atomic(out, std::string_view(*src)));
      stages.emplace(out.string(), Stage{name, v});
      argv.push_back(out.string());
    }
  }
  const auto [status, text] = run(argv, tmp / "log.txt");
  std::set<std::string> paths;
  for (const auto& [path, stage] : stages) paths.insert(path);
  bool told = false;
  for (const auto& [path, words] : said_of(text, paths)) {
    if (!has_error(words)) continue;
    const Stage& stage = stages.at(path);
    ADD_FAILURE() << stage.name << " with " << fmt::format("{}", fmt::join(variants[stage.variant], " ")) << ":\n"
                  << words;
    told = true;
  }
  EXPECT_EQ(status, 0) << (told ? std::string("(the stages above)") : text);
  const int checked = static_cast<int>(stages.size());
  EXPECT_GE(checked, 10 * static_cast<int>(variants.size()));
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace engine::render
