#pragma once
// The own material types and records as the inspector and the editor show
// them: full path, short name, module, fields in declaration order with their
// types and documentation, all read from each type's declaration. The types
// of this library are known from the start; a material declared elsewhere
// joins when its plugin is built (or its information is first asked for).
// Entries are made once and kept for the life of the process; any thread may
// read them.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kelvo/base/fmt_core.hpp"

#include "kelvo/engine/type.hpp"
#include "materials/declare.hpp"

namespace materials {

struct FieldInfo {
  std::string_view name;
  std::string_view type_path;  // full path of the field's type
  std::string_view doc;        // empty: none
};

struct TypeInfo {
  std::string_view full_path;    // kelvo_game::plugins::<module>::<Name>
  std::string_view short_name;
  std::string_view module_path;  // the full path without the name
  std::string_view crate_name;   // the first segment
  std::string_view doc;
  std::span<const FieldInfo> fields;

  std::size_t field_count() const { return fields.size(); }
  const FieldInfo* field(std::string_view name) const;
  const FieldInfo* field_at(std::size_t index) const;
  std::optional<std::size_t> index_of(std::string_view name) const;
};

// Every own type, in the order they became known: this library's records
// and materials first.
std::vector<const TypeInfo*> own_types();
// By full path or by short name; nothing for a type that is not ours.
const TypeInfo* find_type(std::string_view path_or_name);

template <OwnType T>
const TypeInfo& type_info();

// The names of a fixed-size array inside a record: "[<element full path>; <n>]"
// and "[<element short name>; <n>]".
struct ArrayNames {
  std::string full_path;
  std::string short_name;
};
template <class A>
const ArrayNames& array_names();

namespace detail {

struct TypeDraft {
  std::string_view module;
  std::string_view name;
  std::string_view doc;
  struct Field {
    std::string_view name;
    std::string type_path;
    std::string_view doc;
  };
  std::vector<Field> fields;
};

// Enters a type once under its identity and gives its lasting entry.
const TypeInfo& enter_type(engine::TypeKey key, TypeDraft draft);

// The paths of the plain member types.
template <class M>
inline constexpr std::string_view plain_path = {};
template <>
inline constexpr std::string_view plain_path<float> = "float";
template <>
inline constexpr std::string_view plain_path<std::uint32_t> = "std::uint32_t";
template <>
inline constexpr std::string_view plain_path<std::int32_t> = "std::int32_t";
template <>
inline constexpr std::string_view plain_path<glm::vec2> = "glm::vec2";
template <>
inline constexpr std::string_view plain_path<glm::vec3> = "glm::vec3";
template <>
inline constexpr std::string_view plain_path<glm::vec4> = "glm::vec4";
template <>
inline constexpr std::string_view plain_path<glm::uvec4> = "glm::uvec4";
template <>
inline constexpr std::string_view plain_path<glm::mat4> = "glm::mat4";
template <>
inline constexpr std::string_view plain_path<ImageHandle> = "engine::Handle<engine::render::Image>";

template <class M>
struct IsArray : std::false_type {};
template <class E, std::size_t N>
struct IsArray<std::array<E, N>> : std::true_type {};

// A field's type by its full path: an own record by its entry, an array by
// its element's.
template <class M>
std::string type_path() {
  if constexpr (OwnType<M>) {
    return std::string(type_info<M>().full_path);
  } else if constexpr (IsArray<M>::value) {
    return array_names<M>().full_path;
  } else {
    static_assert(!plain_path<M>.empty(), "a field of a type the registry cannot name");
    return std::string(plain_path<M>);
  }
}

template <class A>
struct ArrayOf;
template <OwnType E, std::size_t N>
struct ArrayOf<std::array<E, N>> {
  static ArrayNames names() {
    const TypeInfo& e = type_info<E>();
    return {fmt::format("[{}; {}]", e.full_path, N), fmt::format("[{}; {}]", e.short_name, N)};
  }
};
// An array of plain values (the weather's cells) has one name for both.
template <class E, std::size_t N>
  requires(!OwnType<E>)
struct ArrayOf<std::array<E, N>> {
  static ArrayNames names() {
    std::string n = fmt::format("[{}; {}]", plain_path<E>, N);
    return {n, n};
  }
};

}  // namespace detail

template <OwnType T>
const TypeInfo& type_info() {
  static const TypeInfo* const info = [] {
    detail::TypeDraft d{T::type.module, T::type.name, T::type.doc, {}};
    for_each_field<T>([&](const auto& f) {
      using V = typename std::remove_cvref_t<decltype(f)>::value_type;
      d.fields.push_back({f.name, detail::type_path<V>(), f.doc});
    });
    return &detail::enter_type(engine::type_key<T>(), std::move(d));
  }();
  return *info;
}

template <class A>
const ArrayNames& array_names() {
  static const ArrayNames names = detail::ArrayOf<A>::names();
  return names;
}

}  // namespace materials
