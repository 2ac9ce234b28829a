#pragma once
// GLSL sources with text includes and injected definitions.
//
// A line `#include "engine/pbr.glsl"` is replaced by that file's text (read
// relative to the shader root), each file at most once per program, so shared
// modules may include each other freely; an include cycle or a missing file is
// an error naming the chain. Definitions go right after the `#version` line.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/base/error.hpp"

namespace engine::render {

// Reads an include by its name ("engine/pbr.glsl").
using ShaderResolver = std::function<kelvo::Result<std::string>(std::string_view name)>;

// Names with ".." segments or absolute names are refused: a name never leaves
// the shader folder.
kelvo::Result<void> check_shader_name(std::string_view name);

// Reads names below `root`.
ShaderResolver directory_resolver(std::filesystem::path root);

struct ExpandedShader {
  std::string text;
  std::vector<std::string> files;  // included names, in order of first inclusion
};

kelvo::Result<ExpandedShader> expand_includes(std::string_view name, const ShaderResolver& resolve);

// The source of one stage: expanded, with `defines` ("NAME" or "NAME VALUE")
// inserted after the version line. A source without a version line gets
// "#version 450 core".
kelvo::Result<std::string> compose_shader(std::string_view name, const ShaderResolver& resolve,
                                          const std::vector<std::string>& defines);

}  // namespace engine::render
