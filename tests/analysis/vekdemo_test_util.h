// Helpers of the tests that run the vekdemo example program: its path, running it, WAV writing
// and file reading.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/vekdemo_run.h"

namespace vekdemotest {

inline void Put16(std::ofstream& f, uint16_t v) {
  f.put(static_cast<char>(v & 0xff)).put(static_cast<char>(v >> 8));
}
inline void Put32(std::ofstream& f, uint32_t v) {
  Put16(f, static_cast<uint16_t>(v & 0xffff));
  Put16(f, static_cast<uint16_t>(v >> 16));
}

// WAV of planar channels (48 kHz unless given): 16-bit PCM (clipped to +-1), or 32-bit float with
// floatSamples.
inline void WriteWav(std::string const& path, std::vector<std::vector<float>> const& pcm,
                     bool floatSamples = false, uint32_t rate = 48000) {
  std::ofstream f(path, std::ios::binary);
  uint32_t const channels = static_cast<uint32_t>(pcm.size()), frames = static_cast<uint32_t>(pcm[0].size());
  uint32_t const bytes = floatSamples ? 4 : 2;
  uint32_t const data = frames * channels * bytes;
  f.write("RIFF", 4);
  Put32(f, 36 + data);
  f.write("WAVEfmt ", 8);
  Put32(f, 16);
  Put16(f, floatSamples ? 3 : 1);
  Put16(f, static_cast<uint16_t>(channels));
  Put32(f, rate);
  Put32(f, rate * channels * bytes);
  Put16(f, static_cast<uint16_t>(channels * bytes));
  Put16(f, static_cast<uint16_t>(bytes * 8));
  f.write("data", 4);
  Put32(f, data);
  for (uint32_t n = 0; n < frames; ++n)
    for (uint32_t c = 0; c < channels; ++c) {
      if (floatSamples) {
        uint32_t bits = 0;
        std::memcpy(&bits, &pcm[c][n], 4);
        Put32(f, bits);
        continue;
      }
      float const v = std::max(-1.0f, std::min(1.0f, pcm[c][n]));
      Put16(f, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0f))));
    }
}

// A path prefix in the build tree of its own for the running test (`stem` + the test's name), so
// that tests run in parallel never share a file.
inline std::string ScratchPrefix(std::string const& stem) {
  ::testing::TestInfo const* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(VEK_BINARY_DIR) + "/tests/analysis/" + stem + (info ? info->name() : "") + "_";
}

inline bool Exists(std::string const& path) { return std::ifstream(path, std::ios::binary).good(); }

}  // namespace vekdemotest
