// The multi-track decoder's track layer through the public interface: configuration checks,
// host answers, metadata item counts, the frame grid, in-band joining, the fan-out control,
// flush and the lifetime of the host's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "multitrack_harness.h"
#include "vekaudiocodec/channel_layout.h"

namespace mttest {
namespace {

using vekaudiodecoder::kTrackTypeAmbisonics;
using vekaudiodecoder::kTrackTypeLoudspeaker;
using vekaudiodecoder::kTrackTypeSpatial;

// Drives the decoder as a host would: a test fills track and mixer records, calls addTrack for its
// tracks, then init, then decode with one input pointer per track, and compares exact result codes
// and the filled AudioFrameInfo. Zero is success, and the negative codes keep wrong state, bad
// arguments and host failures apart. Track index -1 stands for the mixed output, 0 and up for
// single tracks. Records hold bare pointers, so csd bytes, samples and host decoders live in the
// test's own locals.
const VekAudioDecoderMixerConfig kBinaural = Mixer("binaural", 2);

// A raw loudspeaker track record of `channels` float channels.
VekAudioMultiTrackDecoderConfig RawLs(const std::vector<uint8_t>& csd) {
  // Value-initialised, so every member not set below is zero or null, the metadata count included.
  VekAudioMultiTrackDecoderConfig c{};
  c.type = kTrackTypeLoudspeaker;
  c.format = vekaudiocodec::kSampleFormatFloat;
  // The record borrows the vector's bytes. The vector has to outlive the addTrack call that reads
  // them, so a temporary must not be stored this way.
  c.csd.frame.data = csd.data();
  c.csd.frame.size = static_cast<uint32_t>(csd.size());
  return c;
}

// Checks both helpers on good input and then on one spoiled argument at a time, so that a failure
// points at a single guard.
TEST(CsdHelpers, ReadAndDetect) {
  // 0x11 0x90: AAC-LC, 48 kHz, two channels.
  const uint8_t stereo48[] = {0x11, 0x90};
  int rate = 0, channels = 0;
  // The bits split as 00010, 0011, 0010: object type 2, rate index 3 for 48000 Hz, channel
  // configuration 2.
  EXPECT_TRUE(vekaudiodecoder::readCSD(stereo48, sizeof stereo48, rate, channels));
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(channels, 2);

  // Both outputs start at 7, so the -1 values below can only have been written by the failing
  // call. A caller never sees stale numbers after a refusal.
  rate = channels = 7;
  EXPECT_FALSE(vekaudiodecoder::readCSD(nullptr, 2, rate, channels));
  EXPECT_EQ(rate, -1);
  EXPECT_EQ(channels, -1);
  // Same check with a valid pointer and size 0, since null data and an empty range are separate
  // cases.
  rate = channels = 7;
  EXPECT_FALSE(vekaudiodecoder::readCSD(stereo48, 0, rate, channels));
  EXPECT_EQ(rate, -1);
  EXPECT_EQ(channels, -1);

  // The announcement as our encoder writes it: detected only with the exact name and size.
  const std::vector<uint8_t> announced = AnnouncedConfig();
  // Longer than a plain two-byte configuration. If it were not, the detection checks below would
  // prove nothing, so the test stops here.
  ASSERT_GT(announced.size(), 2u);
  EXPECT_TRUE(vekaudiodecoder::detectVekAudio("aac", announced.data(), announced.size()));
  EXPECT_FALSE(vekaudiodecoder::detectVekAudio("aac", announced.data(), 0));
  EXPECT_FALSE(vekaudiodecoder::detectVekAudio(nullptr, announced.data(), announced.size()));
  EXPECT_FALSE(vekaudiodecoder::detectVekAudio("aac", nullptr, announced.size()));
  // A plain AAC configuration under the right codec name must not be taken for an announcement.
  EXPECT_FALSE(vekaudiodecoder::detectVekAudio("aac", stereo48, sizeof stereo48));
}

TEST(DecoderApi, VersionAndRecord) {
  // Pins the whole string, so a change of the version text has to be made here as well.
  EXPECT_STREQ(VekAudioMultiTrackDecoder::version(), "VekAudioSDK-3.6.0-HEAD-31182676");
  // Destroying null has to return quietly, as delete does. Reaching the next line is the check.
  VekAudioMultiTrackDecoder::destroy(nullptr);
  // Every call clears the whole record, the reserved space included.
  DecoderPtr d;
  AudioFrameInfo info;
  // A nonzero pattern in every byte, padding included, makes any byte the call leaves alone show
  // up in the comparison with zeros.
  std::memset(&info, 0xAB, sizeof info);
  // The output has no information before init, hence -4, yet the record must still be cleared on
  // this error path.
  EXPECT_EQ(d->getTrackInfo(-1, info), -4);
  const std::vector<uint8_t> zeros(sizeof info, 0);
  EXPECT_EQ(std::memcmp(&info, zeros.data(), sizeof info), 0);
}

// -4 marks a call made in the wrong state: before any track exists, or repeating setup after init
// has succeeded. Wrong output records give their own codes instead.
TEST(DecoderApi, InitChecksAndState) {
  {
    DecoderPtr d;
    EXPECT_EQ(d->init(kBinaural), -4);  // no tracks
    AudioFrameInfo out;
    // The null entry would be an error of its own (-9 once the decoder runs). Getting -4 here
    // shows that the state is checked first.
    const VekAudioDecoderDynamicData* none[1] = {nullptr};
    EXPECT_EQ(d->decode(none, out), -4);
    EXPECT_EQ(d->flush(), -4);
    EXPECT_EQ(d->getControl(-1), nullptr);
  }
  const std::vector<uint8_t> csd = spatialtrack::RawPcmDescription(kRate, 2);
  // One mixer record goes to both addTrack and init, and both have to answer with the same code.
  struct Row {
    VekAudioDecoderMixerConfig init;
    int expected;
  } rows[] = {
      {Mixer("binaural", 3), -9},
      {Mixer("binaural", 2, vekaudiocodec::kSampleFormatNone), -11},
      {Mixer(nullptr, 2), -9},
      {Mixer("binaural", 2), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    DecoderPtr d;
    ASSERT_EQ(d->addTrack(RawLs(csd), row.init, nullptr), row.expected == 0 ? 0 : row.expected);
    if (row.expected != 0) {
      // The track refused the same output; init then has no track.
      EXPECT_EQ(d->init(row.init), row.expected);
      continue;
    }
    EXPECT_EQ(d->init(row.init), 0);
    // init works once per decoder. A repeat is refused even with an identical record.
    EXPECT_EQ(d->init(row.init), -4);
    EXPECT_EQ(d->addTrack(RawLs(csd), row.init, nullptr), -4);  // after init
  }
}

TEST(DecoderApi, TrackInfoIndices) {
  // Big-endian: four bytes of rate, 0x0000BB80 = 48000, then two bytes of channel count, 0x0002 =
  // 2.
  const std::vector<uint8_t> csd = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x02};
  DecoderPtr d;
  ASSERT_EQ(d->addTrack(RawLs(csd), kBinaural, nullptr), 0);
  ASSERT_EQ(d->addTrack(RawLs(csd), kBinaural, nullptr), 0);
  AudioFrameInfo info;
  // -1 is a valid index that is merely too early, so it gives -4. The indices below are out of
  // range and give -9.
  EXPECT_EQ(d->getTrackInfo(-1, info), -4);
  EXPECT_EQ(d->getTrackInfo(5, info), -9);
  // With two tracks, 2 is the first index past the end, and -2 lies just below the output's index.
  EXPECT_EQ(d->getTrackInfo(2, info), -9);
  EXPECT_EQ(d->getTrackInfo(-2, info), -9);
  // A single track can be queried as soon as it has been added, before init.
  ASSERT_EQ(d->getTrackInfo(1, info), 0);
  EXPECT_EQ(info.sampleRate, 48000);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frameLength, 512);
  ASSERT_EQ(d->init(kBinaural), 0);
  ASSERT_EQ(d->getTrackInfo(-1, info), 0);
  EXPECT_EQ(info.sampleRate, 48000);
  EXPECT_EQ(info.channels, 2);
  // The mixed output is as late as its slowest track, so the expected delay is the maximum over
  // the tracks and not their sum.
  int trackDelay = 0;
  for (long k = 0; k < 2; ++k) {
    AudioFrameInfo one;
    ASSERT_EQ(d->getTrackInfo(k, one), 0);
    trackDelay = std::max(trackDelay, one.delay);
  }
  EXPECT_EQ(info.delay, trackDelay);
}

// A raw description needs at least six bytes, a nonzero rate and a channel count within range.
// Extra bytes are allowed, so the format can be longer than what is read.
TEST(TrackConfig, RawDescriptions) {
  struct Row {
    std::vector<uint8_t> csd;
    int expected;
    int rate, channels;
  } rows[] = {
      {{0x00, 0x00, 0xBB, 0x80, 0x00, 0x02}, 0, 48000, 2},
      {{0x00, 0x00, 0xBB, 0x80, 0x00, 0x01, 0xFF, 0xFF}, 0, 48000, 1},  // longer: the rest ignored
      {{0x00, 0x00, 0xBB, 0x80, 0x00}, -9, 0, 0},
      {{0x00, 0x00, 0xBB, 0x80, 0x00, 0x00}, -9, 0, 0},
      {{0x00, 0x00, 0xBB, 0x80, 0x00, 0x41}, -9, 0, 0},  // 65 channels
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x02}, -9, 0, 0},  // 0 Hz
      {{}, -9, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.csd.size());
    DecoderPtr d;
    VekAudioMultiTrackDecoderConfig c = RawLs(row.csd);
    // data() of an empty vector may or may not be null. Setting it makes the last row test a null
    // pointer on every platform.
    if (row.csd.empty()) c.csd.frame.data = nullptr;
    ASSERT_EQ(d->addTrack(c, kBinaural, nullptr), row.expected);
    AudioFrameInfo info;
    if (row.expected != 0) {
      EXPECT_EQ(d->getTrackInfo(0, info), -9);  // no half-built track
      continue;
    }
    ASSERT_EQ(d->getTrackInfo(0, info), 0);
    EXPECT_EQ(info.sampleRate, row.rate);
    EXPECT_EQ(info.channels, row.channels);
  }
}

// The first row is the accepted baseline, and the other rows change what the host decoder reports
// or how the track is declared. Unusable host answers give -10, a failed host init -3, a wrong
// sample format -11 and an unknown track type -9.
TEST(TrackConfig, HostAnswers) {
  const std::vector<uint8_t> asc = AacConfig(2);
  struct Row {
    const char* what;
    vekaudiodecoder::TrackType type;
    int format;
    int frameLength;
    int channels;
    int rate;
    int initResult;
    const char* name;
    int expected;
    const char* logged;
  } rows[] = {
      {"accepted", kTrackTypeLoudspeaker, 0, 1024, 2, kRate, 0, "aac", 0, nullptr},
      {"frame length 0", kTrackTypeLoudspeaker, 0, 0, 2, kRate, 0, "aac", -10, nullptr},
      {"frame length 8193", kTrackTypeLoudspeaker, 0, 8193, 2, kRate, 0, "aac", -10, nullptr},
      {"no channels", kTrackTypeLoudspeaker, 0, 1024, 0, kRate, 0, "aac", -10, nullptr},
      {"65 channels", kTrackTypeLoudspeaker, 0, 1024, 65, kRate, 0, "aac", -10, nullptr},
      {"0 Hz", kTrackTypeLoudspeaker, 0, 1024, 2, 0, 0, "aac", -10, nullptr},
      {"host init fails", kTrackTypeLoudspeaker, 0, 1024, 2, kRate, 1, "aac", -3, nullptr},
      {"unknown codec", kTrackTypeLoudspeaker, 0, 1024, 2, kRate, 0, "opus", -10, nullptr},
      {"coded with format 1", kTrackTypeLoudspeaker, 1, 1024, 2, kRate, 0, "aac", -11,
       "Invalid input configuration"},
      {"in-band spatial, no extractor", kTrackTypeSpatial, 0, 1024, 2, kRate, 0, "opus", -10,
       "Vek audio track decoder: Unsuported decoder: opus"},
      {"unregistered type", static_cast<vekaudiodecoder::TrackType>(3), 0, 1024, 2, kRate, 0, "aac", -9,
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LogCapture log;
    TableDecoder host(2, 1024);
    // The host is built as a normal stereo decoder of 1024 samples and then made to report the
    // row's values, which may contradict that.
    host.reportedFrameLength = row.frameLength;
    host.channels = row.channels;
    host.sampleRate = row.rate;
    host.initResult = row.initResult;
    host.name = row.name;
    VekAudioMultiTrackDecoderConfig c = CodedConfig(row.type, asc);
    // The table holds a plain int, so the cast is needed. Coded tracks take format 0 here, and
    // format 1 is refused with -11.
    c.format = static_cast<vekaudiocodec::SampleFormat>(row.format);
    DecoderPtr d;
    EXPECT_EQ(d->addTrack(c, kBinaural, &host), row.expected);
    if (row.logged) {
      EXPECT_TRUE(log.contains(row.logged));
    }
    AudioFrameInfo info;
    // A refused track must not take up an index: slot 0 stays out of range after a failed
    // addTrack.
    EXPECT_EQ(d->getTrackInfo(0, info), row.expected == 0 ? 0 : -9);
  }
}

// Covers the two places where items are counted: the configuration items in addTrack and the
// per-frame items in decode.
TEST(TrackConfig, SpatialMetadataCounts) {
  // Two configuration items: refused.
  RawSpatial v1(90.0f, 2);
  VekAudioMultiTrackDecoderConfig c = v1.config(true);
  c.csd.metaCount = 2;
  // The second item is a copy of the valid first one, so only the count can be the reason for the
  // refusal.
  c.csd.meta[1] = c.csd.meta[0];
  {
    DecoderPtr d;
    EXPECT_EQ(d->addTrack(c, kBinaural, nullptr), -9);
  }
  // An up-front version 0 track of 512-sample engine frames behind a 1024-sample host decoder
  // runs 2 subframes, so each frame needs 2 items.
  RawSpatial v0(90.0f, 2, 0);
  const std::vector<uint8_t> asc = AacConfig(2);
  VekAudioMultiTrackDecoderConfig coded = CodedConfig(kTrackTypeSpatial, asc);
  // One configuration item in the track record makes this an up-front track, whose layout is known
  // before the first frame.
  coded.csd.metaCount = 1;
  coded.csd.meta[0] = v0.meta.configItem();
  TableDecoder host(2, 1024);
  DecoderPtr d;
  ASSERT_EQ(d->addTrack(coded, kBinaural, &host), 0);
  ASSERT_EQ(d->init(kBinaural), 0);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  VekAudioDecoderDynamicData in = CodedInput(bytes, sizeof bytes);
  // One item for a frame of 1024 / 512 = 2 subframes, so decode has to refuse it and name both
  // numbers in the log.
  in.metaCount = 1;
  in.meta[0] = v0.meta.frameItem(0);
  AudioFrameInfo out;
  const VekAudioDecoderDynamicData* inputs[1] = {&in};
  {
    LogCapture log;
    EXPECT_EQ(d->decode(inputs, out), -9);
    EXPECT_TRUE(log.contains(
        "Invalid number of meta data present for audio frame: 1 meta data items found, 2 items required"));
  }
  in.metaCount = 2;
  in.meta[1] = v0.meta.frameItem(1);
  EXPECT_EQ(d->decode(inputs, out), 0);
  // Samples are counted over all channels: 1024 per channel x 2 output channels.
  EXPECT_EQ(out.samples, 2048);
  // The count is still 2, so this reaches the check of the items themselves.
  in.meta[1] = vekaudiocodec::CodecData{};  // an empty item of an up-front track
  EXPECT_EQ(d->decode(inputs, out), -9);
}

TEST(FrameGrid, SubframesAndSampleCounts) {
  // A coded 1024-sample loudspeaker track runs two subframes of 512; a raw one runs one.
  const std::vector<uint8_t> asc = AacConfig(2);
  const std::vector<uint8_t> raw = spatialtrack::RawPcmDescription(kRate, 2);
  const std::vector<float> pcm = spatialtrack::WhiteNoise(2, 512, 9, 0.2f);
  // Slot 0 is for the raw run and slot 1 for the coded run. The difference is taken after the
  // loop.
  int delays[2] = {0, 0};
  for (bool coded : {true, false}) {
    SCOPED_TRACE(coded ? "coded" : "raw");
    TableDecoder host(2, 1024);
    host.delay = 300;
    DecoderPtr d;
    // A raw track needs no host decoder, so it is added with null.
    ASSERT_EQ(d->addTrack(coded ? CodedConfig(kTrackTypeLoudspeaker, asc) : RawLs(raw), kBinaural,
                          coded ? &host : nullptr),
              0);
    ASSERT_EQ(d->init(kBinaural), 0);
    AudioFrameInfo info;
    ASSERT_EQ(d->getTrackInfo(0, info), 0);
    EXPECT_EQ(info.frameLength, coded ? 1024 : 512);
    delays[coded ? 1 : 0] = info.delay;
    AudioFrameInfo output;
    ASSERT_EQ(d->getTrackInfo(-1, output), 0);
    // With a single track there is nothing to align to, so output and track report the same delay.
    EXPECT_EQ(output.delay, info.delay);
    VekAudioDecoderDynamicData in = coded ? CodedInput(asc.data(), 2) : VekAudioDecoderDynamicData{};
    if (!coded) {
      in.frame.data = reinterpret_cast<const uint8_t*>(pcm.data());
      // 512 frames x 2 channels x 4 bytes = 4096 bytes, exactly one raw frame.
      in.frame.size = static_cast<uint32_t>(pcm.size() * sizeof(float));
    }
    const VekAudioDecoderDynamicData* inputs[1] = {&in};
    for (int f = 0; f < 3; ++f) {
      AudioFrameInfo out;
      ASSERT_EQ(d->decode(inputs, out), 0);
      // Two subframes give 2 x 512 x 2 = 2048 samples, one gives 512 x 2 = 1024.
      EXPECT_EQ(out.samples, coded ? 2048 : 1024);
      EXPECT_EQ(out.channels, 2);
      EXPECT_EQ(out.sampleRate, kRate);
      ASSERT_NE(out.pcm, nullptr);
    }
    if (coded) {
      // One host call per decode, although each decode renders two subframes: both are cut from
      // the same host frame.
      EXPECT_EQ(host.decodes, 3);
    }
    // A raw frame one byte short of 512 x 2 floats is refused; a longer one is accepted.
    if (!coded) {
      AudioFrameInfo out;
      in.frame.size -= 1;
      EXPECT_EQ(d->decode(inputs, out), -9);
      // 4095 + 5 = 4100 bytes, four more than a full frame.
      in.frame.size += 5;
      std::vector<float> longer(pcm);
      // Two extra floats make the buffer 4104 bytes, so the 4100 declared bytes really exist. The
      // old buffer would be too short for them.
      longer.resize(pcm.size() + 2);
      in.frame.data = reinterpret_cast<const uint8_t*>(longer.data());
      EXPECT_EQ(d->decode(inputs, out), 0);
    }
  }
  // The same renderer behind both: the coded track adds its host decoder's delay.
  EXPECT_EQ(delays[1] - delays[0], 300);
}

TEST(FrameGrid, TrackCountAndMixedGrids) {
  const std::vector<uint8_t> raw = spatialtrack::RawPcmDescription(kRate, 2);
  const std::vector<uint8_t> asc = AacConfig(2);
  {
    LogCapture log;
    DecoderPtr d;
    ASSERT_EQ(d->addTrack(RawLs(raw), kBinaural, nullptr), 0);
    ASSERT_EQ(d->addTrack(RawLs(raw), kBinaural, nullptr), 0);
    // The limit applies in addTrack, so the third track is refused before init is reached.
    EXPECT_EQ(d->addTrack(RawLs(raw), kBinaural, nullptr), -9);
    EXPECT_TRUE(log.contains("at most 2 tracks"));
  }
  // A raw loudspeaker track of 512 samples beside a coded 1024-sample track.
  TableDecoder host(2, 1024);
  LogCapture log;
  DecoderPtr d;
  ASSERT_EQ(d->addTrack(RawLs(raw), kBinaural, nullptr), 0);
  ASSERT_EQ(d->addTrack(CodedConfig(kTrackTypeLoudspeaker, asc), kBinaural, &host), 0);
  // The raw track runs one subframe of 512 and the coded one two. Tracks are added without being
  // compared, so the mismatch surfaces only in init.
  EXPECT_EQ(d->init(kBinaural), -9);
  EXPECT_TRUE(log.contains("track 1: 512 x 2 differs from track 0"));
  // The failed init dropped the tracks and the engine tracks: the decoder takes tracks again.
  AudioFrameInfo info;
  EXPECT_EQ(d->getTrackInfo(0, info), -9);
  TableDecoder second(2, 1024);
  // The same host object is used again after the failed init, which works because the decoder only
  // borrows it. The second coded track gets its own host.
  ASSERT_EQ(d->addTrack(CodedConfig(kTrackTypeLoudspeaker, asc), kBinaural, &host), 0);
  ASSERT_EQ(d->addTrack(CodedConfig(kTrackTypeLoudspeaker, asc), kBinaural, &second), 0);
  EXPECT_EQ(d->init(kBinaural), 0);
}

TEST(Decode, NullInputsAndFailedFrames) {
  const std::vector<uint8_t> raw = spatialtrack::RawPcmDescription(kRate, 2);
  const std::vector<float> pcm = spatialtrack::WhiteNoise(2, 512, 4, 0.3f);
  DecoderPtr d;
  ASSERT_EQ(d->addTrack(RawLs(raw), kBinaural, nullptr), 0);
  ASSERT_EQ(d->init(kBinaural), 0);
  AudioFrameInfo out;
  // Past init, a missing input array and a missing entry in it are both argument errors, not state
  // errors.
  EXPECT_EQ(d->decode(nullptr, out), -9);
  const VekAudioDecoderDynamicData* none[1] = {nullptr};
  EXPECT_EQ(d->decode(none, out), -9);

  VekAudioDecoderDynamicData in{};
  in.frame.data = reinterpret_cast<const uint8_t*>(pcm.data());
  in.frame.size = static_cast<uint32_t>(pcm.size() * sizeof(float));
  const VekAudioDecoderDynamicData* inputs[1] = {&in};
  // Several good frames fill the output buffer with real signal before the failure is provoked.
  for (int f = 0; f < 4; ++f) ASSERT_EQ(d->decode(inputs, out), 0);
  const std::vector<float> before = AsFloats(out);
  // The failing call sets out.pcm to null, so the address is kept here to look at the buffer
  // afterwards.
  const uint8_t* buffer = out.pcm;
  double energy = 0.0;
  for (float v : before) energy += double(v) * v;
  // In a silent buffer, a decoder that wrongly zeroed its output would go unnoticed by the
  // comparison below.
  ASSERT_GT(energy, 0.0);

  // A failing frame clears the record and leaves the output buffer as it was.
  in.frame.size = 0;
  EXPECT_EQ(d->decode(inputs, out), -9);
  EXPECT_EQ(out.pcm, nullptr);
  EXPECT_EQ(out.samples, 0);
  EXPECT_EQ(std::memcmp(buffer, before.data(), before.size() * sizeof(float)), 0);
}

// An in-band track brings its configuration with its frames. Until then it decodes successfully as
// silence and offers no control; afterwards, metadata is required in every frame.
TEST(InBand, SilentUntilFirstMetadataThenJoins) {
  RawSpatial track(90.0f, 8);
  DecoderPtr d;
  ASSERT_EQ(d->addTrack(track.config(false), kBinaural, nullptr), 0);
  ASSERT_EQ(d->init(kBinaural), 0);
  // init succeeds without a renderer for this track, so a host must expect null here and ask again
  // after the join.
  EXPECT_EQ(d->getControl(-1), nullptr);
  EXPECT_EQ(d->getControl(0), nullptr);
  AudioFrameInfo out;
  for (int f = 0; f < 3; ++f) {
    VekAudioDecoderDynamicData in = track.input(f, false);
    const VekAudioDecoderDynamicData* inputs[1] = {&in};
    ASSERT_EQ(d->decode(inputs, out), 0);
    // Silence still has the full frame size, which keeps the host's output timing steady before
    // the join.
    ASSERT_EQ(out.samples, 2048);
    const std::vector<float> samples = AsFloats(out);
    // Compared with exact zero, so even a faint trace of the unrendered input fails.
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(d->getControl(-1), nullptr);
  }
  // Metadata from frame 3 on: the track joins and renders.
  double energy = 0.0;
  for (int f = 3; f < 8; ++f) {
    VekAudioDecoderDynamicData in = track.input(f);
    const VekAudioDecoderDynamicData* inputs[1] = {&in};
    ASSERT_EQ(d->decode(inputs, out), 0);
    ASSERT_EQ(out.samples, 2048);
    // Energy is added up over all five frames, so the check does not depend on how soon after the
    // join the signal comes through.
    for (float v : AsFloats(out)) energy += double(v) * v;
  }
  EXPECT_GT(energy, 0.0);
  EXPECT_NE(d->getControl(-1), nullptr);
  EXPECT_NE(d->getControl(0), nullptr);
  // A running in-band track's frame without metadata.
  VekAudioDecoderDynamicData in = track.input(0, false);
  const VekAudioDecoderDynamicData* inputs[1] = {&in};
  // The same kind of frame was accepted as silence before the join. Now it is an error with its
  // own code, -17.
  EXPECT_EQ(d->decode(inputs, out), -17);
  // A raw in-band frame holds exactly one item.
  in = track.input(1);
  in.metaCount = 2;
  in.meta[1] = in.meta[0];
  EXPECT_EQ(d->decode(inputs, out), -9);
}

// Where the render mode alone fixes an in-band spatial track's latency (loudspeakers, ambisonics),
// the output's delay after init is the one the decoder runs with once the track has joined, also
// beside a coded loudspeaker track whose host decoder has a delay of its own.
TEST(InBand, DelayAtInitIsTheDelayAfterTheJoinWhereTheRenderModeFixesIt) {
  struct Row {
    const char* name;
    VekAudioDecoderMixerConfig mixer;
    bool withLoudspeakerTrack;
  } rows[] = {
      {"5.1", Mixer("loudspeakers", 6, vekaudiocodec::kSampleFormatFloat, "5.1"), false},
      {"first-order ambisonics", Mixer("ambisonics", 4), false},
      {"third-order ambisonics", Mixer("ambisonics", 16), false},
      {"first-order ambisonics with a loudspeaker track", Mixer("ambisonics", 4), true},
  };
  const std::vector<uint8_t> asc = AacConfig(2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawSpatial spatial(30.0f, 3);
    TableDecoder host(2, 1024);
    // Gives the loudspeaker track a delay that the spatial track lacks, so the output's delay has
    // to account for both.
    host.delay = 300;
    DecoderPtr d;
    ASSERT_EQ(d->addTrack(spatial.config(false), row.mixer, nullptr), 0);
    if (row.withLoudspeakerTrack)
      ASSERT_EQ(d->addTrack(CodedConfig(kTrackTypeLoudspeaker, asc), row.mixer, &host), 0);
    ASSERT_EQ(d->init(row.mixer), 0);
    AudioFrameInfo atInit, trackAtInit;
    ASSERT_EQ(d->getTrackInfo(-1, atInit), 0);
    ASSERT_EQ(d->getTrackInfo(0, trackAtInit), 0);
    // Frame 0 comes without metadata and frame 1 with it, so the join happens inside the second
    // decode.
    for (int f = 0; f < 2; ++f) {
      VekAudioDecoderDynamicData a = spatial.input(f, f == 1);
      const uint8_t bytes[3] = {0, 1, 2};
      VekAudioDecoderDynamicData b = CodedInput(bytes, sizeof bytes);
      // Entries follow the order of addTrack: the spatial track is 0 and the loudspeaker track,
      // where present, is 1.
      const VekAudioDecoderDynamicData* inputs[2] = {&a, &b};
      AudioFrameInfo out;
      ASSERT_EQ(d->decode(inputs, out), 0) << f;
    }
    // A non-null control proves that the join took place. Without it, the delays below would be
    // compared before any change could occur.
    ASSERT_NE(d->getControl(-1), nullptr);
    AudioFrameInfo joined;
    ASSERT_EQ(d->getTrackInfo(-1, joined), 0);
    EXPECT_GT(joined.delay, 300);
    EXPECT_EQ(atInit.delay, joined.delay);
    // The track alone: its own renderer's latency (before any alignment to the other track).
    if (!row.withLoudspeakerTrack) EXPECT_EQ(trackAtInit.delay, joined.delay);
  }
}

// A version 0 track is accepted up front, but not in-band. addTrack and init cannot tell yet, so
// the refusal, -16, comes from decode once the metadata arrives, and it repeats for each frame.
TEST(InBand, VersionZeroNeverJoins) {
  RawSpatial track(90.0f, 4, 0);
  DecoderPtr d;
  ASSERT_EQ(d->addTrack(track.config(false), kBinaural, nullptr), 0);
  ASSERT_EQ(d->init(kBinaural), 0);
  for (int f = 0; f < 4; ++f) {
    VekAudioDecoderDynamicData in = track.input(f);
    const VekAudioDecoderDynamicData* inputs[1] = {&in};
    AudioFrameInfo out;
    EXPECT_EQ(d->decode(inputs, out), -16);
    EXPECT_EQ(d->getControl(0), nullptr);
  }
}

// The control for index -1 passes a value on to all tracks. The two tracks differ in what they
// support, which shows how mixed answers are combined.
TEST(FanOutControl, SetsEveryTrackAndKeepsTheLastValue) {
  using vekaudiocodec::kControllerChannel;
  using vekaudiocodec::kStateChannelGain;
  // Track 0 renders without head tracking (no "lisC"), track 1 with it.
  const std::vector<uint8_t> asc = AacConfig(2);
  TableDecoder host(2, 1024);
  RawSpatial spatial(90.0f, 2);
  DecoderPtr d;
  ASSERT_EQ(d->addTrack(CodedConfig(kTrackTypeLoudspeaker, asc, 0), kBinaural, &host), 0);
  ASSERT_EQ(d->addTrack(spatial.config(true, 1), kBinaural, nullptr), 0);
  ASSERT_EQ(d->init(kBinaural), 0);
  vekaudiocodec::AudioControl* all = d->getControl(-1);
  vekaudiocodec::AudioControl* first = d->getControl(0);
  vekaudiocodec::AudioControl* second = d->getControl(1);
  ASSERT_NE(all, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(d->getControl(2), nullptr);

  EXPECT_EQ(first->setState(vekaudiocodec::kControllerListener, vekaudiocodec::kStateOrientationYaw, 90.0),
            -15);
  // Track 0 has just refused this state, yet the call returns 0: one accepting track is enough.
  EXPECT_EQ(all->setState(vekaudiocodec::kControllerListener, vekaudiocodec::kStateOrientationYaw, 90.0), 0);
  double yaw = 0.0;
  ASSERT_EQ(second->getState(vekaudiocodec::kControllerListener, vekaudiocodec::kStateOrientationYaw, yaw),
            0);
  EXPECT_EQ(yaw, 90.0);
  // Here the fan-out finds no track that takes the value, so it reports -15 itself.
  EXPECT_EQ(all->setState(vekaudiocodec::kControllerFocus, vekaudiocodec::kStateFocusAzimuth, 10.0), -15);

  // Different gains per track reveal which one a read through the fan-out returns: 0.25, the value
  // of the last track. The gains are powers of two, so exact comparison is sound.
  ASSERT_EQ(first->setState(kControllerChannel, kStateChannelGain, 0.5), 0);
  ASSERT_EQ(second->setState(kControllerChannel, kStateChannelGain, 0.25), 0);
  double gain = 0.0;
  EXPECT_EQ(all->getState(kControllerChannel, kStateChannelGain, gain), 0);
  EXPECT_EQ(gain, 0.25);
  EXPECT_EQ(all->setState(kControllerChannel, kStateChannelGain, 0.125), 0);
  for (vekaudiocodec::AudioControl* c : {first, second}) {
    ASSERT_EQ(c->getState(kControllerChannel, kStateChannelGain, gain), 0);
    EXPECT_EQ(gain, 0.125);
  }
}

TEST(Flush, EveryHostDecoderAndTheRenderers) {
  const std::vector<uint8_t> asc = AacConfig(2);
  // The loudspeaker rows expect -5 even where both hosts report success, so this code alone does
  // not tell a caller that a host decoder failed.
  struct Row {
    const char* what;
    bool withLoudspeaker;
    int lsFlushResult;
    int spatialFlushResult;
    int expected;
  } rows[] = {
      {"spatial alone", false, 0, 0, 0},
      {"spatial host flush fails", false, 0, 1, -5},
      {"loudspeaker first", true, 0, 0, -5},
      {"loudspeaker host flush fails first", true, 1, 0, -5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RawSpatial spatial(90.0f, 2);
    TableDecoder lsHost(2, 1024), spatialHost(2, 1024);
    spatialHost.flushResult = row.spatialFlushResult;
    lsHost.flushResult = row.lsFlushResult;
    VekAudioMultiTrackDecoderConfig coded = CodedConfig(kTrackTypeSpatial, asc);
    coded.csd.metaCount = 1;
    coded.csd.meta[0] = spatial.meta.configItem();
    DecoderPtr d;
    if (row.withLoudspeaker) {
      ASSERT_EQ(d->addTrack(CodedConfig(kTrackTypeLoudspeaker, asc), kBinaural, &lsHost), 0);
    }
    ASSERT_EQ(d->addTrack(coded, kBinaural, &spatialHost), 0);
    ASSERT_EQ(d->init(kBinaural), 0);
    EXPECT_EQ(d->flush(), row.expected);
    // The spatial track comes last, and its host is flushed once even when the loudspeaker track
    // before it fails. An error is returned at the end and does not cut the walk short.
    EXPECT_EQ(spatialHost.flushes, 1);
    EXPECT_EQ(lsHost.flushes, row.withLoudspeaker ? 1 : 0);
  }
}

TEST(MixerRecord, CopiedAndCompared) {
  RawSpatial track(90.0f, 6);
  {
    // The host's texts are gone after init; the in-band track joins later and reads its copies.
    char* mode = new char[16];
    std::strcpy(mode, "binaural");
    char* layoutName = new char[16];
    std::strcpy(layoutName, "5.0");
    VekAudioDecoderMixerConfig mixer = Mixer(mode, 2, vekaudiocodec::kSampleFormatInt16, layoutName);
    DecoderPtr d;
    ASSERT_EQ(d->addTrack(track.config(false), mixer, nullptr), 0);
    ASSERT_EQ(d->init(mixer), 0);
    // Overwritten before the release, because freed memory often keeps its old text and would hide
    // a decoder that had stored the pointers.
    std::memset(mode, 'x', 15);
    std::memset(layoutName, 'x', 15);
    delete[] mode;
    delete[] layoutName;
    for (int f = 0; f < 6; ++f) {
      VekAudioDecoderDynamicData in = track.input(f, f >= 2);
      const VekAudioDecoderDynamicData* inputs[1] = {&in};
      AudioFrameInfo out;
      ASSERT_EQ(d->decode(inputs, out), 0);
      // The count is in samples, not bytes, so 16-bit output gives the same 2048 as float.
      EXPECT_EQ(out.samples, 2048);
    }
    EXPECT_NE(d->getControl(-1), nullptr);
  }
  // init must describe the output the tracks were added for.
  const ISOChannelLayout* row = iso_find_layout("5.0", 0);
  ASSERT_NE(row, nullptr);
  // A private copy of the positions: the layout row belongs to a shared table and must stay
  // unchanged.
  std::vector<VekLoudspeakerPos> moved(row->positions, row->positions + row->channels);
  // One step in one azimuth, with the same name and channel count, is the smallest difference the
  // comparison has to notice.
  moved[0].azimuth = static_cast<int16_t>(moved[0].azimuth + 1);
  ISOChannelLayout movedLayout = *row;
  // Copying the struct copied only the pointer, so it is redirected to the changed positions. The
  // vector has to outlive this layout.
  movedLayout.positions = moved.data();
  VekAudioDecoderMixerConfig ls = Mixer("loudspeakers", row->channels);
  ls.layout = row;
  VekAudioDecoderMixerConfig lsMoved = ls;
  lsMoved.layout = &movedLayout;
  // Same text at another address: the render mode has to be compared by content, not by pointer.
  std::string sameText = "loudspeakers";
  VekAudioDecoderMixerConfig lsCopy = ls;
  lsCopy.renderMode = sameText.c_str();
  struct Case {
    const char* what;
    VekAudioDecoderMixerConfig added, init;
    int expected;
  } cases[] = {
      {"other render mode", kBinaural, Mixer("ambisonics", 4), -9},
      {"other format", kBinaural, Mixer("binaural", 2, vekaudiocodec::kSampleFormatInt24), -9},
      {"moved loudspeaker", ls, lsMoved, -9},
      {"equal texts elsewhere", ls, lsCopy, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecoderPtr d;
    ASSERT_EQ(d->addTrack(track.config(true), c.added, nullptr), 0);
    EXPECT_EQ(d->init(c.init), c.expected);
    if (c.expected != 0) {
      // The decoder is fresh again.
      ASSERT_EQ(d->addTrack(track.config(true), c.init, nullptr), 0);
      EXPECT_EQ(d->init(c.init), 0);
    }
  }
}

}  // namespace
}  // namespace mttest
