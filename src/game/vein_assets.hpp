#pragma once
// The client's ore veins as other features read them: the table of the veins
// the client generated from the world data with the amounts the server
// reports (`VeinRegistry`), and the rock models and ore materials the rocks
// are drawn with (`VeinAssets`). The veins feature (src/veins) fills both;
// the loading screen, the building rules and the mining orders read them,
// which is why they sit in this lower library rather than with the veins.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kelvo/core/veins.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/world.hpp"
#include "kelvo/protocol/ids.hpp"

namespace game::veins {

using protocol::VeinId;
using VeinKind = ::veins::VeinKind;

// Resource, inserted once at start-up and never changed: the seven rock
// scenes every rock picks one of, and one fog-aware material per ore kind
// (kinds 0, 1 and 2; no other kind has one).
struct VeinAssets {
  std::vector<engine::Handle<engine::gltf::GltfSceneAsset>> models;
  std::map<VeinKind, engine::Handle<engine::render::Material>> materials;
};

// Resource. `veins` and `cells` hold the same ids and change only as a
// whole, when a generated list arrives (or the world changes); the server's
// data (`server_amounts`, `depleted`) may name ids the client has not
// generated yet and never changes the generated amounts. `queued` holds
// exactly the ids of `spawn_queue`; `spawned` the patch entity of each vein
// that has one in the scene.
// How far the client's own vein list is: still being made, arrived (an empty
// list too: a world may have no veins), or lost with its worker, which will
// send nothing.
enum class VeinListState : std::uint8_t { Waiting, Received, Failed };

struct VeinRegistry {
  VeinListState list = VeinListState::Waiting;
  std::deque<VeinId> spawn_queue;
  std::unordered_map<VeinId, ::veins::Vein> veins;
  // By `vein_cell` of each vein's direction, in the order of the generated list.
  std::unordered_map<std::uint64_t, std::vector<VeinId>> cells;
  std::unordered_map<VeinId, std::uint32_t> server_amounts;  // never 0
  std::unordered_set<VeinId> depleted;
  std::unordered_map<VeinId, engine::Entity> spawned;
  std::unordered_set<VeinId> queued;

  // The amount to show or use: the server's when it reported one, else the
  // generated one, else 0. An exhausted vein is not told apart here: callers
  // that must skip it test `depleted` first.
  std::uint32_t lookup(VeinId id) const {
    if (auto s = server_amounts.find(id); s != server_amounts.end()) return s->second;
    if (auto v = veins.find(id); v != veins.end()) return v->second.amount;
    return 0;
  }

  // Puts the id at the back of the queue unless it waits there already.
  void queue(VeinId id) {
    if (queued.insert(id).second) spawn_queue.push_back(id);
  }

  // Drops every trace of the vein's patch: the returned entity (with its
  // rocks) is the caller's to despawn.
  std::optional<engine::Entity> forget_patch(VeinId id) {
    std::optional<engine::Entity> out;
    if (auto s = spawned.find(id); s != spawned.end()) {
      out = s->second;
      spawned.erase(s);
    }
    if (queued.erase(id) > 0) std::erase(spawn_queue, id);
    return out;
  }
};

}  // namespace game::veins
