// One signal as WAV files of every sample format a WAV reader meets: 16-, 24- and 32-bit PCM,
// 32- and 64-bit float, and 32-bit float behind an extensible header. The signal is 16-bit, so
// every format holds it exactly: integer formats hold the values shifted to their depth, float
// formats the values divided by 32768. A reader that scales every format alike gives the same
// samples for all six files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/noise.h"

namespace wavformats {

struct Format {
  const char* name;
  int bits;
  bool isFloat;
  bool extensible;
};

inline const std::vector<Format>& AllFormats() {
  static const std::vector<Format> formats = {
      {"pcm16", 16, false, false},  {"pcm24", 24, false, false},  {"pcm32", 32, false, false},
      {"float32", 32, true, false}, {"float64", 64, true, false}, {"float32-extensible", 32, true, true},
  };
  return formats;
}

namespace detail {
inline void Put(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
}  // namespace detail

// Writes `samples` (interleaved, `channels` per frame, 16-bit values) as a WAV file of `format`.
// False when the file cannot be written.
inline bool WriteWav(const std::string& path, const Format& format, int rate, int channels,
                     const std::vector<int16_t>& samples) {
  using detail::Put;
  const int bytes = format.bits / 8;
  std::string data;
  data.reserve(samples.size() * static_cast<size_t>(bytes));
  for (int16_t s : samples) {
    if (format.isFloat && format.bits == 32) {
      const float v = static_cast<float>(s) / 32768.0f;
      uint32_t u = 0;
      std::memcpy(&u, &v, 4);
      Put(data, u, 4);
    } else if (format.isFloat) {
      const double v = static_cast<double>(s) / 32768.0;
      uint64_t u = 0;
      std::memcpy(&u, &v, 8);
      Put(data, u, 8);
    } else {
      Put(data, static_cast<uint64_t>(static_cast<int64_t>(s) * (int64_t(1) << (format.bits - 16))), bytes);
    }
  }
  std::string fmt;
  Put(fmt, format.extensible ? 0xFFFE : format.isFloat ? 3 : 1, 2);
  Put(fmt, static_cast<uint64_t>(channels), 2);
  Put(fmt, static_cast<uint64_t>(rate), 4);
  Put(fmt, static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels * bytes), 4);
  Put(fmt, static_cast<uint64_t>(channels * bytes), 2);
  Put(fmt, static_cast<uint64_t>(format.bits), 2);
  if (format.extensible) {
    Put(fmt, 22, 2);                                  // extension size
    Put(fmt, static_cast<uint64_t>(format.bits), 2);  // valid bits
    Put(fmt, 0, 4);                                   // no speaker positions
    // The sub-format: IEEE float (tag 3) or PCM (tag 1) in the standard GUID.
    Put(fmt, format.isFloat ? 3 : 1, 4);
    const unsigned char guidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.append(reinterpret_cast<const char*>(guidTail), 12);
  }
  std::string file = "RIFF";
  Put(file, 4 + 8 + fmt.size() + 8 + data.size(), 4);
  file += "WAVEfmt ";
  Put(file, fmt.size(), 4);
  file += fmt;
  file += "data";
  Put(file, data.size(), 4);
  file += data;
  std::ofstream out(path, std::ios::binary);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

// `frames` frames of `channels` channels of reproducible noise at a quarter of full scale.
inline std::vector<int16_t> Noise(int channels, int frames, unsigned seed = 12345u) {
  const std::vector<float> noise =
      testsupport::UniformNoise(static_cast<size_t>(channels) * static_cast<size_t>(frames), seed, 8192.0f);
  std::vector<int16_t> out;
  out.reserve(noise.size());
  for (float v : noise) out.push_back(static_cast<int16_t>(std::lround(v)));
  return out;
}

// The bytes of the "data" chunk of a WAV file's bytes (empty when there is none): the samples
// alone, without chunks such as a peak chunk's time stamp that differ between runs.
inline std::string DataChunk(const std::string& wav) {
  size_t at = 12;
  while (at + 8 <= wav.size()) {
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
      size |= uint32_t(static_cast<unsigned char>(wav[at + 4 + size_t(i)])) << (8 * i);
    if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
    at += 8 + size + (size & 1);
  }
  return std::string();
}

// Writes `signal` in every format to `stem` + the format's name + ".wav", hands each path to
// `produce` (which answers what the reader under test made of the file, empty when it failed) and
// removes the file. Answers the names of the formats whose result is empty or differs from the
// first format's.
template <typename Produce>
std::vector<std::string> FormatsThatDiffer(const std::string& stem, int rate, int channels,
                                           const std::vector<int16_t>& signal, Produce produce) {
  std::vector<std::string> differing;
  std::string first;
  for (const Format& f : AllFormats()) {
    const std::string path = stem + f.name + ".wav";
    std::string made;
    if (WriteWav(path, f, rate, channels, signal)) made = produce(path);
    std::remove(path.c_str());
    if (first.empty()) first = made;
    if (made.empty() || made != first) differing.push_back(f.name);
  }
  return differing;
}

}  // namespace wavformats
