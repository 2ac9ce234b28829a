#include "kelvo/engine/world.hpp"

#include <atomic>

#include "kelvo/base/log.hpp"

namespace engine {

namespace detail {
std::uint32_t next_type_index() {
  static std::atomic<std::uint32_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

spdlog::logger& log() {
  static std::shared_ptr<spdlog::logger> logger = kelvo::log::get("engine");
  return *logger;
}

World::World() = default;

World::~World() {
  // Resources may hold handles whose release touches other resources;
  // drop them in reverse order of their type index, then the components.
  for (auto it = resources_.rbegin(); it != resources_.rend(); ++it) it->reset();
  storages_.clear();
}

Entity World::reserve_entity() {
  std::uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<std::uint32_t>(metas_.size());
    metas_.push_back({});
  }
  metas_[index].state = 1;
  return Entity{index, metas_[index].generation};
}

Entity World::spawn_empty() {
  Entity e = reserve_entity();
  metas_[e.index].state = 2;
  ++alive_;
  return e;
}

bool World::is_alive(Entity e) const {
  return e.index < metas_.size() && metas_[e.index].generation == e.generation && metas_[e.index].state == 2;
}

bool World::is_reserved(Entity e) const {
  return e.index < metas_.size() && metas_[e.index].generation == e.generation && metas_[e.index].state == 1;
}

bool World::make_alive(Entity e) {
  if (e.index >= metas_.size() || metas_[e.index].generation != e.generation) return false;
  auto& m = metas_[e.index];
  if (m.state == 0) return false;
  if (m.state == 1) {
    m.state = 2;
    ++alive_;
  }
  return true;
}

std::vector<Entity> World::entities() const {
  std::vector<Entity> out;
  out.reserve(alive_);
  for (std::uint32_t i = 0; i < metas_.size(); ++i) {
    if (metas_[i].state == 2) out.push_back(Entity{i, metas_[i].generation});
  }
  return out;
}

std::optional<Entity> World::parent_of(Entity e) const {
  if (const Parent* p = get<Parent>(e)) return p->entity;
  return std::nullopt;
}

std::span<const Entity> World::children_of(Entity e) const {
  if (const Children* c = get<Children>(e)) return c->list;
  return {};
}

std::vector<Entity> World::descendants(Entity root) const {
  std::vector<Entity> out;
  std::vector<Entity> stack{root};
  while (!stack.empty()) {
    Entity e = stack.back();
    stack.pop_back();
    out.push_back(e);
    auto kids = children_of(e);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

bool World::set_parent(Entity child, Entity parent) {
  if (!is_alive(child) && !make_alive(child)) return false;
  if (!is_alive(parent) && !make_alive(parent)) {
    log().warn("set_parent: parent {} of {} does not exist", parent, child);
    return false;
  }
  for (std::optional<Entity> a = parent; a; a = parent_of(*a)) {
    if (*a == child) {
      log().error("set_parent: {} under {} would make a cycle; ignored", child, parent);
      return false;
    }
  }
  if (auto old = parent_of(child)) {
    if (*old == parent) return true;
    remove_parent(child);
  }
  storage<Parent>().insert(child, Parent{parent}, tick_);
  auto& cs = storage<Children>();
  if (Children* c = cs.get(parent)) {
    c->list.push_back(child);
    cs.ticks_at(cs.pos(parent)).changed = tick_;
  } else {
    cs.insert(parent, Children{{child}}, tick_);
  }
  return true;
}

bool World::remove_parent(Entity child) {
  auto* ps = find_storage<Parent>();
  Parent* p = ps ? ps->get(child) : nullptr;
  if (!p) return false;
  Entity parent = p->entity;
  ps->remove(child);
  auto& cs = storage<Children>();
  if (Children* c = cs.get(parent)) {
    std::erase(c->list, child);
    if (c->list.empty()) {
      cs.remove(parent);
    } else {
      cs.ticks_at(cs.pos(parent)).changed = tick_;
    }
  }
  return true;
}

bool World::detach_children(Entity e) {
  auto kids = children_of(e);
  if (kids.empty()) return false;
  std::vector<Entity> copy(kids.begin(), kids.end());
  for (Entity k : copy) remove_parent(k);
  return true;
}

bool World::despawn(Entity e) {
  if (!is_alive(e) && !is_reserved(e)) return false;
  remove_parent(e);
  if (children_of(e).empty()) {
    despawn_one(e);
  } else {
    for (Entity d : descendants(e)) despawn_one(d);
  }
  return true;
}

void World::despawn_one(Entity e) {
  for (auto& s : storages_) {
    if (s) s->remove(e);
  }
  auto& m = metas_[e.index];
  if (m.state == 2) --alive_;
  m.state = 0;
  ++m.generation;
  free_.push_back(e.index);
}

void World::update_removed() {
  for (auto& s : storages_) {
    if (s) s->removed.update();
  }
}

}  // namespace engine
