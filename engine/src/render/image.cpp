/*
 * Creates images in memory, encodes them as PNG and decodes PNG or JPEG bytes into 8-bit RGBA.
 * Decoding picks the format from the leading bytes, checks the size in the header against fixed
 * limits, and only then allocates pixels. JPEG goes to libjpeg-turbo; PNG has its chunk lengths
 * checked before stb sees the data. File reading and writing are thin layers that add the path to
 * an error.
 */
#include "kelvo/engine/render/image.hpp"

#include <climits>
#include <cstring>

#include <stb_image.h>
#include <turbojpeg.h>
#include <stb_image_write.h>

#include "kelvo/base/file.hpp"

namespace engine::render {

// Uploads step through pixel data by this number, so it must match the channel count and type the
// GPU side uses for the format. A value outside the enum counts as 4, like the RGBA8 fallback
// there.
std::size_t bytes_per_pixel(ImageFormat f) {
  switch (f) {
    case ImageFormat::Rgba8UnormSrgb:
    case ImageFormat::Rgba8Unorm: return 4;
    case ImageFormat::R8Unorm: return 1;
    case ImageFormat::Rg8Unorm: return 2;
    case ImageFormat::R16Float: return 2;
    case ImageFormat::Rgba16Float: return 8;
    case ImageFormat::R32Float: return 4;
    case ImageFormat::Rgba32Float: return 16;
  }
  return 4;
}

Image Image::blank(std::uint32_t width, std::uint32_t height, ImageFormat format) {
  Image img;
  img.width = width;
  img.height = height;
  img.format = format;
  // expected_size depends on the size and format, so those are set first. Zero bytes mean
  // transparent black in the RGBA formats.
  img.data.assign(img.expected_size(), 0);
  img.sampler.address_u = img.sampler.address_v = img.sampler.address_w = AddressMode::ClampToEdge;
  return img;
}

Image Image::solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                   std::uint8_t a) {
  Image img = blank(width, height, ImageFormat::Rgba8UnormSrgb);
  for (std::size_t i = 0; i + 3 < img.data.size(); i += 4) {
    img.data[i] = r;
    img.data[i + 1] = g;
    img.data[i + 2] = b;
    img.data[i + 3] = a;
  }
  return img;
}

// Outside the image, or for a format that is not 4 bytes per pixel, the result is four zeros,
// which a caller can't tell from a transparent black pixel. R32Float also has 4 bytes and yields
// the raw bytes of its float.
std::array<std::uint8_t, 4> Image::pixel_rgba8(std::uint32_t x, std::uint32_t y) const {
  if (bytes_per_pixel(format) != 4 || x >= width || y >= height) return {0, 0, 0, 0};
  // Widened to size_t before multiplying, so large images don't overflow 32 bits. With a width of
  // 10, pixel (3, 2) is number 23 and starts at byte 92.
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  if (i + 3 >= data.size()) return {0, 0, 0, 0};
  return {data[i], data[i + 1], data[i + 2], data[i + 3]};
}

namespace {
// stb hands over the output through this callback, with ctx being the vector to fill. Appending
// keeps the result right however many pieces it arrives in.
void append_bytes(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(ctx);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}
}  // namespace

kelvo::Result<std::vector<std::uint8_t>> encode_png(const Image& image) {
  if (image.format != ImageFormat::Rgba8UnormSrgb && image.format != ImageFormat::Rgba8Unorm) {
    return kelvo::fail("PNG encoding needs an 8-bit RGBA image");
  }
  // stb takes the sizes and the row stride as int. The stride is width times 4, hence the limit of
  // INT_MAX / 4 on the width.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4 || image.height > INT_MAX) {
    return kelvo::failf("cannot encode a {}x{} image as PNG", image.width, image.height);
  }
  // The encoder reads width times height times 4 bytes without knowing how many there are, so
  // shorter data would be read past its end.
  if (image.data.size() < std::size_t{image.width} * image.height * 4) {
    return kelvo::fail("image holds fewer pixels than its size says");
  }
  std::vector<std::uint8_t> out;
  const int ok = stbi_write_png_to_func(append_bytes, &out, static_cast<int>(image.width),
                                        static_cast<int>(image.height), 4, image.data.data(),
                                        static_cast<int>(image.width * 4));
  if (!ok) return kelvo::fail("PNG encoder failed");
  return out;
}

// Encoding comes first, so an image that can't be encoded doesn't touch the file.
kelvo::Result<void> write_png(const std::filesystem::path& path, const Image& image) {
  auto bytes = encode_png(image);
  if (!bytes) return std::unexpected(bytes.error().context(fmt::format("writing {}", path.string())));
  auto w = kelvo::write_file_atomic(path, std::span<const std::uint8_t>(*bytes));
  if (!w) return std::unexpected(w.error().context(fmt::format("writing {}", path.string())));
  return {};
}

namespace {

// Larger than any texture the GPU takes (16384 a side), 256 MiB of RGBA.
constexpr int kMaxImageSide = 16384;
// 2^26 pixels at 4 bytes each. 16384x4096 reaches the limit exactly and passes; 16384x16384 passes
// the side limit but is refused here.
constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 26;

bool is_png(std::span<const std::uint8_t> b) {
  static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return b.size() >= 8 && std::memcmp(b.data(), sig, 8) == 0;
}

bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }

// stb sizes its buffer by a chunk's declared length before it reads the
// chunk: every chunk up to IEND must lie within the bytes.
bool png_chunks_fit(std::span<const std::uint8_t> b) {
  // Skips the 8 signature bytes, so is_png must have accepted the data before. A chunk is a 4-byte
  // length, a 4-byte type, its data and a 4-byte checksum, which is 12 bytes plus the length.
  std::size_t pos = 8;
  while (b.size() - pos >= 12) {
    const std::size_t len = (std::size_t{b[pos]} << 24) | (std::size_t{b[pos + 1]} << 16) |
                            (std::size_t{b[pos + 2]} << 8) | std::size_t{b[pos + 3]};
    // Compared by subtraction so nothing can overflow, and pos stays within the data. With 33
    // bytes and pos at 8, a first chunk of length 13 just fits, since 33 - 8 - 12 = 13.
    if (len > b.size() - pos - 12) return false;
    const bool end = std::memcmp(b.data() + pos + 4, "IEND", 4) == 0;
    pos += 12 + len;
    // Whatever follows IEND is not looked at.
    if (end) return true;
  }
  // A last chunk cut short: stb would still size a buffer by its length.
  return b.size() - pos < 8;
}

// Sizes of zero or below count as too large as well, so one test covers everything that must not
// be allocated. The product is taken in 64 bits.
bool too_large(int w, int h) {
  return w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide ||
         std::int64_t{w} * std::int64_t{h} > kMaxImagePixels;
}

// JPEG goes through libjpeg-turbo: Debian's stb trusts a Huffman table's code
// counts and writes past its tables when they add up to more than 256.
kelvo::Result<Image> decode_jpeg(std::span<const std::uint8_t> bytes) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return kelvo::fail("cannot start the JPEG decoder");
  // Frees the decoder on each return below. The error texts are formatted before it runs, while
  // the handle they are read from still exists.
  struct Destroy {
    tjhandle h;
    ~Destroy() { tjDestroy(h); }
  } destroy{tj};
  auto* data = const_cast<unsigned char*>(bytes.data());  // the API is not const-correct; it only reads
  const auto size = static_cast<unsigned long>(bytes.size());
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  // Reads the header alone, so the size can be checked before memory is set aside for the pixels.
  if (tjDecompressHeader3(tj, data, size, &w, &h, &subsampling, &colorspace) != 0) {
    return kelvo::failf("cannot decode image: {}", tjGetErrorStr2(tj));
  }
  if (too_large(w, h)) return kelvo::failf("image of {}x{} pixels is larger than {} pixels", w, h, kMaxImagePixels);
  Image img;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  img.format = ImageFormat::Rgba8UnormSrgb;
  img.data.resize(std::size_t(w) * std::size_t(h) * 4);
  // Progressive files with thousands of scans take minutes: limited.
  if (tjDecompress2(tj, data, size, img.data.data(), w, 0, h, TJPF_RGBA, TJFLAG_LIMITSCANS) != 0) {
    return kelvo::failf("cannot decode image: {}", tjGetErrorStr2(tj));
  }
  return img;
}

}  // namespace

kelvo::Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
  // stb takes the length as an int, so input beyond INT_MAX is turned away along with empty input.
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) return kelvo::fail("no image bytes");
  // The formats images of our models come in; stb's other readers stay shut.
  // PNG goes through stb.
  if (!is_png(bytes) && !is_jpeg(bytes)) return kelvo::fail("cannot decode image: neither PNG nor JPEG");
  if (is_jpeg(bytes)) return decode_jpeg(bytes);
  if (!png_chunks_fit(bytes)) return kelvo::fail("cannot decode image: a PNG chunk runs past the end");
  int w = 0, h = 0, comp = 0;
  // The header's size is checked before stb allocates for it: a few bytes
  // can claim gigabytes.
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp)) {
    return kelvo::failf("cannot decode image: {}", stbi_failure_reason());
  }
  if (too_large(w, h)) return kelvo::failf("image of {}x{} pixels is larger than {} pixels", w, h, kMaxImagePixels);
  // The final 4 asks for RGBA whatever the file holds; comp still receives the file's own channel
  // count and isn't used further.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4);
  if (!pixels) return kelvo::failf("cannot decode image: {}", stbi_failure_reason());
  Image img;
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  // Decoded images are marked sRGB without looking at the file's colour information, so linear
  // data such as a normal map needs its format changed afterwards.
  img.format = ImageFormat::Rgba8UnormSrgb;
  // The pixels are copied into the image before stb's own buffer is freed.
  img.data.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(pixels);
  return img;
}

// The content decides, not the name or extension, so a JPEG file is read as well.
kelvo::Result<Image> read_png(const std::filesystem::path& path) {
  auto bytes = kelvo::read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto img = decode_image(*bytes);
  if (!img) return std::unexpected(img.error().context(fmt::format("reading {}", path.string())));
  return img;
}

}  // namespace engine::render
