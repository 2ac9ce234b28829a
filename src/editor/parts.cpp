/*
 * Carries the document over to the live entities and brings one thing back, the selected model's
 * material names. `rebuild_parts` and `retint_parts` serve the `needs_rebuild` and `needs_retint`
 * flags and clear them, while `sync_origin` and `sync_parts` compare or copy values without any
 * flag. Entities are matched to parts through `CompositePart::index`, so between a deletion and
 * the respawn an index may point past the end or at another kind; each user of it checks first.
 * `collect_materials` fills `materials`, which `rebuild_parts` empties.
 */
#include "editor/parts.hpp"

#include <algorithm>
#include <variant>
#include <vector>

#include "composite/spawn.hpp"
#include "kelvo/engine/ui/color.hpp"

namespace composite_editor {
namespace {

using game::composite::CompositePart;

// Exact, with a NaN on either side counting as a difference, so a value the
// user typed in always reaches the entity.
bool differs(float a, float b) { return !(a == b); }

// Rotations are compared component by component, so q and -q, the same rotation, count as
// different; that costs one extra write and no more.
bool transform_differs(const engine::Transform& t, const composite::PartDef& p) {
  return differs(t.translation.x, p.translation[0]) || differs(t.translation.y, p.translation[1]) ||
         differs(t.translation.z, p.translation[2]) || differs(t.rotation.x, p.rotation[0]) ||
         differs(t.rotation.y, p.rotation[1]) || differs(t.rotation.z, p.rotation[2]) ||
         differs(t.rotation.w, p.rotation[3]) || differs(t.scale.x, p.scale[0]) || differs(t.scale.y, p.scale[1]) ||
         differs(t.scale.z, p.scale[2]);
}

// Null both for an index past the end and for a part of another kind, so callers need a single
// test before they touch the description.
template <class K>
const K* part_kind(const Doc& doc, std::size_t index) {
  if (index >= doc.def.parts.size()) return nullptr;
  return std::get_if<K>(&doc.def.parts[index].kind);
}

// Walks depth first from `e`, adding each name once. The test for another part is made on children
// only, since the starting entity is itself a part and would otherwise end the walk at once.
void collect_below(engine::Entity e, const engine::Query<engine::Entity, const CompositePart&>& parts,
                   const engine::Query<const engine::Children&>& children,
                   const engine::Query<const game::composite::SourceMat&>& sources, std::vector<std::string>& out) {
  if (const auto* source = sources.get(e)) {
    if (std::find(out.begin(), out.end(), source->name) == out.end()) out.push_back(source->name);
  }
  const auto* list = children.get(e);
  if (!list) return;
  for (const engine::Entity child : *list) {
    // Another part's meshes are that part's materials.
    if (parts.contains(child)) continue;
    collect_below(child, parts, children, sources, out);
  }
}

}  // namespace

// An index past the end gives none, the same as no active palette, so spawning and tinting need
// not check it.
std::optional<std::string> active_palette_name(const Doc& doc) {
  if (doc.active_palette && *doc.active_palette < doc.def.palettes.size()) {
    return doc.def.palettes[*doc.active_palette].name;
  }
  return std::nullopt;
}

void rebuild_parts(engine::ResMut<Doc> doc, engine::Res<engine::AssetServer> assets,
                   engine::Query<engine::Entity, const engine::Children*, engine::With<EditorRootTag>> roots,
                   engine::Commands commands) {
  if (!doc.read().needs_rebuild) return;
  doc->needs_rebuild = false;
  // The names came from meshes that are about to go. `collect_materials` clears the list only when
  // the selection changes, so a rebuild with the same part selected would otherwise keep showing
  // the old names until new ones are found.
  doc->materials.clear();
  // After a deletion the selection may point past the end: with index 3 selected and three parts
  // left, nothing stays selected.
  if (doc->selected && *doc->selected >= doc->def.parts.size()) doc->selected.reset();
  // With no root, or an ambiguous one, the request is spent and the old tree
  // stays: respawning under a guess would leave a second copy on screen.
  if (roots.count() != 1) return;
  const auto [root, below] = *roots.begin();
  // Null when the root has no children yet. The root itself stays; only what hangs below it is
  // replaced.
  if (below) {
    for (const engine::Entity child : *below) commands.despawn(child);
  }
  engine::ChildSpawner spawner(commands, root);
  game::composite::spawn_composite(spawner, *assets, doc.read().def, active_palette_name(doc.read()));
}

void sync_origin(engine::Res<Doc> doc,
                 engine::Query<engine::Mut<engine::Transform>, engine::With<game::composite::CompositeOrigin>> origins) {
  const composite::Vec3& o = doc->def.origin;
  // The content is shifted by minus the origin, which brings the pivot to zero while this entity
  // is neither rotated nor scaled: an origin of (2, 0, 1) gives a translation of (-2, 0, -1).
  const glm::vec3 target(-o[0], -o[1], -o[2]);
  for (auto t : origins) {
    const glm::vec3& at = t.read().translation;
    if (differs(at.x, target.x) || differs(at.y, target.y) || differs(at.z, target.z)) t->translation = target;
  }
}

// One pass per component type, because a part's entity carries only the components of its kind.
// The transform pass covers parts of any kind.
void sync_parts(engine::Res<Doc> doc,
                engine::Query<const CompositePart&, engine::Mut<engine::Transform>> placed,
                engine::Query<const CompositePart&, engine::Mut<engine::render::PointLight>> lights,
                engine::Query<const CompositePart&, engine::Mut<game::composite::CompositeEmitter>> emitters,
                engine::Query<const CompositePart&, engine::Mut<game::composite::CompositeGround>> grounds,
                engine::Query<const CompositePart&, engine::Mut<game::composite::CompositeScatter>> scatters) {
  const Doc& d = *doc;
  for (auto [part, t] : placed) {
    if (part.index >= d.def.parts.size()) continue;
    const composite::PartDef& p = d.def.parts[part.index];
    if (!transform_differs(t.read(), p)) continue;
    t->translation = {p.translation[0], p.translation[1], p.translation[2]};
    // The description keeps w last, glm's constructor wants it first.
    t->rotation = glm::quat(p.rotation[3], p.rotation[0], p.rotation[1], p.rotation[2]);
    t->scale = {p.scale[0], p.scale[1], p.scale[2]};
  }
  for (auto [part, light] : lights) {
    const auto* k = part_kind<composite::LightPart>(d, part.index);
    if (!k) continue;
    // Descriptions give light colours in sRGB; the renderer lights in linear.
    light->color = {engine::ui::srgb_to_linear(k->color[0]), engine::ui::srgb_to_linear(k->color[1]),
                    engine::ui::srgb_to_linear(k->color[2])};
    light->intensity = k->intensity;
    light->range = k->range;
  }
  for (auto [part, emitter] : emitters) {
    const auto* k = part_kind<composite::EmitterPart>(d, part.index);
    if (!k) continue;
    if (emitter.read().effect != k->effect) emitter->effect = k->effect;
    emitter->color = k->color;
    emitter->rate = k->rate;
  }
  for (auto [part, ground] : grounds) {
    const auto* k = part_kind<composite::GroundPart>(d, part.index);
    if (!k) continue;
    if (ground.read().surface != k->surface) ground->surface = k->surface;
    ground->edge_fade = k->edge_fade;
  }
  for (auto [part, scatter] : scatters) {
    const auto* k = part_kind<composite::ScatterPart>(d, part.index);
    if (!k) continue;
    // The description is turned into the component it would spawn as, then compared and written
    // whole. A new scatter field must join the comparison below, or a change to it alone would not
    // reach the entity.
    const game::composite::CompositeScatter want{*k};
    const auto& s = scatter.read();
    if (s.prop != want.prop || differs(s.density, want.density) || differs(s.height, want.height) ||
        differs(s.jitter, want.jitter) || differs(s.stiffness, want.stiffness) ||
        differs(s.row_pitch, want.row_pitch)) {
      *scatter = want;
    }
  }
}

void retint_parts(engine::ResMut<Doc> doc, engine::Res<engine::AssetServer> assets,
                  std::optional<engine::Res<engine::input::InputSnapshot>> input,
                  engine::Query<engine::Entity, const CompositePart&> parts, engine::Commands commands,
                  engine::Local<std::uint32_t> drag_frames) {
  // A colour picker reports its value while the button is held, and the
  // interface does not say which control is dragged: re-tint through every
  // held frame and a few after, so the released colour is never missed.
  if (input && (*input)->mouse_buttons.pressed(engine::input::MouseButton::left())) {
    *drag_frames = RETINT_TAIL_FRAMES + 1;
  }
  // With a tail of 5, a frame with the button held sets 6 and uses one at once, leaving 5; the
  // five frames after the release count down to 0. From then on only the flag starts a re-tint.
  // The press counts wherever the mouse is.
  if (*drag_frames > 0) {
    doc->needs_retint = true;
    --*drag_frames;
  } else if (!doc.read().needs_retint) {
    return;
  }
  // Cleared before the work, for both ways of getting here, so one request gives one round of tint
  // jobs.
  doc->needs_retint = false;
  const Doc& d = doc.read();
  const std::optional<std::string> palette = active_palette_name(d);
  for (auto [e, part] : parts) {
    if (!part_kind<composite::ModelPart>(d, part.index)) continue;
    game::composite::TintSpec wish = game::composite::model_tint_spec(*assets, d.def, part.index, palette);
    // The task must be made before the next line moves `wish` away.
    game::composite::TintTask task = game::composite::TintTask::from(wish);
    commands.entity(e).insert(std::move(wish), std::move(task));
  }
}

void collect_materials(engine::ResMut<Doc> doc, engine::Query<engine::Entity, const CompositePart&> parts,
                       engine::Query<const engine::Children&> children,
                       engine::Query<const game::composite::SourceMat&> sources) {
  // Emptied as soon as the selection changes, so the previous part's names are not shown for the
  // new one, even if that one is no model or has no meshes yet.
  if (doc.read().selected != doc.read().materials_part) {
    doc->materials_part = doc.read().selected;
    doc->materials.clear();
  }
  const Doc& d = doc.read();
  if (!d.selected || !part_kind<composite::ModelPart>(d, *d.selected)) return;
  std::optional<engine::Entity> first;
  for (auto [e, part] : parts) {
    if (part.index == *d.selected) {
      first = e;
      break;
    }
  }
  if (!first) return;
  std::vector<std::string> names;
  collect_below(*first, parts, children, sources, names);
  // Sorted so that the comparison below does not depend on the order in which the tree was walked.
  std::sort(names.begin(), names.end());
  // Finding nothing leaves the list as it is, and an equal list is not written again.
  if (names.empty() || names == d.materials) return;
  doc->materials = std::move(names);
}

}  // namespace composite_editor
