// Writes the seed corpus of aacmeta_fuzz into the folder given as the only argument.
#include <cstdio>
#include <string>

#include "aacmeta_fuzz_entry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  int written = 0;
  for (const auto& seed : aacmetafuzz::seedInputs()) {
    const std::string path = std::string(argv[1]) + "/" + seed.first;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    const size_t n = std::fwrite(seed.second.data(), 1, seed.second.size(), f);
    if (std::fclose(f) != 0 || n != seed.second.size()) return 1;
    ++written;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
