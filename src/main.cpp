#include <cstdio>

int main() {
  std::fputs("kesa: not built yet\n", stderr);
  return 1;
}
