// The encoder library with the AAC encoder adapter, end to end, once per device kind of the
// bundled tuning document: a simulated capture of a white plane wave is coded to AAC with the
// metadata embedded; the stream must play in ffmpeg and faad as plain AAC, sound like the same
// capture encoded without a host codec, and carry exactly that encoder's metadata units, which a
// decoder reads back as the source's direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "aac_tables.h"
#include "decoder/spac_decoder_util.h"
#include "meta_extractor.h"
#include "micarray.h"
#include "spac_bitstream_reader.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "vekaudiocodec/kubc.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Planar = std::vector<std::vector<float>>;
constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr int kFrame = 1024;
constexpr int kCaptureSamples = 4 * kRate;
// The capture, its last partial frame and two frames that flush the AAC coding delay.
constexpr int kFrames = (kCaptureSamples + kFrame - 1) / kFrame + 2;

struct EncoderDeleter {
  void operator()(vekaudioencoder::VekAudioEncoder* e) const { vekaudioencoder::VekAudioEncoder::destroy(e); }
};

// One device kind of the fixture and the scene it hears.
struct Kind {
  const char* device;
  const char* inputLayout;
  double azimuthDeg;       // where the decoder must find the source
  double maxMedianErrorDeg;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.device; }

Planar Capture(const Kind& k) {
  const std::string d = k.device;
  if (d == "phone4mic") return micarray::PlaneWaveSimulator(micarray::Phone4(), 60.0, 0.0, 21, 0.1).RenderPcm(kCaptureSamples);
  if (d == "yr1") return micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 60.0, 0.0, 22, 0.1).RenderPcm(kCaptureSamples);
  if (d == "wexol360p1")
    return micarray::PlaneWaveSimulator(micarray::Wexol360p1(0.5), 60.0, 0.0, 23, 0.1).RenderPcm(kCaptureSamples);
  if (d == "foa4")
    return micarray::PlaneWaveSimulator(micarray::Yr1(), 60.0, 0.0, 24, 0.1).RenderAmbisonicPcm(1, kCaptureSamples);
  // The source plays from the layout's 30 degree loudspeaker.
  return micarray::PlaneWaveSimulator(micarray::Yr1(), 0.0, 0.0, 25, 0.1)
      .RenderLoudspeakerPcm("5.0", micarray::FindLoudspeaker("5.0", 30.0), kCaptureSamples);
}

// Interleaved float frames of the capture, zero-padded to kFrames frames.
std::vector<float> Interleave(const Planar& pcm) {
  const size_t channels = pcm.size();
  std::vector<float> out(size_t(kFrames) * kFrame * channels, 0.0f);
  for (size_t c = 0; c < channels; ++c)
    for (size_t i = 0; i < pcm[c].size(); ++i) out[i * channels + c] = pcm[c][i];
  return out;
}

struct Encoded {
  int initResult = -99;
  Bytes config;                 // codecConfigData
  int32_t totalDelay = 0;
  std::vector<int> results;     // every encode result
  std::vector<Bytes> frames;    // coded frames, or 16-bit PCM without a host codec
  std::vector<Bytes> units;     // metadata slot 0 (without a host codec)
};

Encoded Encode(const Kind& k, const std::vector<float>& pcm, int inputs, vekaudioencoder::AudioEncoder* codec) {
  Encoded e;
  std::unique_ptr<vekaudioencoder::VekAudioEncoder, EncoderDeleter> enc(vekaudioencoder::VekAudioEncoder::create("vekaudio"));
  if (!enc) return e;
  vekaudioencoder::VekAudioEncoderInitConfig init = {};
  init.inputChannels = int16_t(inputs);
  init.inputLayout = k.inputLayout;
  init.inputFormat = vekaudiocodec::kSampleFormatFloat;
  init.sampleRate = kRate;
  init.outputChannels = 2;
  init.outputFormat = codec ? vekaudiocodec::kSampleFormatNone : vekaudiocodec::kSampleFormatInt16;
  init.deviceName = k.device;
  vekaudioencoder::VekAudioEncoderCodecConfig cc = {0};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  config.initConfig = &init;
  config.codecConfig = &cc;
  e.initResult = enc->init(config, codec);
  if (e.initResult != 0) return e;
  EXPECT_EQ(config.frameLength, kFrame);
  e.config.assign(config.codecConfigData, config.codecConfigData + config.codecConfigLength);
  e.totalDelay = config.totalDelay;
  for (int f = 0; f < kFrames; ++f) {
    vekaudiocodec::AudioDataContainer out;
    e.results.push_back(enc->encode(reinterpret_cast<const uint8_t*>(pcm.data() + size_t(f) * kFrame * inputs), out));
    e.frames.emplace_back(out.frame.data, out.frame.data + out.frame.size);
    if (!codec) {
      EXPECT_EQ(out.metaCount, 1);
      e.units.emplace_back(out.meta[0].data, out.meta[0].data + out.meta[0].size);
    }
  }
  return e;
}

// The data stream element payloads of a raw frame, concatenated in stream order, and their tags.
struct Elements {
  int apiCode = -1;
  Bytes payload;
  std::vector<int> tags;
};
Elements ElementsOf(const Bytes& frame) {
  KUBC_Options options;
  KUBC_OptionsSetDefaults(&options);
  options.inputFormat = 2;
  options.sampleRateCode = KUBC_GetSampleRate(kRate);
  options.allTags = true;
  std::vector<uint8_t> a(2048), b(2048);
  KUBC_Buffer input{const_cast<uint8_t*>(frame.data()), frame.size(), 0};
  KUBC_Buffer items[2] = {{a.data(), a.size(), 0}, {b.data(), b.size(), 0}};
  uint8_t tags[2] = {0, 0};
  KUBC_Result result{};
  KUBC_GetDataStream(&options, &result, &input, items, tags, 2);
  Elements e;
  e.apiCode = result.apiCode;
  for (int i = 0; i < 2; ++i) {
    if (tags[i] == 0xFF) continue;
    e.tags.push_back(tags[i]);
    e.payload.insert(e.payload.end(), items[i].data, items[i].data + items[i].used);
  }
  return e;
}

std::vector<double> Channel(const std::vector<int16_t>& pcm, int channels, int c, size_t skip = 0) {
  std::vector<double> x;
  for (size_t i = skip * size_t(channels) + size_t(c); i < pcm.size(); i += size_t(channels)) x.push_back(pcm[i]);
  return x;
}

std::vector<int16_t> Pcm16(const std::vector<Bytes>& frames) {
  std::vector<int16_t> pcm;
  for (const Bytes& f : frames) {
    const size_t n = f.size() / 2;
    const size_t at = pcm.size();
    pcm.resize(at + n);
    std::memcpy(pcm.data() + at, f.data(), n * 2);
  }
  return pcm;
}

// The lag of the decoded channel against the reference (the cross-correlation peak), over 0.1 s of
// white noise from 1 s on.
int DelayOf(const std::vector<double>& reference, const std::vector<double>& decoded) {
  const size_t from = kRate, length = 4800;
  if (reference.size() < from + length || decoded.size() < from) return -1;
  std::vector<double> r(reference.begin() + from, reference.begin() + from + length);
  std::vector<double> d(decoded.begin() + from, decoded.begin() + std::min(decoded.size(), from + length + 3072));
  return aactest::findDelay(r, d, 3072);
}

// Largest band-energy difference in dB between a decode and the uncoded reference over the coded
// bands: bands below the coded bandwidth, at least 8 lines wide (fewer give no stable estimate
// for noise), within 30 dB of the segment's loudest; per 1 s segment.
using BandEnergies = std::vector<std::vector<double>>;
double CodedBandSpread(const std::vector<double>& decoded, const BandEnergies& eb, int bandwidthHz) {
  const BandEnergies ea = aactest::bandEnergies(decoded, kRate);
  if (ea.empty() || eb.empty()) return HUGE_VAL;
  double worst = 0.0;
  for (size_t s = 0; s < std::min(ea.size(), eb.size()); ++s) {
    const double top = *std::max_element(eb[s].begin(), eb[s].end());
    for (size_t b = 0; b < eb[s].size(); ++b) {
      const int lo = aac_swb_offset_1024_48[b], hi = aac_swb_offset_1024_48[b + 1];
      if (hi * (kRate / 2.0) / 1024.0 > bandwidthHz || hi - lo < 8 || eb[s][b] < top - 30.0) continue;
      worst = std::max(worst, std::fabs(ea[s][b] - eb[s][b]));
    }
  }
  return worst;
}

double Median(std::vector<double> v) {
  if (v.empty()) return HUGE_VAL;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

double AzimuthErrorDeg(double azRad, double expectDeg) {
  double d = std::fmod(azRad * 180.0 / kPi - expectDeg, 360.0);
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  return std::fabs(d);
}

class HostEndToEnd : public testing::TestWithParam<Kind> {
 protected:
  static void SetUpTestSuite() {
    const aactest::Bytes text = aactest::readFile(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(vekaudioencoder::loadTuningDocument(reinterpret_cast<const char*>(text.data()), text.size()));
  }
};

TEST_P(HostEndToEnd, PlainAacCarryingTheEncodersMetadata) {
  const Kind& k = GetParam();
  const Planar capture = Capture(k);
  ASSERT_FALSE(capture.empty());
  const int inputs = int(capture.size());
  const std::vector<float> pcm = Interleave(capture);

  vekhost::AacEncoderAdapter aac;
  const Encoded coded = Encode(k, pcm, inputs, &aac);
  ASSERT_EQ(coded.initResult, 0);
  const Encoded plain = Encode(k, pcm, inputs, nullptr);
  ASSERT_EQ(plain.initResult, 0);
  EXPECT_EQ(coded.totalDelay, plain.totalDelay + 2048);

  // The stream: the "spaC" configuration, raw frames with elements of tags 0 (and 1), each frame
  // with its metadata within 1836 bytes, no frame refused for its metadata.
  EXPECT_EQ(coded.config, (Bytes{0x11, 0x90, 0x00, 0x00, 0xAE, 0x6E, 0x0C, 0x28, 0x70, 0x00}));
  ASSERT_EQ(coded.frames.size(), size_t(kFrames));
  size_t largestFrame = 0, largestUnit = 0;
  std::unique_ptr<vekaudiodecoder::MetaExtractor, void (*)(vekaudiodecoder::MetaExtractor*)> extractor(
      vekaudiodecoder::MetaExtractor::create("aac"), [](vekaudiodecoder::MetaExtractor* m) { m->destroy(); });
  ASSERT_TRUE(extractor);
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(coded.results[size_t(f)], 0);
    const Bytes& frame = coded.frames[size_t(f)];
    EXPECT_LE(frame.size(), 1836u);
    largestFrame = std::max(largestFrame, frame.size());
    const Elements el = ElementsOf(frame);
    ASSERT_EQ(el.apiCode, 0);
    ASSERT_FALSE(el.tags.empty());
    EXPECT_EQ(el.tags[0], 0);
    if (el.tags.size() > 1) {
      EXPECT_EQ(el.tags[1], 1);
    }
    // The ring's warm-up serves units 0 and 1 twice; then unit k arrives in frame k + 2.
    const Bytes& expected = plain.units[size_t(f < 2 ? f : f - 2)];
    EXPECT_EQ(el.payload, expected);
    largestUnit = std::max(largestUnit, expected.size());
    vekaudiocodec::CodecData in{frame.data(), uint32_t(frame.size()), 0}, meta;
    ASSERT_EQ(extractor->extract(in, meta, kRate), 0);
    EXPECT_EQ(Bytes(meta.data, meta.data + meta.size), expected);
  }

  // Plain AAC to ffmpeg and faad: two channels at 48000 Hz, every frame; each channel is the
  // encoder's own transport channel delayed by the coding delay, with the same band energies.
  const std::string mp4 = aactest::scratchPath(std::string("host_e2e_") + k.device, "mp4");
  ASSERT_TRUE(aactest::writeMp4(mp4, coded.config, coded.frames, kRate, 2));
  const aactest::Decoded ff = aactest::decodeStrictFfmpeg(mp4, 2), fa = aactest::decodeStrictFaad(mp4);
  std::remove(mp4.c_str());
  const std::vector<int16_t> reference = Pcm16(plain.frames);
  const int bandwidth = aac.codingConfig().bandwidth;
  const std::vector<double> refChannels[2] = {Channel(reference, 2, 0), Channel(reference, 2, 1)};
  const BandEnergies refEnergies[2] = {aactest::bandEnergies(refChannels[0], kRate),
                                       aactest::bandEnergies(refChannels[1], kRate)};
  double worstSpread = 0.0;
  const struct {
    const char* name;
    const aactest::Decoded& d;
    int delay;
    size_t samples;
  } decodes[] = {{"ffmpeg", ff, 2048, size_t(kFrames) * kFrame}, {"faad", fa, 1024, size_t(kFrames - 1) * kFrame}};
  for (const auto& d : decodes) {
    SCOPED_TRACE(d.name);
    ASSERT_TRUE(d.d.accepted) << d.d.complaints;
    ASSERT_EQ(d.d.channels, 2);
    if (d.d.sampleRate != 0) {
      EXPECT_EQ(d.d.sampleRate, kRate);  // ffmpeg's raw output gives none
    }
    EXPECT_EQ(d.d.pcm.size() / 2, d.samples);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(DelayOf(refChannels[c], Channel(d.d.pcm, 2, c)), d.delay) << "channel " << c;
      const double spread = CodedBandSpread(Channel(d.d.pcm, 2, c, size_t(d.delay)), refEnergies[c], bandwidth);
      EXPECT_LE(spread, 2.0) << "channel " << c;
      worstSpread = std::max(worstSpread, spread);
    }
  }

  // The decoder's reader finds the source: from frame 20 on, at least 20 direct bands per frame
  // (ratio 0.5 or more), their median azimuth error and elevation within bounds.
  spactest::ReaderFacade reader(vraudio::SpacMetaBitstreamReader::create(1));
  std::unique_ptr<spactest::OwnedRecords> records;
  std::vector<double> azimuthErrors, elevations;
  int fewest = 1 << 30;
  for (int f = 20; f < kFrames - 2; ++f) {
    Bytes unit = ElementsOf(coded.frames[size_t(f)]).payload;
    reader->setBitstreamBuffer(unit.data(), unit.size());
    if (!records) {
      vraudio::SPACConfigBox peek{};
      ASSERT_TRUE(reader->peekConfig(peek));
      records = std::make_unique<spactest::OwnedRecords>(peek);
    }
    const int perUnit = std::max<int>(1, records->box->subframes);
    for (int s = 0; s < perUnit; ++s) {
      ASSERT_TRUE(reader->readSample(records->box, records->sample)) << "frame " << f;
      vraudio::dequantizeDynamicMeta(records->sample);
      const auto* dir = records->sample->dynamicMetadata->GetDirectionMetadata(0);
      int direct = 0;
      for (size_t b = 0; b < dir->ratio.size(); ++b) {
        if (dir->ratio[b] < 0.5f) continue;
        ++direct;
        azimuthErrors.push_back(AzimuthErrorDeg(dir->azimuth[b], k.azimuthDeg));
        elevations.push_back(std::fabs(dir->elevation[b] * 180.0 / kPi));
      }
      fewest = std::min(fewest, direct);
    }
  }
  EXPECT_GE(fewest, 20);
  const double azimuthMedian = Median(azimuthErrors), elevationMedian = Median(elevations);
  EXPECT_LE(azimuthMedian, k.maxMedianErrorDeg);
  EXPECT_LE(elevationMedian, 10.0);
  std::printf("[ host e2e ] %s: largest unit %zu bytes, largest frame with metadata %zu bytes; band energies "
              "within %.2f dB; median azimuth error %.2f deg, median |elevation| %.2f deg, fewest direct bands %d\n",
              k.device, largestUnit, largestFrame, worstSpread, azimuthMedian, elevationMedian, fewest);
}

INSTANTIATE_TEST_SUITE_P(DeviceKinds, HostEndToEnd,
                         testing::Values(Kind{"phone4mic", nullptr, 60.0, 10.0}, Kind{"yr1", nullptr, 60.0, 10.0},
                                         Kind{"wexol360p1", nullptr, 60.0, 10.0},
                                         Kind{"lsinput50", "5.0", 30.0, 15.0}, Kind{"foa4", nullptr, 60.0, 10.0}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.device); });

}  // namespace
