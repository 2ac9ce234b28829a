/*
 * Turns the save's records into file bytes and back. Encoding puts a header (magic and version)
 * and a layout index before the record; decoding checks the header first, then hands the rest to
 * the codec, and errors name the path. The oldest world form has no header and is decoded whole.
 * The paths of settlement and traveller files are built here too.
 */
#include "kelvo/server/persist/format.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace persist {

// The field order is the file format: codec_decode reads the same fields in the same order, so a
// change to one needs the same change in the other.
void JobRecord::encode(codec::Writer& w) const {
  w.u64(unit_id);
  w.write(target);
  w.variant(phase);
  // No count is written before the refs, so the reader relies on its own refs having the same
  // length.
  for (const auto& ref : refs) w.write(ref);
  w.write(resource);
  w.u32(counter);
  w.f64(value);
  w.f64(next_event_at);
}

bool JobRecord::codec_decode(codec::Reader& r) {
  std::uint32_t p = 0;
  if (!r.decode_all(unit_id, target) || !r.take_variant(PHASES, p)) return false;
  phase = static_cast<std::uint8_t>(p);
  for (auto& ref : refs) {
    if (!r.decode(ref)) return false;
  }
  return r.decode_all(resource, counter, value, next_event_at);
}

namespace {

// A file's bytes: the header, the layout index and the record, in one buffer
// written once.
template <class Record>
kelvo::Result<codec::Bytes> encode_file(std::uint32_t layout, const Record& record) {
  codec::Writer w(4096);
  w.bytes_fixed(SAVE_MAGIC);
  // Low byte first, as has_save_header reads it back: a version of 0x0102 would be stored as 02
  // 01.
  w.u8(static_cast<std::uint8_t>(SAVE_VERSION & 0xFF));
  w.u8(static_cast<std::uint8_t>(SAVE_VERSION >> 8));
  w.variant(layout);
  w.write(record);
  return std::move(w).take();
}

// A body that does not decode: the codec's error, naming the file.
kelvo::Error body_error(const std::filesystem::path& path, const kelvo::Error& e) {
  // The code is kept because the loader uses it to tell a system refusal from content that does
  // not decode.
  return kelvo::Error(e.code(), fmt::format("{}: {}", path.string(), e.message()));
}

// The result is a view into the caller's bytes, which must outlive it.
kelvo::Result<std::span<const std::uint8_t>> body_of(std::span<const std::uint8_t> bytes,
                                                      const std::filesystem::path& path) {
  if (!has_save_header(bytes)) return std::unexpected(header_error(path));
  return bytes.subspan(SAVE_HEADER_LEN);
}

// A record of the single layout 0.
template <class Record>
kelvo::Result<Record> decode_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  auto body = body_of(bytes, path);
  if (!body) return std::unexpected(std::move(body.error()));
  codec::Reader r(*body);
  std::uint32_t layout = 0;
  Record out{};
  // The record is read only once the layout index has been accepted.
  if (!r.take_variant(1, layout) || !r.decode(out)) return std::unexpected(body_error(path, r.error()));
  return out;
}

}  // namespace

kelvo::Result<codec::Bytes> encode_world(const WorldFile& file) {
  // The alternative's position in WorldFile becomes the layout index on disk, so reordering the
  // alternatives would change what existing files mean.
  return std::visit([&](const auto& f) { return encode_file(static_cast<std::uint32_t>(file.index()), f); }, file);
}

kelvo::Result<codec::Bytes> encode_overlays(const OverlayFile& file) { return encode_file(0, file); }
kelvo::Result<codec::Bytes> encode_settlement(const SettlementFile& file) { return encode_file(0, file); }
kelvo::Result<codec::Bytes> encode_travelers(const TravelerFile& file) { return encode_file(0, file); }

kelvo::Error header_error(const std::filesystem::path& path) {
  return kelvo::Error(fmt::format("{}: intestazione non riconosciuta", path.string()));
}

// The length is checked first, since the comparisons below index the bytes unchecked. A short
// file, another magic and another version all give false.
bool has_save_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SAVE_HEADER_LEN) return false;
  if (!std::equal(SAVE_MAGIC.begin(), SAVE_MAGIC.end(), bytes.begin())) return false;
  const std::uint16_t version = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
  return version == SAVE_VERSION;
}

kelvo::Result<WorldFile> decode_world(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  auto body = body_of(bytes, path);
  if (!body) return std::unexpected(std::move(body.error()));
  auto record = codec::from_bytes<WorldFile>(*body);
  if (!record) return std::unexpected(body_error(path, record.error()));
  return record;
}

kelvo::Result<OverlayFile> decode_overlays(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  return decode_file<OverlayFile>(bytes, path);
}

kelvo::Result<SettlementFile> decode_settlement(std::span<const std::uint8_t> bytes,
                                                const std::filesystem::path& path) {
  return decode_file<SettlementFile>(bytes, path);
}

kelvo::Result<TravelerFile> decode_travelers(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  return decode_file<TravelerFile>(bytes, path);
}

// Takes the bytes from the very start; load_single_file turns away files with a save header before
// calling this.
kelvo::Result<WorldFileV1> decode_world_v1(std::span<const std::uint8_t> bytes) {
  return codec::from_bytes<WorldFileV1>(bytes);
}

std::filesystem::path settlement_path(const std::filesystem::path& dir, std::uint64_t id) {
  return dir / "settlements" / fmt::format("{}.ksave", id);
}

// The loader spells this same relative name itself when it looks in the manifest, so both must
// stay alike: face 3 gives travelers/3.ksave.
std::filesystem::path traveler_path(const std::filesystem::path& dir, int face) {
  return dir / "travelers" / fmt::format("{}.ksave", face);
}

}  // namespace persist
