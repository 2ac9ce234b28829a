#pragma once
// The social panel, "Rubrica del server": every player the server knows with
// their guild, villages, inhabitants, years in the world and when they were
// last seen. A player's row unfolds their villages; a village sends the
// camera there, after which a floating button brings it back home; "scrivi"
// starts a whisper in the chat. The O key and the chat's "Rubrica" open and
// close it, and each opening asks the server for a fresh list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "camera/orbit.hpp"
#include "chat/state.hpp"
#include "game/session.hpp"
#include "game/world_messages.hpp"
#include "hud/theme.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "net/net.hpp"

namespace chat::social {

struct SocialRoot {};
struct SocialList {};
struct PlayerRow {
  std::uint64_t index = 0;
};
struct VillageRow {
  glm::dvec3 position{0.0};
};
struct WhisperBtn {
  std::string name;
};
struct CloseBtn {};
struct HomeBtn {};
struct HomeBtnRoot {};

inline constexpr double JUMP_DISTANCE = 900.0;

// "● Ada" or "○ Ada".
std::string name_line(const protocol::SocialEntry& e);
// "‹Aquile›  2 villaggi · 130 abitanti · 4 anni · online".
std::string info_line(const protocol::SocialEntry& e);
// "online" or how long ago the player was last seen.
std::string_view seen_text(protocol::LastSeen seen);
engine::ui::Color info_color(const protocol::SocialEntry& e);
// "    ★ Adaia · 40 abitanti · liv. 2".
std::string village_line(const protocol::VillageEntry& v);
// Sends the camera to look down at a direction from the planet's centre; a
// zero or non-finite direction moves nothing. False when it did not move.
bool jump_to(camera::OrbitCam& cam, const glm::dvec3& position);

void setup(engine::Res<hud::Skins> skins, engine::Commands commands);
void toggle_hotkey(engine::Res<engine::input::InputSnapshot> devices, engine::Res<ChatUi> chat,
                   engine::Res<input::TextFocus> focus, std::optional<engine::Res<engine::ui::TextCapture>> capture,
                   engine::ResMut<game::SocialUi> social, std::optional<engine::ResMut<net::NetBridge>> bridge);
// What the list shows, kept between rebuilds so that a new list or a fold
// touches only the rows that differ: with a thousand players a rebuild from
// scratch would stall the frame each time the panel opens or the server answers.
struct ShownRows {
  struct Row {
    protocol::SocialEntry entry;  // as last shown
    bool unfolded = false;
    std::uint64_t index = 0;
    engine::Entity row, name, info, whisper;
    std::vector<engine::Entity> villages;
  };
  std::optional<engine::Entity> list;
  std::vector<Row> rows;  // in the list's order
  std::optional<engine::Entity> empty;  // "nessun giocatore conosciuto"
  std::vector<engine::Entity> order;  // the list's children as last set
};

// Brings the rows under `SocialList` in line with `SocialUi`: rows are kept
// by player id and only what changed is rewritten, respawned or moved.
void rebuild(engine::Query<engine::Entity, engine::With<SocialList>> lists,
             engine::Query<const engine::Children&> children, engine::ResMut<game::SocialUi> social,
             engine::Res<hud::Skins> skins, engine::Local<ShownRows> shown, engine::Commands commands);
void clicks(engine::Query<const engine::ui::Interaction&, const PlayerRow*, const VillageRow*, const WhisperBtn*,
                          engine::Has<HomeBtn>, engine::Has<CloseBtn>, engine::Changed<engine::ui::Interaction>>
                pressed,
            engine::ResMut<game::SocialUi> social, engine::ResMut<ChatUi> chat,
            std::optional<engine::ResMut<camera::OrbitCam>> cam, std::optional<engine::Res<game::Session>> session);
void visibility(engine::Res<game::SocialUi> social, std::optional<engine::Res<game::Session>> session,
                engine::Query<engine::Mut<engine::Visibility>, engine::With<SocialRoot>, engine::Without<HomeBtnRoot>> panels,
                engine::Query<engine::Mut<engine::Visibility>, engine::With<HomeBtnRoot>, engine::Without<SocialRoot>> home);
void close(engine::ResMut<game::SocialUi> social);

struct SocialPlugin {
  void build(engine::App& app);
};

}  // namespace chat::social
