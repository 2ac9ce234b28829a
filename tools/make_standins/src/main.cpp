// make_standins --out DIR [--only NAME[,NAME...]]: writes the stand-in art of
// the sample world below DIR (an installation's assets folder).
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "standins/standins.hpp"

namespace {

constexpr std::string_view USAGE = "usage: make_standins --out DIR [--only NAME[,NAME...]]\n";

// Bad arguments exit with 2, so a caller can tell them from a failed write, which exits with 1.
int refuse(std::string_view why) {
  fmt::print(stderr, "make_standins: {}\n{}", why, USAGE);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  std::string only_text;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a != "--out" && a != "--only") return refuse(fmt::format("unknown argument '{}'", a));
    if (i + 1 >= argc) return refuse(fmt::format("{} needs a value", a));
    (a == "--out" ? out : only_text) = argv[++i];
  }
  if (out.empty()) return refuse("--out needs a directory");
  std::vector<std::string_view> only;
  // The names are views into only_text, which must stay unchanged while they are used.
  // "rocks,trees" gives two names and a trailing comma adds none, but "rocks,,trees" yields an
  // empty name in the middle, which the check below refuses.
  for (std::string_view rest = only_text; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    only.push_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  // All names are checked before anything is written, so a misspelt one leaves the directory
  // untouched.
  for (std::string_view name : only) {
    bool known = false;
    for (const standins::Family& f : standins::families()) known = known || f.name == name;
    if (!known) return refuse(fmt::format("no family '{}'", name));
  }
  if (auto done = standins::write_all(out, only); !done) {
    fmt::print(stderr, "make_standins: {}\n", done.error().chain());
    return 1;
  }
  fmt::print("make_standins: {} families in {}\n", only.empty() ? standins::families().size() : only.size(), out);
  return 0;
}
