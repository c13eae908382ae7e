// The committed inputs of a fuzz target, read back by the replay tests of the normal suite.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzzseeds {

struct Seed {
  std::string name;            // file name within the folder
  std::vector<uint8_t> bytes;  // the whole file
};

// Every file of `dir` whose name does not start with '.', in name order; empty when the folder
// cannot be opened.
inline std::vector<Seed> ReadSeeds(const std::string& dir) {
  std::vector<Seed> seeds;
  DIR* d = opendir(dir.c_str());
  if (!d) return seeds;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name, std::ios::binary);
    seeds.push_back({e->d_name, std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  closedir(d);
  std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.name < b.name; });
  return seeds;
}

}  // namespace fuzzseeds
