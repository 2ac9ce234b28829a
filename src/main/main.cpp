// Entry point of Kelvo Dawn. The game client is not built yet: this executable
// says so plainly instead of pretending to start a game.
#include <cstdio>

int main() {
  std::fputs("Kelvo Dawn: the game client is not built yet; the libraries and their tests are.\n", stderr);
  return 1;
}
