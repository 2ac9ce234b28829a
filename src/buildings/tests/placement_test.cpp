// Placement mode as the player drives it: "/place" switching it on once, the
// ghost spawned hidden in the first frame and standing under the pointer
// from the next, judged by the site rules; the pointer leaving the globe;
// the heading toward the camera until the keys turn the ghost; the click
// that sends the placement with the villagers among the selection; and the
// ends of the mode (our new building, the cancel keys), not another
// player's building; the ghost's colours; the hint panel with its lines.

#include <gtest/gtest.h>

#include <numbers>
#include <set>

#include "buildings/hint.hpp"
#include "buildings/placement.hpp"
#include "buildings/site_rules.hpp"
#include "composite/components.hpp"
#include "game_state/state.hpp"
#include "hud/theme.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/tasks.hpp"
#include "units/tests/pointer_fixture.hpp"

namespace game::buildings {
namespace {

using namespace units::testing;
using input::InputAction;
using K = protocol::BuildingKind;

constexpr float PI = std::numbers::pi_v<float>;
// The corner of the window sees the sky from the far camera.
constexpr glm::vec2 SKY{2.0f, 2.0f};

protocol::BuildingRecord building(std::uint64_t id, const protocol::PlayerId& owner, glm::dvec3 at) {
  protocol::BuildingRecord b;
  b.id = id;
  b.kind = K::House;
  b.owner = owner;
  b.position = glm::normalize(at);
  return b;
}

struct PlacementApp : PointerApp {
  kelvo::testing::TempDir dir{"kelvo-placement"};

  explicit PlacementApp(float camera_height = 30000.0f) {
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{dir.path().string()});
    app.init_state(AppState::InGame);
    app.insert_resource(UiModal{});
    app.insert_resource(hud::Skins{});
    app.add_message<ConsoleCommand>();
    app.init_resource<BuildingRegistry>();
    app.init_resource<veins::VeinRegistry>();
    // No atlas tiles: neither water nor trees, flat everywhere.
    app.insert_resource(BuildingAtlas{std::make_shared<atlas::Atlas>(dir.path() / "atlas")});
    BuildingAssets assets;
    for (const K k : protocol::ALL_BUILDING_KINDS) assets.composites.emplace(k, ::composite::CompositeDef{});
    assets.footprints[K::House] = {footprint::FootprintShape{false, {3.0, 0.0}, {0.0, 0.0}, 0.0f}};
    app.insert_resource(std::move(assets));
    for (engine::Entity e : w.query<engine::Entity, engine::With<engine::render::Camera3d>>()) w.despawn(e);
    camera = spawn_window_and_camera(w, {0, 0, 1}, camera_height);
    app.add_systems(engine::Update, placement_systems());
  }

  // Where the pointer rests unless a frame says otherwise.
  glm::vec2 aim = CENTRE;

  void place(std::uint8_t kind) { w.send(ConsoleCommand{ConsoleCommand::Place{kind}}); }
  void frame() { frame(aim); }
  void frame(std::optional<glm::vec2> at) {
    input_frame(app, at, [](input::InputState&) {});
  }
  void keys(std::set<InputAction> pressed) {
    input_frame(app, aim, [&](input::InputState& in) {
      for (InputAction a : pressed) {
        in.just_pressed.insert(a);
        in.pressed.insert(a);
      }
    });
  }
  const PlacementMode* mode() { return w.resource<PlacementMode>(); }
  std::vector<engine::Entity> ghosts() {
    std::vector<engine::Entity> out;
    for (engine::Entity e : w.query<engine::Entity, engine::With<BuildingGhost>>()) out.push_back(e);
    return out;
  }
  engine::Visibility ghost_visibility() { return *w.get<engine::Visibility>(ghosts().at(0)); }
  void add_building(const protocol::BuildingRecord& r) {
    w.resource_mut<BuildingRegistry>()->records.insert_or_assign(r.id, r);
  }
  // In the mode with the ghost standing under the window's centre.
  void placing(K kind = K::Warehouse) {
    place(static_cast<std::uint8_t>(kind));
    frame();
    frame();
    frame();
    ASSERT_TRUE(mode());
    ASSERT_TRUE(mode()->valid);
  }
};

TEST(PlacementMode, ThePlaceCommandSwitchesItOnOnceWithItsKind) {
  PlacementApp p;
  p.place(255);  // no kind: skipped
  p.place(static_cast<std::uint8_t>(K::FishingPier));
  p.place(static_cast<std::uint8_t>(K::House));
  p.frame();
  ASSERT_TRUE(p.mode());
  EXPECT_EQ(p.mode()->kind, K::FishingPier);
  EXPECT_FALSE(p.mode()->rotated);
  EXPECT_FALSE(p.mode()->warning);
  // The second command is read in the next frame, and used up by the mode
  // already on.
  p.frame();
  EXPECT_EQ(p.mode()->kind, K::FishingPier);
  p.keys({InputAction::cancel});
  p.frame();
  EXPECT_FALSE(p.mode());
}

TEST(PlacementGhost, SpawnsHiddenFirstThenStandsUnderThePointerAndJudgesTheSite) {
  PlacementApp p;
  p.place(static_cast<std::uint8_t>(K::House));
  p.frame();  // the mode is inserted at the end of this frame
  ASSERT_TRUE(p.mode());
  p.frame();  // the ghost is spawned, nothing judged yet
  ASSERT_EQ(p.ghosts().size(), 1u);
  EXPECT_EQ(p.ghost_visibility(), engine::Visibility::Hidden);
  EXPECT_FALSE(p.mode()->valid);
  EXPECT_FALSE(p.mode()->pos);

  p.frame();
  ASSERT_TRUE(p.mode()->pos);
  EXPECT_TRUE(p.mode()->valid);
  EXPECT_EQ(p.ghost_visibility(), engine::Visibility::Visible);
  const glm::dvec3 site = *p.mode()->pos;
  EXPECT_GT(site.z, 0.999);
  const engine::Transform& t = *p.w.get<engine::Transform>(p.ghosts().at(0));
  EXPECT_NEAR(glm::length(t.translation), 12742.0f, 1e-2f);

  // Another building beside the site: the house's reach (3) plus the gap
  // keeps it off.
  EXPECT_FALSE(placement_hint(*p.mode()).contains("Cannot build here"));
  p.add_building(building(50, THEM, units::testing::beside(site, 4.0)));
  p.frame();
  EXPECT_FALSE(p.mode()->valid);
  EXPECT_TRUE(p.mode()->pos);
  // The hint says why.
  EXPECT_TRUE(placement_hint(*p.mode()).ends_with("\nCannot build here: too close to another building"))
      << placement_hint(*p.mode());

  const float yaw = p.mode()->rotation;
  p.frame(SKY);
  EXPECT_EQ(p.ghost_visibility(), engine::Visibility::Hidden);
  EXPECT_FALSE(p.mode()->valid);
  EXPECT_FALSE(p.mode()->pos);
  EXPECT_FALSE(placement_hint(*p.mode()).contains("Cannot build here")) << "no site, nothing to say of it";
  EXPECT_EQ(p.mode()->rotation, yaw);
  p.frame(std::nullopt);
  EXPECT_FALSE(p.mode()->pos);

  // Leaving the mode takes the ghost away in the next run.
  p.keys({InputAction::cancel});
  p.frame();
  EXPECT_TRUE(p.ghosts().empty());
}

TEST(PlacementGhost, FacesTheCameraUntilTurnedByTheKeys) {
  PlacementApp p;
  // The pointer off the camera's nadir: a heading to follow.
  p.aim = CENTRE + glm::vec2(40.0f, -25.0f);
  p.placing();
  const float automatic = p.mode()->rotation;
  EXPECT_NE(automatic, 0.0f);

  p.keys({InputAction::rotate_ghost_right});
  p.keys({InputAction::rotate_ghost_right});
  EXPECT_NEAR(p.mode()->rotation, automatic + PI / 4.0f, 1e-5f);
  EXPECT_TRUE(p.mode()->rotated);
  p.keys({InputAction::rotate_ghost_left, InputAction::rotate_ghost_right});
  EXPECT_NEAR(p.mode()->rotation, automatic + PI / 4.0f, 1e-5f);

  // The camera moves on; the turned ghost keeps its heading, also after the
  // pointer left the globe and came back.
  p.w.despawn(p.camera);
  p.camera = spawn_window_and_camera(p.w, glm::normalize(glm::dvec3(0.0, -0.3, 1.0)), 30000.0f);
  p.frame(SKY);
  p.frame();
  EXPECT_NEAR(p.mode()->rotation, automatic + PI / 4.0f, 1e-5f);
}

TEST(PlacementClick, ASendsOnlyAShortClickBegunOffTheInterfaceOnAValidSite) {
  struct Case {
    const char* what;
    float travel;      // pixels moved while held, in one step
    bool over_ui;      // at the press
    bool invalid;      // a building on the site
    bool cancel;       // the mode ends before the release
    bool sends;
  };
  const Case cases[] = {
      {"a short click", 5.9f, false, false, false, true},
      {"a drag of 6 pixels", 6.0f, false, false, false, false},
      {"a press over the interface", 0.0f, true, false, false, false},
      {"an invalid site", 0.0f, false, true, false, false},
      {"the mode ended before the release", 0.0f, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacementApp p;
    // Selected: a soldier, a villager and a scout; only the villager builds.
    const glm::vec3 near{50.0f, 0.0f, 12742.0f};
    p.w.insert(p.unit(30, near, ME, protocol::UnitKind::Soldier), units::Selected{});
    p.w.insert(p.unit(10, near, ME, protocol::UnitKind::Villager), units::Selected{});
    p.w.insert(p.unit(20, near, ME, protocol::UnitKind::Scout), units::Selected{});
    p.unit(40, near, ME, protocol::UnitKind::Villager);  // not selected
    p.placing();
    if (c.invalid) {
      p.add_building(building(50, THEM, *p.mode()->pos));
      p.frame();
    }
    p.w.resource_mut<engine::ui::PointerOverUi>()->value = c.over_ui;
    p.press(InputAction::select, CENTRE);
    p.w.resource_mut<engine::ui::PointerOverUi>()->value = false;
    if (c.cancel) p.w.remove_resource<PlacementMode>();
    p.hold(InputAction::select, CENTRE + glm::vec2(c.travel, 0.0f));
    p.release(InputAction::select, CENTRE + glm::vec2(c.travel, 0.0f));
    const std::vector<protocol::ClientMsg> sent = p.sent();
    if (!c.sends) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    const auto* msg = std::get_if<protocol::ClientMsg::PlaceBuilding>(&sent[0].msg);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->kind, K::Warehouse);
    EXPECT_EQ(msg->builders, std::vector<std::uint64_t>{10});
    EXPECT_TRUE(msg->points.empty());
    EXPECT_EQ(msg->position, *p.mode()->pos);
    EXPECT_EQ(msg->heading, p.mode()->rotation);
  }
}

TEST(PlacementMode, EndsWithOurNextBuildingOrTheCancelKeys) {
  struct Case {
    const char* what;
    std::function<void(PlacementApp&)> act;
    bool ends;
  };
  const glm::dvec3 far = glm::normalize(glm::dvec3(1.0, 0.0, 0.2));
  const Case cases[] = {
      {"nothing happens", [](PlacementApp&) {}, false},
      {"another player builds", [&](PlacementApp& p) { p.add_building(building(61, THEM, far)); }, false},
      {"our building appears", [&](PlacementApp& p) { p.add_building(building(62, ME, far)); }, true},
      {"cancel", [](PlacementApp& p) { p.keys({InputAction::cancel}); }, true},
      {"command", [](PlacementApp& p) { p.keys({InputAction::command}); }, true},
      {"cancel without a player id",
       [](PlacementApp& p) {
         p.w.resource_mut<Session>()->my_id.reset();
         p.keys({InputAction::cancel});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlacementApp p;
    // Buildings of ours from before the mode do not end it.
    p.add_building(building(60, ME, far));
    p.placing();
    c.act(p);
    p.frame();
    p.frame();
    EXPECT_EQ(p.mode() == nullptr, c.ends);
  }
}

TEST(GhostMaterials, RedOnARefusedSiteGreenOnAValidOneAndNoShadowEither) {
  using engine::render::Material;
  using engine::render::MeshMaterial3d;
  engine::App app;
  engine::World& w = app.world();
  app.init_asset<Material>();
  auto& store = *w.resource_mut<engine::Assets<Material>>();
  const engine::Handle<Material> own = store.add(Material{});
  BuildingAssets assets;
  assets.valid_material = store.add(Material{});
  assets.invalid_material = store.add(Material{});
  const auto ok = assets.valid_material, bad = assets.invalid_material;
  app.insert_resource(std::move(assets));
  app.add_systems(engine::Update, engine::system<apply_ghost_materials>());
  // A ghost with a mesh part under a bare one, and a building that is no ghost.
  const engine::Entity ghost = w.spawn(BuildingGhost{});
  const engine::Entity bare = w.spawn_empty();
  const engine::Entity part = w.spawn(MeshMaterial3d{own});
  w.set_parent(bare, ghost);
  w.set_parent(part, bare);
  const engine::Entity other = w.spawn(MeshMaterial3d{own});
  const auto on = [&](engine::Entity e) { return w.get<MeshMaterial3d>(e)->handle; };

  app.update(16ms);
  EXPECT_EQ(on(part), own) << "nothing without the mode";
  app.insert_resource(PlacementMode{});
  app.update(16ms);
  EXPECT_EQ(on(part), bad);
  EXPECT_TRUE(w.get<engine::render::NotShadowCaster>(part));
  // A part whose model loads later is painted when found; the site turning
  // valid repaints the whole ghost in one frame.
  const engine::Entity late = w.spawn(MeshMaterial3d{own});
  w.set_parent(late, ghost);
  w.resource_mut<PlacementMode>()->valid = true;
  app.update(16ms);
  EXPECT_EQ(on(part), ok);
  EXPECT_EQ(on(late), ok);
  EXPECT_TRUE(w.get<engine::render::NotShadowCaster>(late));
  EXPECT_EQ(on(other), own);
  EXPECT_FALSE(w.get<engine::render::NotShadowCaster>(other));
}

TEST(PlacementHint, EveryFaultHasWordsOfItsOwn) {
  std::set<std::string_view> seen;
  for (SiteFault f : {SiteFault::Water, SiteFault::River, SiteFault::Slope, SiteFault::Trees, SiteFault::Building,
                      SiteFault::Vein}) {
    EXPECT_FALSE(fault_text(f).empty()) << static_cast<int>(f);
    EXPECT_TRUE(seen.insert(fault_text(f)).second) << fault_text(f);
  }
  EXPECT_TRUE(fault_text(SiteFault::None).empty());
}

TEST(PlacementGhost, AFieldShowsItsPlotOnTheGroundUnderThePointer) {
  PlacementApp p;
  p.app.init_asset<engine::render::Mesh>();
  // A field as the sample world describes it: the shed beside, the plot of
  // 16 x 12 centred on the site.
  ::composite::CompositeDef field;
  ::composite::PartDef plot;
  plot.translation = {0.0f, 0.02f, 0.0f};
  plot.scale = {16.0f, 1.0f, 12.0f};
  plot.kind = ::composite::GroundPart{"plowed", 0.4f};
  field.parts.push_back(plot);
  p.app.init_asset<engine::render::Material>();
  auto& store = *p.w.resource_mut<engine::Assets<engine::render::Material>>();
  BuildingAssets& assets = *p.w.resource_mut<BuildingAssets>();
  assets.composites[K::CerealField] = field;
  assets.valid_material = store.add(engine::render::Material{});
  assets.invalid_material = store.add(engine::render::Material{});
  p.app.add_systems(engine::Update, engine::system<apply_ghost_materials>());
  p.placing(K::CerealField);
  p.frame();
  engine::Entity part;
  for (auto [e, ground] : p.w.query<engine::Entity, const game::composite::CompositeGround&>()) part = e;
  const engine::Entity ghost = p.ghosts().at(0);
  // The plot's sheet in the world, from the ghost's and the part's places.
  const auto corners = [&]() -> std::vector<glm::dvec3> {
    const engine::render::Mesh3d* drawn = p.w.get<engine::render::Mesh3d>(part);
    if (!drawn) return {};
    const engine::render::Mesh* mesh = p.w.resource<engine::Assets<engine::render::Mesh>>()->get(drawn->handle);
    if (!mesh) return {};
    const glm::mat4 to_world =
        p.w.get<engine::Transform>(ghost)->compute_matrix() * p.w.get<engine::Transform>(part)->compute_matrix();
    std::vector<glm::dvec3> out;
    for (const glm::vec3& v : mesh->positions) out.emplace_back(glm::vec3(to_world * glm::vec4(v, 1.0f)));
    return out;
  };
  const std::vector<glm::dvec3> laid = corners();
  ASSERT_GE(laid.size(), 4u) << "no plot drawn with the ghost";
  EXPECT_TRUE(p.w.get<engine::render::NotShadowCaster>(part));
  // The plot's size about the site under the pointer, just over the ground
  // (the flat terrain at sea level).
  const glm::dvec3 site = *p.mode()->pos;
  double far = 0.0;
  for (const glm::dvec3& w : laid) {
    EXPECT_GT(glm::length(w), 12742.0);
    EXPECT_LT(glm::length(w), 12742.5);
    far = std::max(far, sphere::distance(glm::normalize(w), site));
  }
  EXPECT_NEAR(far, std::hypot(8.0, 6.0), 0.05) << "a corner of the 16 x 12 plot";
  // Painted with the ghost: the colour of the site.
  EXPECT_EQ(p.w.get<engine::render::MeshMaterial3d>(part)->handle, p.w.resource<BuildingAssets>()->valid_material);

  // The pointer moves: the sheet is laid again where the ghost now stands.
  p.aim = CENTRE + glm::vec2(40.0f, 0.0f);
  p.frame();
  p.frame();
  const std::vector<glm::dvec3> moved = corners();
  ASSERT_EQ(moved.size(), laid.size());
  EXPECT_GT(glm::length(moved[0] - laid[0]), 1.0);
  EXPECT_NEAR(sphere::distance(glm::normalize(moved[0]), *p.mode()->pos), far, 0.05) << "about the new site";
}

TEST(PlacementHint, NamesTheKindTheInputsAndTheServersRefusal) {
  struct Case {
    K kind;
    std::optional<std::string> warning;
    SiteFault fault;
    const char* text;
  };
  const Case cases[] = {
      {K::Warehouse, std::nullopt, SiteFault::None,
       "Placing: Warehouse\nLeft click = place \u00b7 Q/E = rotate \u00b7 Esc = cancel"},
      {K::FishingPier, "terreno occupato", SiteFault::None,
       "Placing: Fishing Pier\nLeft click = place \u00b7 Q/E = rotate \u00b7 Esc = cancel\n\u26a0 terreno occupato"},
      {K::TownHall, "", SiteFault::None,
       "Placing: Town Hall\nLeft click = place \u00b7 Q/E = rotate \u00b7 Esc = cancel\n\u26a0 "},
      // A red ghost says why, before the server's last word.
      {K::House, std::nullopt, SiteFault::Trees,
       "Placing: House\nLeft click = place \u00b7 Q/E = rotate \u00b7 Esc = cancel\nCannot build here: trees stand in "
       "the way"},
      {K::CerealField, "fuori dal territorio", SiteFault::Slope,
       "Placing: Cereal Field\nLeft click = place \u00b7 Q/E = rotate \u00b7 Esc = cancel\nCannot build here: the "
       "ground is too steep\n\u26a0 fuori dal territorio"},
  };
  for (const Case& c : cases) {
    PlacementMode mode;
    mode.kind = c.kind;
    mode.warning = c.warning;
    mode.fault = fault_text(c.fault);
    EXPECT_EQ(placement_hint(mode), c.text);
  }
}

TEST(PlacementHint, ThePanelComesWithTheModeShowsTheRefusalAndGoesWithIt) {
  PlacementApp p;
  const auto panels = [&] {
    std::vector<std::string> out;
    for (auto [e, text] : p.w.query<engine::Entity, const engine::ui::Text&, engine::With<PlacementHudText>>())
      out.push_back(text.value);
    return out;
  };
  p.place(static_cast<std::uint8_t>(K::House));
  p.frame();
  p.frame();
  ASSERT_EQ(panels().size(), 1u);
  EXPECT_TRUE(panels()[0].starts_with("Placing: House\n"));
  for (auto [e, pick] : p.w.query<engine::Entity, const engine::ui::Pickable&, engine::With<PlacementHudText>>()) {
    EXPECT_FALSE(pick.should_block_lower);
    EXPECT_FALSE(pick.is_hoverable);
  }
  p.w.resource_mut<PlacementMode>()->warning = "troppo vicino";
  p.frame();
  ASSERT_EQ(panels().size(), 1u);
  EXPECT_TRUE(panels()[0].ends_with("\n\u26a0 troppo vicino"));
  p.keys({InputAction::cancel});
  p.frame();
  EXPECT_TRUE(panels().empty());
}

// Where the command and build bar lies under the hint's place (a window too
// narrow for both side by side), the hint stands 8 above the bar's top, so
// that it hides none of the bar's buttons; elsewhere at its 24.
TEST(PlacementHint, StandsAboveTheCommandBarWhereItWouldHideItsButtons) {
  using Place = hud::CommandBar::Place;
  struct Case {
    const char* what;
    std::optional<Place> bar;
    float bottom;
  };
  const Case cases[] = {
      {"no bar", std::nullopt, 24.0f},
      {"the bar of a 1280 window", Place{225.0f, 1055.0f, 250.0f}, 258.0f},
      {"a bar right of the hint", Place{420.0f, 860.0f, 250.0f}, 24.0f},
      {"a bar sliding in, still low", Place{225.0f, 1055.0f, 10.0f}, 24.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hint_bottom(16.0f, 380.0f, hud::CommandBar{c.bar}), c.bottom);

    PlacementApp p;
    p.w.insert_resource(hud::CommandBar{c.bar});
    p.place(static_cast<std::uint8_t>(K::House));
    p.frame();
    p.frame();
    // As the interface laid it out at its first place.
    for (auto [e, node] : p.w.query<engine::Entity, const engine::ui::Node&, engine::With<PlacementHudText>>()) {
      EXPECT_EQ(node.bottom, engine::ui::px(24.0f));
      p.w.insert(e, engine::ui::ComputedNode{.position = {16.0f, 640.0f}, .size = {364.0f, 56.0f}});
    }
    p.frame();
    std::size_t panels = 0;
    for (auto [e, node] : p.w.query<engine::Entity, const engine::ui::Node&, engine::With<PlacementHudText>>()) {
      ++panels;
      EXPECT_EQ(node.bottom, engine::ui::px(c.bottom));
    }
    EXPECT_EQ(panels, 1u);
  }
}

}  // namespace
}  // namespace game::buildings
