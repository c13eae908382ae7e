// Post-capture re-encoding over captures that the host-side CaptureRecorder records into a memory
// stream: an unedited version re-encodes to the capture's own output, edits saved as a new
// version re-encode to the edited run, seeks land in the replayed state, and the state and input
// errors of the re-encoder give their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "capture_recorder.h"
#include "memory_file_stream.h"
#include "micarray.h"
#include "vekaudioencoder/ctrl_track.h"
#include "vekaudioencoder/post_capture.h"
#include "vekaudioencoder/post_capture_file_reader.h"
#include "vekaudioencoder/tuning.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

using memstream::MemoryFileStream;
using vekaudiocodec::AudioControl;
using vekaudiocodec::AudioDataContainer;
using vekaudioencoder::PostCaptureFileReader;
using vekaudioencoder::VekAudioEncoder;
using vekaudioencoder::VekAudioPostCapture;
using namespace vekaudiocodec;

// ---------------------------------------------------------------------------------------------
// Fixtures

std::string FixtureText() {
  std::ifstream in(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool LoadFixture() {
  static const std::string text = FixtureText();
  return vekaudioencoder::loadTuningDocument(text.data(), text.size());
}

struct PostDeleter {
  void operator()(VekAudioPostCapture* p) const { VekAudioPostCapture::destroy(p); }
};
struct ContainerDeleter {
  void operator()(PostCaptureFileReader* p) const { PostCaptureFileReader::destroy(p); }
};
using PostPtr = std::unique_ptr<VekAudioPostCapture, PostDeleter>;
using ContainerPtr = std::unique_ptr<PostCaptureFileReader, ContainerDeleter>;

// One encode result: the frame's bytes, then each metadata item's bytes.
using Output = std::vector<std::vector<uint8_t>>;

Output Copy(const AudioDataContainer& c) {
  Output o;
  o.emplace_back(c.frame.data, c.frame.data + c.frame.size);
  for (int i = 0; i < c.metaCount; ++i) o.emplace_back(c.meta[i].data, c.meta[i].data + c.meta[i].size);
  return o;
}

// Index of the first differing output, or -1 when all are equal (counts must match).
int FirstDifference(const std::vector<Output>& a, const std::vector<Output>& b) {
  EXPECT_EQ(a.size(), b.size());
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) return int(i);
  return -1;
}

// A host control change made before a given frame, in the three shapes the control text carries.
struct TimedSet {
  unsigned long frame;
  enum Kind { kCode, kKeyReal, kKeyInt } kind;
  CodecControllerID controller;
  unsigned key;     // state key, or the value code for kCode
  double real;
  int integer;
};

int Apply(AudioControl* c, const TimedSet& s) {
  switch (s.kind) {
    case TimedSet::kCode: return c->setState(s.controller, s.key);
    case TimedSet::kKeyReal: return c->setState(s.controller, s.key, s.real);
    case TimedSet::kKeyInt: return c->setState(s.controller, s.key, s.integer);
  }
  return -1;
}

// AGC limiter at frame 3, output gain 0.5 at frame 5, wind-noise reduction on at frame 7. The
// camera chain of yr1 has no wind-noise control, so its captures take the first two.
const std::vector<TimedSet> kPhoneEvents = {
    {3, TimedSet::kCode, kControllerAgc, kValueAgcLimiter, 0.0, 0},
    {5, TimedSet::kKeyReal, kControllerChannel, kStateChannelGain, 0.5, 0},
    {7, TimedSet::kKeyInt, kControllerWnr, kStateWnrToggle, 0.0, int(kValueWnrOn)},
};
const std::vector<TimedSet> kCameraEvents(kPhoneEvents.begin(), kPhoneEvents.begin() + 2);

struct Scene {
  const char* encoder;
  const char* device;
  micarray::Array array;
  bool withCodec;
  std::vector<std::pair<const char*, int>> attributes = {};  // set on the capture's encoder
  int outputs = 2;
};

Scene Yr1(bool withCodec) { return {"vekaudio", "yr1", micarray::Yr1(0.5), withCodec}; }
Scene Phone4(const char* encoder) { return {encoder, "phone4mic", micarray::Phone4(), true}; }

// 16-bit interleaved PCM of a white plane wave from 60 degrees azimuth, loud enough that the
// limiter acts.
std::vector<uint8_t> PlaneWavePcm(const micarray::Array& array, size_t samples) {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(array, 60.0, 0.0, 7, 0.35);
  const std::vector<std::vector<float>> planar = sim.RenderPcm(int(samples));
  const size_t channels = planar.size();
  std::vector<uint8_t> pcm(samples * channels * 2);
  for (size_t i = 0; i < samples; ++i)
    for (size_t ch = 0; ch < channels; ++ch) {
      const float v = std::max(-1.0f, std::min(1.0f, planar[ch][i])) * 32767.0f;
      const int16_t s = int16_t(std::lrint(v));
      std::memcpy(&pcm[(i * channels + ch) * 2], &s, 2);
    }
  return pcm;
}

struct Capture {
  MemoryFileStream file;       // the container
  std::vector<Output> frames;  // what the capture's encode calls returned
  std::vector<uint8_t> asc;    // codecConfigData
  int frameLength = 0;
};

constexpr size_t kFrames = 12;

// Records kFrames frames of the scene with CaptureRecorder, applying `events` through the
// encoder's control before their frames.
std::unique_ptr<Capture> Record(const Scene& scene, const std::vector<TimedSet>& events) {
  auto cap = std::make_unique<Capture>();
  const int channels = scene.array.size();
  vekhost::CaptureRecorder recorder(&cap->file);
  EXPECT_TRUE(recorder.ok());
  VekAudioEncoder* enc = VekAudioEncoder::create(scene.encoder);
  EXPECT_NE(enc, nullptr);
  if (enc == nullptr) return cap;
  EXPECT_EQ(recorder.attach(enc), 0);
  for (const auto& attribute : scene.attributes) {
    EXPECT_TRUE(enc->getInitMetaControl()->setInt32Data(attribute.first, attribute.second));
  }
  vekaudioencoder::VekAudioEncoderInitConfig ic = {};
  ic.inputChannels = int16_t(channels);
  ic.inputFormat = kSampleFormatInt16;
  ic.sampleRate = 48000;
  ic.outputChannels = int16_t(scene.outputs);
  ic.outputFormat = scene.withCodec ? kSampleFormatNone : kSampleFormatInt16;
  ic.deviceName = scene.device;
  vekaudioencoder::VekAudioEncoderCodecConfig cc = {0};
  vekaudioencoder::VekAudioEncoderConfig cfg = {};
  cfg.initConfig = &ic;
  cfg.codecConfig = &cc;
  vekhost::AacEncoderAdapter aac;
  const int rc = enc->init(cfg, scene.withCodec ? &aac : nullptr);
  EXPECT_EQ(rc, 0);
  if (rc != 0) {
    VekAudioEncoder::destroy(enc);
    return cap;
  }
  cap->frameLength = cfg.frameLength;
  cap->asc.assign(cfg.codecConfigData, cfg.codecConfigData + cfg.codecConfigLength);
  const size_t frameBytes = size_t(cfg.frameLength) * size_t(channels) * 2;
  const std::vector<uint8_t> pcm = PlaneWavePcm(scene.array, kFrames * size_t(cfg.frameLength));
  for (size_t f = 0; f < kFrames; ++f) {
    for (const TimedSet& s : events) {
      if (s.frame == f) {
        EXPECT_EQ(Apply(enc->getControl(), s), 0) << "set at frame " << f;
      }
    }
    AudioDataContainer out;
    EXPECT_EQ(enc->encode(&pcm[f * frameBytes], out), 0) << "frame " << f;
    cap->frames.push_back(Copy(out));
    if (!scene.withCodec) {
      EXPECT_EQ(recorder.postFrame(&pcm[f * frameBytes], frameBytes), 0);
    }
  }
  EXPECT_TRUE(recorder.finish());
  VekAudioEncoder::destroy(enc);
  return cap;
}

// An open container over `file`, version `version` active.
ContainerPtr Open(MemoryFileStream& file, unsigned long version) {
  file.position = 0;
  ContainerPtr c(PostCaptureFileReader::create());
  EXPECT_TRUE(c->init(&file));
  EXPECT_TRUE(c->setActiveVersion(version));
  return c;
}

struct Reencoded {
  int initResult = -100;
  std::vector<Output> frames;
  std::vector<uint8_t> asc;
  int frameLength = 0;
  std::string exported;  // exportControl's text after the last frame
};

// Keeps the control text it is handed.
struct TextSink : vekaudioencoder::VekEncoderObserver {
  int getMode() const override { return 1; }
  bool process(const void* data, size_t length) override {
    text.append(static_cast<const char*>(data), length);
    return true;
  }
  std::string text;
};

// Re-encodes version `version` of the container until the audio ends. `edit` runs after init
// and before each encode with the index of that frame.
Reencoded Reencode(MemoryFileStream& file, unsigned long version, vekaudioencoder::AudioEncoder* codec,
                   const std::function<void(VekAudioPostCapture&, size_t frame)>& edit = {}) {
  Reencoded r;
  ContainerPtr container = Open(file, version);
  PostPtr post(VekAudioPostCapture::create());
  vekaudioencoder::VekAudioEncoderOutConfig out = {};
  r.initResult = post->init(container->getMicReader(), container->getCtrlReader(), codec, out);
  if (r.initResult != 0) return r;
  r.asc.assign(out.codecConfigData, out.codecConfigData + out.codecConfigLength);
  r.frameLength = out.frameLength;
  for (size_t f = 0;; ++f) {
    if (edit) edit(*post, f);
    AudioDataContainer frame;
    const int rc = post->encode(frame);
    if (rc == vekaudiocodec::kCodecErrorEndOfInput) break;
    EXPECT_EQ(rc, 0) << "frame " << f;
    r.frames.push_back(Copy(frame));
  }
  TextSink sink;
  EXPECT_EQ(post->exportControl(&sink), 0);
  r.exported = sink.text;
  return r;
}

// The lines of the active version of a container.
std::vector<std::string> Lines(MemoryFileStream& file, unsigned long version) {
  ContainerPtr c = Open(file, version);
  std::vector<std::string> lines;
  const char* line = nullptr;
  while (c->getCtrlReader()->readLine(&line) == 0) lines.emplace_back(line);
  return lines;
}

class PostCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadFixture()); }
};

// The phone capture with all three events through the AAC adapter, recorded once for the tests
// that only read it.
const Capture& PhoneAacCapture() {
  static std::unique_ptr<Capture> cap = [] {
    LoadFixture();
    return Record(Phone4("vekaudio"), kPhoneEvents);
  }();
  return *cap;
}

// ---------------------------------------------------------------------------------------------
// Reproduction

TEST_F(PostCaptureTest, ReEncodingVersionZeroReproducesTheCapture) {
  struct Row {
    const char* name;
    Scene scene;
    std::vector<TimedSet> events;
    long shift;              // replay with every event moved by this many frames
    bool expectIdentical;
    const char* attributeLine = nullptr;  // the text's attribute line (version 2), if any
  };
  const Row rows[] = {
      {"yr1, AAC with embedded metadata, limiter and gain events", Yr1(true), kCameraEvents, 0, true},
      {"the same capture replayed with its events one frame late", Yr1(true), kCameraEvents, 1, false},
      {"yr1 without a host codec: PCM and metadata items", Yr1(false), kCameraEvents, 0, true},
      {"yr1 with binaural metadata off, which selects another chain",
       {"vekaudio", "yr1", micarray::Yr1(0.5), false, {{"binaural", 0}}}, {}, 0, true},
      // Attributes that change the coded stream travel in the text's attribute line.
      {"yr1 without a host codec, metadata version 0: 512-sample frames",
       {"vekaudio", "yr1", micarray::Yr1(0.5), false, {{"version", 0}}}, kCameraEvents, 0, true,
       "attributes: version=0"},
      {"yr1, AAC, the decoder configuration in the codec configuration",
       {"vekaudio", "yr1", micarray::Yr1(0.5), true, {{"vek-decoder-config", 1}}}, kCameraEvents, 0, true,
       "attributes: vek-decoder-config=1"},
      {"yr1 ambisonics without a host codec, channels in coding order",
       {"ambisonics", "yr1", micarray::Yr1(0.5), false, {{"encode-processor-output", 1}}, 4}, {}, 0, true,
       "attributes: encode-processor-output=1"},
      {"phone4mic, AAC, limiter, gain and wind-noise events", Phone4("vekaudio"), kPhoneEvents, 0, true},
      {"phone4mic by the enhancement encoder, AAC", Phone4("enhancement"), {}, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<Capture> cap = Record(row.scene, row.events);
    ASSERT_EQ(cap->frames.size(), kFrames);

    // The container holds every frame of input and the capture's control text.
    const std::vector<std::string> lines = Lines(cap->file, 0);
    ASSERT_GE(lines.size(), row.attributeLine ? 3u : 2u);
    EXPECT_EQ(lines[0], row.attributeLine ? "2" : "1");
    EXPECT_EQ(lines[1].substr(0, std::strlen(row.scene.encoder) + 1), std::string(row.scene.encoder) + " ")
        << "the static line names the encoder the capture was created by: " << lines[1];
    if (row.attributeLine) {
      EXPECT_EQ(lines[2], row.attributeLine);
    }

    vekhost::AacEncoderAdapter aac;
    const long shift = row.shift;
    auto edit = [shift](VekAudioPostCapture& post, size_t frame) {
      if (shift == 0 || frame != 0) return;
      // Move every event: take them out, add them back later.
      vekaudioencoder::ControlEventList* list = post.getControlEventList();
      std::vector<TimedSet> moved;
      while (list->size() > 0) {
        const vekaudioencoder::ControlEvent* e = list->at(0);
        const unsigned long at = (unsigned long)(long(e->getFramePosition()) + shift);
        switch (e->getValueType()) {
          case vekaudioencoder::kControlValueNone: moved.push_back({at, TimedSet::kCode, e->getControllerId(), e->getSelectorId(), 0, 0}); break;
          case vekaudioencoder::kControlValueDouble: moved.push_back({at, TimedSet::kKeyReal, e->getControllerId(), e->getSelectorId(), e->getValueDouble(), 0}); break;
          case vekaudioencoder::kControlValueInt: moved.push_back({at, TimedSet::kKeyInt, e->getControllerId(), e->getSelectorId(), 0, e->getValueInt()}); break;
        }
        list->erase(0);
      }
      for (const TimedSet& s : moved) {
        const bool added = s.kind == TimedSet::kCode      ? list->add(s.frame, s.controller, s.key)
                           : s.kind == TimedSet::kKeyReal ? list->add(s.frame, s.controller, s.key, s.real)
                                                          : list->add(s.frame, s.controller, s.key, s.integer);
        EXPECT_TRUE(added);
      }
    };
    const Reencoded re = Reencode(cap->file, 0, row.scene.withCodec ? &aac : nullptr, edit);
    ASSERT_EQ(re.initResult, 0);
    EXPECT_EQ(re.asc, cap->asc) << "the same codec configuration";
    EXPECT_EQ(re.frameLength, cap->frameLength);
    if (row.attributeLine) {
      // An export carries the attributes on to the new version.
      EXPECT_EQ(re.exported.substr(0, re.exported.find('\n', re.exported.find(row.attributeLine))),
                "2\n" + lines[1] + "\n" + row.attributeLine);
    }
    const int diff = FirstDifference(cap->frames, re.frames);
    if (row.expectIdentical) {
      EXPECT_EQ(diff, -1) << "byte-identical frame by frame";
    } else {
      EXPECT_GE(diff, 3) << "frames before the first moved event are equal";
      EXPECT_NE(diff, -1) << "the late events change the output";
    }

    if (!row.events.empty() && row.shift == 0) {
      // The events matter: without them the capture differs, from the first event's frame on.
      std::unique_ptr<Capture> plain = Record(row.scene, {});
      const int plainDiff = FirstDifference(cap->frames, plain->frames);
      EXPECT_GE(plainDiff, 3);
      EXPECT_NE(plainDiff, -1);
    }
  }
}

TEST_F(PostCaptureTest, ControlTextOfTheCaptureCarriesItsEventsAndFrameZeroActions) {
  // The phone's post-init actions (AGC auto, high-pass low) are recorded at frame 0 and replay on
  // top of the same actions of the re-created encoder (the reproduction test shows the output
  // unchanged); then the three host changes, each stamped with its frame.
  MemoryFileStream file(PhoneAacCapture().file.bytes);
  const std::vector<std::string> lines = Lines(file, 0);
  const std::vector<std::string> expected = {"frame: 0 event: kAgcAutoMode", "frame: 0 event: kHpFilterCutoffLowMode",
                                             "frame: 3 event: kAgcLimiterMode",
                                             "frame: 5 event: kChannelGain value: 0.500000",
                                             "frame: 7 event: kWnrToggle value: kWnrOnValue"};
  ASSERT_EQ(lines.size(), 2 + expected.size());
  EXPECT_EQ(lines[1].substr(0, 9), "vekaudio ");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
}

// ---------------------------------------------------------------------------------------------
// Edits

TEST_F(PostCaptureTest, AnEditSavedAsANewVersionReEncodesToTheEditedRun) {
  std::unique_ptr<Capture> cap = Record(Yr1(false), {});
  const std::vector<std::string> captureLines = Lines(cap->file, 0);
  ASSERT_EQ(captureLines.size(), 2u) << "no events in the capture";
  std::vector<Output> edited;
  {
    ContainerPtr container = Open(cap->file, 0);
    PostPtr post(VekAudioPostCapture::create());
    vekaudioencoder::VekAudioEncoderOutConfig out = {};
    ASSERT_EQ(post->init(container->getMicReader(), container->getCtrlReader(), nullptr, out), 0);
    for (size_t f = 0; f < kFrames; ++f) {
      if (f == 2) {
        ASSERT_EQ(post->getControl()->setState(kControllerAgc, kValueAgcLimiter), 0);
      }
      if (f == 4) {
        ASSERT_EQ(post->getControl()->setState(kControllerChannel, kStateChannelGain, 0.25), 0);
      }
      AudioDataContainer frame;
      ASSERT_EQ(post->encode(frame), 0);
      edited.push_back(Copy(frame));
    }
    ASSERT_EQ(post->getControlEventList()->size(), 2u);
    EXPECT_EQ(post->getControlEventList()->at(0)->getFramePosition(), 2u);
    EXPECT_EQ(post->getControlEventList()->at(1)->getFramePosition(), 4u);

    unsigned long index = 0;
    vekaudioencoder::CtrlWriter* writer = container->createCtrlWriter("limiter from frame 2", index);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(post->exportControl(writer), 0);
    ASSERT_EQ(writer->lineCount(), 4u);
    EXPECT_EQ(*writer->line(0), "1");
    EXPECT_EQ(*writer->line(1), captureLines[1]) << "the export repeats the capture's static line";
    EXPECT_EQ(*writer->line(2), "frame: 2 event: kAgcLimiterMode");
    EXPECT_EQ(*writer->line(3), "frame: 4 event: kChannelGain value: 0.250000");
    ASSERT_TRUE(container->saveToFile());
  }
  EXPECT_NE(FirstDifference(cap->frames, edited), -1) << "the edit changes the output";

  // A fresh container object sees the new version and re-encodes it to the edited frames.
  ContainerPtr fresh = Open(cap->file, 1);
  EXPECT_EQ(fresh->ctrlVersions(), 2u);
  EXPECT_STREQ(fresh->getCtrlDescription(1), "limiter from frame 2");
  fresh.reset();
  const Reencoded re = Reencode(cap->file, 1, nullptr);
  ASSERT_EQ(re.initResult, 0);
  EXPECT_EQ(FirstDifference(edited, re.frames), -1);
}

// ---------------------------------------------------------------------------------------------
// Seeking

struct Session {
  MemoryFileStream file;
  ContainerPtr container;
  vekhost::AacEncoderAdapter aac;
  PostPtr post;
  int initResult = -100;

  explicit Session(const Capture& cap, bool withCodec = true) : file(cap.file.bytes) {
    container = Open(file, 0);
    post.reset(VekAudioPostCapture::create());
    vekaudioencoder::VekAudioEncoderOutConfig out = {};
    initResult = post->init(container->getMicReader(), container->getCtrlReader(), withCodec ? &aac : nullptr, out);
  }
  std::vector<Output> EncodeRest() {
    std::vector<Output> frames;
    AudioDataContainer frame;
    while (post->encode(frame) == 0) frames.push_back(Copy(frame));
    return frames;
  }
};

// The states the three capture events set, read through a control.
struct States {
  unsigned agc = 0;
  double gain = 0.0;
  int wnr = 0;
  bool operator==(const States& o) const { return agc == o.agc && gain == o.gain && wnr == o.wnr; }
};
States Read(AudioControl* c) {
  States s;
  EXPECT_EQ(c->getState(kControllerAgc, s.agc), 0);
  EXPECT_EQ(c->getState(kControllerChannel, kStateChannelGain, s.gain), 0);
  EXPECT_EQ(c->getState(kControllerWnr, kStateWnrToggle, s.wnr), 0);
  return s;
}

TEST_F(PostCaptureTest, AnExactSeekContinuesWithTheCapturesFrames) {
  const Capture& cap = PhoneAacCapture();
  Session s(cap);
  ASSERT_EQ(s.initResult, 0);
  ASSERT_EQ(s.post->seek(5, false), 0);
  EXPECT_EQ(s.post->getInfo().nextFrame, 5);
  const std::vector<Output> rest = s.EncodeRest();
  const std::vector<Output> expected(cap.frames.begin() + 5, cap.frames.end());
  EXPECT_EQ(FirstDifference(expected, rest), -1);
}

TEST_F(PostCaptureTest, FastAndExactSeeksEndInTheSameControlState) {
  const Capture& cap = PhoneAacCapture();
  Session fast(cap), exact(cap);
  ASSERT_EQ(fast.initResult, 0);
  ASSERT_EQ(exact.initResult, 0);
  // Before frame 8 all three events have been applied.
  ASSERT_EQ(fast.post->seek(8, true), 0);
  ASSERT_EQ(exact.post->seek(8, false), 0);
  const States f = Read(fast.post->getControl());
  const States e = Read(exact.post->getControl());
  EXPECT_TRUE(f == e);
  EXPECT_EQ(f.agc, kValueAgcLimiter);
  EXPECT_DOUBLE_EQ(f.gain, 0.5);
  EXPECT_EQ(f.wnr, int(kValueWnrOn));
  EXPECT_EQ(fast.post->getInfo().nextFrame, 8);

  // At frame 5 only the limiter is in; the gain event of frame 5 comes with the next encode.
  ASSERT_EQ(fast.post->seek(5, true), 0);
  ASSERT_EQ(exact.post->seek(5, false), 0);
  EXPECT_TRUE(Read(fast.post->getControl()) == Read(exact.post->getControl()));
  EXPECT_EQ(Read(fast.post->getControl()).agc, kValueAgcLimiter);
  EXPECT_DOUBLE_EQ(Read(fast.post->getControl()).gain, 1.0);
  AudioDataContainer frame;
  ASSERT_EQ(fast.post->encode(frame), 0);
  EXPECT_DOUBLE_EQ(Read(fast.post->getControl()).gain, 0.5);
}

TEST_F(PostCaptureTest, AFastSeekAtOrPastTheEndChangesNothing) {
  const Capture& cap = PhoneAacCapture();
  Session s(cap);
  ASSERT_EQ(s.initResult, 0);
  AudioDataContainer frame;
  ASSERT_EQ(s.post->encode(frame), 0);
  AudioControl* control = s.post->getControl();
  for (unsigned long target : {(unsigned long)kFrames, (unsigned long)kFrames + 1, ~0UL, ~0UL / 2 + 1}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(s.post->seek(target, true), -5);
    EXPECT_EQ(s.post->getControl(), control);
    EXPECT_EQ(s.post->getInfo().nextFrame, 1);
  }
  // The re-encode goes on where it was.
  const std::vector<Output> rest = s.EncodeRest();
  EXPECT_EQ(FirstDifference(std::vector<Output>(cap.frames.begin() + 1, cap.frames.end()), rest), -1);
}

// ---------------------------------------------------------------------------------------------
// Edge cases and errors over hand-made containers

// A container of `audio` and one version holding `text`.
MemoryFileStream Container(const std::vector<uint8_t>& audio, const std::string& text) {
  MemoryFileStream file;
  uint8_t size[8];
  for (int i = 0; i < 8; ++i) size[i] = uint8_t(uint64_t(audio.size()) >> (8 * i));
  file.write(size, 8);
  if (!audio.empty()) file.write(audio.data(), audio.size());
  vekaudioencoder::CtrlWriter version;
  EXPECT_TRUE(version.process(text.data(), text.size()));
  vekaudioencoder::CtrlCollectionWriter collection;
  collection.addWriter(&version);
  collection.write(&file);
  EXPECT_TRUE(collection.wroteAll());
  return file;
}

// yr1 without a host codec: 1024-sample frames (two processing blocks) of 8 16-bit channels.
constexpr size_t kYr1FrameBytes = 1024 * 8 * 2;
const std::string kYr1Pcm = "1\nvekaudio null 1 8 2 null yr1 1 48000 0 1\n";
const std::string kYr1Aac = "1\nvekaudio null 1 8 2 null yr1 0 48000 0 1\n";

// A re-encoder over a container object; the container outlives the re-encoder.
struct Over {
  explicit Over(MemoryFileStream& file) : container(Open(file, 0)), post(VekAudioPostCapture::create()) {}
  int Init(vekaudioencoder::AudioEncoder* codec = nullptr) {
    vekaudioencoder::VekAudioEncoderOutConfig out = {};
    return post->init(container->getMicReader(), container->getCtrlReader(), codec, out);
  }
  ContainerPtr container;
  PostPtr post;
};

TEST_F(PostCaptureTest, FrameCountNextFrameAndTheEndOfTheAudio) {
  // 10.5 frames: 10 complete ones, an eleventh padded with zeros, then the end.
  MemoryFileStream file = Container(std::vector<uint8_t>(kYr1FrameBytes * 21 / 2, 0x11), kYr1Pcm);
  Over over(file);
  VekAudioPostCapture* post = over.post.get();
  ASSERT_EQ(over.Init(), 0);
  EXPECT_EQ(post->getInfo().frameCount, 10u);
  EXPECT_EQ(post->getInfo().nextFrame, 0);
  AudioDataContainer frame;
  for (int f = 0; f < 10; ++f) {
    ASSERT_EQ(post->encode(frame), 0);
    EXPECT_EQ(post->getInfo().nextFrame, f == 9 ? -1 : f + 1) << "after frame " << f;
  }
  EXPECT_EQ(post->encode(frame), 0) << "the half frame, zero-padded";
  EXPECT_EQ(post->getInfo().nextFrame, -1);
  EXPECT_EQ(post->encode(frame), -26);
  EXPECT_EQ(post->getInfo().nextFrame, -1);
}

class Observer : public vekaudioencoder::VekEncoderObserver {
 public:
  explicit Observer(int mode) : mode_(mode) {}
  int getMode() const override { return mode_; }
  bool process(const void*, size_t) override { return true; }

 private:
  int mode_;
};

TEST_F(PostCaptureTest, StateAndObserverCodes) {
  MemoryFileStream file = Container(std::vector<uint8_t>(kYr1FrameBytes * 3, 0), kYr1Pcm);
  Over over(file);
  VekAudioPostCapture* post = over.post.get();
  AudioDataContainer frame;
  // Before init.
  EXPECT_EQ(post->encode(frame), -28);
  EXPECT_EQ(post->seek(0, false), -4);
  EXPECT_EQ(post->exportControl(nullptr), -28);
  EXPECT_EQ(post->getControl(), nullptr);
  EXPECT_EQ(post->getControlEventList(), nullptr);
  // Observers.
  Observer text(1), wind(2), sources(3), other(5);
  EXPECT_EQ(post->setObserver(&text), -27);
  EXPECT_EQ(post->setObserver(&other), -27);
  EXPECT_EQ(post->setObserver(nullptr), -2);
  EXPECT_EQ(post->setObserver(&wind), 0);
  EXPECT_EQ(post->setObserver(&sources), 0);
  // The null pointer was not stored: init and seek still work.
  ASSERT_EQ(over.Init(), 0);
  EXPECT_EQ(over.Init(), -28);
  EXPECT_EQ(post->seek(1, true), 0);
  EXPECT_EQ(post->encode(frame), 0);
  // A plain real value has no selector and is never accepted into the list.
  EXPECT_FALSE(post->getControlEventList()->add(0, kControllerChannel, 0.5));
  // The static destroy takes null (the member form cannot be called on one).
  VekAudioPostCapture::destroy(nullptr);
}

TEST_F(PostCaptureTest, InitRefusesUnusableTextsAndConfigurations) {
  const std::vector<uint8_t> audio(kYr1FrameBytes * 2, 0);
  struct Row {
    const char* name;
    std::string text;
    int expected;
  } rows[] = {
      {"text version 2", "2\nvekaudio null 1 8 2 null yr1 1 48000 0 1\n", -4},
      {"ten fields", "1\nvekaudio null 1 8 2 null yr1 1 48000 0\n", -4},
      {"no input channels", "1\nvekaudio null 1 0 2 null yr1 1 48000 0 1\n", -4},
      {"negative input channels", "1\nvekaudio null 1 -8 2 null yr1 1 48000 0 1\n", -4},
      {"26 input channels", "1\nvekaudio null 1 26 2 null yr1 1 48000 0 1\n", -4},
      {"input format 0", "1\nvekaudio null 0 8 2 null yr1 1 48000 0 1\n", -4},
      {"input format 4", "1\nvekaudio null 4 8 2 null yr1 1 48000 0 1\n", -4},
      {"unknown encoder name", "1\nmasa null 1 8 2 null yr1 1 48000 0 1\n", -4},
      {"unknown device", "1\nvekaudio null 1 8 2 null nodevice 1 48000 0 1\n", -4},
      {"a host-codec capture without a codec", kYr1Aac, -11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryFileStream file = Container(audio, row.text);
    Over over(file);
    EXPECT_EQ(over.Init(), row.expected);
    EXPECT_EQ(over.post->getControl(), nullptr);
  }
}

TEST_F(PostCaptureTest, InitReadsTheControlTextFromItsCurrentLine) {
  MemoryFileStream file = Container(std::vector<uint8_t>(kYr1FrameBytes * 2, 0), kYr1Pcm);
  ContainerPtr c = Open(file, 0);
  const char* line = nullptr;
  ASSERT_EQ(c->getCtrlReader()->readLine(&line), 0);  // the version line is gone
  PostPtr post(VekAudioPostCapture::create());
  vekaudioencoder::VekAudioEncoderOutConfig out = {};
  EXPECT_EQ(post->init(c->getMicReader(), c->getCtrlReader(), nullptr, out), -4);
  ASSERT_TRUE(c->setActiveVersion(0));
  EXPECT_EQ(post->init(c->getMicReader(), c->getCtrlReader(), nullptr, out), 0) << "a failed init may be retried";
  EXPECT_EQ(out.frameLength, 1024);
}

TEST_F(PostCaptureTest, TheTuningDocumentMustBeLoaded) {
  MemoryFileStream file = Container(std::vector<uint8_t>(kYr1FrameBytes * 2, 0), kYr1Pcm);
  const std::string empty = "{}";
  vekaudioencoder::loadTuningDocument(empty.data(), empty.size());
  Over over(file);
  EXPECT_EQ(over.Init(), -4);
  ASSERT_TRUE(LoadFixture());
  ASSERT_TRUE(over.container->setActiveVersion(0));  // init read the text before it failed
  EXPECT_EQ(over.Init(), 0);
}

// A host codec whose reset can be made to fail.
class FlakyCodec : public vekaudioencoder::AudioEncoder {
 public:
  int init(vekaudioencoder::AudioEncoderConfig& c) override { return aac.init(c); }
  int encode(const uint8_t* pcm, uint8_t* out, int* n, const void* a, const void* b, int k) override {
    return aac.encode(pcm, out, n, a, b, k);
  }
  int reset() override { return failReset ? 1 : aac.reset(); }
  const char* name() override { return aac.name(); }
  vekhost::AacEncoderAdapter aac;
  bool failReset = false;
};

TEST_F(PostCaptureTest, AfterAFailedSeekNothingEncodesUntilASeekSucceeds) {
  MemoryFileStream file = Container(std::vector<uint8_t>(1024 * 8 * 2 * 4, 0), kYr1Aac);
  FlakyCodec codec;
  Over over(file);
  VekAudioPostCapture* post = over.post.get();
  ASSERT_EQ(over.Init(&codec), 0);
  AudioDataContainer frame;
  ASSERT_EQ(post->encode(frame), 0);
  codec.failReset = true;
  EXPECT_EQ(post->seek(1, false), -3);
  EXPECT_EQ(post->encode(frame), -4);
  EXPECT_EQ(post->exportControl(nullptr), -4);
  EXPECT_EQ(post->getControl(), nullptr);
  codec.failReset = false;
  ASSERT_EQ(post->seek(1, false), 0);
  EXPECT_NE(post->getControl(), nullptr);
  EXPECT_EQ(post->encode(frame), 0);
  EXPECT_EQ(post->getInfo().nextFrame, 2);
}

}  // namespace
