// Writes the first RandomU64 value of a fresh process into a file. Usage: RandomDraw <file>
#include <cstdio>

#include "core/ConstantTables.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) return 1;
  std::fprintf(f, "%llu", static_cast<unsigned long long>(torvix::RandomU64()));
  std::fclose(f);
  return 0;
}
