#pragma once
// The edited composite as live entities below the editor root. A structural
// edit respawns the whole tree; value edits are copied onto the entities
// that stand, so a drag never respawns anything; tint edits hand every model
// part a fresh tint job; and the selected model part's material names are
// gathered from its meshes for the inspector. Part entities are found by
// their index, never kept: each rebuild replaces them all.

#include <cstdint>
#include <optional>
#include <string>

#include "composite/components.hpp"
#include "composite/tint.hpp"
#include "editor/doc.hpp"
#include "editor/scene.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/transform.hpp"

namespace composite_editor {

// Frames a model part keeps being re-tinted after the left button is let go,
// so the last colour of a drag always reaches the meshes.
inline constexpr std::uint32_t RETINT_TAIL_FRAMES = 5;

// The name of the document's active palette, when it names one that exists.
std::optional<std::string> active_palette_name(const Doc& doc);

void rebuild_parts(engine::ResMut<Doc> doc, engine::Res<engine::AssetServer> assets,
                   engine::Query<engine::Entity, const engine::Children*, engine::With<EditorRootTag>> roots,
                   engine::Commands commands);

void sync_origin(engine::Res<Doc> doc,
                 engine::Query<engine::Mut<engine::Transform>, engine::With<game::composite::CompositeOrigin>> origins);

void sync_parts(engine::Res<Doc> doc,
                engine::Query<const game::composite::CompositePart&, engine::Mut<engine::Transform>> placed,
                engine::Query<const game::composite::CompositePart&, engine::Mut<engine::render::PointLight>> lights,
                engine::Query<const game::composite::CompositePart&, engine::Mut<game::composite::CompositeEmitter>> emitters,
                engine::Query<const game::composite::CompositePart&, engine::Mut<game::composite::CompositeGround>> grounds,
                engine::Query<const game::composite::CompositePart&, engine::Mut<game::composite::CompositeScatter>> scatters);

void retint_parts(engine::ResMut<Doc> doc, engine::Res<engine::AssetServer> assets,
                  std::optional<engine::Res<engine::input::InputSnapshot>> input,
                  engine::Query<engine::Entity, const game::composite::CompositePart&> parts, engine::Commands commands,
                  engine::Local<std::uint32_t> drag_frames);

void collect_materials(engine::ResMut<Doc> doc,
                       engine::Query<engine::Entity, const game::composite::CompositePart&> parts,
                       engine::Query<const engine::Children&> children,
                       engine::Query<const game::composite::SourceMat&> sources);

}  // namespace composite_editor
