// Damaged metadata in one frame of a version 1 track, decoded by a host that copies each frame's
// item into a heap buffer of its own and frees it after decode: the damaged frame reports its
// code, the track is back at the next group, and the other track renders as in a clean run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "multitrack_harness.h"

namespace mttest {
namespace {

const VekAudioDecoderMixerConfig kBinaural = Mixer("binaural", 2);
constexpr int kFrames = 6;

enum class Damage { kNone, kClaimsThreeFrames, kCutTo12Bytes, kNoMetadata, kSizeZero };

// A group whose head claims 3 frames (band row 16, as groups of 2 to 4 use), 3 samples long.
std::vector<uint8_t> GroupOfThree() {
  spatialtrack::TrackShape shape = spatialtrack::DefaultShape(1);
  shape.subframes = 3;
  shape.frameLength = 341;
  spatialtrack::SpatialTrack t;
  EXPECT_TRUE(spatialtrack::MakeSpatialTrack(shape, {spatialtrack::UniformScene(shape, -90.0f)}, 3, t));
  return t.frames.empty() ? std::vector<uint8_t>() : t.frames[0];
}

struct Decoded {
  std::vector<int> results;
  std::vector<std::vector<float>> outputs;  // per frame; empty for a failed frame
};

// Decodes every frame of the tracks (up-front or in-band configuration); track `damaged` gets
// `damage` at frame `at`. The host frees each frame's items after its decode call.
Decoded Decode(const std::vector<const RawSpatial*>& tracks, bool upFront, size_t damaged = 0, int at = -1,
               Damage damage = Damage::kNone) {
  Decoded run;
  DecoderPtr d;
  for (const RawSpatial* t : tracks) EXPECT_EQ(d->addTrack(t->config(upFront), kBinaural, nullptr), 0);
  EXPECT_EQ(d->init(kBinaural), 0);
  const std::vector<uint8_t> three = GroupOfThree();
  for (int f = 0; f < kFrames; ++f) {
    std::vector<VekAudioDecoderDynamicData> inputs;
    std::vector<std::unique_ptr<uint8_t[]>> items;
    for (size_t k = 0; k < tracks.size(); ++k) {
      const bool hit = k == damaged && f == at;
      VekAudioDecoderDynamicData in = tracks[k]->input(f, !(hit && damage == Damage::kNoMetadata));
      std::vector<uint8_t> bytes(in.meta[0].data, in.meta[0].data + in.meta[0].size);
      if (hit && damage == Damage::kClaimsThreeFrames) bytes = three;
      if (hit && damage == Damage::kCutTo12Bytes) bytes.resize(12);
      if (!bytes.empty()) {
        items.emplace_back(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), items.back().get());
        in.meta[0].data = items.back().get();
        in.meta[0].size = static_cast<uint32_t>(bytes.size());
      }
      if (hit && damage == Damage::kSizeZero) in.meta[0].size = 0;
      inputs.push_back(in);
    }
    std::vector<const VekAudioDecoderDynamicData*> table;
    for (const VekAudioDecoderDynamicData& in : inputs) table.push_back(&in);
    AudioFrameInfo out;
    run.results.push_back(d->decode(table.data(), out));
    run.outputs.push_back(run.results.back() == 0 ? AsFloats(out) : std::vector<float>());
  }
  return run;
}

// Largest sample difference of two frames relative to the peak of the first.
double Difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double worst = 0.0, peak = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::fabs(double(a[i]) - b[i]));
    peak = std::max(peak, std::fabs(double(a[i])));
  }
  return peak > 0.0 ? worst / peak : 1e9;
}

// Azimuths (DEGREES) of the engine frames of kFrames frames: `first`, then steps of `step`;
// holdCount engine frames from holdFrom (> 0) on keep the azimuth of the engine frame before.
std::vector<float> Azimuths(float first, float step, int holdFrom = -1, int holdCount = 0) {
  std::vector<float> azimuths;
  for (int k = 0; k < 2 * kFrames; ++k) {
    const bool held = holdFrom > 0 && k >= holdFrom && k < holdFrom + holdCount;
    azimuths.push_back(held ? azimuths.back() : first + step * static_cast<float>(k));
  }
  return azimuths;
}

TEST(DamagedMetadata, CostsOnlyItsOwnGroup) {
  struct Case {
    const char* name;
    int tracks;
    bool upFront;
    size_t damaged;
    int at;
    Damage damage;
    std::vector<int> results;
  };
  const Case cases[] = {
      {"group head claims 3 frames", 1, true, 0, 2, Damage::kClaimsThreeFrames, {0, 0, -16, 0, 0, 0}},
      {"group cut to 12 bytes", 1, true, 0, 2, Damage::kCutTo12Bytes, {0, 0, -16, 0, 0, 0}},
      {"second track's group cut to 12 bytes", 2, true, 1, 3, Damage::kCutTo12Bytes, {0, 0, 0, -16, 0, 0}},
      {"first track's group cut to 12 bytes", 2, true, 0, 3, Damage::kCutTo12Bytes, {0, 0, 0, -16, 0, 0}},
      {"second in-band track without metadata", 2, false, 1, 3, Damage::kNoMetadata, {0, 0, 0, -17, 0, 0}},
      {"second up-front track's item of size 0", 2, true, 1, 3, Damage::kSizeZero, {0, 0, 0, -9, 0, 0}},
      {"first up-front track's item without data", 2, true, 0, 3, Damage::kNoMetadata, {0, 0, 0, -9, 0, 0}},
  };
  // The rendered track's source steps 5 degrees per engine frame. Of two tracks the damaged one
  // is silent, so that the mix is the healthy track's rendering alone.
  const RawSpatial moving(Azimuths(20.0f, 5.0f));
  const RawSpatial silent(Azimuths(-60.0f, -5.0f), 1, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const RawSpatial*> tracks = {&moving};
    if (c.tracks == 2) tracks.insert(tracks.begin() + static_cast<long>(c.damaged), &silent);
    // What every other frame must render, sample for sample: with two tracks a clean run; with
    // one, a clean run of a stream whose damaged frame repeats the track's last direction (a
    // track keeps its metadata through a frame whose metadata fails).
    std::unique_ptr<RawSpatial> held;
    std::vector<const RawSpatial*> reference = tracks;
    if (c.tracks == 1) {
      held = std::make_unique<RawSpatial>(Azimuths(20.0f, 5.0f, 2 * c.at, 2));
      reference[0] = held.get();
    }
    const Decoded expected = Decode(reference, c.upFront);
    ASSERT_EQ(expected.results, std::vector<int>(kFrames, 0));
    const Decoded damaged = Decode(tracks, c.upFront, c.damaged, c.at, c.damage);
    EXPECT_EQ(damaged.results, c.results);
    for (int f = 0; f < kFrames; ++f) {
      if (f == c.at) continue;
      SCOPED_TRACE(f);
      EXPECT_EQ(Difference(expected.outputs[f], damaged.outputs[f]), 0.0);
    }
  }
}

}  // namespace
}  // namespace mttest
