#include "kelvo/server/state.hpp"

#include <chrono>
#include <cmath>

#include "kelvo/base/log.hpp"
#include "kelvo/core/cube.hpp"
#include "kelvo/server/nav/cell.hpp"

namespace server {

namespace {

constexpr std::size_t kBuildingsPerMsg = 2000;
constexpr std::size_t kTreesPerMsg = 4000;

std::uint64_t clamp_calendar(std::uint32_t value, std::uint32_t max) {
  if (value == 0) return 0;
  return std::min(value, max) - 1;
}

template <class T>
std::vector<std::vector<T>> cut(const std::vector<T>& v, std::size_t limit) {
  std::vector<std::vector<T>> out;
  for (std::size_t i = 0; i < v.size(); i += limit) {
    out.emplace_back(v.begin() + static_cast<std::ptrdiff_t>(i),
                     v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), i + limit)));
  }
  return out;
}

}  // namespace

std::optional<protocol::ServerMsg> Outbox::pop() {
  std::lock_guard g(lock);
  if (queue.empty()) return std::nullopt;
  protocol::ServerMsg m = std::move(queue.front());
  queue.pop_front();
  pending.fetch_sub(1);
  return m;
}

void PlayerSession::send(protocol::ServerMsg msg) const {
  Outbox& o = *outbox;
  if (o.too_slow.load()) return;
  const std::uint32_t n = o.pending.fetch_add(1) + 1;
  if (n < MAX_PENDING) {
    std::lock_guard g(o.lock);
    o.queue.push_back(std::move(msg));
    return;
  }
  o.pending.fetch_sub(1);
  o.too_slow.store(true);
  kelvo::log::get("kelvo_server::net")->warn("coda client piena ({}): connessione da chiudere", name);
}

std::optional<Vec3> PlayerSession::view_center() const {
  if (reported_center) return nav::normalise(*reported_center);
  if (capital) return nav::normalise(*capital);
  if (home) return nav::normalise(home->centre);
  return std::nullopt;
}

bool PlayerSession::can_see(const Vec3& point) const {
  const Vec3 p = nav::normalise(point);
  if (!view_height || !(*view_height <= MAX_VIEW_HEIGHT)) return false;
  if (auto c = view_center(); c && nav::dot(*c, p) < VIEW_COS) return false;
  for (const VisionCircle& v : vision) {
    if (nav::dot(v.dir, p) >= v.cos_min) return true;
  }
  return false;
}

JobKind job_kind(const protocol::JobTarget& t) { return static_cast<JobKind>(t.value.index()); }

JobState JobState::for_order(const protocol::JobTarget& target, bool carrying) {
  JobState s;
  s.assignment = target;
  if (const auto* w = std::get_if<protocol::JobTarget::WoodCutting>(&target.value)) s.requested_tree = w->tree;
  if (const auto* c = std::get_if<protocol::JobTarget::Construction>(&target.value)) s.site = c->site;
  if (const auto* b = std::get_if<protocol::JobTarget::Staff>(&target.value)) s.site = b->building;
  const bool construction = job_kind(target) == JobKind::Construction;
  if (construction) {
    s.phase = carrying ? JobPhase::PlanSite : JobPhase::PlanSupply;
  } else {
    s.phase = carrying ? JobPhase::PlanWarehouse : JobPhase::PlanWork;
  }
  return s;
}

World::World(WorldSettings s) : settings(std::move(s)) {
  time_scale = settings.time_scale;
  const std::uint64_t d = clamp_calendar(settings.start_day, 30);
  const std::uint64_t m = clamp_calendar(settings.start_month, 12);
  clock = static_cast<double>(d + 30 * m) * 86400.0;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  created_unix = secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
  building_interest_cells.assign(INTEREST_CELLS, {});
  unit_interest_cells.assign(INTEREST_CELLS, {});
}

std::optional<Vec3> World::player_position(const PlayerId& player) const {
  if (auto it = sessions.find(player); it != sessions.end() && it->second.capital) return it->second.capital;
  if (auto it = capital_positions.find(player); it != capital_positions.end()) return it->second;
  return std::nullopt;
}

std::optional<HomeZone> World::home_zone(const PlayerId& player) const {
  if (auto it = home_zones.find(player); it != home_zones.end()) return it->second;
  return std::nullopt;
}

std::uint32_t World::vein_amount(std::uint64_t vein) const {
  auto v = veins.find(vein);
  if (v == veins.end()) return 0;
  if (auto a = vein_amounts.find(vein); a != vein_amounts.end()) return a->second;
  return v->second.amount;
}

std::optional<World::Take> World::take_from_vein(std::uint64_t vein, std::uint32_t amount) {
  auto v = veins.find(vein);
  if (v == veins.end()) return std::nullopt;
  auto a = vein_amounts.find(vein);
  const std::uint32_t current = a != vein_amounts.end() ? a->second : v->second.amount;
  if (current == 0) return Take{0, true};
  const std::uint32_t remaining = amount >= current ? 0 : current - amount;
  vein_amounts[vein] = remaining;
  return Take{remaining, amount >= current};
}

void World::fell_tree(std::uint64_t tree, double time) {
  auto it = felled_trees.find(tree);
  if (it != felled_trees.end()) {
    if (std::isinf(it->second)) return;
    it->second = time;
    return;
  }
  felled_trees.emplace(tree, time);
  felled_tiles.insert(tree, cube::pixel_key_dir(tree));
}

std::optional<ScheduledEvent> World::pop_due_event(double now) {
  return queue.pop_due(now, [this](std::uint64_t id) { return job_states.contains(id); });
}

void World::release_claim(std::uint64_t unit) {
  auto js = job_states.find(unit);
  if (js == job_states.end() || !js->second.reserved_tree) return;
  auto c = claims.find(*js->second.reserved_tree);
  if (c != claims.end() && c->second == unit) claims.erase(c);
}

std::optional<protocol::UnitRecord> World::stop_unit(std::uint64_t unit, const PlayerId& acting) {
  auto u = units.find(unit);
  if (u == units.end() || u->second.owner != acting) return std::nullopt;
  release_claim(unit);
  bump_generation(unit);
  job_states.erase(unit);
  u->second.task.reset();
  u->second.carried = {};
  u->second.activity = protocol::UnitActivity{0};
  return u->second;
}

void World::restore_schedule(double now) {
  struct Pending {
    protocol::JobTarget target;
    std::uint64_t id;
    bool carrying;
  };
  std::vector<Pending> list;
  for (const auto& [id, u] : units) {
    if (u.task) list.push_back({*u.task, id, !u.carried.empty()});
  }
  for (const Pending& p : list) {
    job_states.insert_or_assign(p.id, JobState::for_order(p.target, p.carrying));
    schedule(p.id, now);
  }
}

void World::set_job_phase(std::uint64_t unit, JobPhase phase, std::uint8_t activity, double due) {
  if (auto js = job_states.find(unit); js != job_states.end()) js->second.phase = phase;
  auto u = units.find(unit);
  if (u == units.end()) return;
  u->second.activity = protocol::UnitActivity{activity};
  broadcast_units({u->second});
  schedule(unit, due);
}

void World::end_job(std::uint64_t unit) {
  job_states.erase(unit);
  auto u = units.find(unit);
  if (u == units.end()) return;
  u->second.carried = {};
  u->second.task.reset();
  u->second.activity = protocol::UnitActivity{0};
  broadcast_units({u->second});
}

void World::set_idle(std::uint64_t unit) {
  auto u = units.find(unit);
  if (u == units.end()) return;
  u->second.activity = protocol::UnitActivity{0};
  broadcast_units({u->second});
}

void World::spatial_update(std::uint64_t id, const Vec3& position, std::vector<std::uint64_t> cells) {
  spatial_remove(id);
  object_pos[id] = position;
  for (std::uint64_t c : cells) cell_objects[c].insert(id);
  object_cells[id] = std::move(cells);
}

void World::spatial_remove(std::uint64_t id) {
  if (auto it = object_cells.find(id); it != object_cells.end()) {
    for (std::uint64_t c : it->second) {
      auto s = cell_objects.find(c);
      if (s == cell_objects.end()) continue;
      s->second.erase(id);
      if (s->second.empty()) cell_objects.erase(s);
    }
    object_cells.erase(it);
  }
  object_pos.erase(id);
}

std::vector<std::uint64_t> World::units_on_cells(const std::vector<std::uint64_t>& cells) const {
  IdSet ids;
  for (std::uint64_t c : cells) {
    if (auto it = cell_objects.find(c); it != cell_objects.end()) ids.insert(it->second.begin(), it->second.end());
  }
  return {ids.begin(), ids.end()};
}

void World::broadcast_units(const std::vector<protocol::UnitRecord>& list) {
  if (list.empty()) return;
  std::vector<std::vector<Vec3>> points;
  points.reserve(list.size());
  for (const auto& u : list) {
    std::vector<Vec3> ps;
    ps.reserve(u.path.points.size());
    for (const Vec3& p : u.path.points) ps.push_back(nav::normalise(p));
    points.push_back(std::move(ps));
  }
  for (auto& [pid, s] : sessions) {
    if (s.closing) continue;
    const auto c = s.view_center();
    std::vector<protocol::UnitRecord> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& u = list[i];
      bool include = u.owner == pid || s.known_units.contains(u.id);
      if (!include && c) {
        for (const Vec3& p : points[i]) {
          if (nav::dot(*c, p) >= UPDATE_VIEW_COS) {
            include = true;
            break;
          }
        }
      }
      if (!include) continue;
      s.known_units.insert(u.id);
      out.push_back(u);
    }
    if (out.empty()) continue;
    for (auto& batch : chunk_by_points<protocol::UnitRecord>(
             out, [](const protocol::UnitRecord& r) { return r.path.points.size(); })) {
      s.send(protocol::ServerMsg::Units{std::move(batch)});
    }
  }
}

void World::broadcast_buildings(const std::vector<protocol::BuildingRecord>& list) {
  if (list.empty()) return;
  std::vector<Vec3> pos;
  pos.reserve(list.size());
  for (const auto& b : list) pos.push_back(nav::normalise(b.position));
  for (auto& [pid, s] : sessions) {
    if (s.closing) continue;
    const auto c = s.view_center();
    std::vector<protocol::BuildingRecord> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& b = list[i];
      const bool include = b.owner == pid || s.known_buildings.contains(b.id) || (c && nav::dot(*c, pos[i]) >= UPDATE_VIEW_COS);
      if (!include) continue;
      s.known_buildings.insert(b.id);
      out.push_back(b);
    }
    for (auto& run : cut(out, kBuildingsPerMsg)) s.send(protocol::ServerMsg::Buildings{std::move(run)});
  }
}

void World::send_vein_update(std::uint64_t vein, bool remains, std::uint32_t amount) {
  auto v = veins.find(vein);
  if (v == veins.end()) return;
  for (auto& [pid, s] : sessions) {
    if (s.closing || !s.can_see(v->second.position)) continue;
    if (remains) {
      s.send(protocol::ServerMsg::VeinAmounts{{protocol::VeinAmount{vein, amount}}});
    } else {
      s.send(protocol::ServerMsg::VeinsDepleted{{vein}});
    }
  }
}

void World::send_tree_update(const std::vector<std::uint64_t>& trees) {
  if (trees.empty()) return;
  std::vector<Vec3> pos;
  pos.reserve(trees.size());
  for (std::uint64_t t : trees) pos.push_back(cube::pixel_key_dir(t));
  for (auto& [pid, s] : sessions) {
    if (s.closing) continue;
    if (!s.view_height || !(*s.view_height <= MAX_VIEW_HEIGHT)) continue;
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (s.can_see(pos[i])) out.push_back(trees[i]);
    }
    for (auto& run : cut(out, kTreesPerMsg)) s.send(protocol::ServerMsg::TreesFelled{std::move(run)});
  }
}

void World::broadcast(const protocol::ServerMsg& msg) {
  for (auto& [pid, s] : sessions) s.send(msg);
}

protocol::BuildingRecord World::insert_building(protocol::BuildingRecord record, std::vector<std::uint64_t> cells) {
  const std::uint64_t id = record.id;
  building_tiles.insert(id, record.position);
  if (!cells.empty()) {
    building_cells[id] = std::move(cells);
  }
  buildings_by_owner[record.owner].insert(id);
  building_interest_cells[interest_cell_of(record.position)].push_back(id);
  auto [it, fresh] = buildings.insert_or_assign(id, std::move(record));
  return it->second;
}

void World::index_building(std::uint64_t id, std::vector<std::uint64_t> cells) {
  auto b = buildings.find(id);
  if (b == buildings.end()) return;
  building_tiles.insert(id, b->second.position);
  if (!cells.empty()) building_cells[id] = std::move(cells);
}

std::optional<std::vector<std::uint64_t>> World::remove_building(std::uint64_t id) {
  auto b = buildings.find(id);
  if (b == buildings.end()) return std::nullopt;
  const protocol::BuildingRecord rec = std::move(b->second);
  buildings.erase(b);
  building_tiles.remove(id, rec.position);
  if (auto o = buildings_by_owner.find(rec.owner); o != buildings_by_owner.end()) o->second.erase(id);
  std::erase(building_interest_cells[interest_cell_of(rec.position)], id);
  std::vector<std::uint64_t> cells;
  if (auto c = building_cells.find(id); c != building_cells.end()) {
    cells = std::move(c->second);
    building_cells.erase(c);
  }
  return cells;
}

}  // namespace server
