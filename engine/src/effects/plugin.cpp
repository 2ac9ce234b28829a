// The effects in the app: extraction of the instances in `Last` and the pass
// that steps each visible instance's ring once a frame (every ring in one
// pool, stepped in one dispatch) and draws its quads
// over the transparent items (depth-tested, not written, unsorted), as point
// sprites where a point can show them (engine/particles.vert). Effects
// of `EffectResolution::Half` or `Quarter` are drawn into a target of that
// share of the view's size and blended over the scene at the end of the pass.
//
// Why reduced resolution: on a software rasteriser a cloud of overlapping
// blended quads costs its covered pixels, and even a constant colour over
// them costs many times the frame without effects. Compositing in a
// separate target keeps the picture: the target holds the clouds blended in
// drawing order over nothing (colour premultiplied, alpha their coverage),
// and blending that over the scene gives what drawing them straight onto it
// would, since blending over is associative.

#include <algorithm>
#include <array>
#include <map>
#include <numbers>
#include <utility>

#include "kelvo/engine/effects/effect.hpp"
#include "kelvo/engine/effects/gpu_ring.hpp"
#include "kelvo/engine/log.hpp"
#include "kelvo/engine/render/camera_math.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"

namespace engine::effects {

void extract_effects(Query<Entity, const ParticleEffect&, const EffectMaterial*, const GlobalTransform&,
                           const InheritedVisibility*>
                         instances,
                     Res<Assets<EffectAsset>> effects, Res<Time> time, ResMut<ExtractedEffects> out) {
  ExtractedEffects& x = out.bypass_change_detection();
  x.instances.clear();
  x.dt = time->delta_secs();
  x.frame = time->frame_count();
  for (auto [entity, effect, material, transform, visibility] : instances) {
    if (visibility && !visibility->get()) continue;
    auto asset = effects->get_shared(effect.handle.id());
    if (!asset) continue;  // not loaded (yet)
    ExtractedEffect e{entity, std::move(asset), transform.translation(), {}};
    if (material) {
      for (const auto& image : material->images) e.images.push_back(image.id().value);
    }
    x.instances.push_back(std::move(e));
  }
}

namespace {

// The fewest rows of a view whose `Quarter` effects are drawn at a quarter
// of its resolution (the 720 of a usual window and up).
constexpr int kQuarterRows = 720;

class EffectsRenderPass final : public render::RenderPass {
 public:
  EffectsRenderPass(std::shared_ptr<EffectsFrameCounts> counts, bool point_sprites)
      : counts_(std::move(counts)), point_sprites_(point_sprites) {}

  kelvo::Result<void> init(render::Renderer& r) override {
    renderer_ = &r;
    auto step = step_program(r);
    if (!step) return std::unexpected(step.error());
    pool_ = std::make_unique<GpuParticlePool>(*step);
    // Every set of bound slots has its program from the start: a draw never
    // waits on a link.
    for (std::uint32_t bound = 0; bound < draw_programs_.size(); ++bound) {
      auto draw = r.program("engine/particles.vert", "engine/particles.frag", particle_slot_defines(bound));
      if (!draw) return std::unexpected(draw.error());
      draw_programs_[bound] = *draw;
    }
    auto composite = r.program("engine/fullscreen.vert", "engine/copy.frag");
    if (!composite) return std::unexpected(composite.error());
    composite_program_ = *composite;
    // No attributes: the vertex shader reads the ring; only the corner indices.
    vao_ = render::make_vertex_array();
    // The largest point the rasteriser draws; a larger size would be clamped.
    GLfloat range[2] = {1.0f, 1.0f};
    glGetFloatv(GL_POINT_SIZE_RANGE, range);
    max_point_size_ = range[1];
    if (max_point_size_ < 2.0f) point_sprites_ = false;
    return {};
  }

  void run(render::ViewContext& view) override {
    const World* world = view.frame.world;
    const ExtractedEffects* fx = world ? world->resource<ExtractedEffects>() : nullptr;
    if (!fx) return;
    if (fx->frame != frame_ || !started_) begin_frame(*fx);
    if (fx->instances.empty()) return;

    const render::Frustum frustum = render::Frustum::from_clip_from_world(view.camera.clip_from_world());
    visible_.clear();
    for (const ExtractedEffect& e : fx->instances) {
      const bool seen = frustum.contains_sphere(e.position, e.effect->reach());
      if (!seen && e.effect->simulate_only_visible) continue;
      Instance& inst = instance_for(e);
      if (inst.stepped != frame_) {
        inst.ring->step(*e.effect, e.position, fx->dt);
        inst.stepped = frame_;
        ++counts_->simulated;
      }
      if (seen) visible_.push_back(&e);
    }
    // The quads read what this frame's steps wrote.
    pool_->dispatch();
    if (visible_.empty()) return;

    view.bind_scene();
    glEnable(GL_PROGRAM_POINT_SIZE);
    for (const ExtractedEffect* e : visible_) {
      if (e->effect->resolution == EffectResolution::Full) draw_instance(view, *e, view.size, false);
    }
    for (const EffectResolution level : {EffectResolution::Half, EffectResolution::Quarter}) {
      if (std::none_of(visible_.begin(), visible_.end(),
                       [&](const ExtractedEffect* e) { return e->effect->resolution == level; })) {
        continue;
      }
      ReducedTarget& target = reduced_target_for(view, level);
      // The scene's depth at one pixel of each block: nearer geometry hides
      // the particles behind it as in the full-size scene.
      glBlitNamedFramebuffer(view.scene_framebuffer, target.framebuffer.id(), 0, 0, view.size.x, view.size.y, 0, 0,
                             target.size.x, target.size.y, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
      const float nothing[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      glClearNamedFramebufferfv(target.framebuffer.id(), GL_COLOR, 0, nothing);
      glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer.id());
      glViewport(0, 0, target.size.x, target.size.y);
      glEnable(GL_DEPTH_TEST);
      for (const ExtractedEffect* e : visible_) {
        if (e->effect->resolution == level) draw_instance(view, *e, target.size, true);
      }
      // Over the scene, filtered back up to its size.
      view.bind_scene();
      glDisable(GL_DEPTH_TEST);
      glDepthMask(GL_FALSE);
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glUseProgram(composite_program_);
      glBindTextureUnit(0, target.color.id());
      glBindSampler(0, 0);
      renderer_->draw_fullscreen_triangle();
      ++view.stats.draw_calls;
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glBindVertexArray(0);
    glDisable(GL_PROGRAM_POINT_SIZE);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
  }

 private:
  // One instance's particles into the bound target of `target` pixels
  // (depth-tested, not written): as points, and as quads those a point
  // cannot show when some may be among them.
  void draw_instance(render::ViewContext& view, const ExtractedEffect& e, glm::ivec2 target, bool reduced) {
    const EffectAsset& a = *e.effect;
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    if (a.blend == EffectBlend::Additive) {
      // Added light covers nothing: in a reduced target the coverage that
      // dims the scene behind stays as it was.
      glBlendFuncSeparate(GL_ONE, GL_ONE, reduced ? GL_ZERO : GL_ONE, GL_ONE);
    } else {
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    // Slots without an image are white: the program of this set of slots
    // samples only the others.
    std::uint32_t bound = 0;
    for (std::size_t slot = 0; slot < kMaxTextureSlots && slot < e.images.size(); ++slot) {
      if (renderer_->bind_image(e.images[slot], slot)) bound |= 1u << slot;
    }
    glUseProgram(draw_programs_[bound]);
    glBindVertexArray(vao_.id());
    upload_gradients(a);
    glUniform2f(42, static_cast<float>(target.x), static_cast<float>(target.y));
    glUniform1f(43, max_point_size_);
    const Instance& inst = instances_.at(e.entity);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, inst.ring->buffer());
    // The run of slots that can be alive, in at most two pieces where it
    // wraps, within the ring's share of the pool.
    const GpuParticleRing& ring = *inst.ring;
    const std::uint32_t base = ring.first_slot();
    const std::uint32_t first = ring.active_first();
    const std::uint32_t head_part = std::min(ring.active_count(), ring.capacity() - first);
    const std::uint32_t tail_part = ring.active_count() - head_part;
    const bool quads = !point_sprites_ || !points_show_all(view.camera.clip_from_world(), e, target);
    if (point_sprites_) {
      glUniform1i(41, 1);
      if (head_part > 0) glDrawArrays(GL_POINTS, static_cast<GLint>(base + first), static_cast<GLsizei>(head_part));
      if (tail_part > 0) glDrawArrays(GL_POINTS, static_cast<GLint>(base), static_cast<GLsizei>(tail_part));
      ++view.stats.draw_calls;
    }
    if (quads) {
      ensure_corners(pool_->slots());
      glUniform1i(41, point_sprites_ ? 2 : 0);
      draw_slots(base + first, head_part);
      draw_slots(base, tail_part);
      ++view.stats.draw_calls;
      ++counts_->quads;
    }
    ++counts_->drawn;
    if (reduced) ++counts_->reduced;
  }

  // Whether every particle of the instance surely fits a point in a target
  // of `target` pixels: the whole quad beyond the near plane (and before a
  // far one) and its square no larger than the largest point. A bound over
  // the effect's reach, so a false answer only costs the quads' pass, which
  // draws nothing when all did fit.
  bool points_show_all(const glm::mat4& clip_from_world, const ExtractedEffect& e, glm::ivec2 target) const {
    const float reach = e.effect->reach();
    const render::Frustum frustum = render::Frustum::from_clip_from_world(clip_from_world);
    bool inside = true;
    for (std::size_t i = 0; i < frustum.planes.size(); ++i) {
      const glm::vec4& plane = frustum.planes[i];
      const glm::vec3 n(plane);
      if (glm::dot(n, n) < 1e-12f) continue;
      const float distance = glm::dot(n, e.position) + plane.w;
      // Near (4) and far (5): a quad crossing them is clipped, which a point is not.
      if (i >= 4 && distance < reach) return false;
      if (distance < reach) inside = false;
    }
    float largest = 0.0f;
    for (const auto& [ratio, s] : e.effect->render.size.keys) largest = std::max(largest, std::abs(s));
    // A quad's two corners lie at most its diagonal apart.
    const float diagonal = largest * std::numbers::sqrt2_v<float>;
    auto row = [&](int r) { return glm::vec4(clip_from_world[0][r], clip_from_world[1][r], clip_from_world[2][r], clip_from_world[3][r]); };
    const glm::vec4 at(e.position, 1.0f);
    const glm::vec4 rw = row(3);
    const float w_least = glm::dot(rw, at) - glm::length(glm::vec3(rw)) * reach;
    if (!(w_least > 0.0f)) return false;
    // For two points a, b of the reach: |x_a/w_a − x_b/w_b| ≤ (|Δx| + |x_a/w_a|·|Δw|) / w_b.
    float side = 0.0f;
    for (int axis = 0; axis < 2; ++axis) {
      const glm::vec4 r = row(axis);
      const float most_ndc = (std::abs(glm::dot(r, at)) + glm::length(glm::vec3(r)) * reach) / w_least;
      const float ndc = diagonal * (glm::length(glm::vec3(r)) + most_ndc * glm::length(glm::vec3(rw))) / w_least;
      side = std::max(side, 0.5f * ndc * static_cast<float>(target[axis]));
    }
    // Straddling the view's edge, a point is grown to up to twice the
    // square; a pixel of slack for a jittered projection.
    if (!inside) side *= 2.0f;
    return side + 2.0f <= max_point_size_;
  }

  // A view's reduced target: linear colour with alpha (the clouds over
  // nothing) and a depth of the scene's format, which the blit requires.
  struct ReducedTarget {
    glm::ivec2 size{0};
    render::GlTexture color, depth;
    render::GlFramebuffer framebuffer;
  };

  ReducedTarget& reduced_target_for(const render::ViewContext& view, EffectResolution level) {
    // In a view of fewer rows a quarter's blocks grow to a share of a sprite
    // that shows as blur; a half's do not.
    const int divisor = level == EffectResolution::Quarter && view.size.y >= kQuarterRows ? 4 : 2;
    ReducedTarget& t = reduced_targets_[{view.index, divisor}];
    const glm::ivec2 size = glm::max((view.size + divisor - 1) / divisor, glm::ivec2(1));
    if (t.size == size && t.framebuffer) return t;
    t = ReducedTarget{};
    t.size = size;
    t.color = render::make_texture(GL_TEXTURE_2D);
    glTextureStorage2D(t.color.id(), 1, GL_RGBA16F, size.x, size.y);
    // Linear: the composite filters it back up to the view's size.
    glTextureParameteri(t.color.id(), GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(t.color.id(), GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(t.color.id(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(t.color.id(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    t.depth = render::make_texture(GL_TEXTURE_2D);
    glTextureStorage2D(t.depth.id(), 1, GL_DEPTH_COMPONENT32F, size.x, size.y);
    t.framebuffer = render::make_framebuffer();
    glNamedFramebufferTexture(t.framebuffer.id(), GL_COLOR_ATTACHMENT0, t.color.id(), 0);
    glNamedFramebufferTexture(t.framebuffer.id(), GL_DEPTH_ATTACHMENT, t.depth.id(), 0);
    return t;
  }

  struct Instance {
    std::shared_ptr<const EffectAsset> effect;
    std::unique_ptr<GpuParticleRing> ring;
    std::uint64_t stepped = ~std::uint64_t{0};
  };

  // Rings of instances that are gone (despawned, hidden, their component
  // removed) go with them: an instance shown again starts afresh.
  void begin_frame(const ExtractedEffects& fx) {
    started_ = true;
    frame_ = fx.frame;
    *counts_ = {};
    std::erase_if(instances_, [&](const auto& kv) {
      return std::none_of(fx.instances.begin(), fx.instances.end(), [&](const ExtractedEffect& e) {
        return e.entity == kv.first && e.effect == kv.second.effect;
      });
    });
    counts_->rings = static_cast<std::uint32_t>(instances_.size());
  }

  Instance& instance_for(const ExtractedEffect& e) {
    auto it = instances_.find(e.entity);
    if (it != instances_.end() && it->second.effect == e.effect) return it->second;
    // The ring it replaces goes first, so its slots can be reused.
    if (it != instances_.end()) instances_.erase(it);
    Instance inst{e.effect, std::make_unique<GpuParticleRing>(e.effect->capacity, *pool_)};
    Instance& placed = instances_.insert_or_assign(e.entity, std::move(inst)).first->second;
    counts_->rings = static_cast<std::uint32_t>(instances_.size());
    return placed;
  }

  // Two triangles per slot over the corners 4s .. 4s + 3, for the pool's
  // first `capacity` slots; made when quads are first drawn and grown,
  // never shrunk, with the pool.
  void ensure_corners(std::uint32_t capacity) {
    if (capacity <= corner_slots_) return;
    std::vector<std::uint32_t> indices;
    indices.reserve(std::size_t{capacity} * 6);
    for (std::uint32_t s = 0; s < capacity; ++s) {
      const std::uint32_t v = 4 * s;
      indices.insert(indices.end(), {v, v + 1, v + 2, v, v + 2, v + 3});
    }
    corners_ = render::make_buffer(indices.data(), indices.size() * sizeof(std::uint32_t), 0);
    glVertexArrayElementBuffer(vao_.id(), corners_.id());
    corner_slots_ = capacity;
  }

  static void draw_slots(std::uint32_t first, std::uint32_t count) {
    if (count == 0) return;
    const auto offset = static_cast<std::uintptr_t>(first) * 6 * sizeof(std::uint32_t);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count) * 6, GL_UNSIGNED_INT, reinterpret_cast<const void*>(offset));
  }

  static void upload_gradients(const EffectAsset& a) {
    const auto& ck = a.render.color.keys;
    const GLint nc = static_cast<GLint>(std::min(ck.size(), kMaxGradientKeys));
    for (GLint i = 0; i < nc; ++i) {
      glUniform4fv(0 + i, 1, &ck[static_cast<std::size_t>(i)].second.x);
      glUniform1f(8 + i, ck[static_cast<std::size_t>(i)].first);
    }
    glUniform1i(16, nc);
    const auto& sk = a.render.size.keys;
    const GLint ns = static_cast<GLint>(std::min(sk.size(), kMaxGradientKeys));
    for (GLint i = 0; i < ns; ++i) {
      glUniform1f(17 + i, sk[static_cast<std::size_t>(i)].second);
      glUniform1f(25 + i, sk[static_cast<std::size_t>(i)].first);
    }
    glUniform1i(33, ns);
  }

  std::shared_ptr<EffectsFrameCounts> counts_;
  bool point_sprites_ = true;
  float max_point_size_ = 1.0f;
  render::Renderer* renderer_ = nullptr;
  // By the set of slots with an image (bit i: slot i).
  std::array<GLuint, std::size_t{1} << kMaxTextureSlots> draw_programs_{};
  GLuint composite_program_ = 0;
  render::GlVertexArray vao_;
  render::GlBuffer corners_;
  std::uint32_t corner_slots_ = 0;
  // Before the instances: their rings give their slots back to it.
  std::unique_ptr<GpuParticlePool> pool_;
  std::map<Entity, Instance> instances_;
  std::vector<const ExtractedEffect*> visible_;
  std::map<std::pair<std::size_t, int>, ReducedTarget> reduced_targets_;  // by view index and divisor
  std::uint64_t frame_ = 0;
  bool started_ = false;
};

}  // namespace

void ParticleEffectsPlugin::build(App& app) {
  app.init_asset<EffectAsset>();
  app.init_resource<ExtractedEffects>();
  auto counts = app.world().init_resource<EffectsDiagnostics>().last;
  app.add_systems(Last, system<extract_effects>().before(render::RenderSystems::Draw));
  render::add_render_pass(app, "particle-effects", std::make_shared<EffectsRenderPass>(std::move(counts), point_sprites))
      .in_set(EffectsPass::Draw)
      .after(render::CorePass::Transparent)
      .before(render::CorePass::Bloom);
}

}  // namespace engine::effects
