// The host-codec wrapper over a fake host codec that serves real raw AAC frames.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "asc_reader.h"
#include "fake_host_codec.h"
#include "core_audio_encoder.h"
#include "encoder_attributes.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"

using carriagetest::FakeHostCodec;
using vekaudiocodec::AudioDataContainer;
using vekaudiocodec::CodecData;
using vekaudioencoder::VekCoreAudioEncoder;
using Bytes = std::vector<uint8_t>;

namespace {

// config points at the init and codec members of the same object, so a copy would still point into
// the original. Each test therefore builds its own and keeps it alive while the wrapper is in use.
struct HostSetup {
  vekaudioencoder::VekAudioEncoderInitConfig init = {};
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  HostSetup() {
    init.inputChannels = 4;
    init.sampleRate = 48000;
    init.outputChannels = 2;
    init.outputLayout = "stereo";
    codec.codecParameter = 7;
    config.initConfig = &init;
    config.codecConfig = &codec;
    // Starts above zero so that a test can tell adding the codec delay from overwriting the field:
    // 100 becomes 2148.
    config.totalDelay = 100;
  }
};

// Returns at most count raw blocks. A shorter stream gives fewer and a failed conversion gives
// none, so callers must check the size before they index.
std::vector<Bytes> rawFrames(const char* name, size_t count) {
  const aactest::CorpusStream* s = aactest::findCorpusStream(name);
  if (!s) return {};
  std::vector<Bytes> frames;
  for (const Bytes& adts : aactest::splitAdts(aactest::readFile(aactest::corpusStreamPath(*s)))) {
    if (frames.size() == count) break;
    KUBC_Options o;
    KUBC_OptionsSetDefaults(&o);
    o.outputFormat = 2;
    Bytes raw(adts.size());
    KUBC_Buffer in = {const_cast<uint8_t*>(adts.data()), adts.size(), 0};
    KUBC_Buffer out = {raw.data(), raw.size(), 0};
    KUBC_Result r = {};
    KUBC_ConvertStream(&o, &r, &in, &out);
    if (r.apiCode != 0) return {};
    raw.resize(out.used);
    frames.push_back(raw);
  }
  return frames;
}

// Reads the payload with the KUBC library instead of the decoder's extractor, as a second way to
// find it. Data with tag 0 and tag 1 is collected separately and joined in that order; a tag that
// does not occur adds nothing.
Bytes payloadOf(const CodecData& frame) {
  KUBC_Options o;
  KUBC_OptionsSetDefaults(&o);
  o.inputFormat = o.outputFormat = 2;
  o.sampleRateCode = KUBC_GetSampleRate(48000);
  Bytes a(1024), b(1024);
  KUBC_Buffer items[2] = {{a.data(), a.size(), 0}, {b.data(), b.size(), 0}};
  uint8_t tags[2] = {0, 1};
  KUBC_Buffer in = {const_cast<uint8_t*>(frame.data), frame.size, 0};
  KUBC_Result r = {};
  KUBC_GetDataStream(&o, &r, &in, items, tags, 2);
  EXPECT_EQ(r.apiCode, 0);
  a.resize(items[0].used);
  a.insert(a.end(), b.begin(), b.begin() + long(items[1].used));
  return a;
}

}  // namespace

// Each case spoils the answers of an otherwise good host, and the code tells the reason apart: -10
// for values that do not fit, -3 for a host that refuses init, -24 for a configuration that cannot
// be rewritten and -21 for a rate the injector does not support.
TEST(VekCoreAudioEncoder, RefusesHostAnswersThatDoNotFit) {
  const struct {
    const char* what;
    std::function<void(FakeHostCodec&)> set;
    int rc;
  } cases[] = {
      {"frame length 960", [](FakeHostCodec& h) { h.frameLength = 960; }, -10},
      {"delay 1024", [](FakeHostCodec& h) { h.delay = 1024; }, -10},
      {"no output size", [](FakeHostCodec& h) { h.maxOutputBytes = 0; }, -10},
      {"negative output size", [](FakeHostCodec& h) { h.maxOutputBytes = -4; }, -10},
      {"no configuration", [](FakeHostCodec& h) { h.configLength = 0; }, -10},
      {"configuration past its record", [](FakeHostCodec& h) { h.configLength = 513; }, -10},
      {"codec name AAC", [](FakeHostCodec& h) { h.codecName = "AAC"; }, -10},
      {"host init refused", [](FakeHostCodec& h) { h.initResult = 5; }, -3},
      {"mono configuration", [](FakeHostCodec& h) { h.config = {0x11, 0x88}; }, -24},
      {"SBR configuration", [](FakeHostCodec& h) { h.config = {0x2B, 0x11, 0x88, 0x00}; }, -24},
      {"rate without injector", [](FakeHostCodec& h) {
         h.sampleRate = 50000;
         h.config = {0x17, 0x80, 0x61, 0xA8, 0x10};
       }, -21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new host and wrapper for each case keep one spoiled answer from reaching the next.
    FakeHostCodec host;
    c.set(host);
    HostSetup s;
    VekCoreAudioEncoder w;
    EXPECT_EQ(w.init(s.config, &host, "stereo", "array", true), c.rc);
  }
  HostSetup s;
  VekCoreAudioEncoder w;
  EXPECT_EQ(w.init(s.config, nullptr, "stereo", "array", true), -9);
  AudioDataContainer out;
  // After a failed init the wrapper must refuse to encode with its own code, -4, without needing a
  // host.
  EXPECT_EQ(w.encode(nullptr, out), -4);
}

// The host gets an option string only when metadata is embedded and compensation is not switched
// off. A missing attribute counts as on, so {true, -1} sends the string, {true, 0} does not, and
// {false, 1} does not either.
TEST(VekCoreAudioEncoder, HostReceivesTheTransportDescription) {
  const struct {
    bool embedded;
    int compensation;  // -1: no attribute store
    bool optionsSet;
  } cases[] = {{true, -1, true}, {true, 1, true}, {true, 0, false}, {false, -1, false},
               {false, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.embedded << " " << c.compensation);
    FakeHostCodec host;
    HostSetup s;
    vekaudioencoder::VekAudioEncoderAttributes attributes;
    VekCoreAudioEncoder w;
    // For -1 no attribute store is attached at all, which tests the default rather than a stored
    // value.
    if (c.compensation >= 0) {
      attributes.setInt32Data("payload-compensation", c.compensation);
      w.setInitAttributes(&attributes);
    }
    ASSERT_EQ(w.init(s.config, &host, "stereo", "loudspeakers", c.embedded), 0);
    EXPECT_EQ(host.optionsNull, !c.optionsSet);
    if (c.optionsSet) {
      EXPECT_EQ(host.receivedOptions, "payload-overhead=2400;");
    }
    EXPECT_EQ(host.receivedName, "loudspeakers");
    EXPECT_EQ(host.receivedFormat, "raw");
    EXPECT_EQ(host.receivedLayout, "stereo");
    EXPECT_EQ(host.received.hostFlag, 1);
    // The setup has 4 input and 2 output channels, so the 2 seen here shows that the host is told
    // the output count.
    EXPECT_EQ(host.received.channels, 2);
    EXPECT_EQ(host.received.sampleRate, 48000u);
    EXPECT_EQ(host.received.codecParameter, 7);
  }
}

TEST(VekCoreAudioEncoder, ReturnedConfigurationAnnouncesTheMetadata) {
  for (int mode : {-1, 0, 1}) {  // -1: not embedded
    SCOPED_TRACE(mode);
    FakeHostCodec host;
    HostSetup s;
    vekaudioencoder::VekAudioEncoderAttributes attributes;
    // The unembedded case stores 0 here, the same as mode 0, so the difference between their
    // configurations comes from the embedded flag alone.
    attributes.setInt32Data("vek-decoder-config", mode == 1 ? 1 : 0);
    VekCoreAudioEncoder w;
    w.setInitAttributes(&attributes);
    ASSERT_EQ(w.init(s.config, &host, "stereo", "array", mode >= 0), 0);
    EXPECT_EQ(s.config.totalDelay, 100 + 2048);
    EXPECT_EQ(s.config.codecReserved, -1);
    EXPECT_EQ(s.config.frameLength, 1024);
    EXPECT_EQ(s.config.sampleRate, 48000);
    const Bytes asc(s.config.codecConfigData, s.config.codecConfigData + s.config.codecConfigLength);
    if (mode < 0) {
      // Without embedding, the host's configuration must come back byte for byte.
      EXPECT_EQ(asc, (Bytes{0x11, 0x90}));
    } else if (mode == 0) {
      // The host's two bytes stay at the front and the announcement follows them, so a reader of
      // the first two bytes still sees the old configuration.
      EXPECT_EQ(asc, (Bytes{0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00}));
    } else {
      vekaudiocodec::MP4AudioConfig c = {};
      // This form is parsed instead of compared as bytes: one front element has to account for
      // both channels, which makes it a channel pair.
      ASSERT_EQ(vekaudiocodec::ReadMP4AudioConfig(asc.data(), asc.size(), &c), 1);
      EXPECT_EQ(c.front.count, 1);
      EXPECT_EQ(c.channelCount, 2);
      // Must stop the test on a mismatch, because the comparison below relies on exactly five
      // extension bytes.
      ASSERT_EQ(c.extensionByteCount, 5);
      EXPECT_EQ(0, std::memcmp(c.extensionBytes, "spaC\x80", 5));
    }
    EXPECT_EQ(w.validate(), 0);
    if (mode >= 0) {
      // The stored configuration is now the rewritten one, which rewrites to itself.
      EXPECT_EQ(w.rewrite_config(), 0);
      EXPECT_EQ(Bytes(s.config.codecConfigData, s.config.codecConfigData + s.config.codecConfigLength),
                asc);
    }
  }
}

// Even frames get a payload that fits and odd frames one that is refused, so the wrapper also has
// to recover after each refusal.
TEST(VekCoreAudioEncoder, EncodeInsertsSlotZeroOrKeepsTheHostFrame) {
  const std::vector<Bytes> frames = rawFrames("stereo_48k", 6);
  ASSERT_EQ(frames.size(), 6u);
  FakeHostCodec host;
  host.frames = frames;
  HostSetup s;
  VekCoreAudioEncoder w;
  ASSERT_EQ(w.init(s.config, &host, "stereo", "array", true), 0);
  // 300 bytes fit in one 510-byte chunk, while 1021 is one byte more than two chunks hold (2 * 510
  // = 1020).
  const Bytes small(300, 0x5A), huge(1021, 0xA5), other(4, 1);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const bool fits = i % 2 == 0;
    AudioDataContainer out;
    out.metaCount = 2;
    out.meta[0] = fits ? CodecData{small.data(), 300, 1} : CodecData{huge.data(), 1021, 1};
    out.meta[1] = {other.data(), 4, 0};
    EXPECT_EQ(w.encode(nullptr, out), fits ? 0 : -22);
    // The slots are cleared on refusal as well as on success, so a caller that still wants the
    // refused payload must keep its own reference to it.
    EXPECT_EQ(out.metaCount, 0);
    for (const CodecData& m : out.meta) {
      EXPECT_EQ(m.data, nullptr);
      EXPECT_EQ(m.size, 0u);
    }
    if (fits) {
      // Equality with small also shows that the four bytes in slot 1 were not added under tag 0 or
      // 1.
      EXPECT_EQ(payloadOf(out.frame), small);
      EXPECT_GT(out.frame.size, frames[i].size());
    } else {
      EXPECT_EQ(Bytes(out.frame.data, out.frame.data + out.frame.size), frames[i]);
    }
  }
}

TEST(VekCoreAudioEncoder, WithoutInjectorTheSlotsStayForTheCaller) {
  FakeHostCodec host;
  // Three arbitrary bytes will do as a frame, because without embedding the wrapper passes the
  // host's output on unchanged.
  host.frames = {Bytes{1, 2, 3}};
  HostSetup s;
  VekCoreAudioEncoder w;
  ASSERT_EQ(w.init(s.config, &host, "stereo", "array", false), 0);
  const Bytes meta(10, 3);
  AudioDataContainer out;
  out.metaCount = 1;
  out.meta[0] = {meta.data(), 10, 2};
  ASSERT_EQ(w.encode(nullptr, out), 0);
  EXPECT_EQ(Bytes(out.frame.data, out.frame.data + out.frame.size), (Bytes{1, 2, 3}));
  EXPECT_EQ(out.metaCount, 1);
  // Compares the pointer, not the contents: the slot must still refer to the caller's own buffer.
  EXPECT_EQ(out.meta[0].data, meta.data());
  EXPECT_EQ(out.meta[0].size, 10u);
}

// A failed host frame must give -5 and no frame data, with embedding on or off, so that a bad
// length is never handed on as a frame size.
TEST(VekCoreAudioEncoder, HostFrameFailuresGiveCodecFailure) {
  const struct {
    const char* what;
    std::function<void(FakeHostCodec&)> set;
  } cases[] = {
      {"host encode failed", [](FakeHostCodec& h) { h.encodeResult = 1; }},
      {"length above capacity", [](FakeHostCodec& h) {
         h.overrideLength = true;
         h.reportedLength = h.maxOutputBytes + 1;
       }},
      {"negative length", [](FakeHostCodec& h) {
         h.overrideLength = true;
         h.reportedLength = -1;
       }},
  };
  for (bool embedded : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " " << embedded);
      FakeHostCodec host;
      // With a capacity of 600 the second case reports 601, the smallest length that is too long.
      host.maxOutputBytes = 600;
      HostSetup s;
      VekCoreAudioEncoder w;
      ASSERT_EQ(w.init(s.config, &host, "stereo", "array", embedded), 0);
      // The fault is set after init, so init sees a sound host and the failure can only come from
      // encode.
      c.set(host);
      const Bytes meta(10, 3);
      AudioDataContainer out;
      out.meta[0] = {meta.data(), 10, 0};
      EXPECT_EQ(w.encode(nullptr, out), -5);
      EXPECT_EQ(out.frame.data, nullptr);
    }
  }
}
