/*
 * Queues the HUD's node trees once, at start-up, and leaves them for other systems to fill and
 * reveal. Control runs from setup_hud to build_hud, which first spawns the buttons without a
 * parent, then hands their ids to the panel builders, which attach them to their rows. Texts that
 * change start empty and carry a marker component, and that marker is how a system finds the node
 * later. BarNode tags do the same for the bar's parts that are resized with the window. What
 * starts out of sight does so in one of three ways: hidden visibility, no display, or zero alpha.
 */
#include "ingame_hud/layout.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "binding/action.hpp"
#include "hud/popover.hpp"
#include "ingame_hud/texts.hpp"
#include "input/pad_nav.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"

namespace hud {

namespace {

namespace ui = engine::ui;
using input::InputAction;
using input::pad_nav::FocusSkip;

constexpr ui::Color DARK_INK = ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f);
constexpr ui::Color SOFT_INK = ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f);
constexpr ui::Color MUTED_INK = ui::Color::srgba(0.44f, 0.35f, 0.25f, 0.85f);
constexpr ui::Color AMBER = ui::Color::srgba(0.72f, 0.5f, 0.16f, 1.0f);
// The ink of Demolish's label; DEMOLITION below is the tint of the same button's skin.
constexpr ui::Color DEMOLISH_RED = ui::Color::srgba(0.64f, 0.22f, 0.16f, 1.0f);
constexpr ui::Color CHIP_CREAM = ui::Color::srgba(0.97f, 0.93f, 0.82f, 1.0f);
constexpr ui::Color CHIP_BROWN = ui::Color::srgba(0.26f, 0.18f, 0.1f, 0.92f);
constexpr ui::Color TRACK_BROWN = ui::Color::srgba(0.34f, 0.24f, 0.14f, 0.35f);
constexpr ui::Color STRUCTURE_HIGH = ui::Color::srgba(0.42f, 0.62f, 0.31f, 1.0f);
// A tint for the button skin, used where other buttons take WHITE. Its red goes above 1, so it
// lifts that channel while green and blue are lowered.
constexpr ui::Color DEMOLITION = ui::Color::srgba(1.05f, 0.82f, 0.74f, 1.0f);

// The panels' padding: 11.5 left and right, 10 top and bottom.
constexpr ui::UiRect PANEL_PADDING = ui::UiRect::axes(ui::px(11.5f), ui::px(10));

// The nine-slice skin shared by the panels here: the borders come from panel_slice, so one picture
// fits any panel size. The tint matters to the toast alone, which starts with a transparent one.
ui::ImageNode panel_skin(const Skins& s, ui::Color tint = ui::WHITE) {
  return ui::ImageNode{s.panel, tint, ui::ImageMode::sliced(s.panel_slice)};
}

ui::TextFont font(float size) { return ui::TextFont{.font_size = size}; }

// Appends the children in vector order, after those the parent already has. This serves entities
// spawned earlier on their own, which with_children cannot adopt because it spawns new ones.
void attach(engine::Commands& commands, engine::Entity parent, const std::vector<engine::Entity>& children) {
  auto row = commands.entity(parent);
  for (engine::Entity c : children) row.add_child(c);
}

}  // namespace

// Builds one button from its action and the presence of an icon. A set optional, even one holding
// an empty handle, gives the icon layout with a small label; nullopt gives the larger label alone.
// The action is stored on the button and again on its chip text, so each can be matched to its
// action without walking the tree.
engine::Entity spawn_hud_button(engine::Commands& commands, InputAction action,
                                std::optional<engine::Handle<engine::render::Image>> icon, const Skins& skins) {
  const bool demolish = action == InputAction::demolish;
  // The bar's buttons follow the window's fit; Demolish lives in the info panel.
  auto in_bar = [&](engine::EntityCommands e, BarPart part) {
    // Without the tag a node keeps the sizes given here. A new part of the button should go
    // through this helper too, or it will not be counted among the bar's parts.
    if (!demolish) e.insert(BarNode{part});
  };
  // The padding of 5.5 on each side leaves 78 - 11 = 67 pixels for the content. With an icon, 34
  // go to the picture and 2 to the gap, so 31 remain for the label.
  auto button = commands.spawn(
      ui::Node{.width = ui::px(78),
               .height = ui::px(78),
               .padding = ui::UiRect::all(ui::px(5.5f)),
               .flex_direction = ui::FlexDirection::Column,
               .justify_content = ui::JustifyContent::Center,
               .align_items = ui::AlignItems::Center,
               .row_gap = ui::px(2)},
      ui::Button{}, ui::Interaction::None, HudButton{action},
      ui::ImageNode{skins.button, demolish ? DEMOLITION : ui::WHITE, ui::ImageMode::sliced(skins.button_slice)});
  in_bar(button, BarPart::Button);
  button.with_children([&](engine::ChildSpawner& b) {
    if (icon)
      in_bar(b.spawn(ui::Node{.width = ui::px(34), .height = ui::px(34)}, ui::ImageNode{*icon, ui::WHITE, {}}),
             BarPart::Icon);
    // The icon is tested first, so the red ink needs a button without one. A build button gets
    // SOFT_INK at 9.5, Stop gets DARK_INK at 12, Demolish gets DEMOLISH_RED at 12.
    const ui::Color ink = icon ? SOFT_INK : (demolish ? DEMOLISH_RED : DARK_INK);
    in_bar(b.spawn(ui::Node{}, ui::Text{std::string(input::action::label(action))}, font(icon ? 9.5f : 12.0f),
                   ui::TextColor{ink}),
           icon ? BarPart::IconLabel : BarPart::Label);
    // Absolute position takes the chip out of the column, so the icon and label stay centred as if
    // it were not there.
    auto chip = b.spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                                 .right = ui::px(3),
                                 .top = ui::px(2),
                                 .padding = ui::UiRect{ui::px(4), ui::px(4), ui::px(1), ui::px(1)}},
                        ui::BorderRadius::px(4), ui::BackgroundColor{CHIP_BROWN});
    in_bar(chip, BarPart::Chip);
    chip.with_children([&](engine::ChildSpawner& c) {
      // Starts empty because the key belongs to the current binding, which may differ from one run
      // to the next; the text is filled by a system in Update.
      in_bar(c.spawn(ui::Node{}, ui::Text{""}, font(10), ui::TextColor{CHIP_CREAM}, HotkeyChip{action}),
             BarPart::ChipText);
    });
  });
  // The id can be used at once, although the spawn is only queued: the panel builders queue their
  // attachments against it.
  return button.id();
}

namespace {

// The cluster panel: a full-width strip whose content sits centred at the bottom.
void spawn_cluster_panel(engine::Commands& commands, const Skins& skins, const std::vector<engine::Entity>& commands_row,
                         const std::vector<engine::Entity>& build_row) {
  // The strip spans the window by pinning left and right to 0, and centres its content by flex, so
  // no width has to be known. It ignores the pointer, or its empty sides would cover the world
  // behind them. The 22 in SlidePanel equals the node's bottom offset, as 16 does in the info
  // panel; change the two together.
  commands
      .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                      .left = ui::px(0),
                      .right = ui::px(0),
                      .bottom = ui::px(22),
                      .justify_content = ui::JustifyContent::Center,
                      .align_items = ui::AlignItems::End},
             ClusterWrap{}, SlidePanel{0.0f, 22.0f, false}, ui::Pickable::ignore(), engine::Visibility::Hidden,
             BarNode{BarPart::Wrap}, engine::Name("hud cluster panel"))
      .with_children([&](engine::ChildSpawner& wrap) {
        // Stacks the unit bar over the build row. The wrap aligns to its end, so the stack grows
        // upwards from the bottom edge.
        wrap.spawn(ui::Node{.flex_direction = ui::FlexDirection::Column,
                            .align_items = ui::AlignItems::Center,
                            .row_gap = ui::px(8)},
                   BarNode{BarPart::Column})
            .with_children([&](engine::ChildSpawner& column) {
              // Being a Button lets the bar itself catch the pointer in the gaps between its
              // commands; FocusSkip keeps it out of the pad's navigation, which should stop at the
              // commands.
              column
                  .spawn(ui::Node{.padding = PANEL_PADDING,
                                  .flex_direction = ui::FlexDirection::Column,
                                  .align_items = ui::AlignItems::Center,
                                  .row_gap = ui::px(4)},
                         ui::BorderRadius::px(9), ui::Button{}, FocusSkip{}, panel_skin(skins), BarNode{BarPart::UnitBar},
                         ClearOfPopovers{})
                  .with_children([&](engine::ChildSpawner& bar) {
                    bar.spawn(ui::Node{.margin = ui::UiRect::with_bottom(ui::px(5))}, ui::Text{""}, font(11),
                              ui::TextColor{SOFT_INK}, UnitBarTitle{}, BarNode{BarPart::Title});
                    // The row is spawned here but its buttons already exist, so its id is needed
                    // to attach them.
                    const engine::Entity row =
                        bar.spawn(ui::Node{.column_gap = ui::px(8)}, BarNode{BarPart::CommandRow}).id();
                    attach(bar.commands(), row, commands_row);
                  });
              // Display None, unlike hidden visibility, takes the row out of the layout: while it
              // is closed the unit bar sits at the bottom with no empty space under it.
              const engine::Entity builds =
                  column
                      .spawn(ui::Node{.display = ui::Display::None,
                                      .padding = PANEL_PADDING,
                                      .align_items = ui::AlignItems::Center,
                                      .column_gap = ui::px(8)},
                             ui::BorderRadius::px(9), ui::Button{}, FocusSkip{}, BuildRow{}, panel_skin(skins),
                             BarNode{BarPart::BuildRow}, ClearOfPopovers{})
                      .with_children([&](engine::ChildSpawner& row) {
                        // Spawned before the buttons are attached below, so the label stands first
                        // in the row.
                        row.spawn(ui::Node{.margin = ui::UiRect::with_right(ui::px(4))}, ui::Text{"Build"}, font(11),
                                  ui::TextColor{SOFT_INK}, BarNode{BarPart::BuildLabel});
                      })
                      .id();
              attach(column.commands(), builds, build_row);
            });
      });
}

// The info panel in the bottom-left corner.
void spawn_info_panel(engine::Commands& commands, const Skins& skins, engine::Entity demolish) {
  // Uses the same pointer and focus arrangement as the unit bar, but carries no BarNode, so its
  // sizes stay fixed.
  commands
      .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                      .left = ui::px(16),
                      .bottom = ui::px(16),
                      .width = ui::px(240),
                      .padding = PANEL_PADDING,
                      .flex_direction = ui::FlexDirection::Column,
                      .row_gap = ui::px(5)},
             InfoPanel{}, ui::Button{}, FocusSkip{}, SlidePanel{0.0f, 16.0f, false}, panel_skin(skins),
             engine::Visibility::Hidden, ClearOfPopovers{}, engine::Name("hud info panel"))
      .with_children([&](engine::ChildSpawner& info) {
        info.spawn(ui::Node{}, ui::Text{""}, font(15), ui::TextColor{DARK_INK}, InfoTitle{});
        // The track gives the fill its frame of reference: the fill is sized in percent of it, so
        // a health share can be set directly as a width. It starts full and in the colour of a
        // sound structure.
        info.spawn(ui::Node{.width = ui::percent(100), .height = ui::px(10), .margin = ui::UiRect::with_top(ui::px(8))},
                   ui::BorderRadius::px(4), ui::BackgroundColor{TRACK_BROWN})
            .with_children([&](engine::ChildSpawner& track) {
              track.spawn(ui::Node{.width = ui::percent(100), .height = ui::percent(100)}, ui::BorderRadius::px(4),
                          ui::BackgroundColor{STRUCTURE_HIGH}, InfoHealthFill{});
            });
        info.spawn(ui::Node{.margin = ui::UiRect::with_top(ui::px(3))}, ui::Text{""}, font(11),
                   ui::TextColor{SOFT_INK}, InfoHealthText{});
        info.spawn(ui::Node{.margin = ui::UiRect::with_top(ui::px(8))}, ui::Text{""}, font(12),
                   ui::TextColor{SOFT_INK}, InfoStoreText{});
        const engine::Entity row =
            info.spawn(ui::Node{.margin = ui::UiRect::with_top(ui::px(10)), .column_gap = ui::px(8)}).id();
        // The button must have been spawned before this panel is built; it has no parent until
        // this call.
        attach(info.commands(), row, {demolish});
      });
}

// The weather widget near the top-right corner, below the clock.
void spawn_weather_widget(engine::Commands& commands, const Skins& skins) {
  // The settlement panel shares this right margin of 12 and starts at 148, so the widget has 148 -
  // 96 = 52 pixels of height before the two would meet.
  commands
      .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                      .right = ui::px(12),
                      .top = ui::px(96),
                      .padding = PANEL_PADDING,
                      .border = ui::UiRect::all(ui::px(1)),
                      .align_items = ui::AlignItems::Center,
                      .column_gap = ui::px(9)},
             ui::BorderRadius::px(8), WeatherRoot{}, panel_skin(skins), engine::Visibility::Hidden, ClearOfPopovers{},
             engine::Name("hud weather widget"))
      .with_children([&](engine::ChildSpawner& w) {
        // A plain coloured square with no image; the marker lets its look be changed with the
        // weather.
        w.spawn(ui::Node{.width = ui::px(24), .height = ui::px(24)}, ui::BorderRadius::px(6),
                ui::BackgroundColor{AMBER}, WeatherIcon{});
        w.spawn(ui::Node{.flex_direction = ui::FlexDirection::Column, .row_gap = ui::px(1)})
            .with_children([&](engine::ChildSpawner& texts) {
              texts.spawn(ui::Node{}, ui::Text{""}, font(13), ui::TextColor{DARK_INK}, WeatherLabel{});
              texts.spawn(ui::Node{}, ui::Text{""}, font(10), ui::TextColor{MUTED_INK}, WeatherSub{});
            });
      });
}

// The toast, centred above the cluster panel; transparent until a notice comes.
void spawn_toast(engine::Commands& commands, const Skins& skins) {
  commands
      .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                      .left = ui::px(0),
                      .right = ui::px(0),
                      .bottom = ui::px(TOAST_BOTTOM),
                      .justify_content = ui::JustifyContent::Center},
             ui::Pickable::ignore(), ToastAnchor{}, engine::Name("hud toast"))
      .with_children([&](engine::ChildSpawner& anchor) {
        // Text, skin and marker sit on one entity. Ink and skin each have their own alpha, both 0
        // here, so a fade has to move the two together, or letters would show without their panel.
        anchor.spawn(ui::Node{.padding = PANEL_PADDING}, ui::BorderRadius::px(8), ui::Pickable::ignore(),
                     ui::Text{""}, font(13), ui::TextColor{DARK_INK.with_alpha(0.0f)},
                     panel_skin(skins, ui::WHITE.with_alpha(0.0f)), ToastText{});
      });
}

// The build tooltip, above the toast.
void spawn_tooltip(engine::Commands& commands, const Skins& skins) {
  // The bottom is a sum, so moving TOAST_BOTTOM moves the tooltip as well and the distance between
  // them holds.
  commands
      .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                      .left = ui::px(0),
                      .right = ui::px(0),
                      .bottom = ui::px(TOAST_BOTTOM + TOOLTIP_ABOVE_TOAST),
                      .justify_content = ui::JustifyContent::Center},
             ui::Pickable::ignore(), TooltipAnchor{}, engine::Name("hud tooltip"))
      .with_children([&](engine::ChildSpawner& anchor) {
        // With 11.5 of padding on each side, a width of 290 leaves 267 for the content; the
        // description wraps earlier, at 240.
        anchor
            .spawn(ui::Node{.display = ui::Display::None,
                            .max_width = ui::px(290),
                            .padding = PANEL_PADDING,
                            .flex_direction = ui::FlexDirection::Column,
                            .row_gap = ui::px(4)},
                   ui::Pickable::ignore(), TooltipRoot{}, panel_skin(skins))
            .with_children([&](engine::ChildSpawner& tip) {
              tip.spawn(ui::Node{}, ui::Text{""}, font(15), ui::TextColor{DARK_INK}, TooltipTitle{});
              tip.spawn(ui::Node{.max_width = ui::px(240), .margin = ui::UiRect::with_top(ui::px(4))}, ui::Text{""},
                        font(11.5f), ui::TextColor{SOFT_INK}, TooltipDesc{});
              tip.spawn(ui::Node{.margin = ui::UiRect::with_top(ui::px(8))}, ui::Text{""}, font(12),
                        ui::TextColor{AMBER}, TooltipCost{});
            });
      });
}

}  // namespace

std::string build_icon(protocol::BuildingKind kind) {
  return fmt::format("ui/icons/{}.png", protocol::building_file_name(kind));
}

// The buttons first, then the panels that take them, in drawing order.
void build_hud(engine::Commands& commands, const engine::AssetServer* server, const Skins& skins) {
  // The order of these vectors is the order on screen, from left to right.
  std::vector<engine::Entity> commands_row, build_row;
  for (InputAction a : {InputAction::stop, InputAction::hold, InputAction::patrol, InputAction::attack})
    commands_row.push_back(spawn_hud_button(commands, a, std::nullopt, skins));
  // Each action listed here must have a building kind, because the result of build_kind is
  // dereferenced directly. An action without one does not belong in this list.
  for (InputAction a : {InputAction::warehouse, InputAction::house, InputAction::cereal_field, InputAction::pasture,
                        InputAction::orchard, InputAction::olive_grove, InputAction::vegetable_garden,
                        InputAction::vineyard, InputAction::fishing_pier}) {
    // Without a server the icon nodes stay, empty, so every button keeps its shape.
    engine::Handle<engine::render::Image> icon;
    if (server) icon = server->load<engine::render::Image>(build_icon(*build_kind(a)));
    // The handle is passed even when it is empty, which makes the optional set and keeps the icon
    // layout.
    build_row.push_back(spawn_hud_button(commands, a, icon, skins));
  }
  const engine::Entity demolish = spawn_hud_button(commands, InputAction::demolish, std::nullopt, skins);

  spawn_cluster_panel(commands, skins, commands_row, build_row);
  spawn_info_panel(commands, skins, demolish);
  spawn_weather_widget(commands, skins);
  spawn_toast(commands, skins);
  spawn_tooltip(commands, skins);
}

// The asset server is optional, so the HUD can be built without one; the skins are required, and
// the plugin sets them up while it is being built, before Startup runs.
void setup_hud(engine::Commands commands, std::optional<engine::Res<engine::AssetServer>> server,
               engine::Res<Skins> skins) {
  // The pointer is used only during this call; build_hud does not keep it.
  build_hud(commands, server ? &server->get() : nullptr, *skins);
}

}  // namespace hud
