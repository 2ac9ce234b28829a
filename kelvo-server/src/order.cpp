/*
 * Holds the orders the server sorts by: raw bytes, lowered text, ids, angles, arcs and path
 * components. Where a key must be computed, the sort works on a side vector that pairs each
 * element with its key, then writes the elements back. Paths are split into components and
 * compared pair by pair, so the kind and number of separators between names take no part in the
 * order.
 */
#include "kelvo/server/order.hpp"

#include <cstring>

#include "kelvo/base/unicode.hpp"
#include "kelvo/core/sphere.hpp"

namespace server {

// memcmp compares bytes as unsigned, so a byte of 0x80 or above sorts after ASCII whether or not
// char is signed. After a common start the shorter text is less: "ab" before "abc".
bool bytes_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0;
  }
  return a.size() < b.size();
}

bool lower_text_less(std::string_view a, std::string_view b) {
  return bytes_less(kelvo::to_lower(a), kelvo::to_lower(b));
}

void sort_dedup_ids(std::vector<std::uint64_t>& ids) {
  stable_sort_by(ids, [](std::uint64_t a, std::uint64_t b) { return a < b; });
  // unique drops only neighbouring equals, hence the sort first: 7, 3, 7 becomes 3, 7.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

void sort_tree_candidates(std::vector<TreeCandidate>& v, const Vec3& centre) {
  const Vec3 r = sphere::normalise(centre);
  struct Keyed {
    double angle;
    TreeCandidate t;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(v.size());
  for (const auto& t : v) {
    keyed.push_back({sphere::angle(sphere::normalise_by_reciprocal(t.position), r), t});
  }
  stable_sort_by(keyed, [](const Keyed& a, const Keyed& b) {
    if (a.angle < b.angle) return true;
    if (a.angle > b.angle) return false;
    // The id settles equal angles, so the input order of different trees does not show in the
    // result.
    return a.t.id < b.t.id;
  });
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = keyed[i].t;
}

void sort_by_angle(std::vector<JobCandidate>& v, const Vec3& reference) {
  std::vector<std::pair<double, JobCandidate>> keyed;
  keyed.reserve(v.size());
  for (const auto& c : v) keyed.emplace_back(sphere::angle(reference, c.direction), c);
  stable_sort_by(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = keyed[i].second;
}

void sort_tree_hits(std::vector<TreeHit>& v) {
  stable_sort_by(v, [](const TreeHit& a, const TreeHit& b) { return a.angle < b.angle; });
}

void sort_by_f64(std::vector<WallSlot>& v) {
  stable_sort_by(v, [](const WallSlot& a, const WallSlot& b) { return a.arc < b.arc; });
}

namespace {

// Component kinds in their order.
enum class Kind : std::uint8_t { Prefix, Root, Cur, Parent, Name };

struct Component {
  Kind kind;
  std::uint8_t prefix_kind = 0;  // for prefixes: verbatim < device < UNC < disk
  // A view into the path given to components: that text must outlive it.
  std::string_view text;
};

bool is_sep(char c) { return c == '/' || c == '\\'; }

// "C:\a/./b" gives the disk C, a root, then the names a and b.
std::vector<Component> components(std::string_view p) {
  std::vector<Component> out;
  std::size_t i = 0;
  // Prefixes: "\\?\..." (verbatim), "\\.\..." (device), "\\server\share" (UNC), "C:" (disk).
  if (p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && (p[2] == '?' || p[2] == '.') && is_sep(p[3])) {
    std::size_t e = 4;
    while (e < p.size() && !is_sep(p[e])) ++e;
    out.push_back({Kind::Prefix, static_cast<std::uint8_t>(p[2] == '?' ? 0 : 1), p.substr(0, e)});
    i = e;
  } else if (p.size() >= 3 && is_sep(p[0]) && is_sep(p[1]) && !is_sep(p[2])) {
    std::size_t e = 2;
    while (e < p.size() && !is_sep(p[e])) ++e;  // server
    if (e < p.size()) {
      ++e;
      while (e < p.size() && !is_sep(p[e])) ++e;  // share
    }
    out.push_back({Kind::Prefix, 2, p.substr(2, e - 2)});
    i = e;
  } else if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    // Without a separator after the colon no root follows: "C:a" is a disk and a name.
    out.push_back({Kind::Prefix, 3, p.substr(0, 1)});
    i = 2;
  }
  const bool has_prefix = !out.empty();
  bool has_root = false;
  if (i < p.size() && is_sep(p[i])) {
    out.push_back({Kind::Root, 0, {}});
    has_root = true;
  }
  bool first = true;
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i])) ++i;
    if (i >= p.size()) break;
    std::size_t e = i;
    while (e < p.size() && !is_sep(p[e])) ++e;
    const std::string_view c = p.substr(i, e - i);
    if (c == ".") {
      // "." counts only as the first component of a relative path.
      if (first && !has_prefix && !has_root) out.push_back({Kind::Cur, 0, c});
    } else if (c == "..") {
      // Kept as it stands, not resolved: "a/../b" has three components.
      out.push_back({Kind::Parent, 0, c});
    } else {
      out.push_back({Kind::Name, 0, c});
    }
    first = false;
    i = e;
  }
  return out;
}

// -1, 0 or 1.
int compare_component(const Component& a, const Component& b) {
  // The enum's order decides between kinds: "/a" sorts before "a", a root before a name.
  if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
  if (a.kind == Kind::Prefix && a.prefix_kind != b.prefix_kind) return a.prefix_kind < b.prefix_kind ? -1 : 1;
  if (a.kind == Kind::Name || a.kind == Kind::Prefix) {
    if (bytes_less(a.text, b.text)) return -1;
    if (bytes_less(b.text, a.text)) return 1;
  }
  return 0;
}

}  // namespace

// "a/b" sorts before "a.b", since the name "a" is less than "a.b"; by plain bytes '.' would come
// before '/'.
bool path_less(std::string_view a, std::string_view b) {
  const auto ca = components(a);
  const auto cb = components(b);
  const std::size_t n = std::min(ca.size(), cb.size());
  for (std::size_t k = 0; k < n; ++k) {
    const int c = compare_component(ca[k], cb[k]);
    if (c != 0) return c < 0;
  }
  // The path that runs out first is less: a folder before what lies in it.
  return ca.size() < cb.size();
}

void sort_paths(std::vector<std::string>& paths) {
  stable_sort_by(paths, [](const std::string& a, const std::string& b) { return path_less(a, b); });
}

}  // namespace server
