/*
 * Turns the update state into one comparable value and draws a page from it. derive_view chooses
 * the page and its contents; sync_modal compares the result with the one in Drawn and, on a
 * difference, drops the old root and has fill_panel build the new page. The buttons carry an
 * Action component and no callback: handle_actions reads it and changes the job or the flags, and
 * the next derived view follows from that. State shown on a page must therefore be part of
 * ModalView, or a change in it would not cause a redraw.
 */
#include "update/modal.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kelvo/engine/ui/components.hpp"
#include "kelvo/update/http.hpp"
#include "menu/widgets.hpp"

namespace game::update {

namespace ui = engine::ui;

namespace {

constexpr ui::Color BACKDROP = ui::Color::srgba(0.05f, 0.03f, 0.01f, 0.55f);
// The front end's colours.
constexpr ui::Color BODY = menu::MUTED_INK;
constexpr ui::Color DARK = menu::INK;
constexpr ui::Color NOTE = menu::ACCENT;
constexpr ui::Color WARNING = menu::DANGER_INK;
constexpr ui::Color TRACK = menu::TRACK;
constexpr ui::Color FILL = menu::ACCENT;

void text(engine::ChildSpawner& parent, std::string value, ui::Color color) {
  parent.spawn(ui::Node{}, ui::Text{std::move(value)}, ui::TextFont{.font_size = 13.0f}, ui::TextColor{color});
}

void progress_bar(engine::ChildSpawner& parent, std::uint8_t percent) {
  parent.spawn(ui::Node{.width = ui::percent(100), .height = ui::px(16)}, ui::BackgroundColor{TRACK})
      .with_children([&](engine::ChildSpawner& track) {
        // The type of percent allows up to 255, so the share is capped: 42 gives 0.42 and a fill
        // of 42 %, while 150 would give 1.0 and a full track.
        const float share = std::min(static_cast<float>(percent) / 100.0f, 1.0f);
        track.spawn(ui::Node{.width = ui::percent(share * 100.0f), .height = ui::percent(100)},
                    ui::BackgroundColor{FILL});
      });
}

void fill_panel(engine::ChildSpawner& panel, const hud::Skins& skins, const ModalView& view) {
  // The held type selects one branch at compile time. Closed matches none, but sync_modal returns
  // before it gets here. A new alternative without a branch would still compile and show an empty
  // panel.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ModalView::Offer>) {
          menu::spawn_title(panel, "Update available");
          text(panel, fmt::format("You're on v{}. v{} is out.", ::update::GAME_VERSION, v.version), BODY);
          if (v.from_multiplayer)
            text(panel, "Multiplayer needs the latest version — game rules may differ between releases.", DARK);
          // The note and "Update now" exclude each other, since a note means that the update
          // cannot be installed in place.
          if (v.note) {
            text(panel, *v.note, NOTE);
            spawn_button(panel, skins, "Open downloads", Action::OpenDownloads);
          } else {
            spawn_button(panel, skins, "Update now", Action::UpdateNow);
          }
          if (v.from_multiplayer)
            spawn_button(panel, skins, "Back to menu", Action::BackToMenu);
          else
            spawn_button(panel, skins, "Later", Action::Later);
        } else if constexpr (std::is_same_v<V, ModalView::Updating>) {
          menu::spawn_title(panel, "Updating");
          text(panel, v.label, BODY);
          progress_bar(panel, v.percent);
          text(panel, "You can keep this window open — the game will restart on its own.", BODY);
        } else if constexpr (std::is_same_v<V, ModalView::Updated>) {
          menu::spawn_title(panel, "Updated");
          text(panel, "Restarting…", BODY);
        } else if constexpr (std::is_same_v<V, ModalView::Failed>) {
          menu::spawn_title(panel, "Update failed");
          text(panel, fmt::format("⚠ {}", v.message), WARNING);
          text(panel, "Nothing was changed: the game you have is still the one that works.", BODY);
          // Sends the same action as the offer's button, so a retry passes through the same
          // conditions in start_job.
          spawn_button(panel, skins, "Try again", Action::UpdateNow);
          spawn_button(panel, skins, "Open downloads", Action::OpenDownloads);
          spawn_button(panel, skins, "Later", Action::Later);
        }
      },
      view.value);
}

}  // namespace

std::optional<std::string> offer_note(const Install& install, const UpdateStatus::Available& release) {
  const std::string downloads = ::update::download_page();
  // The install is judged before the release, so a blocked install reports its block even when the
  // release has no recipe.
  if (install.blocked) {
    switch (*install.blocked) {
      case BlockReason::DevelopmentBuild: return "Development build: nothing to update.";
      case BlockReason::NotWritable:
        return fmt::format("Can't write to {}. Move the game somewhere you own, or download the new version from {}.",
                           install.dir.string(), downloads);
      case BlockReason::LocationNotFound:
        return fmt::format("Can't tell where the game is installed. Download the new version from {}.", downloads);
    }
  }
  if (!release.recipe) return fmt::format("This release doesn't ship an in-game update. Download it from {}.", downloads);
  return std::nullopt;
}

std::uint8_t whole_percent(float fraction) {
  const float p = fraction * 100.0f;
  // Written as a negation because an ordered comparison with NaN is false. Both limits must come
  // before the cast: converting NaN or a value outside the range of std::uint8_t is undefined.
  if (!(p > 0.0f)) return 0;  // NaN too
  if (p >= 100.0f) return 100;
  // Truncation keeps 100 for the end: 0.999 becomes 99.9 and then 99.
  return static_cast<std::uint8_t>(p);
}

ModalView derive_view(const JobPhase& phase, const Modal& modal, const UpdateStatus& status, const Install& install) {
  switch (phase.kind) {
    case JobPhase::Kind::Running: return {ModalView::Updating{phase.label, whole_percent(phase.fraction)}};
    case JobPhase::Kind::Done: return {ModalView::Updated{}};
    case JobPhase::Kind::Failed: return {ModalView::Failed{phase.message}};
    case JobPhase::Kind::Idle: break;
  }
  // Points into status; the version is copied into the view, which Drawn keeps beyond this frame.
  const auto* release = status.available();
  if (!modal.open || !release) return {ModalView::Closed{}};
  return {ModalView::Offer{release->version, offer_note(install, *release), modal.from_multiplayer}};
}

// The interaction and the action must sit on the same entity, as handle_actions queries for both
// together.
void spawn_button(engine::ChildSpawner& parent, const hud::Skins& skins, std::string label, Action action) {
  parent
      .spawn(ui::Node{.height = ui::px(46), .justify_content = ui::JustifyContent::Center,
                      .align_items = ui::AlignItems::Center},
             ui::Button{}, ui::Interaction::None, action,
             ui::ImageNode{skins.button, ui::WHITE, ui::ImageMode::sliced(skins.button_slice)})
      .with_children([&](engine::ChildSpawner& b) {
        b.spawn(ui::Node{}, ui::Text{std::move(label)}, ui::TextFont{.font_size = 16.0f}, ui::TextColor{DARK});
      });
}

void sync_modal(engine::Commands commands, engine::Query<engine::Entity, engine::With<UpdateUi>> roots,
                engine::Res<hud::Skins> skins, engine::Res<Modal> modal, engine::Res<Install> install,
                engine::Res<UpdateJob> job, engine::Res<UpdateStatus> status, engine::ResMut<Drawn> drawn) {
  ModalView view = derive_view(job->phase, *modal, *status, *install);
  // On the first run Drawn is empty and differs from any view, so even Closed is recorded once.
  if (drawn.read().view == view) return;
  // Happens before the return for Closed, so that closing also removes the page on screen.
  for (engine::Entity e : roots) commands.despawn(e);
  // A copy, since view is still read below to fill the panel.
  drawn->view = view;
  if (std::holds_alternative<ModalView::Closed>(view.value)) return;
  commands
      .spawn(ui::Node{.width = ui::percent(100), .height = ui::percent(100),
                      .justify_content = ui::JustifyContent::Center, .align_items = ui::AlignItems::Center},
             ui::BackgroundColor{BACKDROP}, ui::GlobalZIndex{50}, UpdateUi{})
      .with_children([&](engine::ChildSpawner& root) {
        root.spawn(ui::Node{.width = ui::px(440), .padding = ui::UiRect::axes(ui::px(15.5f), ui::px(13)),
                            .flex_direction = ui::FlexDirection::Column, .row_gap = ui::px(10)},
                   ui::ImageNode{skins->panel, ui::WHITE, ui::ImageMode::sliced(skins->panel_slice)})
            .with_children([&](engine::ChildSpawner& panel) { fill_panel(panel, *skins, view); });
      });
}

}  // namespace game::update
