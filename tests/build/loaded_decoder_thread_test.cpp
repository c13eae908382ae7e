// The decoder library loaded with dlopen, as an app's native library or a plug-in host loads it,
// and driven from a thread it has not run on before: that thread's decodes allocate nothing, the
// one that logs an info line included. (A thread_local of a library loaded this way is allocated
// on each thread's first touch, which is why the library keeps none on these paths.)
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/alloc_count.h"
#include "vekaudiodecoder/multi_track_decoder.h"

namespace {

using namespace vekaudiodecoder;

// A logger that keeps its last line in place, so that it allocates nothing itself.
struct LastLine : vekaudiocodec::Logger {
  void log(vekaudiocodec::LoggerLevel, const char* text) override {
    ++count;
    std::strncpy(text_, text, sizeof text_ - 1);
  }
  const char* text() const { return text_; }
  int count = 0;

 private:
  char text_[1024] = {};
};

TEST(LoadedDecoder, ANewThreadsDecodesAndItsInfoLineAllocateNothing) {
#if !defined(VEK_TEST_COUNTS_ALLOCATIONS)
  GTEST_SKIP() << "needs the AddressSanitizer allocation hooks";
#else
  void* library = dlopen(VEK_DECODER_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // VekAudioMultiTrackDecoder::create(), registerLogger and removeLogger.
  using Create = VekAudioMultiTrackDecoder*();
  using Register = bool(const vekaudiocodec::Logger&, unsigned long);
  using Remove = bool(const vekaudiocodec::Logger&);
  auto* create =
      reinterpret_cast<Create*>(dlsym(library, "_ZN15vekaudiodecoder25VekAudioMultiTrackDecoder6createEv"));
  auto* registerLogger = reinterpret_cast<Register*>(
      dlsym(library, "_ZN15vekaudiodecoder14registerLoggerERKN13vekaudiocodec6LoggerEm"));
  auto* removeLogger = reinterpret_cast<Remove*>(
      dlsym(library, "_ZN15vekaudiodecoder12removeLoggerERKN13vekaudiocodec6LoggerE"));
  ASSERT_TRUE(create && registerLogger && removeLogger);
  LastLine lines;
  ASSERT_TRUE(registerLogger(lines, vekaudiocodec::kLoggerLevelInfo));
  VekAudioMultiTrackDecoder* decoder = create();
  ASSERT_NE(decoder, nullptr);

  // A raw spatial track (48000 Hz, 2 channels) whose metadata would come with its frames; none does.
  const uint8_t csd[6] = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x02};
  VekAudioMultiTrackDecoderConfig track{};
  track.type = kTrackTypeSpatial;
  track.format = vekaudiocodec::kSampleFormatFloat;
  track.csd.frame.data = csd;
  track.csd.frame.size = sizeof csd;
  const VekAudioDecoderMixerConfig mixer{vekaudiocodec::kSampleFormatFloat, 2, nullptr, nullptr, "binaural"};
  EXPECT_EQ(decoder->addTrack(track, mixer, nullptr), 0);
  EXPECT_EQ(decoder->init(mixer), 0);
  const std::vector<float> pcm(2 * 1024, 0.0f);
  VekAudioDecoderDynamicData frame{};
  frame.frame.data = reinterpret_cast<const uint8_t*>(pcm.data());
  frame.frame.size = static_cast<uint32_t>(pcm.size() * sizeof(float));
  frame.metaCount = 1;
  const VekAudioDecoderDynamicData* inputs[1] = {&frame};
  int failures = 0;
  const auto decode = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      AudioFrameInfo out;
      failures += decoder->decode(inputs, out) != 0;
    }
  };
  decode(40);
  EXPECT_EQ(lines.count, 0);
  // The line comes at the 47th frame, on the new thread.
  EXPECT_EQ(testsupport::CountOnNewThread([&] { decode(10); }), 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(lines.count, 1);
  EXPECT_NE(std::strstr(lines.text(), "track 0 waits for its first frame with spatial metadata"), nullptr)
      << lines.text();
  decoder->destroy();
  EXPECT_TRUE(removeLogger(lines));
  EXPECT_EQ(dlclose(library), 0);
#endif
}

}  // namespace
