#pragma once
// std140 layout of uniform blocks, computed on the CPU so materials can pack
// their values into bytes that the GLSL block declaration reads unchanged.
//
//   Std140Layout fog;
//   fog.field("count", Std140Type::UInt);
//   fog.array("discs", disc_layout, 32);
//   Std140Writer w(fog);
//   w.set("count", 3u);

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

namespace engine::render {

enum class Std140Type : std::uint8_t {
  Float, Int, UInt, Bool,
  Vec2, Vec3, Vec4,
  IVec2, IVec3, IVec4,
  UVec2, UVec3, UVec4,
  Mat3, Mat4,
};

struct Std140Member {
  std::string name;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;          // bytes of one element (a struct's padded size)
  std::uint32_t array_count = 0;   // 0: not an array
  std::uint32_t array_stride = 0;
  std::uint32_t matrix_stride = 0; // 16 for matrices, 0 otherwise
  bool is_struct = false;
  Std140Type type = Std140Type::Float;
  std::shared_ptr<const class Std140Layout> layout;  // for structs
};

class Std140Layout {
 public:
  // Each returns the member's byte offset.
  std::uint32_t field(std::string name, Std140Type type);
  std::uint32_t array(std::string name, Std140Type type, std::uint32_t count);
  std::uint32_t structure(std::string name, const Std140Layout& layout);
  std::uint32_t array(std::string name, const Std140Layout& layout, std::uint32_t count);

  // Size of the whole block (rounded up to 16 as a struct member or block).
  std::uint32_t size() const;
  const std::vector<Std140Member>& members() const { return members_; }
  const Std140Member* find(std::string_view name) const;
  // Offset of a member by GLSL path: "count", "discs[3].center", "sun.x" is not
  // supported (whole members only). -1 when unknown or out of range.
  std::int64_t offset_of(std::string_view path) const;

 private:
  std::uint32_t end_ = 0;
  std::uint32_t max_align_ = 16;
  std::vector<Std140Member> members_;
};

// Bytes of one block, zero-filled; `set` writes a member by path. Writes to
// unknown paths are ignored and reported by the return value.
class Std140Writer {
 public:
  explicit Std140Writer(const Std140Layout& layout) : layout_(&layout), bytes_(layout.size(), 0) {}

  bool set(std::string_view path, float v) { return put(path, &v, 4); }
  bool set(std::string_view path, std::int32_t v) { return put(path, &v, 4); }
  bool set(std::string_view path, std::uint32_t v) { return put(path, &v, 4); }
  bool set(std::string_view path, bool v) {
    std::uint32_t u = v ? 1u : 0u;
    return put(path, &u, 4);
  }
  bool set(std::string_view path, glm::vec2 v) { return put(path, &v, 8); }
  bool set(std::string_view path, glm::vec3 v) { return put(path, &v, 12); }
  bool set(std::string_view path, glm::vec4 v) { return put(path, &v, 16); }
  bool set(std::string_view path, glm::uvec4 v) { return put(path, &v, 16); }
  bool set(std::string_view path, glm::ivec4 v) { return put(path, &v, 16); }
  bool set(std::string_view path, const glm::mat4& m) { return put(path, &m, 64); }
  bool set(std::string_view path, const glm::mat3& m);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() && { return std::move(bytes_); }

 private:
  bool put(std::string_view path, const void* data, std::size_t n);
  const Std140Layout* layout_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace engine::render
