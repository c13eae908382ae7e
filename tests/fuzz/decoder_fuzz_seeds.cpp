// Seed inputs of the multi-track decoder fuzz target: one track of every kind, made with the
// spatial-track maker and, for the coded kind, our AAC encoder with the metadata inserted by the
// encoder library's injector; and four-frame inputs of two version 1 tracks, clean and with one
// damaged group.
#include <memory>
#include <vector>

#include "aac_encoder_adapter.h"
#include "decoder_fuzz_entry.h"
#include "spatial_track.h"
#include "vekaudioencoder/meta_injector.h"

namespace decoderfuzz {

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes out of the view that frameItem returns, so a seed holds its own data; a view
// without data becomes an empty item.
Bytes Item(const spatialtrack::SpatialTrack& t, size_t k) {
  const vekaudiocodec::CodecData d = t.frameItem(k);
  return d.data ? Bytes(d.data, d.data + d.size) : Bytes();
}

// Four AAC frames of stereo noise, each carrying the group item of its two engine frames.
std::vector<Frame> CodedFrames(const spatialtrack::SpatialTrack& t) {
  // An empty result means that the encoder or injector failed. The caller checks for exactly four
  // frames, so a partial list is never returned from inside the loop.
  std::vector<Frame> frames;
  vekhost::AacEncoderAdapter aac;
  vekaudioencoder::AudioEncoderConfig c = {};
  c.codecParameter = 96;
  c.encoderName = "array";
  c.inputFormat = "raw";
  c.channels = 2;
  c.sampleRate = 48000;
  c.hostFlag = 1;
  if (aac.init(c) != 0) return frames;
  std::unique_ptr<vekaudioencoder::MetaInjector, void (*)(vekaudioencoder::MetaInjector*)> injector(
      vekaudioencoder::MetaInjector::create("aac"), vekaudioencoder::MetaInjector::destroy);
  if (!injector || injector->init({48000}) != 0) return frames;
  // Interleaved stereo: 2 * 4096 = 8192 values, of which frame f takes the 2048 from f * 2048 on,
  // so frame 3 ends exactly at the last one.
  const std::vector<float> noise = spatialtrack::WhiteNoise(2, 4 * 1024, 3, 0.1f);
  std::vector<int16_t> pcm(2 * 1024);
  // Sized only after init, because nothing here sets maxOutputBytes.
  std::vector<uint8_t> coded(size_t(c.maxOutputBytes));
  for (int f = 0; f < 4; ++f) {
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(noise[size_t(f) * pcm.size() + i] * 32767.0f);
    int n = 0;
    if (aac.encode(reinterpret_cast<const uint8_t*>(pcm.data()), coded.data(), &n, nullptr, nullptr, 0) != 0) return {};
    // A group covers two engine frames, so frame f carries the item at 2 * f: frames 0 to 3 take
    // items 0, 2, 4 and 6 of the eight made by makeSeeds.
    const Bytes meta = Item(t, size_t(2 * f));
    vekaudiocodec::CodecData in, item, out;
    in.data = coded.data();
    in.size = uint32_t(n);
    item.data = meta.data();
    item.size = uint32_t(meta.size());
    if (injector->inject(in, item, out, 0) != 0) return {};
    frames.push_back({Bytes(out.data, out.data + out.size), {}});
  }
  return frames;
}

}  // namespace

// Builds the seeds in two rounds, single tracks first and two-track or damaged inputs after. If
// either basic track cannot be made the list is empty.
std::vector<Seed> makeSeeds() {
  std::vector<Seed> seeds;
  spatialtrack::SpatialTrack v1, v0;
  const spatialtrack::TrackShape shape1 = spatialtrack::DefaultShape(1), shape0 = spatialtrack::DefaultShape(0);
  // Four input frames need eight engine frames in version 1, whose groups hold two, but only four
  // items in version 0, where frame f takes item f.
  if (!spatialtrack::MakeSpatialTrack(shape1, {spatialtrack::UniformScene(shape1, 90.0f)}, 8, v1) ||
      !spatialtrack::MakeSpatialTrack(shape0, {spatialtrack::UniformScene(shape0, 90.0f)}, 4, v0))
    return seeds;
  const Bytes stereo = spatialtrack::RawPcmDescription(48000, 2);
  const Bytes config1(v1.config.begin(), v1.config.end()), config0(v0.config.begin(), v0.config.end());

  // The shared expectation: every call returns 0 over four frames. Later seeds copy it and change
  // only what differs.
  Outcome clean;
  clean.addTrack = 0;
  clean.init = 0;
  clean.decodes = {0, 0, 0, 0};
  clean.framesWithSound = 1;  // at least one

  // A frame is a payload and a list of metadata items. Raw kinds leave the payload empty; inBand
  // and upFront1 hold the same items and differ only in whether the configuration is also passed
  // to makeInput.
  std::vector<Frame> inBand, upFront1, upFront0, plain;
  for (size_t f = 0; f < 4; ++f) {
    inBand.push_back({{}, {Item(v1, 2 * f)}});
    upFront1.push_back({{}, {Item(v1, 2 * f)}});
    upFront0.push_back({{}, {Item(v0, f)}});
    plain.push_back({{}, {}});
  }
  seeds.push_back({"raw_inband_binaural", makeInput(kRawInBand, 0, 0, stereo, {}, inBand), clean});
  seeds.push_back({"raw_upfront_v1_ambisonics", makeInput(kRawUpFrontV1, 2, 3, stereo, config1, upFront1), clean});
  seeds.push_back({"raw_upfront_v0_loudspeakers", makeInput(kRawUpFrontV0, 1, 1, stereo, config0, upFront0), clean});
  seeds.push_back({"raw_loudspeaker_binaural",
                   makeInput(kRawLoudspeaker, 0, 0, spatialtrack::RawPcmDescription(48000, 6), {}, plain), clean});
  seeds.push_back({"raw_ambisonic_binaural",
                   makeInput(kRawAmbisonic, 2, 0, spatialtrack::RawPcmDescription(48000, 4), {}, plain), clean});
  const std::vector<Frame> coded = CodedFrames(v1);
  // A failure in the encoder or injector drops this seed alone; the others are still made.
  if (coded.size() == 4) seeds.push_back({"coded_inband_binaural", makeInput(kCodedInBand, 0, 0, {}, {}, coded), clean});

  // Four frames of two version 1 tracks whose sources step 5 degrees per engine frame, clean and
  // with one damaged group: the damage costs only its own frame.
  constexpr size_t kFrames = kMaxFrames;
  constexpr size_t kDamaged = 2;
  spatialtrack::SpatialTrack a, b, three;
  std::vector<spatialtrack::Scene> scenesA, scenesB;
  // One scene per engine frame, two per input frame. Over four frames the sources of a go from 20
  // to 55 degrees and those of b from -60 to -95.
  for (size_t k = 0; k < 2 * kFrames; ++k) {
    scenesA.push_back(spatialtrack::UniformScene(shape1, 20.0f + 5.0f * float(k)));
    scenesB.push_back(spatialtrack::UniformScene(shape1, -60.0f - 5.0f * float(k)));
  }
  spatialtrack::TrackShape shape3 = shape1;  // a group whose head claims 3 frames
  shape3.subframes = 3;
  // 3 * 341 = 1023, so the three frames fall one sample short of 1024.
  shape3.frameLength = 341;
  if (!spatialtrack::MakeSpatialTrack(shape1, scenesA, int(2 * kFrames), a) ||
      !spatialtrack::MakeSpatialTrack(shape1, scenesB, int(2 * kFrames), b) ||
      !spatialtrack::MakeSpatialTrack(shape3, {spatialtrack::UniformScene(shape3, -90.0f)}, 3, three))
    return seeds;
  TrackInput upA{kRawUpFrontV1, stereo, Bytes(a.config.begin(), a.config.end()), {}};
  TrackInput upB{kRawUpFrontV1, stereo, Bytes(b.config.begin(), b.config.end()), {}};
  for (size_t f = 0; f < kFrames; ++f) {
    upA.frames.push_back({{}, {Item(a, 2 * f)}});
    upB.frames.push_back({{}, {Item(b, 2 * f)}});
  }
  // The items stay the same; with the config cleared, they are the only place a configuration can
  // come from.
  TrackInput inA = upA, inB = upB;
  inA.kind = inB.kind = kRawInBand;
  inA.config.clear();
  inB.config.clear();
  Outcome cleanAll = clean;
  cleanAll.decodes.assign(kFrames, 0);
  // Copies the clean outcome and changes one frame's result: failing(2, -16) over four frames
  // expects 0, 0, -16, 0, so decoding must recover right after the damage.
  auto failing = [&cleanAll](size_t frame, int code) {
    Outcome o = cleanAll;
    o.decodes[frame] = code;
    return o;
  };
  seeds.push_back({"two_upfront_v1_binaural", makeInput(upA, upB, 2, 0), cleanAll});
  TrackInput cut = upB;
  // Only the group is cut; the track's configuration stays whole, so addTrack and init are still
  // expected to succeed.
  cut.frames[kDamaged].items[0].resize(12);
  seeds.push_back({"two_upfront_v1_group_cut", makeInput(upA, cut, 2, 0), failing(kDamaged, -16)});
  TrackInput noMeta = inB;
  // The item is emptied but kept in the list. Missing metadata has a result of its own, -17, where
  // an unusable group gives -16.
  noMeta.frames[kDamaged].items[0].clear();
  seeds.push_back(
      {"two_inband_frame_without_metadata", makeInput(inA, noMeta, 2, 0), failing(kDamaged, -17)});
  TrackInput claimsThree = upA;
  // The track keeps its own configuration and only this group comes from the other shape, so the
  // mismatch first shows in decode.
  claimsThree.frames[2].items[0] = three.frames[0];
  seeds.push_back({"upfront_v1_head_claims_three_frames",
                   makeInput(kRawUpFrontV1, 2, 0, stereo, claimsThree.config, claimsThree.frames), failing(2, -16)});
  // Output channels of binaural, loudspeakers "5.0", decomposition and ambisonics.
  static const int kChannels[] = {2, 5, 4, 4};
  // The output choice is read back from the low two bits of the third input byte, for clean and
  // failing seeds alike: a value of 3 expects four channels.
  for (Seed& s : seeds) s.expected.channels = kChannels[s.input[2] % 4];
  return seeds;
}

// Adds to the made seeds a copy of each eligible one that asks for the cheapest output. The copy
// keeps the expected results of the calls, since only the output changes.
std::vector<Seed> corpusSeeds() {
  std::vector<Seed> seeds = makeSeeds();
  const size_t made = seeds.size();
  // Room for one variant per seed, so push_back never reallocates while input refers into the
  // vector. The loop stops at made, so variants get no variants.
  seeds.reserve(2 * made);
  for (size_t i = 0; i < made; ++i) {
    const std::vector<uint8_t>& input = seeds[i].input;
    // The first byte packs first kind + 6 * two-track flag + 12 * second kind. For example 31 = 1
    // + 6 + 24 means kind 1, two tracks, second kind 2. The second kind counts only when the flag
    // is set.
    const bool twoTracks = (input[0] / 6) % 2 == 1;
    const bool ambisonic =
        input[0] % 6 == kRawAmbisonic || (twoTracks && (input[0] / 12) % 6 == kRawAmbisonic);
    // Seeds with an ambisonic track, or with ambisonics as their output already, get no variant.
    if (ambisonic || input[2] % 4 == 3) continue;
    Seed cheapest = seeds[i];
    cheapest.name += "_cheapest";
    // Bit 2 lies above the two output bits, so input[2] % 4 still gives the old output; the
    // channel count therefore has to be set by hand below.
    cheapest.input[2] = uint8_t(cheapest.input[2] | 0x04);
    cheapest.expected.channels = 4;
    seeds.push_back(cheapest);
  }
  return seeds;
}

}  // namespace decoderfuzz
