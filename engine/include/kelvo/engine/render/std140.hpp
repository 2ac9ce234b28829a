#pragma once
// std140 layout of uniform blocks, computed on the CPU so materials can pack
// their values into bytes that the GLSL block declaration reads unchanged.
//
//   Std140Layout fog;
//   fog.field("count", Std140Type::UInt);
//   fog.array("discs", disc_layout, 32);
//   Std140Writer w(fog);
//   w.set("count", 3u);

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// ---- records declared once --------------------------------------------------------
//
// A record whose uniform block declares the same members in the same order
// names them once, in a static `members()` table; its layout and its bytes
// follow from that table:
//
//   struct Disc {
//     glm::vec3 center{0.0f};
//     float cos_outer = 2.0f;
//     static constexpr auto members() {
//       return std::tuple{std140_field("center", &Disc::center), std140_field("cos_outer", &Disc::cos_outer)};
//     }
//   };
//   const Std140Layout& l = std140_layout<Disc>();  // built once
//   std::vector<std::uint8_t> bytes = std140_pack(disc);
//
// Any table entry with `name` and `member` will do, so a table may carry
// columns of its own users beside them. Members are 32-bit scalars, glm
// vectors and matrices, records of their own, and std::arrays of those.

template <class T, class M>
struct Std140Field {
  std::string_view name;
  M T::*member = nullptr;
};

template <class T, class M>
constexpr Std140Field<T, M> std140_field(std::string_view name, M T::*member) {
  return {name, member};
}

template <class T>
concept Std140Record = requires { std::tuple_size<decltype(T::members())>::value; };

namespace detail {

template <class M>
struct Std140Of {};
template <> struct Std140Of<float> { static constexpr Std140Type type = Std140Type::Float; };
template <> struct Std140Of<std::int32_t> { static constexpr Std140Type type = Std140Type::Int; };
template <> struct Std140Of<std::uint32_t> { static constexpr Std140Type type = Std140Type::UInt; };
template <> struct Std140Of<glm::vec2> { static constexpr Std140Type type = Std140Type::Vec2; };
template <> struct Std140Of<glm::vec3> { static constexpr Std140Type type = Std140Type::Vec3; };
template <> struct Std140Of<glm::vec4> { static constexpr Std140Type type = Std140Type::Vec4; };
template <> struct Std140Of<glm::ivec2> { static constexpr Std140Type type = Std140Type::IVec2; };
template <> struct Std140Of<glm::ivec3> { static constexpr Std140Type type = Std140Type::IVec3; };
template <> struct Std140Of<glm::ivec4> { static constexpr Std140Type type = Std140Type::IVec4; };
template <> struct Std140Of<glm::uvec2> { static constexpr Std140Type type = Std140Type::UVec2; };
template <> struct Std140Of<glm::uvec3> { static constexpr Std140Type type = Std140Type::UVec3; };
template <> struct Std140Of<glm::uvec4> { static constexpr Std140Type type = Std140Type::UVec4; };
template <> struct Std140Of<glm::mat3> { static constexpr Std140Type type = Std140Type::Mat3; };
template <> struct Std140Of<glm::mat4> { static constexpr Std140Type type = Std140Type::Mat4; };

template <class M>
concept Std140Plain = requires { Std140Of<M>::type; };

template <class M>
struct Std140ArrayOf : std::false_type {};
template <class E, std::size_t N>
struct Std140ArrayOf<std::array<E, N>> : std::true_type {
  using element = E;
  static constexpr std::uint32_t count = N;
};

}  // namespace detail

// What a member of a record may be.
template <class M>
concept Std140Element = detail::Std140Plain<M> || Std140Record<M>;
template <class M>
concept Std140Value =
    Std140Element<M> ||
    (detail::Std140ArrayOf<M>::value && Std140Element<typename detail::Std140ArrayOf<M>::element>);

template <Std140Record T>
const Std140Layout& std140_layout();

namespace detail {

template <class M>
void std140_add(Std140Layout& layout, std::string name) {
  if constexpr (Std140Record<M>) {
    layout.structure(std::move(name), std140_layout<M>());
  } else if constexpr (Std140ArrayOf<M>::value) {
    using E = typename Std140ArrayOf<M>::element;
    if constexpr (Std140Record<E>) {
      layout.array(std::move(name), std140_layout<E>(), Std140ArrayOf<M>::count);
    } else {
      layout.array(std::move(name), Std140Of<E>::type, Std140ArrayOf<M>::count);
    }
  } else {
    layout.field(std::move(name), Std140Of<M>::type);
  }
}

template <Std140Record T>
void std140_write(std::uint8_t* at, const T& record);

// One element (not an array) at `at`.
template <class M>
void std140_put(std::uint8_t* at, const M& v) {
  if constexpr (Std140Record<M>) {
    std140_write(at, v);
  } else if constexpr (std::is_same_v<M, glm::mat3>) {
    // Columns of a mat3 are vec3s strided as vec4s.
    for (int c = 0; c < 3; ++c) std::memcpy(at + 16 * c, &v[c], 12);
  } else {
    static_assert(sizeof(M) <= 64 && std::is_trivially_copyable_v<M>);
    std::memcpy(at, &v, sizeof(M));
  }
}

template <class M>
void std140_put(std::uint8_t* at, const Std140Member& m, const M& v) {
  if constexpr (Std140ArrayOf<M>::value) {
    for (std::uint32_t i = 0; i < Std140ArrayOf<M>::count; ++i) std140_put(at + m.offset + i * m.array_stride, v[i]);
  } else {
    std140_put(at + m.offset, v);
  }
}

template <Std140Record T>
void std140_write(std::uint8_t* at, const T& record) {
  const std::vector<Std140Member>& members = std140_layout<T>().members();
  std::size_t i = 0;
  std::apply([&](const auto&... f) { (std140_put(at, members[i++], record.*(f.member)), ...); }, T::members());
}

}  // namespace detail

template <Std140Record T>
const Std140Layout& std140_layout() {
  static const Std140Layout layout = [] {
    Std140Layout l;
    std::apply(
        [&](const auto&... f) {
          (detail::std140_add<std::remove_cvref_t<decltype(std::declval<const T&>().*(f.member))>>(
               l, std::string(f.name)),
           ...);
        },
        T::members());
    return l;
  }();
  return layout;
}

// The bytes of a record's block: every member at its offset, padding zero.
template <Std140Record T>
std::vector<std::uint8_t> std140_pack(const T& record) {
  std::vector<std::uint8_t> out(std140_layout<T>().size(), 0);
  detail::std140_write(out.data(), record);
  return out;
}

// A block that holds one value: a record's block is its own members; any
// other value is the block's only member, `name`.
template <Std140Value M>
Std140Layout std140_block_layout(std::string_view name) {
  if constexpr (Std140Record<M>) {
    return std140_layout<M>();
  } else {
    Std140Layout l;
    detail::std140_add<M>(l, std::string(name));
    return l;
  }
}

template <Std140Value M>
std::vector<std::uint8_t> std140_block(const M& value) {
  if constexpr (Std140Record<M>) {
    return std140_pack(value);
  } else {
    const Std140Layout l = std140_block_layout<M>("");
    std::vector<std::uint8_t> out(l.size(), 0);
    detail::std140_put(out.data(), l.members().front(), value);
    return out;
  }
}

}  // namespace engine::render
