// Entry point of Kelvo Dawn. The mount comes first in every mode: it settles the
// installation root (and the current directory) before anything reads a file.
// The game client itself is not built yet; the executable says so plainly
// instead of pretending to start a game.
#include <cstdio>

#include "kelvo/vfs/vfs.hpp"

int main() {
  vfs::init_and_announce();
  std::fputs("Kelvo Dawn: the game client is not built yet; the libraries and their tests are.\n", stderr);
  return 1;
}
