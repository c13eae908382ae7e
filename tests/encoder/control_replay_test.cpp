// Dispatchers over the controls of real processors: wiring, and a capture written as control text,
// read back and replayed into a fresh processor, which must pass through the same states. Also the
// fuzz target's entry over the committed fuzz inputs.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control.h"
#include "ctrltext_support.h"
#include "fuzz/controltext_fuzz_entry.h"
#include "param_reader_v1.h"
#include "param_writer.h"
#include "phone_beams.h"
#include "phone_fixture.h"
#include "processorregistry.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/processor_factory.h"
#include "support/seed_files.h"
#include "support/processor_config.h"

namespace {

using namespace vekaudiocodec;
using vrprocessor::ControlFactory;
using vrprocessor::IProcessor;

// Both creation and Init can fail without throwing, so ok is the only sign that the processor may
// be used; the tests assert it before they call control(). The processor stays owned by p while
// the dispatchers get controls looked up from it, so a dispatcher must be destroyed first.
// Declaring it after the Processor in the same scope gives that order.
struct Processor {
  Processor(vrprocessor::ProcessorType type, const char* device, int inputs, int frame) {
    vrprocessor::ProcessorFactory factory;
    p.reset(factory.CreateProcessor(type));
    // With no processor created, ok keeps its false and Init is not called through a null pointer.
    if (!p) return;
    ok = p->Init(testsupport::PlanarConfig(device, inputs, 2, frame)) == 0;
  }
  // A dispatcher as the encoder builds it: no listener control.
  std::unique_ptr<vraudio::SpatialCodecControl> control(vekaudioencoder::ParamWriter* writer = nullptr) const {
    const IProcessor* h = p.get();
    // The null in third place is the listener control, which is why a set on kControllerListener
    // is refused whatever the processor offers. With a writer the sets are also recorded for the
    // control text; replay dispatchers pass none, so replaying records nothing.
    return std::make_unique<vraudio::SpatialCodecControl>(
        ControlFactory::GetControl<vrprocessor::IAgcControl>(h),
        ControlFactory::GetControl<vrprocessor::IOutputChannelControl>(h), nullptr,
        ControlFactory::GetControl<vrprocessor::IFocusControl>(h),
        ControlFactory::GetControl<vrprocessor::ISourceFlipControl>(h),
        ControlFactory::GetControl<vrprocessor::ISourceOrientationControl>(h),
        ControlFactory::GetControl<vrprocessor::IHpFilterControl>(h),
        ControlFactory::GetControl<vrprocessor::IWindNoiseControl>(h),
        ControlFactory::GetControl<vrprocessor::ICustomControl>(h), writer);
  }
  std::unique_ptr<IProcessor> p;
  bool ok = false;
};

// The phone fixture and the processor registry are set up once for the whole suite and cleared
// after its last test. Each test keeps its processors as locals, so they are gone before the
// registry is.
class ProcessorControls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed ASSERT returns from this function, so the registry is not initialised when the
    // fixture did not load.
    ASSERT_TRUE(phonefixture::LoadPhoneWithBeams());
    ASSERT_TRUE(vrprocessor::VRProcessorInit());
  }
  static void TearDownTestSuite() { vrprocessor::ClearProcessorRegistry(); }
};

// Every state the control text can carry, read through a dispatcher.
std::string snapshot(vraudio::SpatialCodecControl& c) {
  // Each state is written as the result code and the value, so a get that is refused on one side
  // only shows up as a difference too. Doubles go through the stream's default six significant
  // digits; a smaller difference between two states would not be seen here.
  std::ostringstream s;
  unsigned int code = 0;
  int i = 0;
  double d = 0;
  s << c.getState(kControllerAgc, code) << ':' << code << ' ';
  s << c.getState(kControllerHpFilter, code) << ':' << code << ' ';
  for (uint32_t key : {kStateFocusAzimuth, kStateFocusElevation, kStateFocusGain, kStateFocusSectorWidth,
                       kStateFocusSectorHeight}) {
    // Set again for each key, so a get that fails without writing shows -1 and not the value of
    // the key before it.
    d = -1;
    s << c.getState(kControllerFocus, key, d) << ':' << d << ' ';
  }
  s << c.getState(kControllerFocus, kStateFocusMode, i) << ':' << i << ' ';
  s << c.getState(kControllerWnr, kStateWnrToggle, i) << ':' << i << ' ';
  s << c.getState(kControllerChannel, kStateChannelGain, d) << ':' << d;
  return s.str();
}

// Three sources must agree for each controller: the offered list in the table, SupportControl on
// the processor, and what the dispatcher does with a set. A processor that gains or loses a
// control needs its list here changed as well.
TEST_F(ProcessorControls, WiringThroughTwoProcessors) {
  struct Case {
    vrprocessor::ProcessorType type;
    const char* device;
    int inputs;
    int frame;
    std::vector<CodecControllerID> offered;  // the controllers the processor offers, of the probes below
  };
  // AGC, high-pass filter and custom control are in both lists. Focus and wind noise are expected
  // from the first processor only, source orientation and source flip from the second only, so for
  // four of the seven probes both the accepted and the refused path are run.
  for (const Case& c :
       {Case{vrprocessor::ProcessorType::MicAnalysisProcessorMobile, phonefixture::kPhone4Mic, 4, 1024,
             {kControllerAgc, kControllerHpFilter, kControllerFocus, kControllerWnr, kControllerCustom}},
        Case{vrprocessor::ProcessorType::MicAnalysisProcessorVek, "yr1", 8, 512,
             {kControllerAgc, kControllerHpFilter, kControllerCustom, kControllerSourceOrientation,
              kControllerSourceFlip}}}) {
    SCOPED_TRACE(c.device);
    Processor proc(c.type, c.device, c.inputs, c.frame);
    ASSERT_TRUE(proc.ok);
    auto control = proc.control();
    const IProcessor* h = proc.p.get();
    // Each set answers 0 and reads back when the processor offers the control, else -15.
    struct Probe {
      bool offered;
      CodecControllerID id;
      std::function<AudioCodecError()> set;
      std::function<bool()> readBack;
    };
    // The lambdas hold references to this iteration's control, so the probes must not be kept
    // beyond it. The reads of doubles start from 0, so a get that reported success without writing
    // would fail against 45 or 30.
    const std::vector<Probe> probes = {
        {ControlFactory::SupportControl<vrprocessor::IAgcControl>(h), kControllerAgc,
         [&] { return control->setState(kControllerAgc, kValueAgcUser); },
         [&] { unsigned v = 0; return control->getState(kControllerAgc, v) == 0 && v == kValueAgcUser; }},
        {ControlFactory::SupportControl<vrprocessor::IHpFilterControl>(h), kControllerHpFilter,
         [&] { return control->setState(kControllerHpFilter, kValueHpFilterMid); },
         [&] { unsigned v = 0; return control->getState(kControllerHpFilter, v) == 0 && v == kValueHpFilterMid; }},
        {ControlFactory::SupportControl<vrprocessor::IFocusControl>(h), kControllerFocus,
         [&] { return control->setState(kControllerFocus, kStateFocusAzimuth, 45.0); },
         [&] { double v = 0; return control->getState(kControllerFocus, kStateFocusAzimuth, v) == 0 && v == 45.0; }},
        {ControlFactory::SupportControl<vrprocessor::IWindNoiseControl>(h), kControllerWnr,
         [&] { return control->setState(kControllerWnr, kStateWnrToggle, int(kValueWnrOn)); },
         [&] { int v = 0; return control->getState(kControllerWnr, kStateWnrToggle, v) == 0 && v == int(kValueWnrOn); }},
        {ControlFactory::SupportControl<vrprocessor::ICustomControl>(h), kControllerCustom,
         [&] { return control->setState(kControllerCustom, kStateCustomMode, int(kValueCustomMode1)); },
         [&] { int v = 0; return control->getState(kControllerCustom, kStateCustomMode, v) == 0 && v == int(kValueCustomMode1); }},
        {ControlFactory::SupportControl<vrprocessor::ISourceOrientationControl>(h), kControllerSourceOrientation,
         [&] { return control->setState(kControllerSourceOrientation, kStateOrientationYaw, 30.0); },
         [&] { double v = 0; return control->getState(kControllerSourceOrientation, kStateOrientationYaw, v) == 0 && v == 30.0; }},
        {ControlFactory::SupportControl<vrprocessor::ISourceFlipControl>(h), kControllerSourceFlip,
         [&] { return control->setState(kControllerSourceFlip, kValueFlipInverted); },
         [&] { unsigned v = 0; return control->getState(kControllerSourceFlip, v) == 0 && v == kValueFlipInverted; }},
    };
    for (const Probe& probe : probes) {
      SCOPED_TRACE(probe.id);
      const bool expected = std::find(c.offered.begin(), c.offered.end(), probe.id) != c.offered.end();
      // An ASSERT, because the branch below takes its expectations from probe.offered; going on
      // after a mismatch would only report the same error again as a wrong result code.
      ASSERT_EQ(probe.offered, expected);
      if (probe.offered) {
        EXPECT_EQ(probe.set(), 0);
        EXPECT_TRUE(probe.readBack());
      } else {
        EXPECT_EQ(probe.set(), kCodecErrorNoSuchController);
      }
    }
    // The yaw key is one that the orientation controller accepts on the second processor. Here it
    // is refused because the dispatcher holds no listener control, not because of the key.
    EXPECT_EQ(control->setState(kControllerListener, kStateOrientationYaw, 1.0), kCodecErrorNoSuchController);
  }
}

// The test runs in three passes over the same frames. The first makes the sets through a recording
// dispatcher and keeps a snapshot per frame, the second reads the text back, and the third replays
// it into new processors and compares their snapshots with the kept ones.
TEST_F(ProcessorControls, CaptureWrittenReadBackAndReplayed) {
  Processor captured(vrprocessor::ProcessorType::MicAnalysisProcessorMobile, phonefixture::kPhone4Mic, 4, 1024);
  ASSERT_TRUE(captured.ok);
  ctrltext::RecordingObserver observer;
  vekaudioencoder::ParamWriter writer;
  writer.observer = &observer;
  auto capture = captured.control(&writer);
  vekaudioencoder::VekAudioEncoderInitConfig init = {4, nullptr, kSampleFormatInt16, 48000, 2, "stereo",
                                                     kSampleFormatInt16, phonefixture::kPhone4Mic};
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {3};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  config.initConfig = &init;
  config.codecConfig = &codec;
  // Written before any frame is flushed, since the version line and the static line must head the
  // text for the reader to accept it.
  ASSERT_TRUE(writer.writeStaticConfig(config, true, "vekaudio"));

  // Per frame, the sets made before it was encoded (several frames carry more than one).
  using Set = std::function<AudioCodecError(vraudio::SpatialCodecControl&)>;
  // The 13 sets use values that six decimals hold exactly, such as 2.25 and -12.5, so the text
  // loses nothing. Frames 1 and 6 are empty and must still count as frames. Focus goes off in
  // frame 2 and on again in frame 5, so the gain and sector sizes of frame 3 are set while it is
  // off. The elevation goes through the overload with an extra index.
  const std::vector<std::vector<Set>> frames = {
      {[](auto& c) { return c.setState(kControllerAgc, kValueAgcAuto); },
       [](auto& c) { return c.setState(kControllerFocus, kStateFocusAzimuth, 30.0); }},
      {},
      {[](auto& c) { return c.setState(kControllerHpFilter, kValueHpFilterHigh); },
       [](auto& c) { return c.setState(kControllerFocus, 0u, kStateFocusElevation, -12.5); },
       [](auto& c) { return c.setState(kControllerFocus, kStateFocusMode, int(kValueFocusOff)); }},
      {[](auto& c) { return c.setState(kControllerFocus, kStateFocusGain, 2.25); },
       [](auto& c) { return c.setState(kControllerFocus, kStateFocusSectorWidth, 90.0); },
       [](auto& c) { return c.setState(kControllerFocus, kStateFocusSectorHeight, 45.0); }},
      {[](auto& c) { return c.setState(kControllerWnr, kStateWnrToggle, int(kValueWnrOn)); },
       [](auto& c) { return c.setState(kControllerChannel, kStateChannelGain, 0.5); },
       [](auto& c) { return c.setState(kControllerAgc, kValueAgcLimiter); }},
      {[](auto& c) { return c.setState(kControllerFocus, kStateFocusMode, int(kValueFocusOn)); },
       [](auto& c) { return c.setState(kControllerFocus, kStateFocusAzimuth, -170.0); }},
      {},
  };
  std::vector<std::string> states;
  for (const auto& sets : frames) {
    for (const Set& set : sets) {
      EXPECT_EQ(set(*capture), 0);
    }
    // Taken after the sets and before writeDynamicEvents, which flushes the lines and moves the
    // writer to the next frame. A set made after that call would be written under the following
    // frame number.
    states.push_back(snapshot(*capture));
    ASSERT_TRUE(writer.writeDynamicEvents());
  }
  const std::string text = observer.text();
  // The search starts at 2, behind the "1" and its newline, so it finds the end of the second line
  // and the substring covers exactly the version and static lines.
  EXPECT_EQ(text.substr(0, text.find('\n', 2) + 1), "1\nvekaudio null 1 4 2 stereo phone4mic 1 48000 3 1\n");

  // Read back and replay into a fresh processor.
  ctrltext::MemoryFileReader file(text);
  // create answers for the version line and gives null if it is not accepted; Init then reads the
  // lines after it, so both are given the same file. The reader has to go back through destroy,
  // hence the custom deleter.
  std::unique_ptr<vekaudioencoder::ParamReader, void (*)(vekaudioencoder::ParamReader*)> reader(
      vekaudioencoder::ParamReader::create(&file), vekaudioencoder::ParamReader::destroy);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->Init(&file));
  EXPECT_GE(reader->size(), 12u);
  vekaudioencoder::VekAudioEncoderInitConfig back = {};
  vekaudioencoder::VekAudioEncoderCodecConfig backCodec = {};
  EXPECT_STREQ(reader->getConfig()->setInitConfig(back, backCodec), "vekaudio");
  EXPECT_EQ(back.inputChannels, init.inputChannels);
  EXPECT_EQ(back.inputLayout, nullptr);
  EXPECT_EQ(back.inputFormat, init.inputFormat);
  EXPECT_EQ(back.sampleRate, init.sampleRate);
  EXPECT_EQ(back.outputChannels, init.outputChannels);
  EXPECT_STREQ(back.outputLayout, init.outputLayout);
  EXPECT_EQ(back.outputFormat, init.outputFormat);
  EXPECT_STREQ(back.deviceName, init.deviceName);
  EXPECT_EQ(backCodec.codecParameter, 3);
  // The comma expression stores the value and yields true for "binaural"; another key is refused.
  // Starting at -1 tells an attribute that was not set from one set to 0.
  struct Store : vekaudiocodec::VekAudioMeta {
    int binaural = -1;
    bool setInt32Data(const char* k, int v) override { return std::string(k) == "binaural" && (binaural = v, true); }
    bool getInt32Data(const char*, int&) const override { return false; }
    bool setString(const char*, const char*) override { return false; }
    const char* getString(const char*) const override { return nullptr; }
    bool isReadOnly() const override { return false; }
  } store;
  EXPECT_TRUE(reader->getConfig()->setInitMeta(&store));
  EXPECT_EQ(store.binaural, 1);
  // Serialising a parsed event must give back a line of the text. The serialised form ends in a
  // newline, so a value that was cut short would not match.
  for (const paramfile::ParamEvent& e : reader->getEvents()) {
    const std::string line = e.serializeEvent();
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }

  Processor replayed(vrprocessor::ProcessorType::MicAnalysisProcessorMobile, phonefixture::kPhone4Mic, 4, 1024);
  ASSERT_TRUE(replayed.ok);
  auto replay = replayed.control();
  // Each call applies one frame's events and steps the reader's counter, so it is called for empty
  // frames too; skipping one would shift the later frames against states.
  for (size_t f = 0; f < frames.size(); ++f) {
    reader->setDynamicEvents(replay.get());
    EXPECT_EQ(snapshot(*replay), states[f]) << "frame " << f;
  }
  // A jump then steps reaches the same states as the uninterrupted replay.
  Processor jumped(vrprocessor::ProcessorType::MicAnalysisProcessorMobile, phonefixture::kPhone4Mic, 4, 1024);
  ASSERT_TRUE(jumped.ok);
  auto jump = jumped.control();
  // A jump to 3 starts over from the first event and applies what lies before frame 3, which
  // leaves the state of frame 2. Frame 3 itself is applied by the next plain call, so the loop
  // starts there.
  reader->setDynamicEvents(jump.get(), 3);
  EXPECT_EQ(snapshot(*jump), states[2]);
  for (size_t f = 3; f < frames.size(); ++f) {
    reader->setDynamicEvents(jump.get());
    EXPECT_EQ(snapshot(*jump), states[f]) << "frame " << f;
  }
}

// An input passes when runOne returns normally; no result is compared.
TEST(ControlTextFuzzReplay, CommittedInputsRunClean) {
  const std::vector<fuzzseeds::Seed> seeds = fuzzseeds::ReadSeeds(VEK_FUZZ_SEEDS_DIR);
  for (const fuzzseeds::Seed& seed : seeds) {
    SCOPED_TRACE(seed.name);
    controltextfuzz::runOne(seed.bytes.data(), seed.bytes.size());
  }
  // Without a lower bound, an empty or wrong directory would make the loop run zero times and the
  // test pass.
  EXPECT_GE(seeds.size(), 5u);
}

}  // namespace
