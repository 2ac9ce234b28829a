#pragma once
// The Models and Gallery tabs: the catalog as buttons folder by folder, and
// as a searchable grid of thumbnails. A click in either adds a model part.

#include <optional>
#include <string>
#include <string_view>

#include "editor/catalog.hpp"
#include "editor/doc.hpp"
#include "editor/plugin.hpp"

namespace composite_editor {

inline constexpr float GALLERY_CELL_PITCH = 104.0f;  // a cell and its spacing
inline constexpr float GALLERY_CELL_W = 98.0f;
inline constexpr float GALLERY_CELL_H = 116.0f;
inline constexpr float GALLERY_THUMB = 90.0f;

// Appends a model part for `path` with the default atlas, selected.
void add_model_part(Doc& doc, std::string path);

// How many cells fit in `width` points; never fewer than one.
int gallery_columns(float width);
// The search as matched: Unicode blanks at both ends dropped, in Unicode lower case.
std::string gallery_filter(std::string_view search);
bool gallery_matches(std::string_view name, std::string_view filter);
// The cell's caption: names of 14 bytes and more are cut to 13 and "..".
std::string gallery_caption(std::string_view name);

// The header's count: models looked at that have a picture, of all models.
std::string gallery_progress(const ThumbGen& thumbs);

void draw_models(const Catalog& catalog, Doc& doc);
void draw_gallery_header(std::string& search, const ThumbGen& thumbs);
void draw_gallery_cell(const ThumbGen& thumbs, const CatalogModel& model, std::optional<std::string>& clicked);
void draw_gallery(Doc& doc, std::string& search, const ThumbGen& thumbs);

}  // namespace composite_editor
