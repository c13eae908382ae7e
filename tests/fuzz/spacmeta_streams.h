// Inputs of spacmeta_fuzz made by the metadata writers: version 0 configurations with samples,
// version 1 groups, the same bytes for the layout readers, and floats for the quantiser. Shared
// by the seed generator and the replay test.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/spac_test_util.h"
#include "spac_bitstream_writer.h"
#include "spacmeta_fuzz_entry.h"

namespace spacmetafuzz {

using Bytes = std::vector<uint8_t>;

// (name, input) pairs.
inline std::vector<std::pair<std::string, Bytes>> writerInputs() {
  using spactest::StreamShape;
  std::vector<std::pair<std::string, Bytes>> out;
  struct Stream {
    const char* name;
    unsigned long version;
    StreamShape shape;
  };
  const Stream streams[] = {
      {"v0_min", 0, {1, 1, 1}},
      {"v0_focus_audio", 0, {24, 2, 4, 1, 0, true, true, {0, 1, 2, 3}, 512, 5}},
      {"v1_phone", 1, {32, 1, 2, 1, 0, true, false, {0, 0}}},
      {"v1_camera", 1, {32, 1, 4, 2, 16, true, true, {1, 2, 3, 4}}},
      {"v1_groups4_2dir", 1, {16, 2, 15, 4, 15, false, false, std::vector<unsigned char>(15, 49)}},
  };
  std::mt19937 rng(99);
  for (const Stream& s : streams) {
    spactest::EncoderStream st(s.shape);
    std::unique_ptr<vraudio::SpacMetaBitstreamWriter, void (*)(vraudio::SpacMetaBitstreamWriter*)> w(
        vraudio::SpacMetaBitstreamWriter::create(vraudio::EncodingMode::Spac, s.version,
                                                 static_cast<unsigned long>(s.shape.subframes)),
        [](vraudio::SpacMetaBitstreamWriter* p) { p->destroy(); });
    vekaudiocodec::CodecData config;
    if (!w->writeConfig(st.box, config)) continue;
    std::vector<Bytes> chunks;
    if (config.data) chunks.emplace_back(config.data, config.data + config.size);
    for (int f = 0; f < 3 * s.shape.subframes; ++f) {
      st.Fill(rng, f % 2 == 0, f % 3 != 1);
      st.Quantize();
      int n = 0;
      const uint8_t* p = w->writeSample(st.box, st.sample, n);
      if (p) chunks.emplace_back(p, p + n);
    }
    const uint8_t op = static_cast<uint8_t>(s.version == 0 ? kOpVersion0 : kOpVersion1);
    out.emplace_back(std::string(s.name), makeInput(op, chunks));
    // The layout readers take their record counts from the first chunk's first bytes.
    out.emplace_back(std::string(s.name) + "_layout", makeInput(kOpLayoutReaders, chunks));
  }
  // Floats for the quantiser: edges, NaN, infinities, huge angles.
  const float special[] = {0.0f, -0.0f, 3.1415927f, -3.1415927f, 1.5707964f, 0.5f, 1.0f, 200.0f, -200.0f,
                           1e30f, -1e30f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::denorm_min(), 7.0e9f};
  Bytes floats(sizeof special);
  std::memcpy(floats.data(), special, sizeof special);
  out.emplace_back("quantiser_edges", makeInput(kOpQuantiser, {floats, floats}));
  return out;
}

}  // namespace spacmetafuzz
