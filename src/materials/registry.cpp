/*
 * Keeps one process-wide table of type descriptions and answers lookups in it by type or field
 * name. The type_info template drafts a description and passes it to enter_type, which stores it
 * under the table's mutex; own_types and find_type first make sure the library's own types are
 * entered, then search under the same mutex. Entries are not removed, so the pointers handed out
 * stay valid after the lock is released.
 */
#include "materials/registry.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "materials/crop.hpp"
#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/plot_preview.hpp"
#include "materials/river.hpp"
#include "materials/sky.hpp"
#include "materials/tree.hpp"
#include "materials/water.hpp"

namespace materials {

namespace {

constexpr std::string_view ROOT = "kelvo_game::plugins::";

// Owns the text that its own views point into: fields refers to type_paths, and info to full_path
// and fields. Once filled, an entry must be neither moved nor changed, or those views could
// dangle.
struct Entry {
  engine::TypeKey key = nullptr;
  std::string full_path;
  std::vector<std::string> type_paths;
  std::vector<FieldInfo> fields;
  TypeInfo info;
};

struct Table {
  std::mutex mutex;
  std::deque<Entry> entries;  // a deque keeps every entry where it is
};

Table& table() {
  static Table t;
  return t;
}

// The types of this library, the records entering before the materials that
// hold them.
void enter_own_types() {
  static std::once_flag once;
  // Naming the materials is enough: type_info asks for the type of each field before entering the
  // material itself, so FieldRect is in the table before PlotPreviewExt.
  std::call_once(once, [] {
    type_info<GrassExtension>();
    type_info<RiverExtension>();
    type_info<TreeMaterial>();
    type_info<SkyMaterial>();
    type_info<CloudMaterial>();
    type_info<LimbMaterial>();
    type_info<RainMaterial>();
    type_info<WaterExtension>();
    type_info<FogExtension>();
    type_info<PlotPreviewExt>();
    type_info<CropMaterial>();
  });
}

}  // namespace

namespace detail {

// A key already present returns its existing entry and the new draft is dropped. The draft arrives
// complete, so no nested type has to be entered while the mutex is held.
const TypeInfo& enter_type(engine::TypeKey key, TypeDraft draft) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (const Entry& e : t.entries) {
    if (e.key == key) return e.info;
  }
  Entry& e = t.entries.emplace_back();
  e.key = key;
  e.full_path = fmt::format("{}{}::{}", ROOT, draft.module, draft.name);
  // All paths are stored before the next loop takes views of them, because a growing vector moves
  // its strings and would invalidate earlier views.
  for (TypeDraft::Field& f : draft.fields) e.type_paths.push_back(std::move(f.type_path));
  for (std::size_t i = 0; i < draft.fields.size(); ++i) {
    e.fields.push_back(FieldInfo{draft.fields[i].name, e.type_paths[i], draft.fields[i].doc});
  }
  const std::string_view full = e.full_path;
  // Cuts off the name and the "::" before it: for PlotPreviewExt, 14 + 2 characters go and
  // kelvo_game::plugins::farm remains.
  const std::string_view module_path = full.substr(0, full.size() - draft.name.size() - 2);
  e.info = TypeInfo{full, draft.name, module_path, full.substr(0, full.find("::")), draft.doc, e.fields};
  return e.info;
}

}  // namespace detail

const FieldInfo* TypeInfo::field(std::string_view name) const {
  for (const FieldInfo& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const FieldInfo* TypeInfo::field_at(std::size_t index) const {
  return index < fields.size() ? &fields[index] : nullptr;
}

// The index suits field_at: in RiverExtension "fog" gives 1, and field_at(3) is null because there
// are three fields.
std::optional<std::size_t> TypeInfo::index_of(std::string_view name) const {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  return std::nullopt;
}

std::vector<const TypeInfo*> own_types() {
  // Must come before the lock: entering a type locks the same non-recursive mutex, so the reverse
  // order would deadlock on first use.
  enter_own_types();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::vector<const TypeInfo*> out;
  for (const Entry& e : t.entries) out.push_back(&e.info);
  return out;
}

const TypeInfo* find_type(std::string_view path_or_name) {
  enter_own_types();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (const Entry& e : t.entries) {
    if (e.info.full_path == path_or_name || e.info.short_name == path_or_name) return &e.info;
  }
  return nullptr;
}

}  // namespace materials
