#pragma once
// Which of the world's save files changed since they were last written: the
// save writes those and clears their marks, a load starts with none.

namespace server {

class SaveMarks {
 public:
  // world.ksave: players, counters, guilds, the buildings of no settlement.
  void mark_world() { world_dirty_ = true; }
  // overlays.ksave: the vein amounts and the felled trees.
  void mark_overlays() { overlays_dirty_ = true; }
  // travelers/: the units of no settlement.
  void mark_travellers() { travellers_dirty_ = true; }
  void mark_all() { world_dirty_ = overlays_dirty_ = travellers_dirty_ = true; }
  // Everything written (or just loaded).
  void clear() { world_dirty_ = overlays_dirty_ = travellers_dirty_ = false; }

  bool world_dirty() const { return world_dirty_; }
  bool overlays_dirty() const { return overlays_dirty_; }
  bool travellers_dirty() const { return travellers_dirty_; }
  bool any() const { return world_dirty_ || overlays_dirty_ || travellers_dirty_; }

 private:
  bool world_dirty_ = false;
  bool overlays_dirty_ = false;
  bool travellers_dirty_ = false;
};

}  // namespace server
