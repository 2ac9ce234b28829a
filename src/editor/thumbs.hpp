#pragma once
// Thumbnail models live on their own render layer, seen only by the
// thumbnail camera. The scene loader adds their meshes over several frames,
// so the layer is handed down to every new descendant each frame.

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/components.hpp"

namespace composite_editor {

inline constexpr unsigned THUMB_LAYER = 20;

struct ThumbModel {};
struct ThumbCam {};

void thumb_propagate_layers(engine::Commands commands, engine::Query<engine::Entity, engine::With<ThumbModel>> roots,
                            engine::Query<const engine::Children&> children,
                            engine::Query<const engine::render::RenderLayers&> layers);

}  // namespace composite_editor
