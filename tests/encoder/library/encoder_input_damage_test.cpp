// The encoder library's float input: one NaN, infinite or huge sample frame in a capture costs at
// most the frames around it, in every encoder, and a debug line counts the replaced samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder_library_util.h"
#include "support/damaged_pcm.h"

namespace {

using namespace enclibtest;
using vekaudiocodec::kSampleFormatFloat;

// Interleaves planar channels.
std::vector<float> Interleaved(damagetest::Planar const& x) {
  // The size comes from channel 0, so x needs at least one channel, and no channel may be longer
  // than the first.
  std::vector<float> out(x.size() * x[0].size());
  for (size_t c = 0; c < x.size(); ++c)
    for (size_t i = 0; i < x[c].size(); ++i) out[i * x.size() + c] = x[c][i];
  return out;
}

// Encodes `in` frame by frame without a host codec; returns the processed output, planar.
damagetest::Planar Encode(const char* encoder, InitRecords records, damagetest::Planar const& in) {
  // A new encoder for each call keeps state from one run out of the next, so differences between
  // two outputs come from the input alone.
  EncoderPtr e = Make(encoder);
  EXPECT_EQ(e->init(records.config, nullptr), 0) << encoder;
  const int frame = records.config.frameLength;
  const int inputs = records.init.inputChannels, outputs = records.init.outputChannels;
  const std::vector<float> pcm = Interleaved(in);
  // Integer division drops a trailing partial frame. The frame length is known only after init has
  // filled it in.
  const size_t frames = in[0].size() / static_cast<size_t>(frame);
  damagetest::Planar out(outputs, std::vector<float>(frames * frame));
  for (size_t k = 0; k < frames; ++k) {
    vekaudiocodec::AudioDataContainer container;
    EXPECT_EQ(e->encode(Frame(pcm, inputs, frame, static_cast<int>(k)), container), 0) << "frame " << k;
    EXPECT_EQ(container.frame.size, sizeof(float) * frame * outputs);
    // The copy below would read past a shorter frame. ASSERT macros need a void function, so the
    // loop stops by hand and the remaining output stays zero.
    if (container.frame.size != sizeof(float) * frame * outputs) break;
    for (int i = 0; i < frame; ++i)
      for (int c = 0; c < outputs; ++c)
        std::memcpy(&out[c][k * frame + i], container.frame.data + sizeof(float) * (i * outputs + c),
                    sizeof(float));
  }
  return out;
}

TEST(EncoderInputDamage, StaysWithinTheDamagedFramesInEveryEncoder) {
  ASSERT_TRUE(LoadFixture());
  struct Case {
    const char* encoder;
    InitRecords setup;
  };
  const Case cases[] = {
      {"vekaudio", InitRecords("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat)},
      {"enhancement", InitRecords("phone4mic", 4, 2, kSampleFormatFloat, kSampleFormatFloat)},
      {"ls", InitRecords("yr1", 8, 2, kSampleFormatFloat, kSampleFormatFloat, "stereo")},
      {"ambisonics", InitRecords("yr1", 8, 4, kSampleFormatFloat, kSampleFormatFloat)},
  };
  for (const Case& c : cases) {
    // This init only finds out the encoder's frame length, which the noise length and the damage
    // position depend on. It works on a copy, so c.setup stays as listed for the encodes.
    InitRecords probe = c.setup;
    ASSERT_EQ(Make(c.encoder)->init(probe.config, nullptr), 0) << c.encoder;
    const int frame = probe.config.frameLength;
    // Two whole frames precede the damage and four follow it, so both early effects and lingering
    // ones can show.
    const size_t frames = 7, damagedFrame = 2;
    const damagetest::Planar noise = damagetest::Noise(c.setup.init.inputChannels, frames * frame);
    const damagetest::Planar clean = Encode(c.encoder, c.setup, noise);
    for (const damagetest::Damage& d : damagetest::Cases()) {
      SCOPED_TRACE(std::string(c.encoder) + ", " + d.name);
      // With 1024-sample frames this is 2 * 1024 + 100 = 2148, which lies inside frame 2.
      const size_t at = damagedFrame * frame + 100;
      const damagetest::Planar repaired = Encode(c.encoder, c.setup, damagetest::Damaged(noise, d, at, true));
      // Created after the clean and repaired encodes, so the only encode it hears is the damaged
      // one, run as an argument of the call below.
      CapturingLogger logger;
      damagetest::ExpectLocal(d, clean, repaired,
                              Encode(c.encoder, c.setup, damagetest::Damaged(noise, d, at)), frame,
                              damagedFrame);
      // One sample on channel 0, or one on every channel.
      const int replaced = d.channel0Only ? 1 : c.setup.init.inputChannels;
      const std::string count = std::to_string(replaced) + " input sample(s) replaced, ";
      // d.even alone picks the kind and the whole count goes there: a NaN on four channels gives
      // "4 input sample(s) replaced, 4 not finite (set to 0), 0 beyond +-1024".
      const std::string kinds =
          std::isnan(d.even) || std::isinf(d.even)
              ? std::to_string(replaced) + " not finite (set to 0), 0 beyond +-1024"
              : "0 not finite (set to 0), " + std::to_string(replaced) + " beyond +-1024";
      int lines = 0;
      for (const std::string& m : logger.messages)
        if (m.find(count + kinds) != std::string::npos) ++lines;
      // Seven frames are encoded but one is damaged, so a matching line repeated per frame or per
      // channel would fail here.
      EXPECT_EQ(lines, 1) << "one debug line counts the damage";
    }
  }
}

}  // namespace
