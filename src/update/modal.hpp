#pragma once
// The update modal: the offer of a newer release, the progress of a running
// update, the page shown while the game restarts and the failure page. One
// value, `ModalView`, is derived each frame from the job, the offer's flags,
// the release check and the install location; the modal's entities are
// rebuilt only when it differs from the one drawn last.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "hud/theme.hpp"
#include "kelvo/engine/app.hpp"
#include "update/flow.hpp"

namespace game::update {

struct ModalView {
  struct Closed {
    bool operator==(const Closed&) const = default;
  };
  struct Offer {
    std::string version;
    std::optional<std::string> note;
    bool from_multiplayer = false;
    bool operator==(const Offer&) const = default;
  };
  struct Updating {
    std::string label;
    std::uint8_t percent = 0;
    bool operator==(const Updating&) const = default;
  };
  struct Updated {
    bool operator==(const Updated&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Closed, Offer, Updating, Updated, Failed> value;
  bool operator==(const ModalView&) const = default;
};

// Resource: the view drawn last; nothing before the first run.
struct Drawn {
  std::optional<ModalView> view;
};

// Marker of the modal's root entity.
struct UpdateUi {};

// The note of an offer that cannot be installed in place, or of a release
// without an in-game update; nothing when "Update now" can be offered.
std::optional<std::string> offer_note(const Install& install, const UpdateStatus::Available& release);

// A running, finished or failed job first, whatever the offer's flags say;
// else the offer while it is open and a newer release is known.
ModalView derive_view(const JobPhase& phase, const Modal& modal, const UpdateStatus& status, const Install& install);

// A fraction shown as a whole percent: limited to 0..1, truncated.
std::uint8_t whole_percent(float fraction);

// A modal button: 46 px high on the button skin, the label centred.
void spawn_button(engine::ChildSpawner& parent, const hud::Skins& skins, std::string label, Action action);

// The last system of the update chain.
void sync_modal(engine::Commands commands, engine::Query<engine::Entity, engine::With<UpdateUi>> roots,
                engine::Res<hud::Skins> skins, engine::Res<Modal> modal, engine::Res<Install> install,
                engine::Res<UpdateJob> job, engine::Res<UpdateStatus> status, engine::ResMut<Drawn> drawn);

}  // namespace game::update
