// Writes the seed corpus of decoder_fuzz into the folder given as the only argument: one input
// per track kind, and each also rendered to the cheapest output (see decoder_fuzz_entry.h).
#include <cstdio>
#include <string>

#include "decoder_fuzz_entry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decoder_fuzz_seeds DIR\n");
    return 2;
  }
  int written = 0;
  for (const decoderfuzz::Seed& s : decoderfuzz::corpusSeeds()) {
    const std::string path = std::string(argv[1]) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(s.input.data(), 1, s.input.size(), f) != s.input.size()) {
      std::fprintf(stderr, "decoder_fuzz_seeds: cannot write %s\n", path.c_str());
      if (f) std::fclose(f);
      return 1;
    }
    std::fclose(f);
    ++written;
  }
  std::printf("%d seeds\n", written);
  return written > 0 ? 0 : 1;
}
