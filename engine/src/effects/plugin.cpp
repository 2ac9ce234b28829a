// The effects in the app: extraction of the instances in `Last` and the pass
// that steps each visible instance's ring once a frame and draws its quads
// over the transparent items (depth-tested, not written, unsorted).

#include <algorithm>
#include <map>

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

class EffectsRenderPass final : public render::RenderPass {
 public:
  explicit EffectsRenderPass(std::shared_ptr<EffectsFrameCounts> counts) : counts_(std::move(counts)) {}

  kelvo::Result<void> init(render::Renderer& r) override {
    renderer_ = &r;
    auto step = step_program(r);
    if (!step) return std::unexpected(step.error());
    step_program_ = *step;
    auto draw = r.program("engine/particles.vert", "engine/particles.frag");
    if (!draw) return std::unexpected(draw.error());
    draw_program_ = *draw;
    vao_ = render::make_vertex_array();
    for (GLuint a = 0; a < 2; ++a) {
      glEnableVertexArrayAttrib(vao_.id(), a);
      glVertexArrayAttribFormat(vao_.id(), a, 4, GL_FLOAT, GL_FALSE, a * 16);
      glVertexArrayAttribBinding(vao_.id(), a, 0);
    }
    glVertexArrayBindingDivisor(vao_.id(), 0, 1);
    white_ = render::make_texture(GL_TEXTURE_2D);
    const std::uint8_t px[4] = {255, 255, 255, 255};
    glTextureStorage2D(white_.id(), 1, GL_RGBA8, 1, 1);
    glTextureSubImage2D(white_.id(), 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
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
    if (visible_.empty()) return;
    // The quads read what this frame's steps wrote.
    glMemoryBarrier(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);

    view.bind_scene();
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glUseProgram(draw_program_);
    glBindVertexArray(vao_.id());
    for (const ExtractedEffect* e : visible_) {
      const EffectAsset& a = *e->effect;
      glBlendFunc(GL_ONE, a.blend == EffectBlend::Additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
      upload_gradients(a);
      for (std::size_t slot = 0; slot < kMaxTextureSlots; ++slot) {
        const bool bound = slot < e->images.size() && renderer_->bind_image(e->images[slot], slot);
        if (!bound) {
          glBindTextureUnit(static_cast<GLuint>(slot), white_.id());
          glBindSampler(static_cast<GLuint>(slot), 0);
        }
      }
      const Instance& inst = instances_.at(e->entity);
      glVertexArrayVertexBuffer(vao_.id(), 0, inst.ring->buffer(), 0, sizeof(ParticleState));
      // The run of slots that can be alive, in at most two pieces where it wraps.
      const GpuParticleRing& ring = *inst.ring;
      const std::uint32_t first = ring.active_first();
      const std::uint32_t head_part = std::min(ring.active_count(), ring.capacity() - first);
      glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(head_part), first);
      if (ring.active_count() > head_part) {
        glDrawArraysInstancedBaseInstance(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(ring.active_count() - head_part), 0);
      }
      ++view.stats.draw_calls;
      ++counts_->drawn;
    }
    glBindVertexArray(0);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
  }

 private:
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
    Instance inst{e.effect, std::make_unique<GpuParticleRing>(e.effect->capacity, step_program_)};
    Instance& placed = instances_.insert_or_assign(e.entity, std::move(inst)).first->second;
    counts_->rings = static_cast<std::uint32_t>(instances_.size());
    return placed;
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
  render::Renderer* renderer_ = nullptr;
  GLuint step_program_ = 0;
  GLuint draw_program_ = 0;
  render::GlVertexArray vao_;
  render::GlTexture white_;
  std::map<Entity, Instance> instances_;
  std::vector<const ExtractedEffect*> visible_;
  std::uint64_t frame_ = 0;
  bool started_ = false;
};

}  // namespace

void ParticleEffectsPlugin::build(App& app) {
  app.init_asset<EffectAsset>();
  app.init_resource<ExtractedEffects>();
  auto counts = app.world().init_resource<EffectsDiagnostics>().last;
  app.add_systems(Last, system<extract_effects>().before(render::RenderSystems::Draw));
  render::add_render_pass(app, "particle-effects", std::make_shared<EffectsRenderPass>(std::move(counts)))
      .in_set(EffectsPass::Draw)
      .after(render::CorePass::Transparent)
      .before(render::CorePass::Bloom);
}

}  // namespace engine::effects
