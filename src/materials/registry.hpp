#pragma once
// The own material types and records as the inspector and the editor show
// them: full path, short name, module, fields in declaration order with their
// types and documentation. Static tables, built with the program.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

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

// Every own type, records first, then the materials in registration order.
std::span<const TypeInfo> own_types();
// By full path or by short name; nothing for a type that is not ours.
const TypeInfo* find_type(std::string_view path_or_name);

// The fixed-size arrays inside records: "[<element full path>; <n>]" and
// "[<element short name>; <n>]".
inline constexpr std::string_view FOG_DISC_ARRAY_PATH = "[kelvo_game::plugins::fog::FogDisc; 32]";
inline constexpr std::string_view FOG_DISC_ARRAY_SHORT = "[FogDisc; 32]";
inline constexpr std::string_view FIELD_RECT_ARRAY_PATH = "[kelvo_game::plugins::farm::FieldRect; 64]";
inline constexpr std::string_view FIELD_RECT_ARRAY_SHORT = "[FieldRect; 64]";

}  // namespace materials
