// The media codec component end to end, as a media framework runs it: the plug-in loaded with
// dlopen, the component made by its factory, configured, started, fed PCM work items of a
// simulated capture and read back. The coded frames must be exactly those of a direct run of the
// wrapper, strict decoders must accept them, and the decoded onset must sit where the capture has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "av_vekencoder/VekEncoderWrapper.h"
#include "c2client/c2_client.h"
#include "c2platform/c2_param_types.h"
#include "c2platform/log.h"
#include "capture_scene.h"
#include "codecs/packet_reader.h"
#include "codecs/plugin_fixture.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_test_io.h"

namespace {

using c2e2e::Capture;
using c2e2e::kFrame;
using c2e2e::kRate_Hz;

constexpr std::chrono::seconds kBound{60};

class ComponentEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(0, VekEncoderWrapperLoadTuning(VEK_TEST_DATA_DIR "/tuning_fixture.json"));
  }
};

struct Settings {
  std::string device;
  uint32_t channels = 4;
  uint32_t depth = 16;
  std::string mode = "vekaudio";
  uint32_t bitrate = 160000;
  uint32_t postData = 0;
  std::string wnrNotification = "off";
  std::string sslocNotification = "off";
};

// A component from the plug-in's factory, configured with the settings.
struct Rig {
  vektest::FactoryPtr factory = vektest::makeFactory();
  std::shared_ptr<C2Component> component;

  explicit Rig(const Settings& s) {
    if (!factory) return;
    if (factory->createComponent(11, &component, std::default_delete<C2Component>()) != C2_OK) return;
    C2InputChannelCountInfo channels(s.channels);
    C2VekSampleDepthInfo depth(s.depth);
    C2VekDeviceInfo device(s.device);
    C2VekModeInfo mode(s.mode);
    C2OutputBitrateInfo bitrate(s.bitrate);
    C2VekPostDataInfo postData(s.postData);
    C2VekWnrNotificationInfo wind(s.wnrNotification);
    C2VekSslocNotificationInfo sources(s.sslocNotification);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (component->intf()->config_vb({&channels, &depth, &device, &mode, &bitrate, &postData, &wind, &sources},
                                     C2_MAY_BLOCK, &failures) != C2_OK ||
        !failures.empty())
      component.reset();
  }
};

// Cuts the capture into items of `itemBytes` (the last one with end of stream), frame indices 0,
// 1, ..., each stamped with the time of the first sample that starts in it (items need not hold
// whole samples); waits for every item.
std::vector<c2client::Output> encodeThroughComponent(c2client::Client& client, const Capture& capture,
                                                     size_t itemBytes, size_t* items) {
  const size_t sampleBytes = size_t(capture.depthBits / 8) * size_t(capture.channels);
  size_t at = 0;
  uint64_t index = 0;
  while (at < capture.bytes.size()) {
    const size_t n = std::min(itemBytes, capture.bytes.size() - at);
    const uint64_t ts = uint64_t((at + sampleBytes - 1) / sampleBytes) * 1000000u / kRate_Hz;
    EXPECT_EQ(C2_OK, client.queuePcm(capture.bytes.data() + at, n, index++, ts, at + n == capture.bytes.size()));
    at += n;
  }
  *items = size_t(index);
  EXPECT_TRUE(client.waitAll(kBound)) << client.returnedCount() << " of " << client.queuedCount() << " back";
  return client.outputs();
}

// Strict decodes of the coded frames written as MP4 with the configuration: ffmpeg and our decoder
// accept them, the length is the input rounded up to whole frames, and the onset is in place.
void checkDecodes(const std::vector<uint8_t>& config, const std::vector<std::vector<uint8_t>>& frames,
                  size_t inputSamples, long* onsetOut) {
  const std::string mp4 = aactest::scratchPath("component", "m4a");
  ASSERT_TRUE(aactest::writeMp4(mp4, config, frames, kRate_Hz, 2));
  const aactest::Decoded ff = aactest::decodeStrictFfmpeg(mp4, 2);
  const aactest::Decoded own = aactest::decodeStrictOwn(mp4);
  std::remove(mp4.c_str());
  EXPECT_TRUE(ff.accepted) << ff.complaints;
  EXPECT_TRUE(own.accepted) << own.complaints;
  EXPECT_EQ(2, own.channels);
  const size_t padded = (inputSamples + kFrame - 1) / kFrame * kFrame;
  ASSERT_EQ(padded * 2, ff.pcm.size());
  const long onset = c2e2e::onsetOf(ff.pcm, 2, 0);
  EXPECT_NEAR(double(c2e2e::kOnsetSample), double(onset), 64.0);
  *onsetOut = onset;
}

// The encoder's total delay in samples, from the wrapper's initialisation line; -1 when not logged.
long loggedTotalDelay() {
  long samples = -1;
  for (const android::standin::LogLine& line : android::standin::capturedLog()) {
    const size_t at = line.tag == "VekEncoderWrapper" ? line.text.find("total delay ") : std::string::npos;
    if (at != std::string::npos) samples = std::atol(line.text.c_str() + at + 12);
  }
  return samples;
}

struct Row {
  const char* name;
  const char* device;
  uint32_t channels;
  uint32_t depth;
  const char* mode;
  size_t itemBytes;  // 0: one frame per item
  size_t samples;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ComponentRows : public ComponentEndToEnd, public ::testing::WithParamInterface<Row> {};

TEST_P(ComponentRows, DeliversTheWrappersFramesInOrderAndWhole) {
  const Row& row = GetParam();
  Settings s;
  s.device = row.device;
  s.channels = row.channels;
  s.depth = row.depth;
  s.mode = row.mode;
  const Capture capture = c2e2e::renderScene(row.device, int(row.depth), row.samples);
  ASSERT_EQ(int(row.channels), capture.channels);
  // The reference runs first, so that the two encoders never overlap.
  android::standin::captureLog(true);
  const c2e2e::DirectRun direct =
      c2e2e::runWrapper(c2e2e::paramsFor(row.device, int(row.channels), int(row.depth), row.mode), capture);
  ASSERT_TRUE(direct.ok);
  const long totalDelay = loggedTotalDelay();
  android::standin::captureLog(false);
  const size_t expectedFrames = (row.samples + kFrame - 1) / kFrame;
  ASSERT_EQ(expectedFrames, direct.frames.size());

  Rig rig(s);
  ASSERT_TRUE(rig.component);
  c2client::Client client(rig.component);
  ASSERT_EQ(C2_OK, client.start());
  size_t items = 0;
  const std::vector<c2client::Output> outs =
      encodeThroughComponent(client, capture, row.itemBytes ? row.itemBytes : capture.frameBytes(), &items);
  EXPECT_TRUE(client.errors().empty());

  // Every item back once with C2_OK; extra outputs ahead of their own item, with its frame index.
  size_t itemsBack = 0;
  std::vector<const c2client::Output*> coded;
  for (size_t i = 0; i < outs.size(); ++i) {
    const c2client::Output& o = outs[i];
    EXPECT_EQ(C2_OK, o.result) << "output " << i;
    itemsBack += o.queuedItem;
    if (o.hasBuffer) coded.push_back(&o);
    if (!o.queuedItem) {
      EXPECT_TRUE(o.hasBuffer) << "output " << i;
      size_t next = i + 1;
      while (next < outs.size() && !outs[next].queuedItem) ++next;
      ASSERT_LT(next, outs.size());
      EXPECT_EQ(outs[next].frameIndex, o.frameIndex) << "output " << i;
    }
    EXPECT_EQ(i == 0, o.hasInitData) << "output " << i;
    EXPECT_EQ(i + 1 == outs.size() ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u, o.flags) << "output " << i;
  }
  EXPECT_EQ(items, itemsBack);
  ASSERT_FALSE(outs.empty());
  EXPECT_EQ(direct.config, outs[0].initData);
  if (std::string(row.mode) == "vekaudio") {
    ASSERT_GE(outs[0].initData.size(), 2u);
    EXPECT_EQ(0x11, outs[0].initData[0]);  // AAC-LC, 48 kHz ...
    EXPECT_EQ(0x90, outs[0].initData[1]);  // ... two channels
    EXPECT_TRUE(c2e2e::announcesSpac(outs[0].initData));
  }

  // One coded frame per buffer, exactly the direct run's, at the frame's own time.
  ASSERT_EQ(expectedFrames, coded.size());
  std::vector<std::vector<uint8_t>> frames;
  for (size_t k = 0; k < coded.size(); ++k) {
    EXPECT_EQ(direct.frames[k], coded[k]->bytes) << "frame " << k;
    EXPECT_NEAR(double(k) * kFrame * 1e6 / kRate_Hz, double(coded[k]->timestamp_us), 2.0) << "frame " << k;
    frames.push_back(coded[k]->bytes);
  }
  EXPECT_EQ(uint32_t(C2FrameData::FLAG_END_OF_STREAM), coded.back()->flags);

  long onset = 0;
  checkDecodes(outs[0].initData, frames, row.samples, &onset);
  std::printf("[ figures  ] %s: total delay %ld, getInitialDelay %u, alignment delay %ld, end padding %ld samples, "
              "onset offset %ld samples\n",
              row.name, totalDelay, direct.delayFrames, long(direct.delayFrames) * kFrame - totalDelay,
              long(expectedFrames * kFrame - row.samples), onset - c2e2e::kOnsetSample);
}

constexpr size_t kN = 100 * kFrame;
INSTANTIATE_TEST_SUITE_P(
    Devices, ComponentRows,
    ::testing::Values(Row{"phone4mic_frame_items", "phone4mic", 4, 16, "vekaudio", 0, kN},
                      Row{"phone4mic_frame_items_plus300", "phone4mic", 4, 16, "vekaudio", 0, kN + 300},
                      Row{"phone4mic_3000", "phone4mic", 4, 16, "vekaudio", 3000, kN},
                      Row{"phone4mic_3000_plus300", "phone4mic", 4, 16, "vekaudio", 3000, kN + 300},
                      Row{"yr1_24bit_32768", "yr1", 8, 24, "vekaudio", 32768, kN},
                      Row{"yr1_24bit_32768_plus300", "yr1", 8, 24, "vekaudio", 32768, kN + 300},
                      Row{"phone4mic_enhancement_16384", "phone4mic", 4, 16, "enhancement", 16384, kN},
                      Row{"phone4mic_enhancement_16384_plus300", "phone4mic", 4, 16, "enhancement", 16384, kN + 300}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// With post data and both notifications on, every output is a packet: its frames are the direct
// run's and decode as the bare ones do, writer 1's blocks are the input PCM, writer 2's blocks
// together are the capture's control text once, and the sound-source records follow the source.
TEST_F(ComponentEndToEnd, PacketsCarryTheCaptureControlTextAndSourceEvents) {
  Settings s;
  s.device = "phone4mic";
  s.postData = 1;
  s.wnrNotification = "on";
  s.sslocNotification = "on";
  const Capture capture = c2e2e::renderScene("phone4mic", 16, kN);
  android::VekEncoderParams_s params = c2e2e::paramsFor("phone4mic", 4, 16, "vekaudio");
  params.postData = true;
  const c2e2e::DirectRun direct = c2e2e::runWrapper(params, capture);
  ASSERT_TRUE(direct.ok);
  Rig rig(s);
  ASSERT_TRUE(rig.component);
  c2client::Client client(rig.component);
  ASSERT_EQ(C2_OK, client.start());
  size_t items = 0;
  const std::vector<c2client::Output> outs = encodeThroughComponent(client, capture, 16384, &items);
  ASSERT_FALSE(outs.empty());

  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> block1;
  std::string firstText, text;
  int sourceRecords = 0, windRecords = 0;
  std::vector<double> nearSource_s;  // times of sound-source records within 10 degrees of the source
  float azimuthLow_deg = 360.0f, azimuthHigh_deg = -360.0f;
  for (const c2client::Output& o : outs) {
    if (!o.hasBuffer) continue;
    vektest::Packet p;
    ASSERT_TRUE(vektest::readPacket(o.bytes.data(), o.bytes.size(), &p)) << "output at " << o.timestamp_us;
    frames.push_back(p.frame);
    block1.insert(block1.end(), p.block1.begin(), p.block1.end());
    if (frames.size() == 1) firstText.assign(p.block2.begin(), p.block2.end());
    text.append(p.block2.begin(), p.block2.end());
    ASSERT_TRUE(p.events.empty() || p.events.size() == 2u);
    for (const vektest::PacketEvent& e : p.events) {
      if (!e.present) continue;
      EXPECT_EQ(int32_t(o.timestamp_us / 1000), e.timestamp_ms);
      if (e.id == android::WnrEventEmitter::kId) {
        ++windRecords;
        EXPECT_EQ(2u, e.values.size());
      } else {
        ASSERT_EQ(android::SoundSourceEmitter::kId, e.id);
        ++sourceRecords;
        ASSERT_EQ(0u, e.values.size() % 4);
        for (size_t v = 0; v + 3 < e.values.size(); v += 4) {
          if (std::fabs(e.values[v + 1] - c2e2e::kSourceAzimuth_deg) <= 10.0f) {
            nearSource_s.push_back(double(o.timestamp_us) * 1e-6);
            azimuthLow_deg = std::min(azimuthLow_deg, e.values[v + 1]);
            azimuthHigh_deg = std::max(azimuthHigh_deg, e.values[v + 1]);
            break;
          }
        }
      }
    }
  }
  ASSERT_EQ(size_t(kN / kFrame), frames.size());
  EXPECT_EQ(direct.frames, frames);
  long onset = 0;
  checkDecodes(outs[0].initData, frames, kN, &onset);

  // Writer 1: the input PCM, then only the zeros of the padding and of the delay flush.
  ASSERT_GE(block1.size(), capture.bytes.size());
  EXPECT_TRUE(std::equal(capture.bytes.begin(), capture.bytes.end(), block1.begin()));
  EXPECT_TRUE(std::all_of(block1.begin() + long(capture.bytes.size()), block1.end(), [](uint8_t b) { return b == 0; }));
  // Writer 2: the version line and the static line (creation name, layouts, 16-bit input, 4
  // inputs, 2 outputs, device, format, rate, the AAC rate in kbit/s, binaural flag).
  EXPECT_EQ(0u, firstText.find("1\nvekaudio null 1 4 2 stereo phone4mic 0 48000 160 ")) << firstText;
  // Each line of the text in one packet: the blocks add up to the capture's text, once.
  ASSERT_FALSE(direct.controlText.empty());
  EXPECT_EQ(direct.controlText, text);

  // The source is found within a second of its onset and reported again at least once a second.
  const double onset_s = double(c2e2e::kOnsetSample) / kRate_Hz, end_s = double(kN) / kRate_Hz;
  ASSERT_FALSE(nearSource_s.empty());
  EXPECT_LE(nearSource_s.front(), onset_s + 1.0);
  for (size_t i = 1; i < nearSource_s.size(); ++i) EXPECT_LE(nearSource_s[i] - nearSource_s[i - 1], 1.0);
  EXPECT_GE(nearSource_s.back(), end_s - 1.0);
  std::printf("[ figures  ] packets: %d sound-source records (%zu near %.0f deg, azimuths %.0f to %.0f), %d wind "
              "records over %.2f s\n",
              sourceRecords, nearSource_s.size(), c2e2e::kSourceAzimuth_deg, double(azimuthLow_deg),
              double(azimuthHigh_deg), windRecords, end_s);
}

// Which modes start on which fixture devices: what the wrapper cannot run makes start answer
// C2_CORRUPTED, never a crash, and the component can then be destroyed.
TEST_F(ComponentEndToEnd, StartAnswersWhatTheWrapperCanRun) {
  struct Case {
    const char* device;
    uint32_t channels;
    const char* mode;
    uint32_t bitrate;
    c2_status_t start;
  };
  const Case cases[] = {
      {"phone4mic", 4, "vekaudio", 160000, C2_OK},
      {"phone4mic", 4, "enhancement", 160000, C2_OK},
      {"yr1", 8, "vekaudio", 160000, C2_OK},
      {"phone4mic", 4, "ls", 160000, C2_CORRUPTED},           // no loudspeaker chain for two channels
      {"phone4mic", 4, "ambisonics", 160000, C2_CORRUPTED},   // ambisonic output needs four
      {"phone4mic", 4, "vekaudio-masa", 160000, C2_CORRUPTED},  // MASA blocks do not divide AAC frames
      {"phone4mic", 4, "nosuchmode", 160000, C2_CORRUPTED},
      {"phone9mic", 4, "vekaudio", 160000, C2_CORRUPTED},
      {"phone4mic", 4, "vekaudio", 64000, C2_CORRUPTED},       // stereo AAC would code at 32 kHz
      {"phone4mic", 2, "vekaudio", 160000, C2_CORRUPTED},      // a capture the device cannot give
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.mode + " " + std::to_string(c.channels) + " ch " +
                 std::to_string(c.bitrate));
    Settings s;
    s.device = c.device;
    s.channels = c.channels;
    s.mode = c.mode;
    s.bitrate = c.bitrate;
    Rig rig(s);
    ASSERT_TRUE(rig.component);
    c2client::Client client(rig.component);
    EXPECT_EQ(c.start, client.start());
  }
}

}  // namespace
