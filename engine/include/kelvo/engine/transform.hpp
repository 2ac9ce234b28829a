#pragma once
// Transforms and visibility down the hierarchy, propagated in PostUpdate.
//
// `GlobalTransform` and `InheritedVisibility` are added by the propagation
// itself to every entity with a `Transform` / `Visibility`, and rewritten only
// for subtrees whose local values or parents changed.

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "kelvo/engine/app.hpp"

namespace engine {

struct Transform {
  glm::vec3 translation{0.0f};
  glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale{1.0f};

  static Transform from_xyz(float x, float y, float z) { return from_translation({x, y, z}); }
  static Transform from_translation(glm::vec3 t) {
    Transform r;
    r.translation = t;
    return r;
  }
  static Transform from_rotation(glm::quat q) {
    Transform r;
    r.rotation = q;
    return r;
  }
  static Transform from_scale(glm::vec3 s) {
    Transform r;
    r.scale = s;
    return r;
  }
  // Decomposes an affine matrix (no shear).
  static Transform from_matrix(const glm::mat4& m);

  Transform with_translation(glm::vec3 t) const {
    Transform r = *this;
    r.translation = t;
    return r;
  }
  Transform with_rotation(glm::quat q) const {
    Transform r = *this;
    r.rotation = q;
    return r;
  }
  Transform with_scale(glm::vec3 s) const {
    Transform r = *this;
    r.scale = s;
    return r;
  }
  // Rotates so that -Z points at target, with `up` as close to +Y as it can be.
  Transform looking_at(glm::vec3 target, glm::vec3 up) const;
  // Rotates so that -Z points along `direction` (unchanged when it is zero),
  // with `up` as close to +Y as it can be.
  Transform looking_to(glm::vec3 direction, glm::vec3 up) const;

  glm::mat4 compute_matrix() const;
  glm::vec3 forward() const { return rotation * glm::vec3(0, 0, -1); }
  glm::vec3 right() const { return rotation * glm::vec3(1, 0, 0); }
  glm::vec3 up() const { return rotation * glm::vec3(0, 1, 0); }
  glm::vec3 transform_point(glm::vec3 p) const { return translation + rotation * (scale * p); }
  // This transform applied after (as the parent of) `child`.
  Transform mul_transform(const Transform& child) const;
  void rotate(glm::quat q) { rotation = q * rotation; }

  bool operator==(const Transform&) const = default;
};

struct GlobalTransform {
  glm::mat4 matrix{1.0f};

  GlobalTransform() = default;
  explicit GlobalTransform(const glm::mat4& m) : matrix(m) {}
  explicit GlobalTransform(const Transform& t) : matrix(t.compute_matrix()) {}

  glm::vec3 translation() const { return glm::vec3(matrix[3]); }
  Transform compute_transform() const { return Transform::from_matrix(matrix); }
  glm::vec3 transform_point(glm::vec3 p) const { return glm::vec3(matrix * glm::vec4(p, 1.0f)); }
  glm::vec3 forward() const { return glm::normalize(glm::vec3(matrix * glm::vec4(0, 0, -1, 0))); }
  GlobalTransform mul_transform(const Transform& child) const { return GlobalTransform(matrix * child.compute_matrix()); }

  bool operator==(const GlobalTransform&) const = default;
};

enum class Visibility { Inherited, Hidden, Visible };

// Whether the entity is visible once its ancestors are taken into account.
struct InheritedVisibility {
  bool visible = true;
  bool get() const { return visible; }
  bool operator==(const InheritedVisibility&) const = default;
};

enum class TransformSystems { Propagate };
enum class VisibilitySystems { Inherit };

// What a propagation reads and writes: the tops of the trees, and every node
// (reached from its parent's Children).
template <class Own, class Derived>
using PropagationRoots = Query<Entity, Ref<Own>, Mut<Derived>, const Children*, Without<Parent>>;
template <class Own, class Derived>
using PropagationNodes = Query<Entity, Ref<Own>, Mut<Derived>, const Children*>;

// Gives each entity with `Own` the `Derived` component it lacks; the
// propagation chained after it fills the value in.
template <class Own, class Derived>
void add_derived(Query<Entity, With<Own>, Without<Derived>> missing, Commands commands) {
  for (Entity e : missing) commands.entity(e).insert(Derived{});
}

void propagate_transforms(PropagationRoots<Transform, GlobalTransform> roots,
                          PropagationNodes<Transform, GlobalTransform> nodes,
                          Query<Entity, const Parent&, With<Transform>> attached,
                          Query<Entity, Changed<Parent>> reparented, RemovedComponents<Parent> unparented);
void propagate_visibility(PropagationRoots<Visibility, InheritedVisibility> roots,
                          PropagationNodes<Visibility, InheritedVisibility> nodes,
                          Query<Entity, const Parent&, With<Visibility>> attached,
                          Query<Entity, Changed<Parent>> reparented, RemovedComponents<Parent> unparented);

struct TransformPlugin {
  void build(App& app);
};
struct VisibilityPlugin {
  void build(App& app);
};

}  // namespace engine
