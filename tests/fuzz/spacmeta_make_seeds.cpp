// Writes the seed corpus of spacmeta_fuzz: streams made by the metadata writers.
//   spacmeta_fuzz_seeds <corpus dir>
#include <cstdio>
#include <string>

#include "spacmeta_streams.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  int written = 0;
  for (auto const& [name, input] : spacmetafuzz::writerInputs()) {
    const std::string path = std::string(argv[1]) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    ++written;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
