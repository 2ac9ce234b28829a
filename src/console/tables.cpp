/*
 * Lookup, help and hints all scan the constant command tables in order, so a row's position
 * decides where it is listed and which hints come first.
 */
#include "console/tables.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "kelvo/base/unicode.hpp"

namespace console {

namespace {

constexpr std::size_t MAX_HINTS = 6;

// Both tables in their listing order.
template <class F>
void each_row(F&& f) {
  for (const CommandRow& row : GAME_COMMANDS) f(row);
  for (const CommandRow& row : admin::COMMANDS) f(row);
}

}  // namespace

const CommandRow* find_game_command(std::string_view word) {
  // Case matters here, so "/SPAWN" finds nothing; an unknown word gives null.
  for (const CommandRow& row : GAME_COMMANDS)
    if (row.word() == word) return &row;
  return nullptr;
}

std::vector<HelpLine> help_lines(Role role) {
  std::vector<HelpLine> out;
  each_row([&](const CommandRow& row) {
    // Roles compare by rank, so a higher role also sees the rows of those below it.
    if (row.min_role > role) return;
    const std::string tag = row.min_role == Role::User ? "" : fmt::format(" [{}]", protocol::role_name(row.min_role));
    out.push_back({row.min_role, fmt::format("  {}{} — {}", row.usage, tag, row.help)});
  });
  return out;
}

std::vector<std::string> help_listing(Role role) {
  std::vector<HelpLine> lines = help_lines(role);
  // Needed because game rows come first: unsorted, the admin row "/date" would precede the gm row
  // "/players". Stability keeps table order within a role.
  std::stable_sort(lines.begin(), lines.end(), [](const HelpLine& a, const HelpLine& b) { return a.min_role < b.min_role; });
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (HelpLine& l : lines) out.push_back(std::move(l.text));
  return out;
}

std::vector<std::string_view> hint_words(Role role, std::string_view typed) {
  const std::string_view prefix = kelvo::trim_white_space(typed);
  std::vector<std::string_view> out;
  if (prefix.empty()) return out;
  each_row([&](const CommandRow& row) {
    // A user's "/" fills all six places from "/walkable" to "/sky". Once an argument follows, as
    // in "/spawn 5", no word matches.
    if (out.size() < MAX_HINTS && row.min_role <= role && row.word().starts_with(prefix)) out.push_back(row.word());
  });
  return out;
}

}  // namespace console
