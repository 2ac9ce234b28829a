// The sun's shadow cascades: depth-only casters into a layered map, each
// cascade drawn with the casters that can shade what it is looked up for.

#include <algorithm>

#include "renderer_impl.hpp"

namespace engine::render {

namespace {

struct Caster {
  std::size_t index;
  const GpuMesh* mesh;
  GpuMaterial* mask;  // cut-out casters need their material; others share one program
  bool skinned;
  float depth;  // along the light
};

class ShadowPass final : public RenderPass {
 public:
  explicit ShadowPass(Renderer::Impl& r) : r_(r) {}

  kelvo::Result<void> init(Renderer&) override {
    // Opaque casters have no fragment work at all, so the rasteriser can test
    // and write depth without running a shader.
    auto plain = r_.program(ProgramKey{"engine/shadow.vert", "engine/shadow.frag", {}});
    if (!plain) return std::unexpected(plain.error());
    auto skinned = r_.program(ProgramKey{"engine/shadow.vert", "engine/shadow.frag", {"SKINNED"}});
    if (!skinned) return std::unexpected(skinned.error());
    plain_ = *plain;
    skinned_ = *skinned;
    return {};
  }

  void run(ViewContext& view) override {
    ViewData& data = view.data;
    if (data.cascades.empty()) return;
    const Frame& frame = view.frame.frame;
    const SunLight& sun = *data.sun;
    const int size = r_.shadow_size;
    glViewport(0, 0, size, size);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_GREATER);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);  // both faces cast: thin and open meshes too
    // Casters nearer the sun than the map's depth range are flattened onto its
    // near plane instead of clipped, so the box is unbounded towards the sun
    // and only its sides and far end cull.
    glEnable(GL_DEPTH_CLAMP);
    const glm::vec3 light_dir = glm::normalize(sun.direction);
    std::uint32_t filled = 0;  // receivers skip the lookup into an empty map
    for (std::size_t c = 0; c < data.cascades.size(); ++c) {
      const ClipBox receivers = receivers_of(view, c);
      casters_.clear();
      // Normal offset, depth bias and the widest filter reach a few texels
      // beyond the receivers.
      const Frustum cf = cascade_caster_bounds(data.cascades[c], receivers, sun.normal_bias + 4.0f);
      for (std::size_t i = 0; i < frame.items.size() && !receivers.empty(); ++i) {
        const DrawItem& it = frame.items[i];
        const Prepared& p = r_.prepared[i];
        if (!it.casts_shadows || !p.mesh || (it.layers & view.desc.layers) == 0) continue;
        const Material& mm = p.material->material;
        if (!mm.casts_shadows || p.material->transparent()) continue;
        if (!cf.intersects_obb(p.box, it.world_from_local)) continue;
        casters_.push_back({i, p.mesh, mm.standard.alpha_mode == AlphaMode::Mask ? p.material : nullptr, it.skinned(),
                            glm::dot(glm::vec3(it.world_from_local[3]), light_dir)});
      }
      std::stable_sort(casters_.begin(), casters_.end(), [](const Caster& a, const Caster& b) {
        if (a.mask != b.mask) return a.mask < b.mask;
        if (a.skinned != b.skinned) return a.skinned < b.skinned;
        if (a.mesh != b.mesh) return a.mesh < b.mesh;
        return a.depth < b.depth;  // nearest the sun first
      });
      r_.instances.clear();
      batches_.clear();
      for (const Caster& v : casters_) {
        const bool join = frame.instancing && !v.skinned && !batches_.empty() && batches_.back().mesh == v.mesh &&
                          batches_.back().material == v.mask && batches_.back().skinned_item == kNotSkinned;
        if (join) {
          ++batches_.back().count;
        } else {
          const GLuint prog = v.mask ? r_.variant(*v.mask, kShadowCaster | (v.skinned ? kSkinned : 0u))
                                     : (v.skinned ? skinned_ : plain_);
          batches_.push_back({v.mesh, v.mask, prog, static_cast<GLuint>(r_.instances.size()), 1,
                              v.skinned ? v.index : kNotSkinned});
        }
        r_.instances.push_back(frame.items[v.index].world_from_local);
      }
      // An empty cascade is neither cleared nor looked up.
      if (batches_.empty()) continue;
      filled |= 1u << c;
      glBindFramebuffer(GL_FRAMEBUFFER, r_.shadow_fbo[c].id());
      glClearDepth(0.0);
      glClear(GL_DEPTH_BUFFER_BIT);
      r_.upload_instances(r_.instances);
      GLuint current = 0;
      for (const Batch& b : batches_) {
        if (b.program == 0) continue;
        if (b.program != current) {
          current = b.program;
          glUseProgram(current);
          glUniformMatrix4fv(0, 1, GL_FALSE, &data.cascades[c].clip_from_world[0][0]);
        }
        if (b.material) {
          glBindBufferBase(GL_UNIFORM_BUFFER, kMaterialBinding, b.material->standard_block.id());
          const Handle<Image>& base = b.material->material.standard.base_color_texture;
          if (base.valid()) r_.bind_image_or_neutral(base, 0);
        }
        if (b.skinned_item != kNotSkinned) r_.bind_joints(r_.prepared[b.skinned_item], frame.items[b.skinned_item]);
        Renderer::Impl::draw_mesh(*b.mesh, b.count, b.first);
        ++view.stats.shadow_draw_calls;
      }
    }
    glDisable(GL_DEPTH_CLAMP);
    r_.set_filled_cascades(filled);
  }

 private:
  // What cascade `c` is looked up for: the visible items within its slice of
  // the view, as a box in the cascade's clip space. A camera looking down at
  // the ground often leaves the nearest slice with none.
  ClipBox receivers_of(const ViewContext& view, std::size_t c) const {
    const ViewData& data = view.data;
    const Frame& frame = view.frame.frame;
    const Cascade& cascade = data.cascades[c];
    const glm::mat4& light_clip = cascade.clip_from_world;
    const Frustum slice = cascade_slice_frustum(data.frustum, cascade, c, view.camera);
    glm::vec3 slice_lo(INFINITY), slice_hi(-INFINITY);
    for (const glm::vec3& p :
         cascade_slice_corners(cascade, c, view.camera, view.spread)) {
      slice_lo = glm::min(slice_lo, p);
      slice_hi = glm::max(slice_hi, p);
    }
    ClipBox receivers;
    for (const auto* list : {&data.opaque, &data.transparent}) {
      for (const Visible& v : *list) {
        const DrawItem& it = frame.items[v.index];
        const Aabb& box = r_.prepared[v.index].box;
        if (!slice.intersects_obb(box, it.world_from_local)) continue;
        // Only the part of a large receiver (the ground) inside the slice's
        // world box counts.
        const glm::mat4& m = it.world_from_local;
        const glm::vec3 center = glm::vec3(m * glm::vec4(box.center, 1.0f));
        const glm::vec3 e = glm::abs(glm::vec3(m[0])) * box.half_extents.x +
                            glm::abs(glm::vec3(m[1])) * box.half_extents.y +
                            glm::abs(glm::vec3(m[2])) * box.half_extents.z;
        const glm::vec3 lo = glm::max(center - e, slice_lo), hi = glm::min(center + e, slice_hi);
        if (glm::any(glm::greaterThan(lo, hi))) continue;
        receivers.add_obb(light_clip, Aabb::from_min_max(lo, hi), glm::mat4(1.0f));
      }
    }
    return receivers.intersect(
        cascade_slice_bounds(cascade, c, view.camera, view.spread));
  }

  Renderer::Impl& r_;
  GLuint plain_ = 0, skinned_ = 0;
  std::vector<Caster> casters_;
  std::vector<Batch> batches_;
};

}  // namespace

std::shared_ptr<RenderPass> make_shadow_pass(Renderer::Impl& r) { return std::make_shared<ShadowPass>(r); }

}  // namespace engine::render
