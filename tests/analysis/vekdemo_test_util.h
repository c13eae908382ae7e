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

// WAV of planar channels (48 kHz unless given): 16-bit PCM (clipped to +-1), or 32-bit float with
// floatSamples. The file is made in memory and written at once.
inline void WriteWav(std::string const& path, std::vector<std::vector<float>> const& pcm,
                     bool floatSamples = false, uint32_t rate = 48000) {
  uint32_t const channels = static_cast<uint32_t>(pcm.size()), frames = static_cast<uint32_t>(pcm[0].size());
  uint32_t const bytes = floatSamples ? 4 : 2;
  uint32_t const data = frames * channels * bytes;
  std::string b;
  b.reserve(44 + data);
  auto put = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  b += "RIFF";
  put(36 + data, 4);
  b += "WAVEfmt ";
  put(16, 4);
  put(floatSamples ? 3 : 1, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * bytes, 4);
  put(channels * bytes, 2);
  put(bytes * 8, 2);
  b += "data";
  put(data, 4);
  for (uint32_t n = 0; n < frames; ++n)
    for (uint32_t c = 0; c < channels; ++c) {
      if (floatSamples) {
        uint32_t bits = 0;
        std::memcpy(&bits, &pcm[c][n], 4);
        put(bits, 4);
        continue;
      }
      float const v = std::max(-1.0f, std::min(1.0f, pcm[c][n]));
      put(static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0f))), 2);
    }
  std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

// A path prefix in the build tree of its own for the running test (`stem` + the test's name), so
// that tests run in parallel never share a file.
inline std::string ScratchPrefix(std::string const& stem) {
  ::testing::TestInfo const* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(VEK_BINARY_DIR) + "/tests/analysis/" + stem + (info ? info->name() : "") + "_";
}

// The format and the data chunk of a WAV file's bytes, its chunks walked (RIFF, or the RF64 an
// output above 4 GiB becomes): format tag (1, 3 or 0xFFFE), channels, bits per sample, and the
// offset and size of the data (what the file holds of it). False when either chunk is missing.
struct WavChunks {
  int format = 0, channels = 0, bits = 0;
  size_t dataAt = 0, dataBytes = 0;
};
inline bool ReadWavChunks(std::string const& wav, WavChunks& out) {
  out = WavChunks{};
  auto le = [&wav](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(wav[at + i]);
    return v;
  };
  for (size_t at = 12; at + 8 <= wav.size();) {
    uint32_t const size = le(at + 4, 4);
    if (wav.compare(at, 4, "fmt ") == 0 && size >= 16 && at + 24 <= wav.size()) {
      out.format = int(le(at + 8, 2));
      out.channels = int(le(at + 10, 2));
      out.bits = int(le(at + 22, 2));
    } else if (wav.compare(at, 4, "data") == 0) {
      out.dataAt = at + 8;
      out.dataBytes = std::min<size_t>(size, wav.size() - at - 8);
      return out.channels > 0;
    }
    at += 8 + size + (size & 1u);
  }
  return false;
}

// The planar samples of a 32-bit float WAV file; empty when it is none.
inline std::vector<std::vector<float>> ReadFloatWav(std::string const& path) {
  std::string const wav = ReadAll(path);
  WavChunks c;
  if (!ReadWavChunks(wav, c) || (c.format != 3 && c.format != 0xFFFE) || c.bits != 32) return {};
  size_t const frames = c.dataBytes / (4u * size_t(c.channels));
  std::vector<std::vector<float>> pcm(size_t(c.channels), std::vector<float>(frames));
  for (size_t n = 0; n < frames; ++n)
    for (int ch = 0; ch < c.channels; ++ch)
      std::memcpy(&pcm[size_t(ch)][n], wav.data() + c.dataAt + 4 * (n * size_t(c.channels) + size_t(ch)), 4);
  return pcm;
}

// The channel count of a WAV file's bytes; 0 when they are none.
inline int WavChannels(std::string const& wav) {
  WavChunks c;
  return ReadWavChunks(wav, c) ? c.channels : 0;
}

inline bool Exists(std::string const& path) { return std::ifstream(path, std::ios::binary).good(); }

// What is wrong with the band table an analysis command prints (DirectionReport): "" when its 32
// bands each cover whole bins of a 48 kHz spectrum of frameSize + 1 bins, each from where the
// band before ended (the first from 0 Hz), the last up to 24000 Hz, the Nyquist frequency, and no
// edge above it; a band printed with "no bins" must show nothing analysed (ratio 0).
inline std::string BandTableProblems(std::string const& text, int frameSize = 512) {
  double const binHz = 24000.0 / frameSize;
  std::istringstream lines(text);
  std::string line, problems;
  int bands = 0;
  double end = 0.0;  // of the last band with bins
  while (std::getline(lines, line)) {
    int band = -1, used = 0;
    double az = 0, el = 0, ratio = 0, lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%d %lf %lf %lf%n", &band, &az, &el, &ratio, &used) != 4 || band != bands)
      continue;
    ++bands;
    std::string const rest = line.substr(size_t(used));
    if (rest.find("no bins") != std::string::npos) {
      if (ratio != 0.0) problems += "a band without bins analysed something: " + line + "\n";
      continue;
    }
    if (std::sscanf(rest.c_str(), " %lf-%lf Hz", &lo, &hi) != 2) {
      problems += "no frequencies: " + line + "\n";
      continue;
    }
    double const k = std::round(hi / binHz - 0.5);
    if (std::fabs(lo - end) > 0.5) problems += "does not start where the band before ended: " + line + "\n";
    if (hi > 24000.0) problems += "above the Nyquist frequency: " + line + "\n";
    if (band == 31 ? hi != 24000.0 : std::fabs(hi - (k + 0.5) * binHz) > 0.5)
      problems +=
          "ends " + std::string(band == 31 ? "short of 24000 Hz" : "between two bins") + ": " + line + "\n";
    end = hi;
  }
  if (bands != 32) problems += std::to_string(bands) + " bands, not 32\n";
  return problems;
}

}  // namespace vekdemotest
