/*
 * Reads glTF documents, as JSON text or as binary, with tinygltf and converts them into the
 * engine's own structures. load_gltf reads the file and passes its folder to parse_gltf, which
 * makes a reader for side files out of it; load_model runs the parser with callbacks that send
 * side file requests through that reader, and convert runs the conversion steps in an order where
 * later ones check their indices against lists filled earlier. read_geometry is a lighter route
 * that skips images and reads a few attributes straight from the parsed model. On both routes
 * accessor data passes through read_components, which checks the file's counts and offsets before
 * it touches the bytes.
 */
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/engine/gltf/geometry.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <tiny_gltf.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/json.hpp"
#include "kelvo/base/numeric.hpp"

namespace engine::gltf {

namespace fs = std::filesystem;

namespace {

// Compares resolved paths part by part rather than as text, so "/a/bc" does not count as inside
// "/a/b". The base itself counts as inside. A path that cannot be resolved is treated as outside.
bool inside(const fs::path& base, const fs::path& p) {
  std::error_code ec;
  const fs::path b = fs::weakly_canonical(base, ec);
  if (ec) return false;
  const fs::path c = fs::weakly_canonical(p, ec);
  if (ec) return false;
  auto bi = b.begin();
  auto ci = c.begin();
  for (; bi != b.end(); ++bi, ++ci) {
    if (ci == c.end() || *bi != *ci) return false;
  }
  return true;
}

// A side file's path relative to the document's folder, or nothing when the
// URI is absolute or climbs out of the folder.
std::optional<fs::path> relative_inside(std::string_view uri) {
  // tinygltf retries a URI as "./<uri>": the URI itself is what is checked.
  if (uri.starts_with("./")) uri.remove_prefix(2);
  if (uri.empty()) return std::nullopt;
  const fs::path p(uri);
  if (p.has_root_path()) return std::nullopt;
  // Normalising first lets ".." cancel out within the folder: "a/../b.bin" becomes "b.bin" and
  // passes, while "a/../../b.bin" becomes "../b.bin" and is refused. In a normalised relative path
  // a remaining ".." stands at the front, so looking at the first part is enough.
  const fs::path n = p.lexically_normal();
  if (n.empty() || n == "." || *n.begin() == "..") return std::nullopt;
  return n;
}

struct ReaderContext {
  const SideFileReader* read;
};

// tinygltf asks whether "<uri>" (then "./<uri>") exists before reading it;
// the read answers both (a refused or missing file with a proper error).
bool file_exists(const std::string& path, void*) { return !path.empty(); }

// Returned unchanged, without expanding "~" or variables, so that read_whole judges the same text
// the parser asked for.
std::string expand_path(const std::string& path, void*) { return path; }

// The user pointer is the ReaderContext that load_model registers. Messages are appended, since
// err may already hold text from the parser, and load_model puts the result into its own error.
bool read_whole(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  auto* ctx = static_cast<ReaderContext*>(user);
  const auto rel = relative_inside(path);
  if (!rel) {
    if (err) *err += "file " + path + " lies outside the document's folder\n";
    return false;
  }
  auto bytes = (*ctx->read)(*rel);
  if (!bytes) {
    if (err) *err += bytes.error().chain() + "\n";
    return false;
  }
  *out = std::move(*bytes);
  return true;
}

// The callback set has a slot for writing, but this code just loads, so a request to write fails.
bool write_whole(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing is not supported\n";
  return false;
}

bool load_image(tinygltf::Image* image, const int, std::string* err, std::string*, int, int,
                const unsigned char* bytes, int size, void*) {
  if (size <= 0) {
    if (err) *err += "empty image\n";
    return false;
  }
  auto img = render::decode_image(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size)));
  if (!img) {
    if (err) *err += img.error().chain() + "\n";
    return false;
  }
  image->width = static_cast<int>(img->width);
  image->height = static_cast<int>(img->height);
  // convert_images accepts precisely this layout, four components of 8 bits, and puts a
  // placeholder where it finds another. The two places have to change together.
  image->component = 4;
  image->bits = 8;
  image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
  image->image = std::move(img->data);
  return true;
}

// Elements of an accessor without a buffer view (zeros): far more than any
// mesh or clip of ours, far less than would exhaust memory.
constexpr std::size_t kMaxUnbackedElements = std::size_t{1} << 22;

// Where `count` elements of `elem` bytes, `stride` apart, start in a buffer
// view at `offset`. Every bound is checked without overflow: the counts and
// offsets come from the file and can be anything.
kelvo::Result<const unsigned char*> view_bytes(const tinygltf::Model& m, int view_index, std::size_t offset,
                                               std::size_t count, std::size_t elem, std::size_t stride,
                                               int accessor_index) {
  if (view_index < 0 || static_cast<std::size_t>(view_index) >= m.bufferViews.size()) return kelvo::fail("bad buffer view");
  const auto& view = m.bufferViews[static_cast<std::size_t>(view_index)];
  if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= m.buffers.size()) return kelvo::fail("bad buffer");
  const auto& buf = m.buffers[static_cast<std::size_t>(view.buffer)].data;
  // Nothing will be read, so the offsets are not checked. The pointer may be null for an empty
  // buffer and must not be dereferenced.
  if (count == 0) return buf.data();
  const std::size_t size = buf.size();
  if (stride < elem || view.byteOffset > size) return kelvo::failf("accessor {} reads past its buffer", accessor_index);
  // The view's stated length is cut to what the buffer holds: a view at byte 10 with length 100 in
  // a 50-byte buffer ends at 50. The check above keeps the subtraction from wrapping around.
  const std::size_t view_end = view.byteOffset + std::min(view.byteLength, size - view.byteOffset);
  if (offset > view_end - view.byteOffset) return kelvo::failf("accessor {} reads past its buffer", accessor_index);
  const std::size_t room = view_end - view.byteOffset - offset;
  // The last element needs its own bytes but not a full stride. With room 32, elem 12 and stride
  // 16, (32 - 12) / 16 is 1, so two elements fit and a third does not. Dividing avoids the
  // overflow that count * stride could cause, and testing elem against room first keeps room -
  // elem from wrapping.
  if (elem > room || (count - 1) > (room - elem) / stride) {
    return kelvo::failf("accessor {} reads past its buffer", accessor_index);
  }
  return buf.data() + view.byteOffset + offset;
}

// One component of an element: as a float (normalised integers scaled to
// [0, 1] or [-1, 1]), or, for 32-bit output, the stored integer itself
// (floats lose precision above 2^24).
template <class T>
bool decode_component(const unsigned char* p, int c, int type, bool normalized, T& v) {
  switch (type) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: {
      float f;
      // Copied rather than read through a cast pointer, because offsets from the file need not be
      // aligned for the type. The 16-bit and 32-bit cases below do the same.
      std::memcpy(&f, p + 4 * c, 4);
      if constexpr (std::is_same_v<T, float>) {
        v = f;
      } else {
        // A plain cast of a float outside the integer's range is undefined behaviour.
        v = kelvo::saturating_cast<T>(f);
      }
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      v = std::is_same_v<T, float> && normalized ? static_cast<T>(p[c] / 255.0f) : static_cast<T>(p[c]);
      return true;
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const auto s = static_cast<std::int8_t>(p[c]);
      if constexpr (std::is_same_v<T, float>) {
        // The signed range has one more negative value: -128 / 127 is about -1.008, which the
        // clamp brings back to -1. The 16-bit case does the same for -32768.
        v = normalized ? std::max(s / 127.0f, -1.0f) : static_cast<float>(s);
      } else {
        // A negative value becomes 0 for integer output, where a bare cast would turn -1 into the
        // largest index.
        v = s < 0 ? T{0} : static_cast<T>(s);
      }
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t u;
      std::memcpy(&u, p + 2 * c, 2);
      v = std::is_same_v<T, float> && normalized ? static_cast<T>(u / 65535.0f) : static_cast<T>(u);
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      std::int16_t s;
      std::memcpy(&s, p + 2 * c, 2);
      if constexpr (std::is_same_v<T, float>) {
        v = normalized ? std::max(s / 32767.0f, -1.0f) : static_cast<float>(s);
      } else {
        v = s < 0 ? T{0} : static_cast<T>(s);
      }
      return true;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      std::uint32_t u;
      std::memcpy(&u, p + 4 * c, 4);
      v = static_cast<T>(u);
      return true;
    }
    default: return false;
  }
}

// Reads an accessor's elements as `n` values each: its buffer view's (zeros
// without one), then the replacements of a sparse accessor.
template <class T>
kelvo::Result<std::vector<T>> read_components(const tinygltf::Model& m, int accessor_index, int n) {
  if (accessor_index < 0 || static_cast<std::size_t>(accessor_index) >= m.accessors.size()) {
    return kelvo::failf("accessor {} does not exist", accessor_index);
  }
  const auto& acc = m.accessors[static_cast<std::size_t>(accessor_index)];
  const int comps = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(acc.type));
  const int csize = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(acc.componentType));
  // The component count has to match exactly; nothing is padded or cut here. Callers that accept
  // two shapes, as COLOR_0 does, look at the accessor's type first. Unknown types are refused too,
  // since a size of zero or less would make elem meaningless.
  if (comps <= 0 || csize <= 0 || comps != n) {
    return kelvo::failf("accessor {} has {} components, {} expected", accessor_index, comps, n);
  }
  const std::size_t elem = static_cast<std::size_t>(comps * csize);
  const auto un = static_cast<std::size_t>(n);
  std::vector<T> out;
  if (acc.bufferView < 0) {
    // The count is not backed by any bytes, so it is bounded before anything
    // is allocated.
    if (acc.count > kMaxUnbackedElements) return kelvo::failf("accessor {} has too many elements", accessor_index);
    out.assign(acc.count * un, T{});
  } else {
    // A byteStride of 0 means tightly packed, so a float vec3 then steps by its own 12 bytes. A
    // view index out of range also falls back to elem here, and view_bytes reports it.
    const std::size_t stride = [&]() -> std::size_t {
      const auto v = static_cast<std::size_t>(acc.bufferView);
      return v < m.bufferViews.size() && m.bufferViews[v].byteStride ? m.bufferViews[v].byteStride : elem;
    }();
    // Checked before the output is allocated: a count that passes is limited by the bytes really
    // present, so a false count in a small file cannot ask for a huge vector.
    auto base = view_bytes(m, acc.bufferView, acc.byteOffset, acc.count, elem, stride, accessor_index);
    if (!base) return std::unexpected(base.error());
    out.assign(acc.count * un, T{});
    for (std::size_t i = 0; i < acc.count; ++i) {
      for (int c = 0; c < n; ++c) {
        if (!decode_component(*base + i * stride, c, acc.componentType, acc.normalized, out[i * un + static_cast<std::size_t>(c)])) {
          return kelvo::failf("accessor {} has an unknown component type", accessor_index);
        }
      }
    }
  }
  if (!acc.sparse.isSparse) return out;
  const auto& sp = acc.sparse;
  // Negative numbers are refused before the casts to size_t below, which would turn them into huge
  // ones.
  if (sp.count < 0 || static_cast<std::size_t>(sp.count) > acc.count || sp.indices.byteOffset < 0 ||
      sp.values.byteOffset < 0) {
    return kelvo::failf("accessor {} has a sparse part that does not fit it", accessor_index);
  }
  const auto count = static_cast<std::size_t>(sp.count);
  const int isize = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(sp.indices.componentType));
  // Signed and float types have a valid size as well, so the size alone would not reject them; the
  // type is compared explicitly.
  if (sp.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
      sp.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
      sp.indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
    return kelvo::failf("accessor {} has sparse indices of an unknown type", accessor_index);
  }
  const auto usize = static_cast<std::size_t>(isize);
  // Sparse indices and values are tightly packed, so the stride equals the element size and the
  // view's byteStride plays no part.
  auto indices = view_bytes(m, sp.indices.bufferView, static_cast<std::size_t>(sp.indices.byteOffset), count, usize,
                            usize, accessor_index);
  if (!indices) return std::unexpected(indices.error());
  auto values = view_bytes(m, sp.values.bufferView, static_cast<std::size_t>(sp.values.byteOffset), count, elem, elem,
                           accessor_index);
  if (!values) return std::unexpected(values.error());
  for (std::size_t k = 0; k < count; ++k) {
    std::uint32_t at = 0;
    // The result can be ignored, because the check above leaves just three types, and
    // decode_component handles them all. Decoding to 32 bits keeps large indices exact.
    decode_component(*indices + k * usize, 0, sp.indices.componentType, false, at);
    // The index comes from the file and is about to address the output, so it is checked for each
    // entry. Order and duplicates are not checked: if two entries name one element, the later one
    // wins.
    if (at >= acc.count) return kelvo::failf("accessor {} replaces element {} of {}", accessor_index, at, acc.count);
    for (int c = 0; c < n; ++c) {
      if (!decode_component(*values + k * elem, c, acc.componentType, acc.normalized,
                            out[at * un + static_cast<std::size_t>(c)])) {
        return kelvo::failf("accessor {} has an unknown component type", accessor_index);
      }
    }
  }
  return out;
}

kelvo::Result<std::vector<float>> read_floats(const tinygltf::Model& m, int accessor_index, int n) {
  return read_components<float>(m, accessor_index, n);
}

kelvo::Result<std::vector<std::uint32_t>> read_indices(const tinygltf::Model& m, int accessor_index) {
  return read_components<std::uint32_t>(m, accessor_index, 1);
}

// Reads one vertex attribute into vectors of N components. A missing attribute counts as success
// and leaves the output as it was, so callers that require one must look for it themselves.
// Integer vectors such as joint indices are also read by way of floats, which is exact for 16-bit
// values.
template <class V, int N>
kelvo::Result<void> read_attribute(const tinygltf::Model& m, const tinygltf::Primitive& prim, const char* name,
                                   std::vector<V>& out) {
  auto it = prim.attributes.find(name);
  if (it == prim.attributes.end()) return {};
  auto f = read_floats(m, it->second, N);
  if (!f) return std::unexpected(f.error().context(fmt::format("attribute {}", name)));
  out.resize(f->size() / N);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (int c = 0; c < N; ++c) {
      const float v = (*f)[i * N + c];
      if constexpr (std::is_integral_v<typename V::value_type>) {
        out[i][c] = kelvo::saturating_cast<typename V::value_type>(v);  // a float accessor may hold anything
      } else {
        out[i][c] = v;
      }
    }
  }
  return {};
}

// Follows a texture to the image behind it, since the engine's materials refer to images directly.
// An index of -1, which tinygltf uses for "no texture", and a broken reference both give nothing,
// so a material loses that texture instead of failing the document.
std::optional<std::size_t> texture_image(const tinygltf::Model& m, int texture_index) {
  if (texture_index < 0 || static_cast<std::size_t>(texture_index) >= m.textures.size()) return std::nullopt;
  const int src = m.textures[static_cast<std::size_t>(texture_index)].source;
  if (src < 0 || static_cast<std::size_t>(src) >= m.images.size()) return std::nullopt;
  return static_cast<std::size_t>(src);
}

render::AddressMode address(int wrap) {
  switch (wrap) {
    case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE: return render::AddressMode::ClampToEdge;
    case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT: return render::AddressMode::MirrorRepeat;
    default: return render::AddressMode::Repeat;
  }
}

// Copies the channels that move nodes and checks each one completely before it is added. A channel
// in the result has at least one key, finite times that do not go backwards, finite values, and as
// many values as its interpolation needs. A bad reference or bad data fails the whole animation.
kelvo::Result<GltfAnimation> convert_animation(const tinygltf::Model& m, const tinygltf::Animation& a) {
  GltfAnimation out;
  out.name = a.name;
  for (const auto& ch : a.channels) {
    GltfChannel c;
    if (ch.target_path == "translation") {
      c.property = GltfAnimatedProperty::Translation;
    } else if (ch.target_path == "rotation") {
      c.property = GltfAnimatedProperty::Rotation;
    } else if (ch.target_path == "scale") {
      c.property = GltfAnimatedProperty::Scale;
    } else {
      continue;  // morph-target weights are not animated
    }
    if (ch.target_node < 0 || static_cast<std::size_t>(ch.target_node) >= m.nodes.size()) {
      return kelvo::failf("channel targets node {}, which does not exist", ch.target_node);
    }
    c.node = static_cast<std::size_t>(ch.target_node);
    if (ch.sampler < 0 || static_cast<std::size_t>(ch.sampler) >= a.samplers.size()) {
      return kelvo::failf("channel uses sampler {}, which does not exist", ch.sampler);
    }
    const auto& s = a.samplers[static_cast<std::size_t>(ch.sampler)];
    c.interpolation = s.interpolation == "STEP"          ? GltfInterpolation::Step
                      : s.interpolation == "CUBICSPLINE" ? GltfInterpolation::CubicSpline
                                                         : GltfInterpolation::Linear;
    auto times = read_floats(m, s.input, 1);
    if (!times) return std::unexpected(times.error().context("sampler input"));
    // Rotations are quaternions with four components, translation and scale have three.
    // read_components refuses an output accessor of the other shape.
    const int n = c.property == GltfAnimatedProperty::Rotation ? 4 : 3;
    auto values = read_floats(m, s.output, n);
    if (!values) return std::unexpected(values.error().context("sampler output"));
    c.times = std::move(*times);
    // A channel without keys is dropped rather than reported, and the first key can be relied on
    // from here on.
    if (c.times.empty()) continue;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      // Equal neighbouring times pass; just a step backwards is refused. The finite test is needed
      // as well, because a comparison with NaN is false and would let it through.
      if (!std::isfinite(c.times[i]) || (i > 0 && c.times[i] < c.times[i - 1])) {
        return kelvo::fail("sampler key times are not finite and ascending");
      }
    }
    // A cubic spline stores three values per key: in-tangent, value and out-tangent. Five keys
    // therefore need 15 values, against 5 for step or linear.
    const std::size_t per_key = c.interpolation == GltfInterpolation::CubicSpline ? 3 : 1;
    const std::size_t count = values->size() / static_cast<std::size_t>(n);
    if (count != c.times.size() * per_key) {
      return kelvo::failf("sampler has {} values for {} keys", count, c.times.size());
    }
    c.values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const float* v = values->data() + i * static_cast<std::size_t>(n);
      // Values share one four-component type whatever the property; for translation and scale the
      // last component is filled with 0.
      c.values[i] = glm::vec4(v[0], v[1], v[2], n == 4 ? v[3] : 0.0f);
      for (int k = 0; k < 4; ++k) {
        if (!std::isfinite(c.values[i][k])) return kelvo::fail("sampler output holds a value that is not finite");
      }
    }
    out.channels.push_back(std::move(c));
  }
  return out;
}

void convert_images(const tinygltf::Model& m, GltfDocument& doc) {
  // Images, with the sampler of the first texture using them; colour images
  // are sRGB, data images (normals, metallic-roughness, occlusion) linear.
  std::vector<bool> linear(m.images.size(), false);
  for (const auto& mat : m.materials) {
    for (int t : {mat.pbrMetallicRoughness.metallicRoughnessTexture.index, mat.normalTexture.index,
                  mat.occlusionTexture.index}) {
      // The flag belongs to the image, not to the texture, so one use as data makes the image
      // linear even if another material uses it as colour.
      if (auto i = texture_image(m, t)) linear[*i] = true;
    }
  }
  for (std::size_t i = 0; i < m.images.size(); ++i) {
    const auto& src = m.images[i];
    render::Image img;
    // The product is computed in size_t, since width * height * 4 can exceed an int. Failing this
    // test still adds an image below: doc.images must keep the model's order and length, because
    // materials refer to it by index.
    if (src.width > 0 && src.height > 0 && src.component == 4 && src.bits == 8 &&
        src.image.size() >= static_cast<std::size_t>(src.width) * static_cast<std::size_t>(src.height) * 4) {
      img.width = static_cast<std::uint32_t>(src.width);
      img.height = static_cast<std::uint32_t>(src.height);
      img.data = src.image;
    } else {
      img = render::Image::solid(1, 1, 255, 255, 255, 255);  // unreadable image: white placeholder
    }
    img.format = linear[i] ? render::ImageFormat::Rgba8Unorm : render::ImageFormat::Rgba8UnormSrgb;
    img.generate_mips = true;
    doc.images.push_back(std::move(img));
  }
  // Sampler settings are stored on the image, so textures that share an image also share them. A
  // texture without a valid sampler changes nothing.
  for (const auto& tex : m.textures) {
    if (tex.source < 0 || static_cast<std::size_t>(tex.source) >= doc.images.size()) continue;
    if (tex.sampler < 0 || static_cast<std::size_t>(tex.sampler) >= m.samplers.size()) continue;
    const auto& s = m.samplers[static_cast<std::size_t>(tex.sampler)];
    auto& img = doc.images[static_cast<std::size_t>(tex.source)];
    img.sampler.address_u = address(s.wrapS);
    img.sampler.address_v = address(s.wrapT);
    if (s.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST) img.sampler.mag_filter = render::FilterMode::Nearest;
  }
}

// Adds one entry per source material, in order, because primitives refer to materials by index.
// The texture fields receive indices into doc.images, not the glTF texture indices.
void convert_materials(const tinygltf::Model& m, GltfDocument& doc) {
  for (const auto& mat : m.materials) {
    GltfMaterial g;
    g.name = mat.name;
    auto& s = g.material;
    const auto& pbr = mat.pbrMetallicRoughness;
    // A factor of another length is ignored and leaves the material's default in place.
    if (pbr.baseColorFactor.size() == 4) {
      s.base_color = glm::vec4(pbr.baseColorFactor[0], pbr.baseColorFactor[1], pbr.baseColorFactor[2],
                               pbr.baseColorFactor[3]);
    }
    if (mat.emissiveFactor.size() == 3) {
      s.emissive = glm::vec4(mat.emissiveFactor[0], mat.emissiveFactor[1], mat.emissiveFactor[2], 1.0);
    }
    s.metallic = static_cast<float>(pbr.metallicFactor);
    s.perceptual_roughness = static_cast<float>(pbr.roughnessFactor);
    s.alpha_cutoff = static_cast<float>(mat.alphaCutoff);
    // An unknown alpha mode is treated as opaque.
    s.alpha_mode = mat.alphaMode == "BLEND"  ? render::AlphaMode::Blend
                   : mat.alphaMode == "MASK" ? render::AlphaMode::Mask
                                             : render::AlphaMode::Opaque;
    s.double_sided = mat.doubleSided;
    s.cull_mode = mat.doubleSided ? render::CullMode::None : render::CullMode::Back;
    s.unlit = mat.extensions.contains("KHR_materials_unlit");
    g.base_color_texture = texture_image(m, pbr.baseColorTexture.index);
    g.emissive_texture = texture_image(m, mat.emissiveTexture.index);
    g.metallic_roughness_texture = texture_image(m, pbr.metallicRoughnessTexture.index);
    g.normal_map_texture = texture_image(m, mat.normalTexture.index);
    g.occlusion_texture = texture_image(m, mat.occlusionTexture.index);
    doc.materials.push_back(std::move(g));
  }
}

kelvo::Result<void> convert_meshes(const tinygltf::Model& m, GltfDocument& doc) {
  for (const auto& mesh : m.meshes) {
    GltfMesh gm;
    gm.name = mesh.name;
    for (const auto& prim : mesh.primitives) {
      GltfPrimitive gp;
      auto& out = gp.mesh;
      // A mode of -1 means that none was set and is read as triangles, the glTF default. Triangles
      // keep the mesh's own default topology.
      if (prim.mode == TINYGLTF_MODE_LINE) {
        out.topology = render::PrimitiveTopology::LineList;
      } else if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) {
        continue;  // strips and fans are not used by our assets
      }
      // All seven reads run before the loop body does, and the loop then returns the first failure
      // in this order. A missing attribute is no failure and leaves its list empty.
      for (auto r : {read_attribute<glm::vec3, 3>(m, prim, "POSITION", out.positions),
                     read_attribute<glm::vec3, 3>(m, prim, "NORMAL", out.normals),
                     read_attribute<glm::vec2, 2>(m, prim, "TEXCOORD_0", out.uv0),
                     read_attribute<glm::vec2, 2>(m, prim, "TEXCOORD_1", out.uv1),
                     read_attribute<glm::vec4, 4>(m, prim, "TANGENT", out.tangents),
                     read_attribute<glm::u16vec4, 4>(m, prim, "JOINTS_0", out.joints),
                     read_attribute<glm::vec4, 4>(m, prim, "WEIGHTS_0", out.weights)}) {
        if (!r) return std::unexpected(r.error().context(fmt::format("mesh \"{}\"", mesh.name)));
      }
      if (auto it = prim.attributes.find("COLOR_0"); it != prim.attributes.end()) {
        // The accessor is looked at directly for its type, so the index must be checked here; the
        // check in read_components would come too late.
        if (it->second < 0 || static_cast<std::size_t>(it->second) >= m.accessors.size()) {
          return kelvo::failf("mesh \"{}\": attribute COLOR_0 uses accessor {}, which does not exist", mesh.name, it->second);
        }
        const auto& acc = m.accessors[static_cast<std::size_t>(it->second)];
        // Colours may come with or without alpha. Three-component ones are read into a temporary
        // list and given alpha 1, since the mesh stores four components.
        if (acc.type == TINYGLTF_TYPE_VEC3) {
          std::vector<glm::vec3> rgb;
          if (auto r = read_attribute<glm::vec3, 3>(m, prim, "COLOR_0", rgb); !r) return std::unexpected(r.error());
          for (const auto& c : rgb) out.colors.emplace_back(c, 1.0f);
        } else if (auto r = read_attribute<glm::vec4, 4>(m, prim, "COLOR_0", out.colors); !r) {
          return std::unexpected(r.error());
        }
      }
      if (prim.indices >= 0) {
        auto idx = read_indices(m, prim.indices);
        if (!idx) return std::unexpected(idx.error().context(fmt::format("mesh \"{}\" indices", mesh.name)));
        out.indices = std::move(*idx);
      }
      // A missing or invalid material index leaves the primitive without a material. The test uses
      // doc.materials, which is why the materials are converted before the meshes.
      if (prim.material >= 0 && static_cast<std::size_t>(prim.material) < doc.materials.size()) {
        gp.material = static_cast<std::size_t>(prim.material);
      }
      gm.primitives.push_back(std::move(gp));
    }
    // Added even if its primitives were all skipped, so that the mesh indices held by nodes keep
    // their meaning.
    doc.meshes.push_back(std::move(gm));
  }
  return {};
}

void convert_nodes(const tinygltf::Model& m, GltfDocument& doc) {
  for (const auto& n : m.nodes) {
    GltfNode g;
    g.name = n.name;
    // A matrix takes precedence over separate translation, rotation and scale. It is split up: the
    // fourth column is the translation, the lengths of the first three are the scale, and dividing
    // these out leaves the pure rotation that quat_cast expects.
    if (n.matrix.size() == 16) {
      glm::mat4 mat;
      // Both the file and glm store columns first, so value i goes to column i / 4, row i % 4.
      // Value 13 lands in mat[3][1], the y of the translation.
      for (int i = 0; i < 16; ++i) mat[i / 4][i % 4] = static_cast<float>(n.matrix[static_cast<std::size_t>(i)]);
      g.translation = glm::vec3(mat[3]);
      g.scale = {glm::length(glm::vec3(mat[0])), glm::length(glm::vec3(mat[1])), glm::length(glm::vec3(mat[2]))};
      glm::mat3 r(glm::vec3(mat[0]) / g.scale.x, glm::vec3(mat[1]) / g.scale.y, glm::vec3(mat[2]) / g.scale.z);
      g.rotation = glm::quat_cast(r);
    } else {
      if (n.translation.size() == 3) g.translation = glm::vec3(n.translation[0], n.translation[1], n.translation[2]);
      // glTF stores a quaternion as x, y, z, w, while this glm constructor takes w first.
      if (n.rotation.size() == 4) g.rotation = glm::quat(static_cast<float>(n.rotation[3]), static_cast<float>(n.rotation[0]), static_cast<float>(n.rotation[1]), static_cast<float>(n.rotation[2]));
      if (n.scale.size() == 3) g.scale = glm::vec3(n.scale[0], n.scale[1], n.scale[2]);
    }
    for (int c : n.children) {
      // Invalid children are dropped here, and convert_scenes relies on it: it uses child indices
      // without checking them again.
      if (c >= 0 && static_cast<std::size_t>(c) < m.nodes.size()) g.children.push_back(static_cast<std::size_t>(c));
    }
    if (n.mesh >= 0 && static_cast<std::size_t>(n.mesh) < doc.meshes.size()) g.mesh = static_cast<std::size_t>(n.mesh);
    // Compared with the model's skins, because doc.skins is still empty at this point.
    // convert_skins later adds one entry per source skin or fails, so the index stays right.
    if (n.skin >= 0 && static_cast<std::size_t>(n.skin) < m.skins.size()) g.skin = static_cast<std::size_t>(n.skin);
    doc.nodes.push_back(std::move(g));
  }
}

kelvo::Result<void> convert_skins(const tinygltf::Model& m, GltfDocument& doc) {
  for (std::size_t si = 0; si < m.skins.size(); ++si) {
    const auto& s = m.skins[si];
    GltfSkin g;
    g.name = s.name;
    // Vertices name joints by their place in this list: dropping a bad entry
    // would shift every later joint onto the wrong bone.
    for (int j : s.joints) {
      if (j < 0 || static_cast<std::size_t>(j) >= m.nodes.size()) return kelvo::failf("skin {} names joint {}, which is not a node", si, j);
      g.joints.push_back(static_cast<std::size_t>(j));
    }
    // Without this accessor the list stays empty, which a user of the skin must tell apart from a
    // full one.
    if (s.inverseBindMatrices >= 0) {
      auto f = read_floats(m, s.inverseBindMatrices, 16);
      if (!f) return std::unexpected(f.error().context("skin inverse bind matrices"));
      for (std::size_t i = 0; i + 16 <= f->size(); i += 16) {
        glm::mat4 mat;
        for (int k = 0; k < 16; ++k) mat[k / 4][k % 4] = (*f)[i + static_cast<std::size_t>(k)];
        g.inverse_bind_matrices.push_back(mat);
      }
      // Matrices pair with joints by position. Surplus matrices are kept and do no harm, but too
      // few would leave a joint without one.
      if (g.inverse_bind_matrices.size() < g.joints.size())
        return kelvo::failf("skin {} has {} inverse bind matrices for {} joints", si, g.inverse_bind_matrices.size(), g.joints.size());
    }
    doc.skins.push_back(std::move(g));
  }
  return {};
}

// The scenes (or one of the parentless nodes), each a tree.
kelvo::Result<void> convert_scenes(const tinygltf::Model& m, GltfDocument& doc) {
  // A node reached twice (a cycle or a shared child) would make the tree
  // infinite when instantiated: refuse the document.
  std::vector<int> parents(doc.nodes.size(), 0);
  for (const auto& n : doc.nodes) {
    for (std::size_t c : n.children) {
      // This also catches a child that one parent lists twice. After this loop each count is 0 or
      // 1, and 0 marks a top node.
      if (++parents[c] > 1) return kelvo::failf("node {} has more than one parent", c);
    }
  }
  for (const auto& s : m.scenes) {
    GltfScene g;
    g.name = s.name;
    for (int r : s.nodes) {
      // Invalid roots are dropped, so the walk below can index nodes without a check.
      if (r >= 0 && static_cast<std::size_t>(r) < doc.nodes.size()) g.roots.push_back(static_cast<std::size_t>(r));
    }
    doc.scenes.push_back(std::move(g));
  }
  if (doc.scenes.empty()) {
    // No scene: the parentless nodes form one.
    GltfScene g;
    for (std::size_t i = 0; i < doc.nodes.size(); ++i) {
      if (parents[i] == 0) g.roots.push_back(i);
    }
    doc.scenes.push_back(std::move(g));
  }
  // Cycles through the roots: every node must be reachable at most once.
  std::vector<bool> seen(doc.nodes.size(), false);
  std::vector<std::size_t> stack;
  for (const auto& s : doc.scenes) {
    // Cleared for each scene: two scenes may share nodes, but one scene may not reach a node
    // twice.
    std::fill(seen.begin(), seen.end(), false);
    stack.assign(s.roots.begin(), s.roots.end());
    while (!stack.empty()) {
      const std::size_t n = stack.back();
      stack.pop_back();
      // The parent count alone does not find this. If node 0 has child 1 and node 1 has child 0,
      // each has a single parent, yet starting from root 0 the walk visits 0, 1 and then 0 again.
      // A root listed twice, or one that lies below another root, is caught as well.
      if (seen[n]) return kelvo::failf("node {} is reached twice from scene \"{}\"", n, s.name);
      seen[n] = true;
      stack.insert(stack.end(), doc.nodes[n].children.begin(), doc.nodes[n].children.end());
    }
  }
  // Scene 0 is a valid fallback, because the step above ensures that at least one scene exists.
  doc.default_scene = m.defaultScene >= 0 && static_cast<std::size_t>(m.defaultScene) < doc.scenes.size()
                          ? static_cast<std::size_t>(m.defaultScene)
                          : 0;
  return {};
}

kelvo::Result<void> convert_animations(const tinygltf::Model& m, GltfDocument& doc) {
  for (std::size_t ai = 0; ai < m.animations.size(); ++ai) {
    const auto& a = m.animations[ai];
    // Names and animations are parallel lists with one index for both. An animation that fails
    // ends the whole conversion, so no returned document has lists of different lengths.
    doc.animation_names.push_back(a.name);
    auto anim = convert_animation(m, a);
    if (!anim) return std::unexpected(anim.error().context(fmt::format("animation {} \"{}\"", ai, a.name)));
    doc.animations.push_back(std::move(*anim));
  }
  return {};
}

// Images and materials first (meshes name materials, and nodes meshes and
// skins), the scene trees checked once every node is known.
kelvo::Result<GltfDocument> convert(const tinygltf::Model& m) {
  GltfDocument doc;
  convert_images(m, doc);
  convert_materials(m, doc);
  if (auto r = convert_meshes(m, doc); !r) return std::unexpected(r.error());
  convert_nodes(m, doc);
  if (auto r = convert_skins(m, doc); !r) return std::unexpected(r.error());
  if (auto r = convert_scenes(m, doc); !r) return std::unexpected(r.error());
  if (auto r = convert_animations(m, doc); !r) return std::unexpected(r.error());
  return doc;
}

// Puts the bytes together lowest first, whatever the machine's own byte order: 14 00 00 00 in hex
// gives 20. The caller must make sure that four bytes exist at this position.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

// tinygltf checks the BIN chunk's length without its 8-byte header and then
// copies up to 8 bytes past the end: the chunk must lie wholly in the file.
kelvo::Result<void> binary_chunks_fit(std::span<const std::uint8_t> b) {
  if (b.size() < 20) return {};  // tinygltf refuses it
  // The header's total length at byte 8 may be larger or smaller than the data, and the smaller of
  // the two counts.
  const std::uint64_t end = std::min<std::uint64_t>(le32(b, 8), b.size());
  // The JSON text starts at byte 20, after the 12-byte file header and the 8-byte chunk header
  // whose length field is at byte 12. The sum is made in 64 bits so that a length near the 32-bit
  // limit cannot wrap.
  const std::uint64_t bin = 20 + std::uint64_t{le32(b, 12)};
  if (bin + 8 > end) return {};  // no BIN chunk (or a broken JSON chunk tinygltf refuses)
  // With a JSON chunk of 100 bytes the next chunk header starts at 120. If it states 64 bytes of
  // data, the file must reach 120 + 8 + 64 = 192.
  if (bin + 8 + le32(b, static_cast<std::size_t>(bin)) > end) {
    return kelvo::fail("invalid glTF document: the BIN chunk runs past the end of the file");
  }
  return {};
}

// A document whose buffers outside it (side files, data URIs) are made
// one-byte stand-ins, and the indices of those buffers.
struct Detached {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> buffers;
};

// For a reader of the document's own buffer alone: every buffer with a URI
// becomes one byte under a side file's name, so that neither a side file that
// is not there nor a data URI the parser refuses fails the whole document;
// what lies in them then does not decode. Images go too: such a reader has
// no use for them, and one in a buffer view would point into a stand-in.
// Nothing when no buffer has a URI, or the document is no JSON this can
// rewrite (it is then read as it stands).
std::optional<Detached> detach_outside_buffers(std::span<const std::uint8_t> bytes) {
  const bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
  std::string_view json;
  std::span<const std::uint8_t> rest;
  if (binary) {
    // The first chunk must carry the same type tag that is written back below; otherwise the
    // document is left alone.
    if (bytes.size() < 20 || le32(bytes, 16) != 0x4E4F534Au) return std::nullopt;
    const std::uint64_t end = std::min<std::uint64_t>(le32(bytes, 8), bytes.size());
    const std::uint64_t json_end = 20 + std::uint64_t{le32(bytes, 12)};
    if (json_end > end) return std::nullopt;
    json = std::string_view(reinterpret_cast<const char*>(bytes.data()) + 20, json_end - 20);
    // What follows the JSON chunk, including the binary chunk with its header, is later copied
    // over byte for byte. Offsets into the document's own buffer therefore stay valid although the
    // JSON changes its length.
    rest = bytes.subspan(json_end, end - json_end);
  } else {
    json = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  auto root = ::json::parse(json);
  if (!root || !root->is_object()) return std::nullopt;
  ::json::Value* buffers = root->find("buffers");
  if (!buffers || !buffers->is_array()) return std::nullopt;
  Detached out;
  ::json::Array& list = *buffers->as_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    ::json::Object* b = list[i].as_object();
    // The buffer that lives in the binary chunk has no URI, so it keeps its entry and its length.
    if (!b || !b->contains("uri")) continue;
    (*b)["uri"] = ::json::Value("detached.bin");
    (*b)["byteLength"] = ::json::Value(1);
    out.buffers.push_back(i);
  }
  if (out.buffers.empty()) return std::nullopt;
  root->as_object()->erase("images");
  std::string text = ::json::to_compact(*root);
  // For a text document the rewritten JSON is already the complete result.
  if (!binary) {
    out.bytes.assign(text.begin(), text.end());
    return out;
  }
  while (text.size() % 4 != 0) text.push_back(' ');
  // Appends a number lowest byte first, the counterpart of le32.
  auto put = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  // This assignment replaces the vector's contents, so it has to come before the appends that
  // follow.
  out.bytes.assign(bytes.begin(), bytes.begin() + 8);  // magic and version
  // The total is the 12-byte file header, the 8-byte chunk header, the text and the rest. The text
  // has been padded with spaces to a multiple of four by now, as the binary format requires of
  // chunks, so both lengths include the padding.
  put(static_cast<std::uint32_t>(20 + text.size() + rest.size()));
  put(static_cast<std::uint32_t>(text.size()));
  put(0x4E4F534Au);
  out.bytes.insert(out.bytes.end(), text.begin(), text.end());
  out.bytes.insert(out.bytes.end(), rest.begin(), rest.end());
  return out;
}

// An image the reader has no use for: accepted without being decoded.
bool skip_image(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

kelvo::Result<tinygltf::Model> load_model(std::span<const std::uint8_t> bytes, const SideFileReader& read,
                                          tinygltf::LoadImageDataFunction images) {
  // The parser takes the length as an unsigned int, and the casts below would silently shorten a
  // larger one.
  if (bytes.size() > UINT_MAX) return kelvo::fail("glTF document too large");
  // The loader keeps a pointer to this context, which in turn points to the caller's reader. Both
  // are used just during this call, and the returned model does not refer to them.
  ReaderContext ctx{&read};
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks(tinygltf::FsCallbacks{file_exists, expand_path, read_whole, write_whole, &ctx});
  loader.SetImageLoader(images, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  const bool binary = bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0;
  bool ok = false;
  if (binary) {
    // Has to run before the parser sees the bytes.
    if (auto fits = binary_chunks_fit(bytes); !fits) return std::unexpected(fits.error());
    ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned>(bytes.size()), "");
  } else {
    ok = loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes.data()),
                                    static_cast<unsigned>(bytes.size()), "");
  }
  // Some failures leave nothing but a warning, which is then the better message. Warnings from a
  // successful load are dropped.
  if (!ok) return kelvo::failf("invalid glTF document: {}", err.empty() ? warn : err);
  return model;
}

}  // namespace

// The reader receives paths that relative_inside has already made relative and normalised, and it
// decides where they lead. On this route images are decoded while the parser runs.
kelvo::Result<GltfDocument> parse_gltf(std::span<const std::uint8_t> bytes, const SideFileReader& read) {
  auto model = load_model(bytes, read, load_image);
  if (!model) return std::unexpected(model.error());
  return convert(*model);
}

// Returns one entry per primitive, mesh after mesh, in document order. Unlike convert_meshes it
// does not look at the primitive's mode, so strips and lines are included. Positions are required,
// while normals, uv0 and indices are optional.
kelvo::Result<std::vector<GltfGeometry>> read_geometry(std::span<const std::uint8_t> bytes) {
  std::optional<Detached> detached = detach_outside_buffers(bytes);
  // From here on the span points into detached, which must therefore outlive the parsing.
  if (detached) bytes = detached->bytes;
  // A detached buffer's stand-in byte; nothing else lies outside the document.
  const SideFileReader stand_in = [](const fs::path&) -> kelvo::Result<std::vector<std::uint8_t>> {
    return std::vector<std::uint8_t>(1, 0);
  };
  const SideFileReader refuse = [](const fs::path& p) -> kelvo::Result<std::vector<std::uint8_t>> {
    return kelvo::failf("{}: only the document's own buffer is read", p.string());
  };
  auto model = load_model(bytes, detached ? stand_in : refuse, skip_image);
  if (!model) return std::unexpected(model.error());
  tinygltf::Model& m = *model;
  // Emptied, no accessor can reach them.
  if (detached) {
    // The parser had to be given one byte per buffer, and a very small accessor could still read
    // it as data. With the buffer empty, view_bytes refuses any accessor that has elements there.
    for (std::size_t i : detached->buffers)
      if (i < m.buffers.size()) m.buffers[i].data.clear();
  }
  // This matters for a document that was read as it stands; after a rewrite no data URI is left
  // among the buffers.
  for (tinygltf::Buffer& b : m.buffers) {
    if (b.uri.starts_with("data:")) b.data.clear();
  }
  std::vector<GltfGeometry> out;
  for (const auto& mesh : m.meshes) {
    for (const auto& prim : mesh.primitives) {
      GltfGeometry g;
      // Positions cannot be left out: if they are missing or lie in an emptied buffer, the whole
      // call fails.
      if (!prim.attributes.contains("POSITION")) return kelvo::failf("mesh \"{}\": a primitive without POSITION", mesh.name);
      if (auto r = read_attribute<glm::vec3, 3>(m, prim, "POSITION", g.positions); !r) {
        return std::unexpected(r.error().context(fmt::format("mesh \"{}\"", mesh.name)));
      }
      // What does not decode counts as absent.
      if (!read_attribute<glm::vec3, 3>(m, prim, "NORMAL", g.normals)) g.normals.clear();
      if (!read_attribute<glm::vec2, 2>(m, prim, "TEXCOORD_0", g.uv0)) g.uv0.clear();
      if (prim.indices >= 0) {
        // Indices that fail to decode leave the list empty, which looks the same as a primitive
        // without indices.
        if (auto idx = read_indices(m, prim.indices)) g.indices = std::move(*idx);
      }
      out.push_back(std::move(g));
    }
  }
  return out;
}

kelvo::Result<GltfDocument> parse_gltf(std::span<const std::uint8_t> bytes, const fs::path& base_dir) {
  // The parent path of a bare file name such as "scene.gltf" is empty, and the document's folder
  // is then the current one.
  const fs::path base = base_dir.empty() ? fs::path(".") : base_dir;
  // The URI is already confined lexically; a symbolic link may still lead out.
  const SideFileReader read = [&base](const fs::path& rel) -> kelvo::Result<std::vector<std::uint8_t>> {
    const fs::path full = base / rel;
    // inside resolves links in both paths, which the check on the URI's text cannot do, and it
    // runs before the file is opened.
    if (!inside(base, full)) return kelvo::failf("file {} lies outside the document's folder", full.string());
    auto bytes = kelvo::read_file(full);
    if (!bytes) return std::unexpected(bytes.error());
    return std::move(*bytes);
  };
  return parse_gltf(bytes, read);
}

// Side files are looked up next to the document. Parse errors gain the path here, because the
// layers below see just bytes.
kelvo::Result<GltfDocument> load_gltf(const fs::path& path) {
  auto bytes = kelvo::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto doc = parse_gltf(*bytes, path.parent_path());
  if (!doc) return std::unexpected(doc.error().context(fmt::format("reading {}", path.string())));
  return doc;
}

}  // namespace engine::gltf
