// Encoder-side spatial metadata streams for the tests of the metadata records, writers and
// readers: a StaticMetadata and a DynamicMetadata with raw box and sample built from them the way
// the spatial encoder builds them (template box, createSpacBoxes, convertStaticMetadata).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "spac_metadata.h"
#include "vrprocessor/metadata.h"
#include "support/draw.h"

namespace spactest {

namespace mdc = vrprocessor::metadatacontrol;
constexpr float kPi = 3.14159265f;

struct StreamShape {
  int bands = 1;
  int directions = 1;
  int mics = 1;
  int subframes = 1;
  int row = 0;  // band-table row
  bool focus = false;
  bool binaural = false;
  std::vector<unsigned char> indices = {0};  // microphone position indices
  int frameLength = 1024;
  int focusBands = -1;  // -1: as bands
};

struct EncoderStream {
  mdc::StaticMetadata sm;
  mdc::DynamicMetadata dm;
  vraudio::SPACConfigBox* box = nullptr;
  vraudio::SPACSample* sample = nullptr;

  explicit EncoderStream(StreamShape const& s) : sm(s.bands, s.directions, s.mics), dm(s.bands, s.directions) {
    for (int b = 0; b < s.bands; ++b) {
      sm.bandHighLimits[b] = 100.0f * (b + 1) + 0.25f;
      sm.ambientEq[b] = 1.0f + 0.01f * b;
      sm.directEq[b] = 0.5f - 0.003f * b;
    }
    for (int m = 0; m < s.mics; ++m) {
      sm.micAzimuth[m] = 0.1f * m - 1.0f;
      sm.micElevation[m] = 0.05f * m;
      sm.micRadius[m] = 0.01f + 0.001f * m;
    }
    sm.micPositionIndex = s.indices;
    sm.SetFreqBandIndex(static_cast<unsigned char>(s.row));
    sm.SetBinauralMode(s.binaural);
    const int fb = s.focusBands < 0 ? s.bands : s.focusBands;
    mdc::StaticFocusMetadata f(fb);
    for (int b = 0; b < fb; ++b) {
      f.SetFreqBandHighLimits(200.0f * (b + 1), b);
      f.SetGains(0.75f + 0.125f * b, b);
    }
    f.SetFocusEnable(s.focus);
    sm.SetFocusStaticMetadata(f);

    vraudio::SPACConfigBox templ{};
    templ.frameLength = static_cast<uint16_t>(s.frameLength);
    templ.directions = static_cast<uint16_t>(s.directions);
    templ.bands = static_cast<uint16_t>(s.bands);
    templ.micGroupCount = 1;
    templ.micsPerGroup[0] = static_cast<uint8_t>(s.mics);
    templ.micCount = static_cast<uint16_t>(s.mics);
    templ.subframes = static_cast<uint8_t>(s.subframes);
    if (vraudio::createSpacBoxes(&sample, &box, &templ, true)) vraudio::convertStaticMetadata(box, &sm);
  }
  ~EncoderStream() {
    vraudio::freeSpacConfigBox(box);
    vraudio::freeSpacSample(sample);
  }
  EncoderStream(EncoderStream const&) = delete;
  EncoderStream& operator=(EncoderStream const&) = delete;

  // Random directions and ratios; the focus record with status `focusOn`. elevation false keeps
  // every elevation at 0.
  void Fill(std::mt19937& rng, bool focusOn, bool elevation = true) {
    std::uniform_real_distribution<float> az(-kPi, kPi), el(-kPi / 2, kPi / 2), ratio(0.0f, 1.0f);
    for (int d = 0; d < dm.Directions(); ++d) {
      mdc::DirectionMetadata* dir = dm.GetDirectionMetadata(d);
      for (int b = 0; b < dm.Bands(); ++b) {
        dir->azimuth[b] = az(rng);
        dir->elevation[b] = elevation ? el(rng) : 0.0f;
        dir->ratio[b] = ratio(rng);
      }
    }
    std::uniform_real_distribution<float> fa(-180.0f, 180.0f), fe(-90.0f, 90.0f), fw(0.0f, 180.0f),
        gain(0.0f, 5.0f);
    // Drawn last argument first, the order the streams of these tests were made with.
    vrprocessor::FocusMode const mode = rng() % 2 ? vrprocessor::FocusMode::Mode1 : vrprocessor::FocusMode::Mode0;
    float const fgain = gain(rng), fw2 = fw(rng), fw1 = fw(rng), fel = fe(rng), faz = fa(rng);
    mdc::DynamicFocusMetadata focus(faz, fel, fw1, fw2, fgain, mode);
    focus.SetFocusStatus(focusOn);
    dm.SetDynamicFocusMetadata(focus);
  }
  void Quantize() { vraudio::quantizeDynamicMeta(box, sample, &dm); }
};

// A most-significant-bit-first writer for hand-made streams.
struct BitWriter {
  std::vector<uint8_t> bytes;
  int bits = 0;
  void Put(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (bits % 8));
      ++bits;
    }
  }
  void Float(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    Put(32, u);
  }
};

}  // namespace spactest
