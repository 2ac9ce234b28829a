#pragma once
// The edited composite and its undo history. The interface and the scene
// systems share these resources; the rules that keep their indices and flags
// consistent live here so every writer follows the same ones.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/core/composite.hpp"

namespace composite_editor {

enum class ModalKind : std::uint8_t { Grab = 1, Rotate = 2, Scale = 3 };

// A grab, rotate or scale in progress. Everything needed to restore the part
// exactly on cancel is taken when it starts.
struct ModalTransform {
  ModalKind kind = ModalKind::Grab;
  std::optional<std::uint8_t> constraint;  // world axis: X 0, Y 1, Z 2
  std::size_t part = 0;
  std::array<float, 2> start_cursor{};  // viewport coordinates
  composite::Vec3 pivot{};              // world position of the part at the start
  composite::Vec3 orig_translation{};
  composite::Quat orig_rotation{0.0f, 0.0f, 0.0f, 1.0f};
  composite::Vec3 orig_scale{1.0f, 1.0f, 1.0f};
  composite::Quat parent_rotation{0.0f, 0.0f, 0.0f, 1.0f};
  composite::Vec3 parent_scale{1.0f, 1.0f, 1.0f};
  friend bool operator==(const ModalTransform&, const ModalTransform&) = default;
};

struct Doc {
  // Indices past the end of their lists read as none everywhere.
  std::optional<std::size_t> selected;
  std::optional<std::size_t> active_palette;
  std::optional<std::size_t> materials_part;
  composite::CompositeDef def = composite::CompositeDef::new_document();
  std::optional<std::filesystem::path> path;
  std::optional<ModalTransform> modal;
  std::vector<std::string> materials;  // of `materials_part`'s spawned scene, sorted
  bool needs_rebuild = false;
  bool needs_retint = false;
  bool show_ref = true;  // the reference character beside the model
  // Counts the documents this one follows: every Open and New starts another.
  // An undo that crosses into an earlier document takes that document's file
  // back; any other undo leaves the file as it is (a Save As stays saved as).
  std::uint64_t document = 0;

  // The untitled document, or the one read from `path` at start.
  static Doc untitled();
  static Doc opened(composite::CompositeDef def, std::filesystem::path path);

  // "New": a fresh untitled document that keeps the reference character
  // choice; recorded by the history like any other change, so it can be undone.
  void reset();

  // A file chosen in the open dialog replaces the description; the selection
  // and the palette belong to the old one.
  void open(composite::CompositeDef def, std::filesystem::path path);

  // The selected part when it still exists.
  std::optional<std::size_t> selection() const;

  // Removes the selected part; its children move up to its parent and the
  // parent indices above it shift down. Nothing without a valid selection.
  void delete_selected();
  // Appends a copy of the selected part (same parent, 0.5 further along the
  // parent's x axis) and selects it; its children are not copied.
  void duplicate_selected();
};

// Writes the description to `file` and, on success, makes it the document's
// file. A failure is logged and leaves the document's file as it was.
bool save_doc(Doc& doc, const std::filesystem::path& file);

inline constexpr std::size_t HISTORY_LIMIT = 200;

// One undo step: the description, the document it belongs to and that
// document's file as last seen, so an undo across an Open or a New never lets
// the next save write the old composite over the newly opened file, and an
// undo after a Save As never takes the file back to the one saved away from.
struct Snapshot {
  composite::CompositeDef def;
  std::optional<std::filesystem::path> path;
  std::uint64_t document = 0;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct History {
  std::deque<Snapshot> undo;  // oldest first, at most HISTORY_LIMIT
  Snapshot last;              // the document as last recorded
  // A step was pushed during the current left-button press: later changes of
  // the same press (a drag) only move `last`.
  bool coalescing = false;

  static History of(const Doc& doc);

  // Once a frame, after every system that edits the document.
  void record(const Doc& doc, bool left_button_held);
  // Restores the newest snapshot; false (and nothing touched) when there is none.
  bool undo_into(Doc& doc);
};

enum class DialogReq : std::uint8_t { Open = 0, SaveAs = 1, None = 2 };

}  // namespace composite_editor
