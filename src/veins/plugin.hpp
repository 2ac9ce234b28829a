#pragma once
// The ore veins' plugin: the statistics domain "veins", the server's vein
// message, the registry, the generation state and the hovered vein; at
// start-up the rock assets and the popover; then one chain per frame, in
// every application state (each system finds for itself whether there is
// anything to do), each member seeing what the ones before it did:
// generation started and taken in, the server's changes, the culling (every
// 150 ms), spawning, placing, tinting, hover and "/mine". The measurements
// run on their own every 500 ms.

#include "kelvo/engine/app.hpp"

namespace game::veins {

struct VeinsPlugin {
  void build(engine::App& app);
};

}  // namespace game::veins
