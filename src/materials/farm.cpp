/*
 * Packs farm plots into the std140 bytes the terrain shader reads. Two layouts, each built once on
 * first use, supply the offsets and sizes. The pack functions look fields up by name, so the
 * strings in layout and writer must agree.
 */
#include "materials/farm.hpp"

#include <cstring>

namespace materials {

using engine::render::Std140Layout;
using engine::render::Std140Type;

const Std140Layout& field_rect_layout() {
  static const Std140Layout l = [] {
    Std140Layout r;
    // Declaration order fixes the offsets: a vec3 takes 12 bytes and the float after it fills the
    // row's last 4, so center is at 0, half_x at 12, tangent at 16. The last field ends at 88,
    // which rounds up to 96.
    r.field("center", Std140Type::Vec3);
    r.field("half_x", Std140Type::Float);
    r.field("tangent", Std140Type::Vec3);
    r.field("half_z", Std140Type::Float);
    r.field("bitangent", Std140Type::Vec3);
    r.field("edge_fade", Std140Type::Float);
    r.field("soil_lo", Std140Type::Vec3);
    r.field("furrow_pitch", Std140Type::Float);
    r.field("soil_hi", Std140Type::Vec3);
    r.field("furrow_depth", Std140Type::Float);
    r.field("grain", Std140Type::Float);
    r.field("roughness", Std140Type::Float);
    return r;
  }();
  return l;
}

const Std140Layout& fields_uniform_layout() {
  static const Std140Layout l = [] {
    Std140Layout f;
    f.field("count", Std140Type::UInt);
    f.array("rects", field_rect_layout(), MAX_FIELD_RECTS);
    return f;
  }();
  return l;
}

namespace {

// Writes one rectangle at `base` of `out` by the layout's own offsets.
void put_rect(std::uint8_t* base, const FieldRect& r) {
  const Std140Layout& l = field_rect_layout();
  auto put = [&](const char* name, const void* v, std::size_t n) {
    std::memcpy(base + l.offset_of(name), v, n);
  };
  put("center", &r.center, 12);
  put("half_x", &r.half_x, 4);
  put("tangent", &r.tangent, 12);
  put("half_z", &r.half_z, 4);
  put("bitangent", &r.bitangent, 12);
  put("edge_fade", &r.edge_fade, 4);
  put("soil_lo", &r.soil_lo, 12);
  put("furrow_pitch", &r.furrow_pitch, 4);
  put("soil_hi", &r.soil_hi, 12);
  put("furrow_depth", &r.furrow_depth, 4);
  put("grain", &r.grain, 4);
  put("roughness", &r.roughness, 4);
}

}  // namespace

std::vector<std::uint8_t> pack(const FieldRect& rect) {
  // The zero fill gives the padding after roughness a fixed value, since put_rect never writes
  // there.
  std::vector<std::uint8_t> out(field_rect_layout().size(), 0);
  put_rect(out.data(), rect);
  return out;
}

std::vector<std::uint8_t> pack(const FieldsUniform& fields) {
  const Std140Layout& l = fields_uniform_layout();
  std::vector<std::uint8_t> out(l.size(), 0);
  std::memcpy(out.data() + l.offset_of("count"), &fields.count, 4);
  const auto* rects = l.find("rects");
  for (std::uint32_t i = 0; i < MAX_FIELD_RECTS; ++i) {
    // Rectangle i starts at 16 + 96 * i, so the last one, 63, runs from 6064 to 6160.
    put_rect(out.data() + rects->offset + i * rects->array_stride, fields.rects[i]);
  }
  return out;
}

}  // namespace materials
