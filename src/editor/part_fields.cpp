/*
 * Draws the Inspector tab and writes edits straight into the document, apart from the growth
 * preview value, which belongs to the caller. `draw_inspector` goes from the composite's origin to
 * the selected part, then to the colour slots and palettes; `part_block` takes the part through
 * name, parent, transform and the controls of its kind. A change of name, parent, effect or
 * texture raises `needs_rebuild`, which `rebuild_parts` answers by respawning the tree. The
 * document's number fields raise no flag: `sync_origin` and `sync_parts` copy them onto the
 * standing entities. The lower functions do the parent and rotation arithmetic without touching
 * ImGui.
 */
#include "editor/part_fields.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/euler_angles.hpp>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "editor/colors.hpp"
#include "editor/widgets.hpp"

namespace composite_editor {
namespace {

// Degrees per radian and radians per degree: glm's angle functions work in radians, the fields
// show degrees. 90 * RAD is about 1.5708.
constexpr float DEG = 57.29578f;
constexpr float RAD = 0.017453292f;
constexpr const char* ROOT = "- (radice)";

// A combo of fixed texts: the current one highlighted; true and `value`
// written when an entry was clicked.
bool text_combo(const char* label, std::string& value, std::initializer_list<const char*> entries) {
  bool chosen = false;
  // A value that is not among `entries` still shows as the combo's text, with no entry
  // highlighted, and stays until one is clicked.
  if (ImGui::BeginCombo(label, value.c_str())) {
    for (const char* e : entries) {
      if (ImGui::Selectable(e, value == e)) {
        value = e;
        chosen = true;
      }
    }
    ImGui::EndCombo();
  }
  return chosen;
}

// The text entry of a drag or slider (Ctrl+click) reads a number past the
// float range ("1e39") as infinite: such a field would be saved as null, an
// unreadable composite, and a NaN made from it, never equal to itself, would
// push an undo step every frame. Such an entry leaves the field as it was.
template <std::size_t N, class Edit>
bool finite_edit(float* v, Edit&& edit) {
  // The copy has to be taken before `edit` runs, since the widget writes into `v` directly. Each
  // component is restored on its own: typing "1e39" into Y puts only Y back, and the final
  // comparison then reports no change.
  std::array<float, N> before;
  std::copy_n(v, N, before.begin());
  if (!edit()) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (!std::isfinite(v[i])) v[i] = before[i];
  }
  return !std::equal(before.begin(), before.end(), v);
}

// Equal limits, as in the default 0 and 0, mean no limits to ImGui's drags, so position and origin
// can take any finite value.
bool drag3(const char* label, float* v, float speed, float lo = 0.0f, float hi = 0.0f,
           ImGuiSliderFlags flags = 0) {
  return finite_edit<3>(v, [&] { return ImGui::DragFloat3(label, v, speed, lo, hi, "%.3f", flags); });
}

// AlwaysClamp holds typed numbers to the range as well; without it ImGui clamps only the dragging
// and lets a Ctrl+click entry go past `lo` or `hi`.
bool slider(const char* label, float& v, float lo, float hi, ImGuiSliderFlags extra = 0) {
  return finite_edit<1>(&v, [&] {
    return ImGui::SliderFloat(label, &v, lo, hi, "%.3f", ImGuiSliderFlags_AlwaysClamp | extra);
  });
}

void parent_choice(Doc& doc, std::size_t p) {
  auto& parts = doc.def.parts;
  composite::PartDef& part = parts[p];
  // A parent index past the end is not followed: the combo then reads as the root entry.
  const bool has_parent = part.parent && *part.parent < parts.size();
  const std::string current = has_parent ? parts[static_cast<std::size_t>(*part.parent)].label() : ROOT;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("parent:");
  ImGui::SameLine();
  if (!ImGui::BeginCombo("##parent", current.c_str())) return;
  if (ImGui::Selectable(ROOT, !part.parent)) {
    part.parent.reset();
    doc.needs_rebuild = true;
  }
  // Only parts outside this one's own subtree are offered, so a choice made here cannot close a
  // loop of parents.
  for (std::size_t i : parent_candidates(parts, p)) {
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(fmt::format("{}: {}", i, parts[i].label()).c_str(), part.parent == i)) {
      part.parent = i;
      doc.needs_rebuild = true;
    }
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void transform_block(composite::PartDef& part) {
  if (!ImGui::CollapsingHeader("Transform")) return;
  // Two columns: the label, then the three fields at a fixed offset.
  constexpr float FIELDS_AT = 60.0f;
  // The width set at the end applies to the next widget only, so each call must come directly
  // before the field it labels; -1 stretches that field to the right edge.
  auto row = [](const char* label) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(FIELDS_AT);
    ImGui::SetNextItemWidth(-1.0f);
  };
  row("pos");
  drag3("##pos", part.translation.data(), 0.01f);
  row("rot\xC2\xB0");
  // The angles are worked out afresh from the quaternion each frame and stored nowhere. Y comes
  // back within -90 to 90, so a typed Y of 120 shows next frame as an equal rotation with Y at 60
  // and X and Z turned by 180.
  std::array<float, 3> angles = euler_xyz_degrees(part.rotation);
  // Only an edit rebuilds the quaternion: showing it never rewrites it.
  if (drag3("##rot", angles.data(), 1.0f)) part.rotation = quat_from_euler_xyz_degrees(angles);
  row("scale");
  // The lower limit keeps an edited scale above zero, so a part cannot be flattened or mirrored
  // from here.
  drag3("##scale", part.scale.data(), 0.01f, 0.001f, 1000.0f, ImGuiSliderFlags_AlwaysClamp);
  if (ImGui::Button("Reset TF")) reset_transform(part);
}

void effect_choice(Doc& doc, composite::EmitterPart& e) {
  if (!ImGui::BeginCombo("effect", e.effect.c_str())) return;
  auto entry = [&](const char* name) {
    // A click on the entry that is already current counts too and asks for a rebuild.
    if (ImGui::Selectable(name, e.effect == name)) {
      e.effect = name;
      doc.needs_rebuild = true;
    }
  };
  ImGui::TextDisabled("CPU");
  for (const char* n : {"smoke", "fire", "sparks", "steam", "dust"}) entry(n);
  ImGui::Separator();
  ImGui::TextDisabled("GPU effects");
  for (const char* n : {"h:smoke", "h:fire", "h:sparks", "h:steam", "h:dust"}) entry(n);
  ImGui::EndCombo();
}

void texture_choice(Doc& doc, composite::ModelPart& m, const TextureList& textures) {
  // A part that names no texture and one that names the default highlight the same row. Picking
  // that row stores the name; it does not empty the field again.
  const std::string current = m.texture.value_or(DEFAULT_TEXTURE);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("texture:");
  ImGui::SameLine();
  if (!ImGui::BeginCombo("##texture", texture_caption(m).c_str())) return;
  if (ImGui::Selectable(fmt::format("{} (default)", DEFAULT_TEXTURE).c_str(), current == DEFAULT_TEXTURE)) {
    m.texture = DEFAULT_TEXTURE;
    doc.needs_rebuild = true;
  }
  for (const std::string& name : textures.names) {
    if (ImGui::Selectable(name.c_str(), current == name)) {
      m.texture = name;
      doc.needs_rebuild = true;
    }
  }
  ImGui::EndCombo();
}

// Picks the controls by the type the variant holds. The last branch serves models:
// `texture_choice` takes a `ModelPart&`, so a new, unrelated kind without a branch of its own
// fails to compile instead of showing the wrong fields. A `return` inside leaves only the visitor.
void kind_block(Doc& doc, composite::PartDef& part, const TextureList& textures, float& growth) {
  std::visit(
      [&](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, composite::LightPart>) {
          if (!ImGui::CollapsingHeader("Light")) return;
          ImGui::AlignTextToFramePadding();
          ImGui::TextUnformatted("color");
          ImGui::SameLine();
          ImGui::ColorEdit3("##color", k.color.data(), ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel);
          // Logarithmic because the range spans more than three powers of ten: on a linear slider
          // everything from 1000 to 20000 would share the first hundredth of the track.
          slider("intensity", k.intensity, 1000.0f, 2000000.0f, ImGuiSliderFlags_Logarithmic);
          slider("range", k.range, 1.0f, 60.0f);
          ImGui::Checkbox("shadows", &k.shadows);
        } else if constexpr (std::is_same_v<K, composite::EmitterPart>) {
          if (!ImGui::CollapsingHeader("Emitter")) return;
          effect_choice(doc, k);
          slider("rate (CPU particles; GPU effects have their own)", k.rate, 0.0f, 200.0f);
        } else if constexpr (std::is_same_v<K, composite::SocketPart>) {
          ImGui::TextUnformatted("Socket (named anchor).");
        } else if constexpr (std::is_same_v<K, composite::ColliderPart>) {
          if (!ImGui::CollapsingHeader("Collider")) return;
          static constexpr const char* SHAPES[] = {"Box", "Cylinder", "Sphere"};
          // The shape's number is used as an index into SHAPES, and the index is cast back on a
          // click, so the texts must stay in the order of the enum's values. A number of 3 or more
          // shows "?" and highlights nothing.
          const auto at = static_cast<std::size_t>(k.shape);
          if (ImGui::BeginCombo("shape", at < 3 ? SHAPES[at] : "?")) {
            for (std::size_t s = 0; s < 3; ++s) {
              if (ImGui::Selectable(SHAPES[s], s == at)) k.shape = static_cast<composite::ColliderShape>(s);
            }
            ImGui::EndCombo();
          }
          ImGui::TextUnformatted("size = part scale");
        } else if constexpr (std::is_same_v<K, composite::GroundPart>) {
          if (!ImGui::CollapsingHeader("Ground")) return;
          text_combo("surface", k.surface, {"plowed", "dirt", "garden", "trampled"});
          slider("edge fade (gu)", k.edge_fade, 0.0f, 4.0f);
          ImGui::TextUnformatted("size = part XZ scale");
          ImGui::TextUnformatted("local X axis = furrow direction");
        } else if constexpr (std::is_same_v<K, composite::ScatterPart>) {
          if (!ImGui::CollapsingHeader("Scatter")) return;
          text_combo("prop", k.prop, {"wheat", "rice", "maize", "tall_grass"});
          slider("density (per gu\xC2\xB2)", k.density, 0.0f, 120.0f);
          slider("height (gu)", k.height, 0.05f, 3.0f);
          slider("jitter", k.jitter, 0.0f, 1.0f);
          slider("stiffness (0 wheat, 1 bush)", k.stiffness, 0.0f, 1.0f);
          slider("row pitch (0 = scattered)", k.row_pitch, 0.0f, 1.0f);
          ImGui::TextUnformatted("size = part XZ scale");
          ImGui::Separator();
          slider("growth (preview only)", growth, 0.0f, 1.0f);
        } else {
          texture_choice(doc, k, textures);
        }
      },
      part.kind);
}

void part_block(Doc& doc, std::size_t p, const TextureList& textures, float& growth) {
  composite::PartDef& part = doc.def.parts[p];
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("name:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1.0f);
  // True on each frame the text changes, so typing a name asks for a rebuild as it grows, not once
  // at the end.
  if (ImGui::InputText("##partname", &part.name)) doc.needs_rebuild = true;
  ImGui::Text("type: %s", part.label().c_str());
  parent_choice(doc, p);
  // The parent choice may have raised flags only; the part itself stays put.
  transform_block(doc.def.parts[p]);
  kind_block(doc, doc.def.parts[p], textures, growth);
  if (std::holds_alternative<composite::ModelPart>(doc.def.parts[p].kind) &&
      ImGui::CollapsingHeader("Materiali (slot / colore)", ImGuiTreeNodeFlags_DefaultOpen))
    draw_material_tints(doc);
}

}  // namespace

bool center_on_parts(composite::CompositeDef& def) {
  if (def.parts.empty()) return false;
  // Summed in double and narrowed once at the end, to lose less with many parts. Translations
  // count as stored, with no parent's transform applied: x values of 0 and 3 give an origin x of
  // 1.5.
  std::array<double, 3> sum{};
  for (const composite::PartDef& p : def.parts) {
    for (int k = 0; k < 3; ++k) sum[k] += p.translation[k];
  }
  for (int k = 0; k < 3; ++k) def.origin[k] = static_cast<float>(sum[k] / static_cast<double>(def.parts.size()));
  return true;
}

// A part counts as lying below itself. With parents 1 -> 0 and 2 -> 1, asking whether 2 is below 0
// visits 2, 1, 0 and answers true. A parent index past the end stops the walk with false.
bool is_descendant(const std::vector<composite::PartDef>& parts, std::size_t part, std::size_t ancestor) {
  std::size_t at = part;
  for (std::size_t step = 0; step < parts.size() + 2; ++step) {
    if (at == ancestor) return true;
    if (at >= parts.size() || !parts[at].parent) return false;
    at = static_cast<std::size_t>(*parts[at].parent);
  }
  return false;
}

std::vector<std::size_t> parent_candidates(const std::vector<composite::PartDef>& parts, std::size_t part) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != part && !is_descendant(parts, i, part)) out.push_back(i);
  }
  return out;
}

std::array<float, 3> euler_xyz_degrees(const composite::Quat& q) {
  // Composite quaternions are stored x, y, z, w, while glm's constructor takes w first.
  const glm::mat4 m = glm::mat4_cast(glm::quat(q[3], q[0], q[1], q[2]));
  float a = 0.0f, b = 0.0f, c = 0.0f;
  glm::extractEulerAngleXYZ(m, a, b, c);
  return {a * DEG, b * DEG, c * DEG};
}

composite::Quat quat_from_euler_xyz_degrees(const std::array<float, 3>& d) {
  const glm::quat q = glm::quat_cast(glm::eulerAngleXYZ(d[0] * RAD, d[1] * RAD, d[2] * RAD));
  return {q.x, q.y, q.z, q.w};
}

void reset_transform(composite::PartDef& part) {
  part.translation = {0.0f, 0.0f, 0.0f};
  // The identity rotation, with w last; four zeros would be no rotation at all.
  part.rotation = {0.0f, 0.0f, 0.0f, 1.0f};
  part.scale = {1.0f, 1.0f, 1.0f};
}

std::string texture_caption(const composite::ModelPart& model) {
  return cut_label(model.texture.value_or(DEFAULT_TEXTURE), 26);
}

void draw_inspector(Doc& doc, const TextureList& textures, float& growth) {
  if (ImGui::CollapsingHeader("Composite")) {
    ImGui::TextUnformatted("Origin (pivot; yellow cross in the viewport)");
    drag3("##origin", doc.def.origin.data(), 0.01f);
    if (ImGui::Button("Center on parts")) center_on_parts(doc.def);
  }
  ImGui::Separator();
  // The selection can outlive its part until `rebuild_parts` drops it. Leaving here keeps
  // `part_block` from indexing past the end; the colour slots and palettes are left out for that
  // frame too.
  if (doc.selected && *doc.selected >= doc.def.parts.size()) return;
  if (doc.selected) {
    part_block(doc, *doc.selected, textures, growth);
  } else {
    ImGui::TextUnformatted("No part selected.");
  }
  ImGui::Separator();
  draw_color_slots(doc);
  ImGui::Separator();
  draw_palettes(doc);
}

}  // namespace composite_editor
