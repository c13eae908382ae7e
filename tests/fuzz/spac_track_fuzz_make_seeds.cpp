// Writes the seed corpus of spac_track_fuzz: tracks made by the spatial-track maker.
//   spac_track_fuzz_seeds <corpus dir>
#include <cstdio>
#include <string>

#include "spac_track_fuzz_entry.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  int written = 0;
  for (const spactrackfuzz::Seed& s : spactrackfuzz::trackSeeds()) {
    const std::string path = std::string(argv[1]) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(s.input.data(), 1, s.input.size(), f);
    std::fclose(f);
    ++written;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
