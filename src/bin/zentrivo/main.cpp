// Program entry: placeholder until the command line lands.
#include <cstdio>

int main() {
  std::puts("zentrivo " ZENTRIVO_VERSION);
  return 0;
}
