#pragma once
// The game's application as kelvo-dawn builds it: the framework's default
// plugins around the primary window and the game's feature plugins in the
// order of the feature table (features.hpp). Kept apart from main.cpp so that a test process can build the
// very same application.

#include <glm/vec4.hpp>

#include "kelvo/engine/app.hpp"
#include "game/launch.hpp"
#include "kelvo/engine/window/window.hpp"
#include "net/settings.hpp"

namespace game_app {

// The game's clear colour, sRGB.
inline constexpr glm::vec4 GAME_CLEAR{0.004f, 0.006f, 0.015f, 1.0f};

// The framework's default plugins with the game's primary window; the
// window's close button ends the app unless `exit_on_close` is false (the
// game answers it itself).
void add_default_plugins(engine::App& app, engine::window::Window window, bool exit_on_close = true);

// The feature plugins of the game: the rows of the feature table
// (features.hpp), top to bottom.
void add_feature_plugins(engine::App& app);

// The primary window: always windowed at first (the graphics plugin applies
// the display mode), at the stored resolution unless that belongs to a
// borderless window.
engine::window::Window primary_window(const net::GraphicsConfig& g, bool windowed);

// What the process's heap keeps of the memory freed back to it instead of
// returning it to the system (glibc's trim threshold), and the size from
// which a block is mapped for itself (the mapping threshold; 32 MiB is the
// most glibc takes).
inline constexpr int KEPT_FREE_MEMORY = 256 << 20;
inline constexpr int KEPT_BLOCK_SIZE = 32 << 20;
// Set both, so that a frame reuses the memory the last one freed.
void keep_freed_memory();

// The whole game on an empty app, ready to run: the process's heap kept,
// the asset source, the window, the resources of the command line and the
// settings (as loaded and adjusted), every plugin, and the game clock for
// the planet.
void build_game(engine::App& app, net::Settings settings, const game::CommandLine& cl);

}  // namespace game_app
