#include "editor/plugin.hpp"

#include <utility>

#include "editor/autoshot.hpp"
#include "editor/dialogs.hpp"
#include "editor/gizmos.hpp"
#include "editor/hierarchy.hpp"
#include "editor/hotkeys.hpp"
#include "editor/modal.hpp"
#include "editor/parts.hpp"
#include "editor/plot_previews.hpp"
#include "editor/scene.hpp"
#include "editor/thumbs.hpp"
#include "editor/ui.hpp"
#include "composite/plugin.hpp"
#include "farm/plugin.hpp"
#include "scatter/plugin.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"

namespace composite_editor {
namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::composite_editor");

Doc initial_doc(const std::optional<std::filesystem::path>& open) {
  if (!open) return Doc::untitled();
  auto read = composite::load(*open);
  if (!read) {
    logger->error("apertura {} fallita: {}", open->string(), read.error().chain());
    return Doc::untitled();
  }
  return Doc::opened(std::move(*read), *open);
}

}  // namespace

void track_history(engine::Res<Doc> doc, engine::ResMut<History> history,
                   std::optional<engine::Res<engine::input::InputSnapshot>> input) {
  const bool held = input && (*input)->mouse_buttons.pressed(engine::input::MouseButton::left());
  history->record(*doc, held);
}

void CompositeEditorPlugin::build(engine::App& app) {
  Doc doc = initial_doc(open);
  History history = History::of(doc);
  app.insert_resource(std::move(doc));
  app.insert_resource(scan_catalog(assets));
  app.insert_resource(std::move(history));
  app.init_resource<DialogReq>(DialogReq::None);
  app.init_resource<Dialogs>();
  app.init_resource<EditCam>();
  app.init_resource<EditorUi>();
  app.insert_resource(scan_textures(assets));
  app.init_resource<ThumbGen>();
  app.insert_resource(ThumbFiles{.cache = assets / ".thumbcache"});
  // The editor's scene has no sky: a strong white ambient keeps every side of
  // a model readable.
  app.insert_resource(engine::render::AmbientLight{glm::vec3(1.0f), 700.0f});
  // The reference character and the parts' models are glTF scenes.
  if (!app.is_plugin_added<engine::gltf::GltfPlugin>()) app.add_plugins(engine::gltf::GltfPlugin{});
  // The part entities' tint jobs and emitters run on the composite runtime.
  if (!app.is_plugin_added<game::composite::CompositePlugin>()) app.add_plugins(game::composite::CompositePlugin{});
  // Ground parts show the game's soil on a quad, scatter parts their crops.
  // The editor owns both previews: an application that added one already is
  // assembled wrongly, and the framework stops it.
  app.add_plugins(farm::FarmPreviewPlugin{}, scatter::ScatterPreviewPlugin{});
  app.add_systems(engine::Startup, engine::system<setup_scene>());
  app.add_systems(engine::Startup, engine::system<setup_thumbs>());
  app.add_systems(engine::Update, engine::chain(engine::system<thumb_gen>(), engine::system<thumb_propagate_layers>()));
  // The interface first: the chain below sees this frame's Viewport rectangle,
  // pointer flag and keyboard claim, and the clicks picked under them.
  app.add_message<MeshClick>();
  app.add_systems(engine::Update, engine::chain(engine::system<editor_ui>(), engine::system<mesh_clicks>(),
                                                engine::system<pick_part>()));
  // After the interface has measured the Viewport tab this frame.
  app.add_systems(engine::PostUpdate, engine::system<set_camera_viewport>());
  // One chain: each system sees the edits of the ones before it, their
  // commands applied, and the history, last, sees every change of the frame.
  app.add_systems(engine::Update, engine::chain(engine::system<service_dialogs>(), engine::system<hotkeys>(),
                                                engine::system<modal_transform>(), engine::system<orbit_camera>(),
                                                engine::system<rebuild_parts>(), engine::system<sync_origin>(),
                                                engine::system<sync_parts>(), engine::system<retint_parts>(),
                                                engine::system<attach_plot_previews>(), engine::system<sync_plot_previews>(),
                                                engine::system<toggle_ref_char>(), engine::system<collect_materials>(),
                                                engine::system<draw_gizmos>(), engine::system<autoshot>(), engine::system<track_history>()));
}

}  // namespace composite_editor
