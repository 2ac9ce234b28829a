/*
 * Builds and combines local transforms, and carries transforms and visibility down the entity
 * tree. Both propagate systems share TreeWalk and differ only in the update function they give it.
 * The walk hands each node's derived value to its children, along with a dirty flag that forces an
 * update on everything below a change. The plugins chain add_derived ahead of the walk in
 * PostUpdate.
 */
#include "kelvo/engine/transform.hpp"

#include <unordered_set>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/matrix_decompose.hpp>

namespace engine {

Transform Transform::from_matrix(const glm::mat4& m) {
  Transform t;
  glm::vec3 skew;
  glm::vec4 perspective;
  // Skew and perspective are dropped, so a sheared matrix does not come back the same from
  // compute_matrix().
  glm::decompose(m, t.scale, t.rotation, t.translation, skew, perspective);
  return t;
}

Transform Transform::looking_at(glm::vec3 target, glm::vec3 up_dir) const {
  return looking_to(target - translation, up_dir);
}

Transform Transform::looking_to(glm::vec3 dir, glm::vec3 up_dir) const {
  Transform r = *this;
  // Too short to normalize: the rotation stays as it was, for example when looking_at() gets the
  // transform's own position.
  if (glm::dot(dir, dir) < 1e-12f) return r;
  // The view runs along local negative z, so the z column is the reverse of dir. With dir (0, 0,
  // -1) and up (0, 1, 0), side is (1, 0, 0) and the rotation is the identity.
  glm::vec3 back = -glm::normalize(dir);
  glm::vec3 side = glm::cross(up_dir, back);
  // An up_dir parallel to dir gives a zero cross product. The x axis stands in for it, then the z
  // axis if dir itself runs along x.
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
  // Scaling the columns applies the scale before the rotation; scaling rows would stretch along
  // the parent's axes.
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
  // Scales multiply axis by axis and no shear is kept, so a rotated child under a non-uniform
  // scale differs from the product of the two matrices.
  r.scale = scale * child.scale;
  return r;
}

namespace {

// Entities that lost their parent since the last run: they are roots now and
// their subtrees must be rewritten.
std::unordered_set<std::uint64_t> unparented_set(RemovedComponents<Parent>& unparented) {
  std::unordered_set<std::uint64_t> out;
  for (Entity e : unparented.read()) out.insert(e.to_bits());
  return out;
}

// Walks every tree of `Own` entities from its top, handing each node to
// `update(own, derived, parent's derived)` when its local value, its place in
// the tree or an ancestor changed since the last run.
template <class Own, class Derived, class Update>
class TreeWalk {
 public:
  TreeWalk(PropagationNodes<Own, Derived>& nodes, const Query<Entity, Changed<Parent>>& reparented,
           RemovedComponents<Parent>& unparented, Update update)
      : nodes_(nodes), reparented_(reparented), unparented_(unparented_set(unparented)), update_(update) {}

  void run(PropagationRoots<Own, Derived>& roots, const Query<Entity, const Parent&, With<Own>>& attached) {
    // Changed<Parent> cannot match an entity whose Parent is gone, so the removal set marks such
    // roots dirty.
    for (auto [e, own, derived, children] : roots) visit(e, own, derived, children, nullptr, unparented_.contains(e.to_bits()));
    // Below a parent without `Own` an entity starts a tree of its own.
    for (auto [e, parent] : attached) {
      // If the parent is a node itself, the walk reaches this entity through its children, and
      // starting here would ignore the parent's value.
      if (!nodes_.contains(parent.entity)) descend(e, nullptr, false);
    }
  }

 private:
  void visit(Entity e, const Ref<Own>& own, Mut<Derived>& derived, const Children* children, const Derived* parent,
             bool dirty) {
    dirty = dirty || own.is_changed() || derived.is_added() || reparented_.contains(e);
    // Comes before the loop over the children, which read the fresh value through the pointer.
    if (dirty) update_(*own, derived, parent);
    if (!children) return;
    for (Entity c : *children) descend(c, &derived.read(), dirty);
  }
  void descend(Entity e, const Derived* parent, bool dirty) {
    auto node = nodes_.get(e);
    // A child that is not a node ends this branch; run() starts again at attached entities below
    // it.
    if (!node) return;
    auto [entity, own, derived, children] = *node;
    visit(entity, own, derived, children, parent, dirty || unparented_.contains(e.to_bits()));
  }

  // References to the system's own parameters, so a walk must not outlive the call that made it.
  PropagationNodes<Own, Derived>& nodes_;
  const Query<Entity, Changed<Parent>>& reparented_;
  std::unordered_set<std::uint64_t> unparented_;
  Update update_;
};

}  // namespace

void propagate_transforms(PropagationRoots<Transform, GlobalTransform> roots,
                          PropagationNodes<Transform, GlobalTransform> nodes,
                          Query<Entity, const Parent&, With<Transform>> attached,
                          Query<Entity, Changed<Parent>> reparented, RemovedComponents<Parent> unparented) {
  auto update = [](const Transform& local, Mut<GlobalTransform>& global, const GlobalTransform* parent) {
    const glm::mat4 m = local.compute_matrix();
    // The parent goes on the left: a point passes through the local matrix first, then through the
    // parent's.
    global->matrix = parent ? parent->matrix * m : m;
  };
  TreeWalk<Transform, GlobalTransform, decltype(update)>(nodes, reparented, unparented, update).run(roots, attached);
}

void propagate_visibility(PropagationRoots<Visibility, InheritedVisibility> roots,
                          PropagationNodes<Visibility, InheritedVisibility> nodes,
                          Query<Entity, const Parent&, With<Visibility>> attached,
                          Query<Entity, Changed<Parent>> reparented, RemovedComponents<Parent> unparented) {
  auto update = [](Visibility v, Mut<InheritedVisibility>& inherited, const InheritedVisibility* parent) {
    // A top entity counts as having a visible parent. Visible shows even under a hidden parent,
    // while Inherited follows it.
    const bool parent_visible = !parent || parent->visible;
    inherited.set_if_neq(InheritedVisibility{v == Visibility::Visible || (v == Visibility::Inherited && parent_visible)});
  };
  TreeWalk<Visibility, InheritedVisibility, decltype(update)>(nodes, reparented, unparented, update).run(roots, attached);
}

void TransformPlugin::build(App& app) {
  app.add_systems(PostUpdate, chain<add_derived<Transform, GlobalTransform>, propagate_transforms>().in_set(
                                  TransformSystems::Propagate));
}

void VisibilityPlugin::build(App& app) {
  app.add_systems(PostUpdate, chain<add_derived<Visibility, InheritedVisibility>, propagate_visibility>().in_set(
                                  VisibilitySystems::Inherit));
}

}  // namespace engine
