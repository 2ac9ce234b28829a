// Outside bytes the fuzzers found or aim at: glTF documents and images whose
// sizes, counts and offsets claim more than the bytes hold are errors, never
// reads past a buffer or allocations of gigabytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/gltf/document.hpp"
#include "kelvo/engine/render/image.hpp"

namespace engine {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

void be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PNG signature and IHDR for width x height RGBA (CRCs are not checked by the decoder).
std::vector<std::uint8_t> png_head(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  be32(b, 13);
  b.insert(b.end(), {'I', 'H', 'D', 'R'});
  be32(b, w);
  be32(b, h);
  b.insert(b.end(), {8, 6, 0, 0, 0});
  be32(b, 0);
  return b;
}

TEST(ImageDecoding, SizesClaimedByTheBytesAreCheckedBeforeAllocating) {
  // An IDAT chunk claiming 2 GiB in a file of a few dozen bytes.
  auto idat = png_head(4, 3);
  be32(idat, 0x7ffffff0u);
  idat.insert(idat.end(), {'I', 'D', 'A', 'T', 0x78, 0x9c});
  // The same claim in a last chunk cut short after its type.
  auto cut = png_head(4, 3);
  be32(cut, 0x7ffffff0u);
  cut.insert(cut.end(), {'I', 'D', 'A', 'T'});
  // 10000 x 10000 pixels, and a side longer than any texture.
  auto huge = png_head(10000, 10000);
  auto wide = png_head(16385, 1);
  for (auto* b : {&huge, &wide}) {
    be32(*b, 0);
    b->insert(b->end(), {'I', 'E', 'N', 'D'});
    be32(*b, 0);
  }
  // Formats stb reads but our models never use.
  auto bmp = bytes_of(std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14) + std::string(40, '\0'));
  for (const std::vector<std::uint8_t>* b : {&idat, &cut, &huge, &wide, &bmp}) {
    auto img = render::decode_image(*b);
    EXPECT_FALSE(img);
  }
  EXPECT_NE(render::decode_image(huge).error().chain().find("larger than"), std::string::npos);
  EXPECT_NE(render::decode_image(wide).error().chain().find("larger than"), std::string::npos);
  // A Huffman table whose code counts add up to more than 256 (Debian's stb
  // wrote past its tables on this).
  const std::vector<std::uint8_t> dht{
      0xff, 0xd8, 0xff, 0xff, 0xff, 0xc4, 0xc0, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0xff, 0xee, 0x00, 0x08, 0x41, 0xff, 0x00, 0x00, 0xa1, 0x75, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0xff, 0xff, 0xff, 0xee, 0x00, 0x08, 0x41, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8e, 0x00, 0x00, 0x4e, 0xff, 0xc0, 0x01, 0xff, 0x78};
  EXPECT_FALSE(render::decode_image(dht));
  // Real images still decode, JPEG included.
  auto jpeg = kelvo::read_file(std::string(KELVO_SOURCE_DIR) + "/fuzz/seeds/fuzz_png_image/rgb_4x3.jpg");
  ASSERT_TRUE(jpeg);
  auto j = render::decode_image(*jpeg);
  ASSERT_TRUE(j) << j.error().chain();
  EXPECT_EQ(j->width, 4u);
  EXPECT_EQ(j->height, 3u);
  const auto px = j->pixel_rgba8(1, 1);
  EXPECT_NEAR(px[0], 200, 4);
  EXPECT_NEAR(px[1], 100, 4);
  EXPECT_NEAR(px[2], 50, 4);
  EXPECT_EQ(px[3], 255);
  auto png = render::encode_png(render::Image::solid(3, 2, 10, 20, 30, 255));
  ASSERT_TRUE(png);
  auto back = render::decode_image(*png);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(back->width, 3u);
}

const gltf::SideFileReader kNoSideFiles = [](const std::filesystem::path&) -> kelvo::Result<std::vector<std::uint8_t>> {
  return kelvo::fail("no side files");
};

kelvo::Result<gltf::GltfDocument> parse(const std::vector<std::uint8_t>& b) { return gltf::parse_gltf(b, kNoSideFiles); }

TEST(GltfDecoding, BinChunkPastTheEndOfTheFileIsAnError) {
  std::string json = R"({"asset": {"version": "2.0"}, "buffers": [{"byteLength": 16}]})";
  while (json.size() % 4) json += ' ';
  auto make = [&](std::uint32_t bin_len, std::size_t bin_bytes) {
    std::vector<std::uint8_t> b{'g', 'l', 'T', 'F'};
    le32(b, 2);
    le32(b, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin_bytes));
    le32(b, static_cast<std::uint32_t>(json.size()));
    le32(b, 0x4E4F534A);
    b.insert(b.end(), json.begin(), json.end());
    le32(b, bin_len);
    le32(b, 0x004E4942);
    b.insert(b.end(), bin_bytes, 0);
    return b;
  };
  EXPECT_TRUE(parse(make(16, 16)));
  // The chunk says 24 bytes where 16 follow (tinygltf itself would copy past the end).
  const auto r = parse(make(24, 16));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().chain().find("BIN chunk"), std::string::npos);
}

// A document with one triangle mesh over a 64-byte zero buffer; `accessors`
// and `attributes` are spliced in.
std::vector<std::uint8_t> doc(const std::string& attributes, const std::string& accessors, const std::string& extra = "") {
  return bytes_of(R"({"asset": {"version": "2.0"},
    "meshes": [{"primitives": [{"attributes": )" + attributes + R"(}]}],
    "buffers": [{"byteLength": 64, "uri": "data:application/octet-stream;base64,)" + std::string(84, 'A') + "AA==" + R"("}],
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 64}],
    "accessors": )" + accessors + extra + "}");
}

TEST(GltfDecoding, AccessorCountsAndIndicesFromTheFileAreBounded) {
  const std::string ok_pos = R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"})";
  struct Case {
    const char* what;
    std::string attributes;
    std::string accessors;
    bool ok;
  };
  const Case cases[] = {
      {"plain", R"({"POSITION": 0})", "[" + ok_pos + "]", true},
      // count * stride wraps round 2^64 back inside the buffer.
      {"count wraps", R"({"POSITION": 0})",
       R"([{"bufferView": 0, "componentType": 5126, "count": 1537228672809129302, "type": "VEC3"}])", false},
      {"offset past the view", R"({"POSITION": 0})",
       R"([{"bufferView": 0, "byteOffset": 60, "componentType": 5126, "count": 1, "type": "VEC3"}])", false},
      // No buffer view: zeros, but not four billion of them.
      {"unbacked huge", R"({"POSITION": 0})", R"([{"componentType": 5126, "count": 4000000000, "type": "VEC3"}])",
       false},
      {"unbacked small", R"({"POSITION": 0})", R"([{"componentType": 5126, "count": 3, "type": "VEC3"}])", true},
      {"colour accessor missing", R"({"POSITION": 0, "COLOR_0": 7})", "[" + ok_pos + "]", false},
  };
  for (const Case& c : cases) {
    auto r = parse(doc(c.attributes, c.accessors));
    EXPECT_EQ(r.has_value(), c.ok) << c.what << (r ? std::string() : ": " + r.error().chain());
  }
}

TEST(GltfDecoding, JointsOutOfRangeSaturate) {
  // Joints stored as floats far beyond u16 (a plain cast would be undefined).
  std::vector<std::uint8_t> buf;
  const float big[4] = {1e10f, -5.0f, 3.0f, 70000.0f};
  for (float f : big) {
    std::uint8_t b[4];
    std::memcpy(b, &f, 4);
    buf.insert(buf.end(), b, b + 4);
  }
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (std::size_t i = 0; i + 2 < buf.size() + 2; i += 3) {
    std::uint32_t v = 0;
    int n = 0;
    for (int k = 0; k < 3; ++k) {
      v <<= 8;
      if (i + k < buf.size()) {
        v |= buf[i + k];
        ++n;
      }
    }
    for (int k = 0; k < 4; ++k) b64 += k <= n ? t[(v >> (18 - 6 * k)) & 63] : '=';
  }
  const std::string json = R"({"asset": {"version": "2.0"},
    "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "JOINTS_0": 1}}]}],
    "buffers": [{"byteLength": 16, "uri": "data:application/octet-stream;base64,)" + b64 + R"("}],
    "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 16}],
    "accessors": [{"componentType": 5126, "count": 1, "type": "VEC3"},
                  {"bufferView": 0, "componentType": 5126, "count": 1, "type": "VEC4"}]})";
  auto r = parse(bytes_of(json));
  ASSERT_TRUE(r) << r.error().chain();
  const auto& mesh = r->meshes.at(0).primitives.at(0).mesh;
  ASSERT_EQ(mesh.joints.size(), 1u);
  EXPECT_EQ(mesh.joints[0], glm::u16vec4(65535, 0, 3, 65535));
}

}  // namespace
}  // namespace engine
