/*
 * Turns a shader's name into one source text ready to compile. A resolver maps names to text;
 * expand_includes starts a depth-first walk that puts each included file in place of its include
 * line, and compose_shader then arranges version, defines and body in the order GLSL needs. Errors
 * travel back as results, gaining the name of the including file at each level they pass through.
 */
#include "kelvo/engine/render/shader.hpp"

#include <algorithm>

#include "kelvo/base/file.hpp"

namespace engine::render {

kelvo::Result<void> check_shader_name(std::string_view name) {
  const std::filesystem::path rel{std::string(name)};
  if (rel.empty() || rel.is_absolute()) return kelvo::failf("shader name \"{}\" is not relative", name);
  // Whole path components are compared, so "a..b.glsl" passes, while "lib/../x.glsl" is refused
  // although it would end up inside the folder.
  for (const auto& part : rel) {
    if (part == "..") return kelvo::failf("shader name \"{}\" leaves the shader folder", name);
  }
  return {};
}

ShaderResolver directory_resolver(std::filesystem::path root) {
  return [root = std::move(root)](std::string_view name) -> kelvo::Result<std::string> {
    // The check must come before the join below: appending an absolute path with / would replace
    // root altogether.
    if (auto ok = check_shader_name(name); !ok) return std::unexpected(ok.error());
    auto text = kelvo::read_text_file(root / std::filesystem::path(std::string(name)));
    if (!text) return std::unexpected(text.error().context(fmt::format("shader \"{}\"", name)));
    return std::move(*text);
  };
}

namespace {

// `#include "x"` with optional blanks; returns the name or empty.
std::string_view include_target(std::string_view line) {
  // Blanks may stand before and after the '#' and before the quote, and whatever follows the
  // closing quote is ignored. A line with <x> or an empty name yields nothing and so stays in the
  // text as it is.
  std::size_t i = line.find_first_not_of(" \t");
  if (i == std::string_view::npos || line[i] != '#') return {};
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string_view::npos || line.substr(i, 7) != "include") return {};
  i = line.find_first_not_of(" \t", i + 7);
  if (i == std::string_view::npos || line[i] != '"') return {};
  const std::size_t close = line.find('"', i + 1);
  if (close == std::string_view::npos) return {};
  return line.substr(i + 1, close - i - 1);
}

kelvo::Result<void> expand(std::string_view name, const ShaderResolver& resolve, std::vector<std::string>& stack,
                           ExpandedShader& out) {
  // The stack holds the files now being expanded. This test must precede the next one, because
  // those files are in out.files too and a cycle would pass as a repeat. If a includes b and b
  // includes a, the message ends in "a -> b -> a".
  if (std::find(stack.begin(), stack.end(), name) != stack.end()) {
    std::string chain;
    for (const auto& s : stack) chain += s + " -> ";
    return kelvo::failf("shader include cycle: {}{}", chain, name);
  }
  if (!stack.empty() && std::find(out.files.begin(), out.files.end(), name) != out.files.end()) {
    return {};  // already included once
  }
  auto text = resolve(name);
  if (!text) {
    if (stack.empty()) return std::unexpected(text.error());
    return std::unexpected(text.error().context(fmt::format("included from \"{}\"", stack.back())));
  }
  out.files.emplace_back(name);
  stack.emplace_back(name);
  // The lines and include targets are views into this call's text, which therefore has to live
  // until the nested calls return.
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const std::string_view target = include_target(line);
    if (!target.empty()) {
      auto r = expand(target, resolve, stack, out);
      if (!r) return r;
      continue;
    }
    out.text.append(line);
    // Every line gets its newline back, even a last one that had none, so an included file can't
    // run into the line after its include.
    out.text.push_back('\n');
  }
  // Once closed, a file may be named again by a sibling: that is then a repeat to skip, not a
  // cycle.
  stack.pop_back();
  return {};
}

}  // namespace

kelvo::Result<ExpandedShader> expand_includes(std::string_view name, const ShaderResolver& resolve) {
  ExpandedShader out;
  std::vector<std::string> stack;
  auto r = expand(name, resolve, stack, out);
  if (!r) return std::unexpected(r.error());
  return out;
}

kelvo::Result<std::string> compose_shader(std::string_view name, const ShaderResolver& resolve,
                                          const std::vector<std::string>& defines) {
  auto expanded = expand_includes(name, resolve);
  if (!expanded) return std::unexpected(expanded.error());
  std::string body = std::move(expanded->text);
  // Used when no line of the expanded text gives a version.
  std::string version = "#version 450 core\n";
  // The version line must come first: lift it out of the body.
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t nl = body.find('\n', pos);
    const std::string_view line(body.data() + pos, (nl == std::string::npos ? body.size() : nl) - pos);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string_view::npos && line.substr(first, 8) == "#version") {
      version = std::string(line) + "\n";
      // The line goes together with its newline. The search covers included text as well and stops
      // at the first match.
      body.erase(pos, (nl == std::string::npos ? body.size() : nl + 1) - pos);
      break;
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  std::string out = version;
  for (const auto& d : defines) out += "#define " + d + "\n";
  // Restarts the line count, so that the number of defines does not shift the lines the compiler
  // reports.
  out += "#line 1\n";
  out += body;
  return out;
}

}  // namespace engine::render
