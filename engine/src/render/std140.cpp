/*
 * Works out where the members of a std140 uniform block lie and writes values there by name.
 * Members are appended in the order the GLSL block declares them: end_ is the first byte after the
 * last one, and each new member starts at the next multiple of its alignment. Layouts nest, and
 * offset_of walks a path through them; the writer uses it to find its target and reports an
 * unknown path or one that doesn't fit as false.
 */
#include "kelvo/engine/render/std140.hpp"

#include <charconv>

namespace engine::render {

namespace {

struct TypeInfo {
  std::uint32_t size;
  std::uint32_t align;
  std::uint32_t columns;  // matrices: column count, else 0
};

TypeInfo info(Std140Type t) {
  switch (t) {
    case Std140Type::Float:
    case Std140Type::Int:
    case Std140Type::UInt:
    case Std140Type::Bool: return {4, 4, 0};
    case Std140Type::Vec2:
    case Std140Type::IVec2:
    case Std140Type::UVec2: return {8, 8, 0};
    case Std140Type::Vec3:
    case Std140Type::IVec3:
    // Aligned as a vec4 but only 12 bytes long, so a scalar after it fills the gap: vec3 at 0,
    // float at 12.
    case Std140Type::UVec3: return {12, 16, 0};
    case Std140Type::Vec4:
    case Std140Type::IVec4:
    case Std140Type::UVec4: return {16, 16, 0};
    // Three columns, each padded to 16 bytes.
    case Std140Type::Mat3: return {48, 16, 3};
    case Std140Type::Mat4: return {64, 16, 4};
  }
  return {4, 4, 0};
}

// Needs a to be non-zero. For example, 20 and 16 give 35 / 16 * 16 = 32.
std::uint32_t round_up(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

std::uint32_t Std140Layout::field(std::string name, Std140Type type) {
  const TypeInfo ti = info(type);
  const std::uint32_t off = round_up(end_, ti.align);
  Std140Member m;
  m.name = std::move(name);
  m.offset = off;
  m.size = ti.size;
  m.type = type;
  m.matrix_stride = ti.columns ? 16 : 0;
  members_.push_back(std::move(m));
  // Ends at the data, not at padding, so that a small member can follow closely.
  end_ = off + ti.size;
  return off;
}

std::uint32_t Std140Layout::array(std::string name, Std140Type type, std::uint32_t count) {
  const TypeInfo ti = info(type);
  // Array elements are aligned (and strided) as vec4.
  const std::uint32_t stride = ti.columns ? 16 * ti.columns : round_up(ti.size, 16);
  const std::uint32_t off = round_up(end_, 16);
  Std140Member m;
  m.name = std::move(name);
  m.offset = off;
  m.size = ti.size;
  m.type = type;
  m.array_count = count;
  m.array_stride = stride;
  m.matrix_stride = ti.columns ? 16 : 0;
  members_.push_back(std::move(m));
  // The padding of the last element counts too: 3 floats after a first float start at 16 and end
  // at 64.
  end_ = off + stride * count;
  return off;
}

std::uint32_t Std140Layout::structure(std::string name, const Std140Layout& layout) {
  const std::uint32_t off = round_up(end_, 16);
  Std140Member m;
  m.name = std::move(name);
  m.offset = off;
  m.size = layout.size();
  m.is_struct = true;
  // A copy of the layout: fields added to the original later do not show up here.
  m.layout = std::make_shared<const Std140Layout>(layout);
  members_.push_back(std::move(m));
  // The member after a structure starts at a multiple of 16.
  end_ = off + layout.size();
  return off;
}

std::uint32_t Std140Layout::array(std::string name, const Std140Layout& layout, std::uint32_t count) {
  const std::uint32_t off = round_up(end_, 16);
  Std140Member m;
  m.name = std::move(name);
  m.offset = off;
  m.size = layout.size();
  m.array_count = count;
  m.array_stride = layout.size();
  m.is_struct = true;
  m.layout = std::make_shared<const Std140Layout>(layout);
  members_.push_back(std::move(m));
  end_ = off + layout.size() * count;
  return off;
}

// Rounded up to 16, as the stride of an array of structures must be: members ending at 20 give 32.
std::uint32_t Std140Layout::size() const { return round_up(end_, 16); }

const Std140Member* Std140Layout::find(std::string_view name) const {
  for (const auto& m : members_) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// Adds up offsets segment by segment, or returns -1. With lights at 32, a stride of 48 and color
// at 16 inside, "lights[2].color" gives 32 + 96 + 16 = 144. An array named without an index gives
// its start.
std::int64_t Std140Layout::offset_of(std::string_view path) const {
  // One segment: name, optional [index], optional .rest
  std::size_t end = path.find_first_of("[.");
  std::string_view name = path.substr(0, end);
  const Std140Member* m = find(name);
  if (!m) return -1;
  std::int64_t off = m->offset;
  std::string_view rest = end == std::string_view::npos ? std::string_view{} : path.substr(end);
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || m->array_count == 0) return -1;
    std::uint32_t idx = 0;
    auto [p, ec] = std::from_chars(rest.data() + 1, rest.data() + close, idx);
    // The number must fill the brackets entirely and lie below the count: "[]", "[2x]" and an
    // index equal to the count all fail.
    if (ec != std::errc{} || p != rest.data() + close || idx >= m->array_count) return -1;
    off += std::int64_t{idx} * m->array_stride;
    rest = rest.substr(close + 1);
  }
  if (!rest.empty()) {
    // Only a structure can be followed by a further segment, so there are no paths to single
    // vector components.
    if (rest.front() != '.' || !m->is_struct) return -1;
    const std::int64_t inner = m->layout->offset_of(rest.substr(1));
    if (inner < 0) return -1;
    off += inner;
  }
  return off;
}

bool Std140Writer::put(std::string_view path, const void* data, std::size_t n) {
  const std::int64_t off = layout_->offset_of(path);
  // The sign is tested first, because -1 cast to std::size_t would be huge and could wrap in the
  // sum.
  if (off < 0 || static_cast<std::size_t>(off) + n > bytes_.size()) return false;
  std::memcpy(bytes_.data() + off, data, n);
  return true;
}

bool Std140Writer::set(std::string_view path, const glm::mat3& m) {
  const std::int64_t off = layout_->offset_of(path);
  if (off < 0 || static_cast<std::size_t>(off) + 48 > bytes_.size()) return false;
  // glm::mat3 packs its columns 12 bytes apart, the block 16, so one copy of the whole would
  // misplace the second and third. The padding bytes are left as they were.
  for (int c = 0; c < 3; ++c) std::memcpy(bytes_.data() + off + 16 * c, &m[c], 12);
  return true;
}

}  // namespace engine::render
