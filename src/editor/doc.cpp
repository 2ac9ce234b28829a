#include "editor/doc.hpp"

#include <utility>

#include "kelvo/base/log.hpp"

namespace composite_editor {

Doc Doc::untitled() { return Doc{}; }

Doc Doc::opened(composite::CompositeDef def, std::filesystem::path path) {
  Doc doc;
  doc.def = std::move(def);
  doc.path = std::move(path);
  doc.needs_rebuild = true;
  return doc;
}

void Doc::reset() {
  const bool keep_ref = show_ref;
  const std::uint64_t previous = document;
  *this = Doc{};
  show_ref = keep_ref;
  document = previous + 1;
  needs_rebuild = true;
}

void Doc::open(composite::CompositeDef read, std::filesystem::path file) {
  def = std::move(read);
  path = std::move(file);
  selected.reset();
  active_palette.reset();
  ++document;
  needs_rebuild = true;
}

std::optional<std::size_t> Doc::selection() const {
  if (selected && *selected < def.parts.size()) return selected;
  return std::nullopt;
}

void Doc::delete_selected() {
  const auto removed = selection();
  if (!removed) return;
  std::optional<std::uint64_t> grandparent = def.parts[*removed].parent;
  // A part that names itself as parent (a hand-edited file) leaves its
  // children at the top rather than under whichever part takes its index.
  if (grandparent == *removed) grandparent.reset();
  def.parts.erase(def.parts.begin() + static_cast<std::ptrdiff_t>(*removed));
  for (composite::PartDef& p : def.parts) {
    if (p.parent == *removed) p.parent = grandparent;
    if (p.parent && *p.parent > *removed) --*p.parent;
  }
  selected.reset();
  needs_rebuild = true;
}

void Doc::duplicate_selected() {
  const auto source = selection();
  if (!source) return;
  composite::PartDef copy = def.parts[*source];
  copy.translation[0] += 0.5f;
  def.parts.push_back(std::move(copy));
  selected = def.parts.size() - 1;
  needs_rebuild = true;
}

namespace {
constinit kelvo::log::Logger logger("kelvo_game::plugins::composite_editor");
}  // namespace

bool save_doc(Doc& doc, const std::filesystem::path& file) {
  if (auto saved = composite::save(file, doc.def); !saved) {
    logger->error("salvataggio fallito: {}", saved.error().chain());
    return false;
  }
  logger->info("salvato {}", file.string());
  doc.path = file;
  return true;
}

History History::of(const Doc& doc) {
  History h;
  h.last = Snapshot{doc.def, doc.path, doc.document};
  return h;
}

void History::record(const Doc& doc, bool left_button_held) {
  // Only the description makes a step: a save that changes the path alone is
  // not an edit. The path goes with the snapshot for the undo across an Open.
  if (doc.def != last.def) {
    if (!coalescing) {
      undo.push_back(std::move(last));
      if (undo.size() > HISTORY_LIMIT) undo.pop_front();
      coalescing = true;
    }
    last = Snapshot{doc.def, doc.path, doc.document};
  } else {
    last.path = doc.path;
    last.document = doc.document;
  }
  if (!left_button_held) coalescing = false;
}

bool History::undo_into(Doc& doc) {
  if (undo.empty()) return false;
  Snapshot restored = std::move(undo.back());
  undo.pop_back();
  doc.def = restored.def;
  // Within one document the file is the one it has now. Steps of an earlier
  // document come newest first, and the newest holds that document's file as
  // it was when the Open or New left it.
  if (restored.document != doc.document) {
    doc.path = restored.path;
    doc.document = restored.document;
  }
  restored.path = doc.path;
  last = std::move(restored);
  coalescing = false;
  if (doc.selected && *doc.selected >= doc.def.parts.size()) doc.selected.reset();
  doc.needs_rebuild = true;
  return true;
}

}  // namespace composite_editor
