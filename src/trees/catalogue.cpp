/*
 * Builds the tree models, their pick lists and their impostor pixels into one catalogue, and
 * publishes it for the process. Loading decodes the atlas first, because both the model import and
 * the impostor bake take it, then imports one model per row, sorts the row indices into lists and
 * bakes. A row's index is its model's index throughout, so the lists and the planet's copy refer
 * to the same model. Readers get a null pointer until the catalogue is set.
 */
#include "trees/catalogue.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/vfs/vfs.hpp"

namespace tree_models {

namespace {

struct Slot {
  std::once_flag once;
  std::atomic<const TreeModelCatalogue*> value{nullptr};
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

std::optional<TreeModel> import_tree_model(const vfs::Vfs& mount, const TreeModelSpec& entry, const TreeAtlas* atlas) {
  auto bytes = vfs::read_from(mount, model_path(entry));
  if (!bytes) return std::nullopt;
  return model_from_glb(*bytes, entry, atlas);
}

std::optional<TreeModel> import_tree_model(const TreeModelSpec& entry, const TreeAtlas* atlas) {
  return import_tree_model(vfs::get(), entry, atlas);
}

// Indices are appended, so the lists must arrive empty; with several stump rows the last one wins.
void categorise(std::span<const TreeModelSpec> entries, TreeModelCatalogue& out) {
  out.stump = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TreeModelSpec& s = entries[i];
    const auto index = static_cast<std::uint16_t>(i);
    switch (s.kind) {
      case TreeKind::Stump: out.stump = index; break;
      case TreeKind::Dead: (s.large ? out.large_dead : out.dead).push_back(index); break;
      // Evergreen is tested before large, so a row with both flags would go to the evergreen list
      // alone.
      case TreeKind::Live:
        (s.evergreen ? out.evergreen : s.large ? out.large : out.common).push_back(index);
        break;
    }
  }
}

std::optional<TreeAtlas> decode_atlas(std::span<const std::uint8_t> bytes) {
  auto image = engine::render::decode_image(bytes);
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  TreeAtlas atlas;
  atlas.width = image->width;
  atlas.height = image->height;
  // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits and pass the size check
  // below.
  const std::size_t n = std::size_t{atlas.width} * atlas.height;
  if (image->data.size() < n * 4) return std::nullopt;
  atlas.pixels.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    atlas.pixels[i] = {image->data[4 * i], image->data[4 * i + 1], image->data[4 * i + 2]};
  }
  return atlas;
}

TreeModelCatalogue load_catalogue(const vfs::Vfs& mount, std::span<const TreeModelSpec> entries,
                                  const std::function<void(std::string_view)>& report) {
  std::optional<TreeAtlas> atlas;
  if (auto bytes = vfs::read_from(mount, ATLAS_FILE)) atlas = decode_atlas(*bytes);
  const TreeAtlas* a = atlas ? &*atlas : nullptr;

  TreeModelCatalogue cat;
  cat.models.reserve(entries.size());
  for (const TreeModelSpec& entry : entries) {
    std::optional<TreeModel> m = import_tree_model(mount, entry, a);
    if (!m) {
      report(fmt::format("[tree_models] ERRORE nel caricare {}", entry.file));
      // An empty model holds the row's place; skipping it would shift each later model away from
      // its row's index.
      m = empty_model(entry);
    }
    cat.models.push_back(std::move(*m));
  }
  categorise(entries, cat);
  cat.impostor_pixels.reserve(IMPOSTOR_RESERVE_PER_MODEL * cat.models.size());
  for (const TreeModel& m : cat.models) bake_impostor(m, a, cat.impostor_pixels);
  cat.impostor_size = IMPOSTOR_SIZE;
  cat.impostor_layers = static_cast<std::uint32_t>(cat.models.size());
  cat.impostor_mips = IMPOSTOR_MIPS;
  report(summary_line(cat));
  return cat;
}

std::string summary_line(const TreeModelCatalogue& c) {
  return fmt::format("[tree_models] caricati {} modelli GLB; impostor {}² × {} layer, ~{} KB", c.models.size(),
                     c.impostor_size, c.impostor_layers, c.impostor_pixels.size() / 1024);
}

void set_tree_model_catalogue(TreeModelCatalogue catalogue) {
  Slot& s = slot();
  // The heap copy is never freed, so a pointer a reader holds stays valid; the release store pairs
  // with the acquire load, so that reader sees a finished catalogue.
  std::call_once(s.once, [&] { s.value.store(new TreeModelCatalogue(std::move(catalogue)), std::memory_order_release); });
}

const TreeModelCatalogue* tree_model_catalogue() { return slot().value.load(std::memory_order_acquire); }

planet::TreeCatalogue planet_share(const TreeModelCatalogue& c) {
  planet::TreeCatalogue p;
  for (const TreeModel& m : c.models) p.models.push_back(planet::TreeModelFlags{m.evergreen, m.large});
  p.common = c.common;
  p.large = c.large;
  p.thin = c.evergreen;
  p.dead = c.dead;
  p.large_dead = c.large_dead;
  return p;
}

}  // namespace tree_models
