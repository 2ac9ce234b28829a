// A frame's items made ready for every view once: their GPU mesh and
// material, their bounds and their joint palettes; and, per view, their
// grouping into instanced draw calls.

#include "kelvo/engine/render/skinning.hpp"
#include "renderer_impl.hpp"

namespace engine::render {

void Renderer::Impl::prepare_items(const Frame& frame) {
  prepared.assign(frame.items.size(), Prepared{});
  palette.clear();
  for (std::size_t i = 0; i < frame.items.size(); ++i) {
    const DrawItem& it = frame.items[i];
    auto m = meshes.find(it.mesh);
    auto mat = materials.find(it.material);
    if (m == meshes.end() || mat == materials.end() || m->second.empty) continue;
    Prepared& p = prepared[i];
    p.mesh = &m->second;
    p.material = &mat->second;
    const std::span<const glm::mat4> joints = frame.joints_of(it);
    if (it.aabb) {
      p.box = *it.aabb;
    } else if (!joints.empty()) {
      p.box = skinned_bounds(m->second.aabb, joints);
    } else {
      p.box = m->second.aabb;
    }
    if (!joints.empty()) {
      // Each palette starts at an offset the driver can bind.
      while ((palette.size() * sizeof(glm::mat4)) % storage_alignment != 0) palette.emplace_back(1.0f);
      p.joint_offset = palette.size() * sizeof(glm::mat4);
      palette.insert(palette.end(), joints.begin(), joints.end());
    }
  }
  upload_joints(palette);
}

void batch_items(const Frame& frame, const std::vector<Visible>& items, std::vector<glm::mat4>& instances,
                 std::vector<Batch>& batches) {
  instances.clear();
  batches.clear();
  for (const Visible& v : items) {
    const bool skinned = frame.items[v.index].skinned();
    const bool join = frame.instancing && !skinned && !batches.empty() && batches.back().mesh == v.mesh &&
                      batches.back().material == v.material && batches.back().program == v.program &&
                      batches.back().skinned_item == kNotSkinned;
    if (join) {
      ++batches.back().count;
    } else {
      batches.push_back({v.mesh, v.material, v.program, static_cast<GLuint>(instances.size()), 1,
                         skinned ? v.index : kNotSkinned});
    }
    instances.push_back(frame.items[v.index].world_from_local);
  }
}

}  // namespace engine::render
