#include "kelvo/engine/transform.hpp"

#include <unordered_set>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>

namespace engine {

Transform Transform::from_matrix(const glm::mat4& m) {
  Transform t;
  glm::vec3 skew;
  glm::vec4 perspective;
  glm::decompose(m, t.scale, t.rotation, t.translation, skew, perspective);
  return t;
}

Transform Transform::looking_at(glm::vec3 target, glm::vec3 up_dir) const {
  Transform r = *this;
  glm::vec3 dir = target - translation;
  if (glm::dot(dir, dir) < 1e-12f) return r;
  glm::vec3 back = -glm::normalize(dir);
  glm::vec3 side = glm::cross(up_dir, back);
  if (glm::dot(side, side) < 1e-12f) side = glm::cross(glm::vec3(1, 0, 0), back);
  if (glm::dot(side, side) < 1e-12f) side = glm::cross(glm::vec3(0, 0, 1), back);
  side = glm::normalize(side);
  glm::vec3 up2 = glm::cross(back, side);
  glm::mat3 basis(side, up2, back);
  r.rotation = glm::normalize(glm::quat_cast(basis));
  return r;
}

glm::mat4 Transform::compute_matrix() const {
  glm::mat4 m = glm::mat4_cast(rotation);
  m[0] *= scale.x;
  m[1] *= scale.y;
  m[2] *= scale.z;
  m[3] = glm::vec4(translation, 1.0f);
  return m;
}

Transform Transform::mul_transform(const Transform& child) const {
  Transform r;
  r.translation = transform_point(child.translation);
  r.rotation = rotation * child.rotation;
  r.scale = scale * child.scale;
  return r;
}

namespace {

// The ticks seen by the previous propagation and the cursor into the log of
// entities that lost their parent (they become roots and must be rewritten).
struct PropagationState {
  Tick last_run = 0;
  std::uint64_t unparented = 0;
};

template <class T>
bool touched(World& w, Entity e, Tick last_run) {
  auto t = w.component_ticks<T>(e);
  return t && t->changed > last_run;
}

std::unordered_set<std::uint64_t> take_unparented(World& w, PropagationState& st) {
  std::unordered_set<std::uint64_t> out;
  const auto& log = w.storage<Parent>().removed;
  if (st.unparented < log.start_seq()) st.unparented = log.start_seq();
  for (; st.unparented < log.end_seq(); ++st.unparented) out.insert(log.at(st.unparented).to_bits());
  return out;
}

void transform_subtree(World& w, Entity e, const glm::mat4* parent, bool dirty, Tick last_run) {
  auto& ts = w.storage<Transform>();
  auto& gs = w.storage<GlobalTransform>();
  std::uint32_t tp = ts.pos(e);
  if (tp == NPOS) return;
  std::uint32_t gp = gs.pos(e);
  dirty = dirty || ts.ticks_at(tp).changed > last_run || gs.ticks_at(gp).added > last_run ||
          touched<Parent>(w, e, last_run);
  if (dirty) {
    glm::mat4 local = ts.at(tp).compute_matrix();
    gs.at(gp).matrix = parent ? *parent * local : local;
    gs.ticks_at(gp).changed = w.change_tick();
  }
  glm::mat4 mine = gs.at(gp).matrix;
  for (Entity c : w.children_of(e)) transform_subtree(w, c, &mine, dirty, last_run);
}

void visibility_subtree(World& w, Entity e, bool parent_visible, bool dirty, Tick last_run) {
  auto& vs = w.storage<Visibility>();
  auto& is = w.storage<InheritedVisibility>();
  std::uint32_t vp = vs.pos(e);
  if (vp == NPOS) return;
  std::uint32_t ip = is.pos(e);
  dirty = dirty || vs.ticks_at(vp).changed > last_run || is.ticks_at(ip).added > last_run ||
          touched<Parent>(w, e, last_run);
  if (dirty) {
    Visibility v = vs.at(vp);
    bool visible = v == Visibility::Visible || (v == Visibility::Inherited && parent_visible);
    if (is.at(ip).visible != visible) {
      is.at(ip).visible = visible;
      is.ticks_at(ip).changed = w.change_tick();
    }
  }
  bool mine = is.at(ip).visible;
  for (Entity c : w.children_of(e)) visibility_subtree(w, c, mine, dirty, last_run);
}

}  // namespace

// Gives entities with `Own` the derived component they lack, then walks every
// tree from its topmost `Own` entity.
template <class Own, class Derived, class Descend>
static void propagate_with(World& w, PropagationState& st, Descend descend) {
  std::vector<Entity> missing;
  for (Entity e : w.query<Entity, With<Own>, Without<Derived>>()) missing.push_back(e);
  for (Entity e : missing) w.insert(e, Derived{});
  auto unparented = take_unparented(w, st);
  std::vector<Entity> roots;
  for (Entity e : w.query<Entity, With<Own>>()) {
    auto p = w.parent_of(e);
    if (!p || !w.has<Own>(*p)) roots.push_back(e);
  }
  for (Entity r : roots) descend(r, unparented.contains(r.to_bits()));
  st.last_run = w.change_tick();
}

static void propagate_transforms_with(World& w, PropagationState& st) {
  propagate_with<Transform, GlobalTransform>(
      w, st, [&](Entity r, bool dirty) { transform_subtree(w, r, nullptr, dirty, st.last_run); });
}

static void propagate_visibility_with(World& w, PropagationState& st) {
  propagate_with<Visibility, InheritedVisibility>(
      w, st, [&](Entity r, bool dirty) { visibility_subtree(w, r, true, dirty, st.last_run); });
}

void propagate_transforms(World& world) {
  PropagationState st;
  propagate_transforms_with(world, st);
}

void propagate_visibility(World& world) {
  PropagationState st;
  propagate_visibility_with(world, st);
}

void TransformPlugin::build(App& app) {
  app.add_systems(PostUpdate,
                  system([](World& w, Local<PropagationState> st) { propagate_transforms_with(w, *st); },
                         "propagate_transforms")
                      .in_set(TransformSystems::Propagate));
}

void VisibilityPlugin::build(App& app) {
  app.add_systems(PostUpdate,
                  system([](World& w, Local<PropagationState> st) { propagate_visibility_with(w, *st); },
                         "propagate_visibility")
                      .in_set(VisibilitySystems::Inherit));
}

}  // namespace engine
