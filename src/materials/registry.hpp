#pragma once
// The own material types and records as the inspector and the editor show
// them: full path, short name, module, fields in declaration order with their
// types and documentation, all read from each type's declaration. The types
// of this library are known from the start; a material declared elsewhere
// joins when its plugin is built (or its information is first asked for).
// Entries are made once and kept for the life of the process; any thread may
// read them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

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

template <class M>
struct TypePath;
template <>
struct TypePath<float> {
  static std::string get() { return "float"; }
};
template <>
struct TypePath<std::uint32_t> {
  static std::string get() { return "std::uint32_t"; }
};
template <>
struct TypePath<std::int32_t> {
  static std::string get() { return "std::int32_t"; }
};
template <>
struct TypePath<glm::vec2> {
  static std::string get() { return "glm::vec2"; }
};
template <>
struct TypePath<glm::vec3> {
  static std::string get() { return "glm::vec3"; }
};
template <>
struct TypePath<glm::vec4> {
  static std::string get() { return "glm::vec4"; }
};
template <>
struct TypePath<glm::uvec4> {
  static std::string get() { return "glm::uvec4"; }
};
template <>
struct TypePath<glm::mat4> {
  static std::string get() { return "glm::mat4"; }
};
template <>
struct TypePath<ImageHandle> {
  static std::string get() { return "engine::Handle<engine::render::Image>"; }
};
template <OwnType R>
struct TypePath<R> {
  static std::string get() { return std::string(type_info<R>().full_path); }
};
template <class E, std::size_t N>
struct TypePath<std::array<E, N>> {
  static std::string get() { return array_names<std::array<E, N>>().full_path; }
};

template <class A>
struct ArrayOf;
template <OwnType E, std::size_t N>
struct ArrayOf<std::array<E, N>> {
  static ArrayNames names() {
    const TypeInfo& e = type_info<E>();
    return {fmt::format("[{}; {}]", e.full_path, N), fmt::format("[{}; {}]", e.short_name, N)};
  }
};

}  // namespace detail

template <OwnType T>
const TypeInfo& type_info() {
  static const TypeInfo* const info = [] {
    detail::TypeDraft d{T::type.module, T::type.name, T::type.doc, {}};
    for_each_field<T>([&](const auto& f) {
      using V = typename std::remove_cvref_t<decltype(f)>::value_type;
      d.fields.push_back({f.name, detail::TypePath<V>::get(), f.doc});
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
