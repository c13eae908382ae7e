// The spatial decoder over its engine tracks: which processor renders what, two tracks mixed and
// aligned, flushing, and the faults of host records and metadata.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "support/alloc_count.h"
#include "track_harness.h"
#include "vrprocessor/metadata.h"

namespace tracktest {
namespace {

using vekaudiodecoder::kTrackTypeAmbisonics;
using vekaudiodecoder::kTrackTypeLoudspeaker;
using vekaudiodecoder::kTrackTypeSpatial;
using vrprocessor::ProcessorType;

// Builds tracks in memory and drives the spatial decoder with them through a Session, checking
// error codes, chosen processors, latencies, output samples and log lines. A track is added with a
// mixer configuration, the decoder is initialised, and engine frames are then decoded by index.
// Tests that look at a single stage call add and init themselves, while open takes a session to
// the point where frames can be decoded. Faults can therefore show up at add, at init or in a
// frame, and the expected code belongs to the stage that refuses.
Track TrackOfType(vekaudiodecoder::TrackType type, int guidance) {
  Track t;
  if (type == kTrackTypeSpatial) {
    t = DefaultSpatial(90.0f, 1, 2);
  } else {
    const int channels = type == kTrackTypeAmbisonics ? 4 : 2;
    t = PcmTrack(type, channels, spatialtrack::WhiteNoise(channels, 2048, 3, 0.1f));
  }
  t.config.guidance = static_cast<vekaudiodecoder::AudioRenderingGuidance>(guidance);
  return t;
}

// The processor is already chosen when the track is added, so the type is checked before init. In
// the table a head-tracking listener appears only for binaural output with guidance 1; guidance 2
// gives the loudspeaker track the same LsBinProcessor without one.
TEST(SpatialDecoderTest, ProcessorChoiceByRenderModeAndTrackType) {
  struct Row {
    vekaudiodecoder::TrackType type;
    const char* mode;
    int channels;
    const char* layout;
    int guidance;
    // Expected result of adding the track. For a row with -19 the loop stops after checking that
    // no track was kept, so its processor and listener entries are not looked at.
    AudioCodecError code;
    ProcessorType processor;
    bool listener;
  };
  const Row rows[] = {
      {kTrackTypeSpatial, "binaural", 2, nullptr, 0, 0, ProcessorType::SynthesisBinProcessor, false},
      {kTrackTypeSpatial, "binaural", 2, nullptr, 1, 0, ProcessorType::SynthesisBinProcessor, true},
      {kTrackTypeSpatial, "loudspeakers", 5, "5.0", 1, 0, ProcessorType::SynthesisLsProcessor, false},
      {kTrackTypeSpatial, "decomposition", 4, nullptr, 1, 0, ProcessorType::SynthesisLsProcessorDec, false},
      {kTrackTypeSpatial, "ambisonics", 4, nullptr, 1, 0, ProcessorType::SynthesisShProcessor, false},
      {kTrackTypeSpatial, "upmix", 4, nullptr, 0, 0, ProcessorType::SynthesisShProcessor, false},
      {kTrackTypeLoudspeaker, "binaural", 2, nullptr, 0, 0, ProcessorType::LateralProcessor, false},
      {kTrackTypeLoudspeaker, "binaural", 2, nullptr, 1, 0, ProcessorType::LsBinProcessor, true},
      {kTrackTypeLoudspeaker, "binaural", 2, nullptr, 2, 0, ProcessorType::LsBinProcessor, false},
      {kTrackTypeLoudspeaker, "ambisonics", 4, nullptr, 1, 0, ProcessorType::LsShProcessor, false},
      {kTrackTypeLoudspeaker, "loudspeakers", 5, "5.0", 0, -19, {}, false},
      {kTrackTypeLoudspeaker, "decomposition", 4, nullptr, 0, -19, {}, false},
      {kTrackTypeLoudspeaker, "upmix", 4, nullptr, 0, -19, {}, false},
      {kTrackTypeAmbisonics, "binaural", 2, nullptr, 1, 0, ProcessorType::ShBinProcessor, true},
      {kTrackTypeAmbisonics, "loudspeakers", 5, "5.0", 0, -19, {}, false},
      {kTrackTypeAmbisonics, "decomposition", 4, nullptr, 0, -19, {}, false},
      {kTrackTypeAmbisonics, "ambisonics", 4, nullptr, 0, -19, {}, false},
      {kTrackTypeAmbisonics, "upmix", 4, nullptr, 0, -19, {}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.mode) + " track type " + std::to_string(r.type) + " guidance " +
                 std::to_string(r.guidance));
    Track t = TrackOfType(r.type, r.guidance);
    Session s;
    const VekAudioDecoderMixerConfig mixer = Mixer(r.mode, r.channels, r.layout);
    ASSERT_EQ(s.add(t, mixer), r.code);
    if (r.code != 0) {
      EXPECT_EQ(s.decoder->getTrackCount(), 0u);
      continue;
    }
    EXPECT_EQ(s.track(0)->getProcessorType(), r.processor);
    EXPECT_EQ(t.info.frameSize, 512);  // 1024-sample input frames in two engine frames
    EXPECT_EQ(s.init(mixer), 0);
    vraudio::SpatialCodecControl* control = s.decoder->getControl(0);
    ASSERT_NE(control, nullptr);
    // Compares presence, not the controller itself: a non-null pointer must go with a true
    // listener entry.
    EXPECT_EQ(control->find_controller(vekaudiocodec::kControllerListener) != nullptr, r.listener);
  }

  // A spatial track without a frame length has no processor.
  Track t = DefaultSpatial(90.0f);
  t.info.frameLength = 0;
  Session s;
  EXPECT_EQ(s.add(t, Binaural()), -18);
  EXPECT_EQ(s.decoder->getTrackCount(), 0u);
}

// Renders two tracks together, then each in a session of its own, and rebuilds the mix from the
// single renderings. A track's delay is the common latency minus the latency it has alone, so
// sample i of the mix must equal sample i - delayA of the first plus sample i - delayB of the
// second.
TEST(SpatialDecoderTest, TwoTracksMixAsTheSumOfEachAlignedAlone) {
  const float scale = 0.0316f;  // -30 dBFS
  constexpr size_t kFrames = 12;
  // Half of kFrames, because one input frame of this track covers two engine frames: 6 input
  // frames give the 12 that are run.
  auto spatial = [&] { return DefaultSpatial(90.0f, 1, static_cast<int>(kFrames / 2), scale); };
  auto speakers = [&] {
    return PcmTrack(kTrackTypeLoudspeaker, 2, spatialtrack::WhiteNoise(2, kFrames * 512, 4, scale), 1024, 1);
  };
  Track a = spatial(), b = speakers();
  Session both;
  ASSERT_EQ(both.open({&a, &b}, Binaural()), 0);
  const int latency = std::max(both.decoder->getLatency(0), both.decoder->getLatency(1));
  EXPECT_EQ(both.decoder->getLatency(0), latency);
  EXPECT_EQ(both.decoder->getLatency(1), latency);
  // Index 7 has no track behind it; the getters answer with -1 or null.
  EXPECT_EQ(both.decoder->getLatency(7), -1);
  EXPECT_EQ(both.decoder->getControl(7), nullptr);
  EXPECT_EQ(both.decoder->getStreamInfo(7), nullptr);
  ASSERT_EQ(both.run(kFrames), 0);

  Track a1 = spatial(), b1 = speakers();
  Session aloneA, aloneB;
  ASSERT_EQ(aloneA.open({&a1}, Binaural()), 0);
  ASSERT_EQ(aloneB.open({&b1}, Binaural()), 0);
  ASSERT_EQ(aloneA.run(kFrames), 0);
  ASSERT_EQ(aloneB.run(kFrames), 0);
  const size_t delayA = static_cast<size_t>(latency - aloneA.decoder->getLatency(0));
  const size_t delayB = static_cast<size_t>(latency - aloneB.decoder->getLatency(0));
  std::printf("latencies: spatial %d, loudspeaker %d, aligned %d\n", aloneA.decoder->getLatency(0),
              aloneB.decoder->getLatency(0), latency);
  // Equal delays would leave the relative alignment of the two tracks untested.
  EXPECT_NE(delayA, delayB);

  double worst = 0.0, peak = 0.0;
  const size_t samples = kFrames * 512;
  for (size_t i = 0; i < samples; ++i) {
    for (size_t c = 0; c < 2; ++c) {
      // Before its delay has passed a track contributes silence. The test on i also keeps the
      // unsigned subtraction from wrapping.
      const double fromA = i >= delayA ? aloneA.output[(i - delayA) * 2 + c] : 0.0;
      const double fromB = i >= delayB ? aloneB.output[(i - delayB) * 2 + c] : 0.0;
      worst = std::max(worst, std::fabs(both.output[i * 2 + c] - (fromA + fromB)));
      peak = std::max(peak, std::fabs(fromA + fromB));
    }
  }
  std::printf("mixed minus aligned sum: %.3g (peak %.3g)\n", worst, peak);
  // Two silent renderings would match perfectly, so the sum must have a real signal in it before
  // the difference means anything.
  EXPECT_GT(peak, 0.005);
  EXPECT_LE(worst, 1e-5);
}

// Two spatial tracks whose sources step 5 degrees per engine frame, fed every engine frame by a
// host that frees each item after its call; the second track's group of engine frames 6 and 7
// is cut to 12 bytes. The second track fails those frames and keeps its direction through
// them; the first hands its processor every frame's own direction, and from frame 8 on both do.
TEST(SpatialDecoderTest, ATrackWhoseMetadataFailsLeavesTheOtherInStep) {
  constexpr int kHostFrames = 6;
  auto moving = [](float first, float step) {
    const spatialtrack::TrackShape shape = spatialtrack::DefaultShape(1);
    // The track is first built with a fixed direction; its metadata is then replaced by one scene
    // per engine frame, twelve for six host frames, while the audio stays as it was.
    Track t = SpatialTrackOf(shape, spatialtrack::UniformScene(shape, first), kHostFrames);
    std::vector<spatialtrack::Scene> scenes;
    for (int k = 0; k < 2 * kHostFrames; ++k) scenes.push_back(spatialtrack::UniformScene(shape, first + step * k));
    // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda returns a Track.
    EXPECT_TRUE(spatialtrack::MakeSpatialTrack(shape, scenes, 2 * kHostFrames, t.meta));
    return t;
  };
  Track a = moving(20.0f, 5.0f), b = moving(-60.0f, -5.0f);
  b.meta.frames[6].resize(12);
  b.meta.frames[7].resize(12);
  Session s;
  s.freeItems = true;
  ASSERT_EQ(s.open({&a, &b}, Binaural()), 0);
  // The azimuth (DEGREES) of band 5 that track t last handed its processor.
  auto rendered = [&s](size_t t) {
    // The casts are unchecked and hold because both tracks in this session are spatial. The
    // azimuth is stored in radians.
    const auto* spac = static_cast<vraudio::SpacTrackDecoder*>(s.track(t));
    return spac->getSynthesisControl()->GetDynamicMetadata()->GetDirectionMetadata(0)->azimuth[5] * 180.0 / kPi;
  };
  std::vector<float> out(1024);
  for (size_t k = 0; k < 2 * kHostFrames; ++k) {
    SCOPED_TRACE(k);
    const bool cut = k == 6 || k == 7;
    // One failing track makes the whole call return -16, yet the direction checks below still have
    // to hold for both tracks.
    EXPECT_EQ(s.frame(k, out.data()), cut ? -16 : 0);
    // The tolerance is a tenth of the 5 degree step, so the direction of a neighbouring frame
    // cannot pass.
    EXPECT_NEAR(rendered(0), 20.0 + 5.0 * k, 0.5);
    // During the cut the direction of frame 5 stays, -60 - 25 = -85 degrees for frames 6 and 7.
    // Frame 8 then jumps to -100, its own direction, and does not resume from where the track
    // stopped.
    EXPECT_NEAR(rendered(1), -60.0 - 5.0 * (cut ? 5 : k), 0.5);
  }
}

TEST(SpatialDecoderTest, FlushRestoresTheStaticMetadataOfEverySpatialTrack) {
  // Replaces the static metadata held by the processor's control with a 16-band record, leaving
  // the configuration in the track's box alone. That box is what restored compares against.
  auto tamper = [](vraudio::TrackDecoder* track) {
    auto* spac = static_cast<vraudio::SpacTrackDecoder*>(track);
    const vrprocessor::metadatacontrol::StaticMetadata other(16, 1, 2);
    spac->getSynthesisControl()->SetStaticMetadata(&other);
    EXPECT_EQ(spac->getSynthesisControl()->GetStaticMetadata()->bands, 16);
  };
  auto restored = [](vraudio::TrackDecoder* track) {
    auto* spac = static_cast<vraudio::SpacTrackDecoder*>(track);
    const vrprocessor::metadatacontrol::StaticMetadata* held = spac->getSynthesisControl()->GetStaticMetadata();
    const vrprocessor::metadatacontrol::StaticMetadata* config = spac->getBox()->staticMetadata;
    // A failure here leaves just this lambda; the calling test goes on.
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->bands, config->bands);
    EXPECT_EQ(held->mics, config->mics);
    EXPECT_EQ(held->bandHighLimits, config->bandHighLimits);
  };
  {
    Track t = DefaultSpatial(90.0f);
    Session s;
    ASSERT_EQ(s.open({&t}, Binaural()), 0);
    ASSERT_EQ(s.run(2), 0);
    restored(s.track(0));  // handed over at init
    // The group heads of later frames carry the configuration again, but do not hand it over:
    // the replaced record stays (and, having 16 bands, leaves the renderer unable to render).
    tamper(s.track(0));
    std::vector<float> out(1024);
    for (size_t k = 2; k < 6; ++k) EXPECT_EQ(s.frame(k, out.data()), -4);
    EXPECT_EQ(static_cast<vraudio::SpacTrackDecoder*>(s.track(0))->getSynthesisControl()->GetStaticMetadata()->bands, 16);
    // Frames 6 and 7 must render again after the flush, which shows that the restored record is in
    // use and not merely stored.
    EXPECT_EQ(s.decoder->flush(), 0);
    restored(s.track(0));
    for (size_t k = 6; k < 8; ++k) EXPECT_EQ(s.frame(k, out.data()), 0);
  }
  {
    // A loudspeaker track cannot flush; the spatial track behind it is flushed all the same.
    Track ls = PcmTrack(kTrackTypeLoudspeaker, 2, spatialtrack::WhiteNoise(2, 8192, 4, 0.1f));
    Track t = DefaultSpatial(90.0f);
    Session s;
    ASSERT_EQ(s.open({&ls, &t}, Binaural()), 0);
    tamper(s.track(1));
    // The error of the first track must not end the flush early, so the return code and the second
    // track's state are checked separately.
    EXPECT_EQ(s.decoder->flush(), -5);
    restored(s.track(1));
  }
  // With no track added, flush has nothing to work on and reports -4.
  Session empty;
  EXPECT_EQ(empty.decoder->flush(), -4);
}

// Version 0 configuration bytes: header, `bands` zeroed band records, one group of `mics`
// zeroed microphones, no extensions.
std::vector<uint8_t> Version0Config(int frameLength, int directions, int bands, int mics) {
  // Two-byte fields have the high byte first, so a frame length of 512 becomes 2, 0 and 32767
  // directions become 127, 255. For 40 bands and 2 microphones the result is 7 + 480 + 2 + 24 =
  // 513 bytes.
  std::vector<uint8_t> b = {static_cast<uint8_t>(frameLength >> 8), static_cast<uint8_t>(frameLength), 0,
                            static_cast<uint8_t>(directions >> 8), static_cast<uint8_t>(directions),
                            static_cast<uint8_t>(bands >> 8), static_cast<uint8_t>(bands)};
  b.resize(b.size() + 12u * static_cast<size_t>(bands), 0);
  b.push_back(1);
  b.push_back(static_cast<uint8_t>(mics));
  b.resize(b.size() + 12u * static_cast<size_t>(mics), 0);
  return b;
}

#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
// The largest single allocation while active.
struct LargestAllocation {
  LargestAllocation() {
    // The static initialiser installs the hooks once per process, however many instances are made.
    // They stay installed, and Active decides whether they record.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    (void)installed;
    // Cleared before recording starts, so that a maximum from an earlier instance does not carry
    // over.
    Largest() = 0;
    Active() = true;
  }
  ~LargestAllocation() { Active() = false; }
  size_t get() const { return Largest(); }
  static size_t& Largest() {
    static size_t v = 0;
    return v;
  }
  static bool& Active() {
    static bool v = false;
    return v;
  }
  // Runs inside the allocator and therefore must not allocate, or it would call itself again.
  static void OnMalloc(const volatile void*, size_t n) {
    if (Active() && n > Largest()) Largest() = n;
  }
  static void OnFree(const volatile void*) {}
};
#endif

// Each row runs one faulty case and returns the code that the loop compares. Cases may hold
// further expectations of their own, such as the number of tracks left behind, and use the log
// when the count of lines matters.
TEST(SpatialDecoderTest, RefusesBadRecordsAndMetadata) {
  struct Fault {
    const char* name;
    std::function<AudioCodecError(LogCapture&)> run;
    AudioCodecError code;
    const char* message;  // logged text, or null
  };
  const std::vector<uint8_t> randomBytes = [] {
    std::vector<uint8_t> b(96);
    unsigned x = 12345;
    // A fixed generator with a fixed seed: x wraps as an unsigned value and bits 16 to 23 become
    // the byte, so the 96 bytes are the same on each run.
    for (uint8_t& v : b) v = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    return b;
  }();
  // addTrack with a replaced configuration item; no track may stay behind on failure.
  auto addWithConfig = [](std::vector<uint8_t> bytes, int version, int channels) {
    // Only 0 and 1 are used to build a track. For any other version the track is built as version
    // 1 and just the item below carries the odd number.
    Track t = DefaultSpatial(90.0f, version == 0 ? 0 : 1, 1);
    t.info.channels = static_cast<int16_t>(channels);
    Session s;
    t.config.csd.metaCount = 1;
    // The item points into the by-value parameter, which lives until the lambda returns and so
    // outlasts addTrack.
    const vekaudiocodec::CodecData item{bytes.data(), static_cast<uint32_t>(bytes.size()), version};
    t.config.csd.meta[0] = item;
    const AudioCodecError e = s.decoder->addTrack(t.config, t.info, Binaural());
    EXPECT_EQ(s.decoder->getTrackCount(), e == 0 ? 1u : 0u);
    return e;
  };
  // Decodes the frames of a spatial track until the first failure.
  auto decodeAll = [](Track& t, const VekAudioDecoderMixerConfig& mixer) {
    Session s;
    const AudioCodecError e = s.open({&t}, mixer);
    if (e != 0) return e;
    // There is one metadata item per engine frame, so the number of items is the number of frames
    // to run.
    return s.run(t.meta.frames.size());
  };
  auto shape = [](int bands, int subframes, int frameLength, int row) {
    spatialtrack::TrackShape sh = spatialtrack::DefaultShape(1);
    sh.bands = bands;
    sh.subframes = subframes;
    sh.frameLength = frameLength;
    sh.row = row;
    return sh;
  };
  auto spatialOf = [](const spatialtrack::TrackShape& sh, int hostFrames) {
    return SpatialTrackOf(sh, spatialtrack::UniformScene(sh, 90.0f), hostFrames);
  };

  const Fault faults[] = {
      {"empty frame item",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f, 1, 2);
         // Item 2 opens the second group. Frames 0 and 1 still decode, which places the error in
         // the frame and not in the setup.
         t.meta.frames[2].clear();
         return decodeAll(t, Binaural());
       },
       -17, "VEK Audio spatializer: Meta contains no data"},
      {"no frame item",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f, 1, 1);
         Session s;
         EXPECT_EQ(s.open({&t}, Binaural()), 0);
         std::vector<float> out(1024);
         const float* in[] = {t.pcm.data()};
         // Differs from the case above: here the side data holds no item at all, whereas there an
         // item exists but is empty.
         const StreamSideData none;
         const StreamSideData* side[] = {&none};
         return s.decoder->decode(in, out.data(), side);
       },
       -17, "No meta data available"},
      {"random configuration, version 1", [&](LogCapture&) { return addWithConfig(randomBytes, 1, 2); }, -16,
       "error code: -16"},
      {"random configuration, version 0", [&](LogCapture&) { return addWithConfig(randomBytes, 0, 2); }, -16, nullptr},
      {"random frame bytes",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f, 1, 2);
         t.meta.frames[2] = randomBytes;
         t.meta.frames[3] = randomBytes;
         return decodeAll(t, Binaural());
       },
       -16, nullptr},
      {"metadata version without a reader",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f, 1, 1);
         // The bytes are a valid version 1 configuration, so the version number 2 alone causes the
         // refusal.
         return addWithConfig(t.meta.config, 2, 2);
       },
       -16, nullptr},
      {"band count changes at a group head",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f, 1, 2);
         // Both items of the second group come from a 24-band track, so the group is consistent in
         // itself and differs just from the configuration the decoder was opened with.
         const Track other = spatialOf(shape(24, 2, 512, 16), 2);
         t.meta.frames[2] = other.meta.frames[2];
         t.meta.frames[3] = other.meta.frames[3];
         return decodeAll(t, Binaural());
       },
       -16, nullptr},
      {"frames per group change at a group head",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f, 1, 2);
         // Groups of one frame replace a group of two while the band count passed here is 32 and
         // the frame length stays 512.
         const Track other = spatialOf(shape(32, 1, 512, 3), 4);
         t.meta.frames[2] = other.meta.frames[2];
         t.meta.frames[3] = other.meta.frames[3];
         return decodeAll(t, Binaural());
       },
       -16, nullptr},
      {"32767 directions x 1024 bands",
       [&](LogCapture&) {
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
         // Recording starts before the configuration bytes are built, so these roughly 12 KB count
         // as well.
         const LargestAllocation largest;
#endif
         const AudioCodecError e = addWithConfig(Version0Config(512, 32767, 1024, 2), 0, 2);
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
         // The header claims 32767 * 1024, about 33.5 million direction and band pairs. Even one
         // byte for each would exceed this limit of 1 MiB, so the sizes have to be refused before
         // storage is made for them.
         EXPECT_LT(largest.get(), 1u << 20);
#endif
         return e;
       },
       -16, nullptr},
      {"40 bands", [&](LogCapture&) { return addWithConfig(Version0Config(512, 1, 40, 2), 0, 2); }, -16,
       "40 bands"},
      {"two channels, four-channel metadata",
       [&](LogCapture&) {
         spatialtrack::TrackShape sh = spatialtrack::DefaultShape(1);
         sh.mics = 4;
         sh.micIndices = {1, 2, 3, 4};
         Track t = spatialOf(sh, 1);
         // Set after the four-microphone track is built, so that the audio description and the
         // metadata disagree.
         t.info.channels = 2;
         Session s;
         return s.add(t, Binaural());
       },
       -20, "VEK Audio spatializer: Mismatch between audio and meta channel count"},
      {"frame length 0",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f);
         t.info.frameLength = 0;
         Session s;
         return s.add(t, Binaural());
       },
       -18, "Unable to select decoding processor"},
      {"960-sample coded loudspeaker track",
       [&](LogCapture&) {
         // 960 samples are one engine frame of 512 and a rest of 448, which cannot be rendered as
         // whole frames.
         Track t = PcmTrack(kTrackTypeLoudspeaker, 2, spatialtrack::WhiteNoise(2, 960, 1), 960, 1);
         MakeCoded(t, 2);
         Session s;
         return s.add(t, Binaural());
       },
       -9, "frame length 960 is not a multiple of the engine frame size 512"},
      {"version 1 groups of 3",
       [&](LogCapture&) {
         // Three frames of 341 make 1023 samples, one short of the input frame length of 1024 set
         // below.
         Track t = spatialOf(shape(32, 3, 341, 16), 1);
         t.info.frameLength = 1024;
         Session s;
         return s.add(t, Binaural());
       },
       -9, "frame length 1024 is not a multiple of the engine frame size 341"},
      {"version 0 engine frame longer than the input frame",
       [&](LogCapture&) {
         spatialtrack::TrackShape sh = spatialtrack::DefaultShape(0);
         sh.frameLength = 1024;
         Track t = spatialOf(sh, 1);
         // The engine frame of 1024 is twice the input frame, so not even one engine frame fits
         // into it.
         t.info.frameLength = 512;
         Session s;
         return s.add(t, Binaural());
       },
       -9, "not a multiple"},
      {"third track",
       [&](LogCapture&) {
         Track a = DefaultSpatial(90.0f, 1, 1), b = DefaultSpatial(0.0f, 1, 1), c = DefaultSpatial(0.0f, 1, 1);
         Session s;
         EXPECT_EQ(s.add(a, Binaural()), 0);
         EXPECT_EQ(s.add(b, Binaural()), 0);
         const AudioCodecError e = s.add(c, Binaural());
         // The refused third track must leave the two accepted ones in place.
         EXPECT_EQ(s.decoder->getTrackCount(), 2u);
         return e;
       },
       -9, "at most 2 tracks"},
      {"second track of another frame size",
       [&](LogCapture&) {
         // Version 0 frames of 1024 behind a loudspeaker track of 512.
         spatialtrack::TrackShape sh = spatialtrack::DefaultShape(0);
         sh.frameLength = 1024;
         Track a = PcmTrack(kTrackTypeLoudspeaker, 2, spatialtrack::WhiteNoise(2, 1024, 1), 1024, 1);
         Track b = spatialOf(sh, 1);
         b.info.frameLength = 1024;
         Session s;
         EXPECT_EQ(s.add(a, Binaural()), 0);
         EXPECT_EQ(s.add(b, Binaural()), 0);
         // Each track is acceptable by itself, so both adds succeed; the conflict between 512 and
         // 1024 comes out at init.
         return s.init(Binaural());
       },
       -9, nullptr},
      {"unregistered track type",
       [&](LogCapture&) {
         // The track needs no samples, because it is refused when added and nothing is decoded.
         Track t = PcmTrack(static_cast<vekaudiodecoder::TrackType>(7), 2, {}, 1024);
         Session s;
         return s.add(t, Binaural());
       },
       -9, nullptr},
      {"null side-data entry",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f, 1, 1);
         Session s;
         EXPECT_EQ(s.open({&t}, Binaural()), 0);
         std::vector<float> out(1024);
         const float* in[] = {t.pcm.data()};
         // The array is present and just its entry for the track is null; the next case does the
         // same with the input.
         const StreamSideData* side[] = {nullptr};
         return s.decoder->decode(in, out.data(), side);
       },
       -9, nullptr},
      {"null input entry",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f, 1, 1);
         Session s;
         EXPECT_EQ(s.open({&t}, Binaural()), 0);
         std::vector<float> out(1024);
         const float* in[] = {nullptr};
         const StreamSideData side0;
         const StreamSideData* side[] = {&side0};
         return s.decoder->decode(in, out.data(), side);
       },
       -9, nullptr},
      {"decode before init",
       [&](LogCapture&) {
         Session s;
         return s.decoder->decode(nullptr, nullptr, nullptr);
       },
       -4, nullptr},
      {"unknown output layout",
       [&](LogCapture&) {
         Track t = DefaultSpatial(90.0f, 1, 1);
         Session s;
         // Five channels go with "5.0" elsewhere in this test file, so here the layout name is
         // what is refused.
         return s.add(t, Mixer("loudspeakers", 5, "5.7"));
       },
       -12, nullptr},
      {"16 bands for the binaural renderer",
       [&](LogCapture& log) {
         Track t = spatialOf(shape(16, 2, 512, 16), 2);
         // Supplies the returned code. The second session below decodes past the first failure,
         // which decodeAll does not do.
         const AudioCodecError e = decodeAll(t, Binaural());
         Session s;
         Track again = spatialOf(shape(16, 2, 512, 16), 2);
         EXPECT_EQ(s.open({&again}, Binaural()), 0);
         // Taken after open, because the log already holds lines from the first decoder. Four
         // failed frames may then add one line in total.
         const size_t before = log.lines.size();
         for (size_t k = 0; k < 4; ++k) {
           std::vector<float> out(1024);
           EXPECT_EQ(s.frame(k, out.data()), -4);
         }
         EXPECT_EQ(log.lines.size(), before + 1);  // logged once per decoder
         return e;
       },
       -4, "the engine failed a frame"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    // A new capture for each row, made before the case runs, so a message from an earlier row
    // cannot satisfy this one.
    LogCapture log;
    EXPECT_EQ(f.run(log), f.code);
    if (f.message) {
      EXPECT_TRUE(log.contains(f.message)) << "missing: " << f.message;
    }
  }
}

TEST(SpatialDecoderTest, FramesOf960AreRefusedWithTheirSizeAndMode) {
  // The binaural renderer takes 960-sample frames, the other synthesis renderers do not. The
  // engine's mixer, which every track goes through to reach the interleaved output, runs 256, 512
  // and 1024 only, so a 960-sample track is refused by init even for "binaural".
  spatialtrack::TrackShape sh = spatialtrack::DefaultShape(0);
  sh.frameLength = 960;
  const struct {
    VekAudioDecoderMixerConfig mixer;
    // Result expected from add. The binaural row passes this stage and is refused with -4 by init,
    // the other three already fail here.
    AudioCodecError addCode;
  } rows[] = {{Binaural(), 0},
              {Mixer("loudspeakers", 5, "5.0"), -4},
              {Mixer("decomposition", 4), -4},
              {Mixer("ambisonics", 4), -4}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mixer.renderMode);
    Track t = SpatialTrackOf(sh, spatialtrack::UniformScene(sh, 90.0f), 1);
    t.info.frameLength = 960;
    LogCapture log;
    Session s;
    EXPECT_EQ(s.add(t, r.mixer), r.addCode);
    if (r.addCode == 0) {
      EXPECT_EQ(s.decoder->getStreamInfo(0)->frameSize, 960);
      EXPECT_EQ(s.track(0)->getProcessorType(), ProcessorType::SynthesisBinProcessor);
      EXPECT_EQ(s.init(r.mixer), -4);
    }
    // Checked for all four rows, so the message has to appear whichever stage refuses the track.
    EXPECT_TRUE(log.contains(std::string("frame size 960, render mode ") + r.mixer.renderMode));
  }
}

}  // namespace
}  // namespace tracktest
