// The encoder wrapper of the media codec component over the shared encoder library, driven
// directly: its refusals, a coded stream that strict decoders accept with the delay dropped
// exactly, and the writers and emitters that the component packs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "av_vekencoder/VekEncoderWrapper.h"
#include "capture_scene.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_test_io.h"

namespace {

using c2e2e::Capture;
using c2e2e::kFrame;

class WrapperTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(0, VekEncoderWrapperLoadTuning(VEK_TEST_DATA_DIR "/tuning_fixture.json"));
  }
};

TEST_F(WrapperTest, RefusesWhatTheEncoderCannotRun) {
  struct Row {
    const char* name;
    void (*edit)(android::VekEncoderParams_s&);
  };
  const Row rows[] = {
      {"depth 20", [](android::VekEncoderParams_s& p) { p.sampleDepth = 20; }},
      {"bitrate 999", [](android::VekEncoderParams_s& p) { p.bitrate = 999; }},
      {"bitrate 32767001", [](android::VekEncoderParams_s& p) { p.bitrate = 32767001; }},
      {"AAC would code at 32 kHz", [](android::VekEncoderParams_s& p) { p.bitrate = 64000; }},
      {"unknown mode", [](android::VekEncoderParams_s& p) { p.mode = "VEKAUDIO"; }},
      {"unknown device", [](android::VekEncoderParams_s& p) { p.device = "phone9mic"; }},
      {"no device", [](android::VekEncoderParams_s& p) { p.device.clear(); }},
      {"masa with a host codec", [](android::VekEncoderParams_s& p) { p.mode = "vekaudio-masa"; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    android::VekEncoderParams_s p = c2e2e::paramsFor("phone4mic", 4, 16, "vekaudio");
    row.edit(p);
    android::VekEncoderWrapper wrapper;
    EXPECT_FALSE(wrapper.init(p));
    EXPECT_EQ(0u, wrapper.getInitialDelay());
    EXPECT_EQ(0u, wrapper.getConfig().size);
    std::vector<uint8_t> pcm(size_t(kFrame) * 4 * 2);
    vekaudiocodec::AudioDataContainer out;
    EXPECT_FALSE(wrapper.encode(pcm.data(), out));
    EXPECT_EQ(0u, out.frame.size);
  }

  // A wrapper initialises once, also after a refusal.
  android::VekEncoderParams_s good = c2e2e::paramsFor("phone4mic", 4, 16, "vekaudio");
  android::VekEncoderWrapper once;
  ASSERT_TRUE(once.init(good));
  EXPECT_FALSE(once.init(good));
  EXPECT_GT(once.getInitialDelay(), 0u);
  android::VekEncoderParams_s bad = good;
  bad.sampleDepth = 8;
  android::VekEncoderWrapper refused;
  EXPECT_FALSE(refused.init(bad));
  EXPECT_FALSE(refused.init(good));
}

// The direct run of the component's reference: strict decoders accept the stream, it is as long as
// the padded input, and dropping getInitialDelay() frames puts the onset where it is in the input.
TEST_F(WrapperTest, CodedStreamDecodesAlignedWithTheInput) {
  struct Row {
    const char* device;
    int channels;
    int depth;
  };
  for (const Row row : {Row{"phone4mic", 4, 16}, Row{"yr1", 8, 24}}) {
    SCOPED_TRACE(row.device);
    const size_t samples = 100 * kFrame + 300;
    const Capture capture = c2e2e::renderScene(row.device, row.depth, samples);
    ASSERT_EQ(row.channels, capture.channels);
    const c2e2e::DirectRun run =
        c2e2e::runWrapper(c2e2e::paramsFor(row.device, row.channels, row.depth, "vekaudio"), capture);
    ASSERT_TRUE(run.ok);
    // Two-channel AAC-LC at 48 kHz, with the spatial extension.
    ASSERT_GE(run.config.size(), 2u);
    EXPECT_EQ(0x11, run.config[0]);
    EXPECT_EQ(0x90, run.config[1]);
    EXPECT_TRUE(c2e2e::announcesSpac(run.config));
    ASSERT_EQ(101u, run.frames.size());

    const std::string mp4 = aactest::scratchPath("wrapper", "m4a");
    ASSERT_TRUE(aactest::writeMp4(mp4, run.config, run.frames, c2e2e::kRate_Hz, 2));
    const aactest::Decoded ff = aactest::decodeStrictFfmpeg(mp4, 2);
    std::remove(mp4.c_str());
    EXPECT_TRUE(ff.accepted) << ff.complaints;
    ASSERT_EQ(size_t(101 * kFrame) * 2, ff.pcm.size());
    const long onset = c2e2e::onsetOf(ff.pcm, 2, 0);
    EXPECT_NEAR(double(c2e2e::kOnsetSample), double(onset), 64.0) << "delay frames " << run.delayFrames;
  }
}

// What the component packs: writer 1 holds exactly the PCM passed to encode, writer 2 the control
// text from its version and static lines on, and the sound-source emitter the located source.
TEST_F(WrapperTest, WritersAndEmittersCarryTheCaptureAndItsEvents) {
  android::VekEncoderParams_s p = c2e2e::paramsFor("phone4mic", 4, 16, "vekaudio");
  p.postData = true;
  android::WnrEventEmitter wind;
  android::SoundSourceEmitter sources;
  p.emitters = {&wind, &sources};
  android::VekEncoderWrapper wrapper;
  ASSERT_TRUE(wrapper.init(p));
  ASSERT_NE(nullptr, wrapper.writer1);
  ASSERT_NE(nullptr, wrapper.writer2);

  const int frames = 60;
  const Capture capture = c2e2e::renderScene("phone4mic", 16, size_t(frames) * kFrame);
  const size_t frameBytes = capture.frameBytes();
  std::vector<uint8_t> block1;
  std::string text;
  int framesWithSource = 0;
  std::vector<int> sourceFrames;
  auto pack = [&](int frame) {
    block1.insert(block1.end(), wrapper.writer1->data.begin(), wrapper.writer1->data.end());
    wrapper.writer1->packed = true;
    text.append(wrapper.writer2->data.begin(), wrapper.writer2->data.end());
    wrapper.writer2->packed = true;
    if (wind.pending) {
      EXPECT_EQ(2, wind.count);
      EXPECT_TRUE(wind.values[0] == 0.0f || wind.values[0] == 1.0f);
      wind.pending = false;
    }
    if (sources.pending) {
      ASSERT_EQ(0, sources.count % 4);
      ASSERT_LE(sources.count, 64);
      for (int s = 0; s < sources.count / 4; ++s) {
        if (std::fabs(sources.values[4 * s + 1] - c2e2e::kSourceAzimuth_deg) <= 10.0f) {
          ++framesWithSource;
          sourceFrames.push_back(frame);
          break;
        }
      }
      sources.pending = false;
    }
  };
  for (int k = 0; k < frames; ++k) {
    vekaudiocodec::AudioDataContainer out;
    ASSERT_TRUE(wrapper.encode(capture.bytes.data() + size_t(k) * frameBytes, out));
    if (k == 0) {
      // Version line, then the static line: creation name, layouts, format 1, 4 inputs, 2
      // outputs, the device, 48000 Hz and the AAC rate in kbit/s.
      ASSERT_GE(wrapper.writer2->data.size(), 2u);
      const std::string first(wrapper.writer2->data.begin(), wrapper.writer2->data.end());
      EXPECT_EQ(0u, first.find("1\nvekaudio null 1 4 2 stereo phone4mic 0 48000 160 ")) << first;
    }
    if (k % 3 != 2) pack(k);  // some frames are packed late: nothing is lost or repeated
  }
  pack(frames);
  EXPECT_EQ(capture.bytes, block1);
  // The tone starts at frame 29; it is located at 40 degrees within a second.
  ASSERT_FALSE(sourceFrames.empty());
  EXPECT_LE(sourceFrames.front(), 29 + 47);
  EXPECT_GT(framesWithSource, 0);

  // Runtime settings reach the encoder's control and show up as control events.
  EXPECT_EQ(std::string::npos, text.find("event: kWnrToggle"));
  p.wnrMode = "on";
  p.focusMode = "sideways";  // unknown text: ignored
  wrapper.setRuntimeParameters(p, android::kVekChangeWnrMode | android::kVekChangeFocusMode);
  vekaudiocodec::AudioDataContainer out;
  ASSERT_TRUE(wrapper.encode(capture.bytes.data(), out));
  EXPECT_GT(out.frame.size, 0u);
  const std::string after(wrapper.writer2->data.begin(), wrapper.writer2->data.end());
  EXPECT_NE(std::string::npos, after.find("event: kWnrToggle")) << after;
  EXPECT_EQ(std::string::npos, after.find("kFocusMode")) << after;

  // Only the fields the mask names are applied.
  p.focusMode = "on";
  p.focusGain = 3.5;
  p.focusAzimuth = 30.0;
  wrapper.setRuntimeParameters(p, android::kVekChangeFocusMode | android::kVekChangeFocusGain);
  wrapper.writer2->packed = true;
  ASSERT_TRUE(wrapper.encode(capture.bytes.data(), out));
  const std::string focus(wrapper.writer2->data.begin(), wrapper.writer2->data.end());
  EXPECT_NE(std::string::npos, focus.find("event: kFocusMode value: kFocusOnMode")) << focus;
  EXPECT_NE(std::string::npos, focus.find("event: kFocusGain")) << focus;
  EXPECT_EQ(std::string::npos, focus.find("kFocusAzimuth")) << focus;
  EXPECT_EQ(std::string::npos, focus.find("kWnrToggle")) << focus;
}

// Wrappers on several threads, with tuning loads in between: the process-wide lock keeps every
// create, init and load whole, so each init finds the device and each wrapper encodes.
TEST_F(WrapperTest, InitialisesOnSeveralThreadsWhileTheTuningReloads) {
  const Capture capture = c2e2e::renderScene("phone4mic", 16, 2 * kFrame);
  std::atomic<int> ready{0}, encoded{0}, reloads{0};
  auto encoder = [&] {
    for (int round = 0; round < 3; ++round) {
      android::VekEncoderWrapper wrapper;
      if (!wrapper.init(c2e2e::paramsFor("phone4mic", 4, 16, "vekaudio"))) continue;
      ++ready;
      vekaudiocodec::AudioDataContainer out;
      if (wrapper.encode(capture.bytes.data(), out)) ++encoded;
    }
  };
  auto loader = [&] {
    for (int round = 0; round < 6; ++round)
      if (VekEncoderWrapperLoadTuning(VEK_TEST_DATA_DIR "/tuning_fixture.json") == 0) ++reloads;
  };
  std::thread a(encoder), b(encoder), c(loader);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(6, ready.load());
  EXPECT_EQ(6, encoded.load());
  EXPECT_EQ(6, reloads.load());
}

}  // namespace
