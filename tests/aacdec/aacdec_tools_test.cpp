// The small decoding stages by tables of cases (inverse quantisation, stereo tools, noise
// sharing, PCM conversion, DRC) and the frame top level: the error path, Reset, decimation and
// the same PCM from ADTS frames and from raw data blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "aacdec_decode_util.h"
#include "aacdec_huffman.h"
#include "aacdec_recon.h"
#include "aacdec_test_util.h"
#include "aacdec_tools.h"
#include "kernelversions.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"

// The versions of the decoder's one-pass dequantisation (aacdec_recon.cpp).
void vekKernelVersions_kub_dequantise(
    vekkernels::Versions<void(const _INDIVIDUALCHANNELSTREAM*, float*, const int16_t*, const float*,
                              const float*)>* out);

// The versions of the decoder's 16-bit PCM conversion (aacdec_output.cpp).
void vekKernelVersions_kub_output_int16(
    vekkernels::Versions<void(const float* const*, int16_t*, int, int)>* out);

namespace {

using aacdectest::BitWriter;
using aacdectest::Bytes;

// One long window at 48 kHz with every band coded, one group.
_INDIVIDUALCHANNELSTREAM LongIcs(int max_sfb) {
  _INDIVIDUALCHANNELSTREAM ics{};
  ics.window_sequence = ONLY_LONG_SEQUENCE;
  ics.num_windows = 1;
  ics.num_window_groups = 1;
  ics.window_group_length[0] = 1;
  ics.num_swb = aac_num_swb_1024[3];
  for (int b = 0; b <= ics.num_swb; ++b) {
    ics.swb_offset[b] = aac_swb_offset_1024[3][b];
    ics.sect_sfb_offset[0][b] = aac_swb_offset_1024[3][b];
  }
  ics.max_sfb = max_sfb;
  for (int b = 0; b < max_sfb; ++b) {
    ics.sfb_cb[0][b] = 1;
    ics.scale_factors[0][b] = 100;
  }
  return ics;
}

struct Tables {
  float iq[200], sf[200];
  Tables() { build_tables(iq, sf); }
};

TEST(AacdecTools, InverseQuantisationAndScalefactors) {
  const Tables t;
  struct Case {
    int q, sf;
    double want;
  };
  const Case cases[] = {
      {-1, 100, -1.0},
      {199, 100, std::pow(199.0, 4.0 / 3.0)},
      {200, 100, std::pow(200.0, 4.0 / 3.0)},  // outside the table
      {1, 230, std::pow(2.0, 32.5)},           // gain outside the table
      {8191, 100, std::pow(8191.0, 4.0 / 3.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.q);
    _INDIVIDUALCHANNELSTREAM ics = LongIcs(1);
    ics.scale_factors[0][0] = c.sf;
    int16_t quant[1024] = {};
    quant[0] = static_cast<int16_t>(c.q);
    quant[10] = 5;  // above max_sfb's band: cleared
    std::vector<float> spectrum(1024, 7.0f);
    inverse_quantization(&ics, spectrum.data(), quant, t.iq);
    apply_scalefactors(&ics, spectrum.data(), t.sf);
    EXPECT_NEAR(spectrum[0], c.want, std::fabs(c.want) * 1e-6);
    EXPECT_EQ(spectrum[10], 0.0f);
    EXPECT_EQ(spectrum[1023], 0.0f);
  }
}

// The one-pass dequantisation of every version this CPU runs gives the floats of the two steps,
// bit for bit: every codebook with values it can carry (book 11 with escapes), a band of the zero
// book and one of the noise book with an infinite gain, pulses that lift values past what their
// book carries, and grouped short windows.
TEST(AacdecTools, DequantiseGivesTheFloatsOfTheTwoSteps) {
  const Tables t;
  vekkernels::Versions<void(const _INDIVIDUALCHANNELSTREAM*, float*, const int16_t*, const float*,
                            const float*)> v;
  vekKernelVersions_kub_dequantise(&v);
  std::vector<std::pair<const char*, decltype(v.baseline)>> versions = {{"baseline", v.baseline}};
#ifdef VEK_KERNEL_VERSIONS_X86
  if (v.avx2 && vekkernels::cpuHasAvx2()) versions.emplace_back("avx2", v.avx2);
#endif
  const int books[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15};
  const int largest[] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 8191, 0, 0, 0};
  uint32_t seed = 7;
  const auto random = [&seed](int range) {
    seed = seed * 1664525u + 1013904223u;
    return range ? int((seed >> 8) % uint32_t(2 * range + 1)) - range : 0;
  };
  for (int shape = 0; shape < 3; ++shape) {  // long; long with pulses; short, grouped
    SCOPED_TRACE(shape);
    _INDIVIDUALCHANNELSTREAM ics = LongIcs(40);
    if (shape == 2) {
      ics.window_sequence = EIGHT_SHORT_SEQUENCE;
      ics.scale_factor_grouping = 0x4D;  // groups of 2, 1, 3, 2
      kub_window_grouping_info(&ics, 3);
      ics.max_sfb = 12;
    }
    ics.pulse_data_present = shape == 1;
    int16_t quant[1024] = {};
    int start = 0;
    for (int g = 0; g < ics.num_window_groups; ++g) {
      for (int b = 0; b < ics.max_sfb; ++b) {
        const int i = (g * 5 + b) % 15;
        ics.sfb_cb[g][b] = books[i];
        ics.scale_factors[g][b] = books[i] == 0 ? 0 : 40 + random(60);
        if (b == 3 && (books[i] == 0 || books[i] == 13)) ics.scale_factors[g][b] = 700;  // gain 2^150
        const int range = shape == 1 ? largest[i] + 15 : largest[i];
        for (int k = ics.sect_sfb_offset[g][b]; k < ics.sect_sfb_offset[g][b + 1]; ++k) {
          quant[start + k] = static_cast<int16_t>(random(range));
        }
      }
      start += 128 * ics.window_group_length[g];
    }
    std::vector<float> want(1024, 7.0f);
    inverse_quantization(&ics, want.data(), quant, t.iq);
    apply_scalefactors(&ics, want.data(), t.sf);
    for (const auto& version : versions) {
      std::vector<float> got(1024, 7.0f);
      version.second(&ics, got.data(), quant, t.iq, t.sf);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(float) * 1024), 0) << version.first;
    }
  }
}

TEST(AacdecTools, MidSideWithoutHalfAndIntensitySigns) {
  const Tables t;
  {
    _INDIVIDUALCHANNELSTREAM l = LongIcs(2), r = LongIcs(2);
    l.ms_mask_present = 1;
    l.ms_used[0][0] = 1;
    std::vector<float> a(1024, 3.0f), b(1024, 1.0f);
    map_mask(&l, &r);
    kub_ms_decode(&l, a.data(), b.data());
    EXPECT_EQ(a[0], 4.0f);  // L + R
    EXPECT_EQ(b[0], 2.0f);  // L - R
    EXPECT_EQ(a[4], 3.0f);  // band 1 without ms_used
  }
  // Intensity: sign by codebook; ms_mask_present 1 with ms_used flips it, 2 keeps it as coded.
  struct Case {
    int cb, ms_mask_present, ms_used;
    float sign;
  };
  const Case cases[] = {{15, 0, 0, 1.0f}, {14, 0, 0, -1.0f}, {15, 1, 1, -1.0f},
                        {14, 1, 1, 1.0f}, {15, 2, 0, 1.0f},  {14, 2, 0, -1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cb * 10 + c.ms_mask_present);
    _INDIVIDUALCHANNELSTREAM l = LongIcs(1), r = LongIcs(1);
    l.ms_mask_present = c.ms_mask_present;
    l.ms_used[0][0] = c.ms_used;
    r.sfb_cb[0][0] = c.cb;
    r.is_used = 1;
    r.scale_factors[0][0] = 4;  // gain 2^-1
    std::vector<float> a(1024, 8.0f), b(1024, 0.0f);
    if (c.ms_mask_present) {
      map_mask(&l, &r);
      kub_ms_decode(&l, a.data(), b.data());
    }
    kub_is_decode(&r, a.data(), b.data(), t.sf);
    EXPECT_EQ(a[0], 8.0f);  // M/S not applied to the band
    EXPECT_EQ(b[0], c.sign * 4.0f);
  }
}

TEST(AacdecTools, NoiseSharedByBothChannelsOfAnMsBand) {
  const Tables t;
  _INDIVIDUALCHANNELSTREAM l = LongIcs(20), r = LongIcs(20);
  l.ms_mask_present = 1;
  l.ms_used[0][19] = 1;
  l.sfb_cb[0][19] = r.sfb_cb[0][19] = NOISE_HCB;
  l.scale_factors[0][19] = 40;
  r.scale_factors[0][19] = 20;
  l.noise_used = r.noise_used = 1;
  map_mask(&l, &r);
  EXPECT_EQ(r.sfb_cb[0][19], NOISE_HCB_SHARED);
  std::vector<float> a(1024, 0.0f), b(1024, 0.0f);
  int64_t state = 12345, band_state[51] = {};
  kub_pns_decode(&l, a.data(), &state, band_state, t.sf);
  kub_pns_decode(&r, b.data(), &state, band_state, t.sf);
  const int start = l.swb_offset[19], end = l.swb_offset[20];
  double el = 0, er = 0;
  for (int k = start; k < end; ++k) {
    EXPECT_NEAR(a[k], b[k] * std::pow(2.0, 5.0), std::fabs(a[k]) * 1e-5);  // same sequence
    el += a[k] * a[k];
    er += b[k] * b[k];
  }
  EXPECT_NEAR(el, std::pow(2.0, 20.0), 1.0);  // energy 2^(e/2)
  EXPECT_NEAR(er, std::pow(2.0, 10.0), 1e-3);
}

TEST(AacdecTools, PcmConversionOfEveryType) {
  struct Case {
    int type;
    float x;
    double want;
  };
  const Case cases[] = {
      {1, 32767.4f, 32767}, {1, 32767.6f, 32767}, {1, 40000.0f, 32767}, {1, -40000.0f, -32768},
      {1, 2.5f, 2},         {1, 3.5f, 4},         {1, -2.5f, -2},       {2, 1.0f, 256},
      {2, -0.001953125f, 0}, {3, 1.5f, 98304},    {3, 40000.0f, 2147483647},
      {3, -40000.0f, -2147483648.0}, {4, 16384.0f, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.x));
    const float in[2] = {c.x, 0.0f};
    const float* ch[1] = {in};
    uint8_t out[8] = {};
    kub_output_to_PCM(ch, out, 1, c.type, 1);
    double got;
    if (c.type == 1) {
      int16_t v;
      std::memcpy(&v, out, 2);
      got = v;
    } else if (c.type == 4) {
      float v;
      std::memcpy(&v, out, 4);
      got = v;
    } else {
      int32_t v;
      std::memcpy(&v, out, 4);
      got = v;
    }
    EXPECT_EQ(got, c.want);
  }
  // Interleaving: sample j of channel i at j * channels + i, for every channel count path (one, a
  // pair, the blocked 3 to 8, more) and a length that ends inside a block.
  // No channels: nothing is read or written.
  const float* none[1] = {nullptr};
  int16_t untouched[2] = {7, 7};
  kub_output_to_PCM(none, untouched, 0, 1, 300);
  EXPECT_EQ(untouched[0], 7);
  for (int channels : {1, 2, 3, 5, 6, 8, 9}) {
    SCOPED_TRACE(channels);
    const int samples = 300;
    std::vector<std::vector<float>> x(channels, std::vector<float>(samples));
    std::vector<const float*> chans;
    for (int c = 0; c < channels; ++c) {
      for (int j = 0; j < samples; ++j) x[c][j] = float(c * 1000 + j - 150);
      chans.push_back(x[c].data());
    }
    std::vector<int16_t> out(size_t(samples) * channels);
    kub_output_to_PCM(chans.data(), out.data(), channels, 1, samples);
    for (int j = 0; j < samples; ++j) {
      for (int c = 0; c < channels; ++c) ASSERT_EQ(out[size_t(j) * channels + c], c * 1000 + j - 150) << j;
    }
  }
}

// The 16-bit conversion of every version this CPU runs (kernelversions.h) gives the baseline's
// samples, saturation, halves and non-finite values included, for every channel count path.
TEST(AacdecTools, PcmInt16VersionsGiveTheBaselineSamples) {
  vekkernels::Versions<void(const float* const*, int16_t*, int, int)> v;
  vekKernelVersions_kub_output_int16(&v);
  ASSERT_NE(v.baseline, nullptr);
  std::vector<std::pair<const char*, void (*)(const float* const*, int16_t*, int, int)>> others;
#ifdef VEK_KERNEL_VERSIONS_X86
  if (v.avx2 && vekkernels::cpuHasAvx2()) others.emplace_back("avx2", v.avx2);
#endif
  if (others.empty()) GTEST_SKIP() << "this CPU runs the baseline only";
  const float special[] = {32767.5f, -32768.5f, 2.5f, -2.5f, 40000.0f, -1e30f, -0.0f,
                           std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  uint32_t seed = 1;
  for (int channels = 1; channels <= 9; ++channels) {
    const int samples = 1000;
    std::vector<std::vector<float>> x(channels, std::vector<float>(samples));
    std::vector<const float*> chans;
    for (auto& c : x) {
      for (float& f : c) {
        seed = seed * 1664525u + 1013904223u;
        f = (seed >> 8) % 50 == 0 ? special[(seed >> 16) % 9] : float(int(seed >> 12) % 90000 - 45000) / 1.37f;
      }
      chans.push_back(c.data());
    }
    std::vector<int16_t> want(size_t(samples) * channels), got(want.size());
    v.baseline(chans.data(), want.data(), channels, samples);
    for (const auto& o : others) {
      o.second(chans.data(), got.data(), channels, samples);
      EXPECT_EQ(got, want) << o.first << ", " << channels << " channels";
    }
  }
}

TEST(AacdecTools, SingleBandDrcAppliesOneGain) {
  CDrc drc;
  _DRCINFO info;
  drc.Init(&info, 1, 1.0f, 1.0f);
  info.prog_ref_level = 80;
  std::vector<float> spectrum(1024, 2.0f);
  drc.Decode(&info, spectrum.data());  // dyn_rng_ctl 0 at level 80: gain 1
  EXPECT_EQ(spectrum, std::vector<float>(1024, 2.0f));
  info.dyn_rng_sgn[0] = 1;
  info.dyn_rng_ctl[0] = 24;  // cut by 2^-1
  info.drc_band_top[0] = 3;  // ignored with one band
  drc.Decode(&info, spectrum.data());
  for (float v : spectrum) EXPECT_NEAR(v, 1.0f, 1e-6);
  _DRCINFO off;
  drc.Init(&off, 0, 1.0f, 1.0f);
  off.dyn_rng_ctl[0] = 24;
  drc.Decode(&off, spectrum.data());
  EXPECT_NEAR(spectrum[0], 1.0f, 1e-6);
}

// Raw data blocks of a PNS-free stereo corpus stream (ADTS headers without CRC removed).
std::vector<Bytes> RawBlocks(const std::string& name, int* sf_index, int* channels) {
  const aactest::CorpusStream* s = aactest::findCorpusStream(name);
  const std::vector<aactest::Bytes> frames = aactest::splitAdts(aactest::readFile(aactest::corpusStreamPath(*s)));
  std::vector<Bytes> blocks;
  for (const auto& f : frames) blocks.emplace_back(f.begin() + 7, f.end());
  *sf_index = (frames[0][2] >> 2) & 15;
  *channels = s->channels;
  return blocks;
}

struct RawDecoder {
  aacdectest::Decoder d;
  explicit RawDecoder(int sf_index, int channels) {
    EXPECT_EQ(aacdectest::InitRaw(d, aacdectest::LcConfig(sf_index, channels)), 0);
  }
  std::vector<int16_t> Frame(Bytes block, _DECODERFRAMEINFO* info) {
    const int16_t* s = static_cast<const int16_t*>(d->Decode(info, block.data(), int(block.size())));
    return s ? std::vector<int16_t>(s, s + info->num_samples) : std::vector<int16_t>();
  }
};

// A CPE of two silent long windows of the given shape, then END.
Bytes SilentPairBlock(int shape) {
  BitWriter w;
  w.Put(3, ID_CPE);
  w.Put(4, 0);
  w.Put(1, 0);  // common_window
  for (int c = 0; c < 2; ++c) {
    w.Put(8, 100);  // global_gain
    w.Put(1, 0);
    w.Put(2, ONLY_LONG_SEQUENCE);
    w.Put(1, shape);
    w.Put(6, 0);  // max_sfb
    w.Put(1, 0);  // predictor
    w.Put(3, 0);  // pulse, tns, gain control
  }
  w.Put(3, ID_END);
  w.Align();
  return w.bytes();
}

TEST(AacdecFrame, ErrorPathGivesSilenceAndTheNextFrameDecodes) {
  int sfi = 0, channels = 0;
  const std::vector<Bytes> blocks = RawBlocks("stereo_pns0_44k", &sfi, &channels);
  ASSERT_GT(blocks.size(), 12u);
  RawDecoder ref(sfi, channels);
  std::vector<std::vector<int16_t>> want;
  _DECODERFRAMEINFO info;
  for (int i = 0; i < 12; ++i) want.push_back(ref.Frame(blocks[i], &info));

  BitWriter cce;
  cce.Put(3, ID_CCE);
  cce.Put(29, 0);
  BitWriter many;  // 25 silent SCEs: too many elements
  for (int i = 0; i < 25; ++i) {
    many.Put(3, ID_SCE);
    many.Put(4, 0);
    many.Put(8, 100);
    many.Put(14, 0);
  }
  many.Put(3, ID_END);
  const Bytes truncated(blocks[5].begin(), blocks[5].begin() + blocks[5].size() / 3);
  struct Case {
    const char* what;
    Bytes bad;
    int code;
  };
  const Case cases[] = {{"cce", cce.bytes(), 6}, {"many", many.bytes(), 666}, {"truncated", truncated, 666}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawDecoder d(sfi, channels);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.Frame(blocks[i], &info), want[i]);
    const std::vector<int16_t> silent = d.Frame(c.bad, &info);
    EXPECT_EQ(info.error, c.code);
    EXPECT_EQ(info.bytes_consumed, 0);
    EXPECT_EQ(info.num_channels, 2);
    EXPECT_EQ(silent, std::vector<int16_t>(2048, 0));
    // The next good frame decodes without error; the one after it (past the lost overlap) is
    // exact again.
    d.Frame(blocks[6], &info);
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(info.num_samples, 2048);
    d.Frame(blocks[7], &info);
    EXPECT_EQ(info.error, 0);
  }
}

TEST(AacdecFrame, ResetEqualsASilentFrameOfTheSameShape) {
  int sfi = 0, channels = 0;
  const std::vector<Bytes> blocks = RawBlocks("stereo_pns0_44k", &sfi, &channels);
  RawDecoder a(sfi, channels), b(sfi, channels);
  _DECODERFRAMEINFO info;
  for (int i = 0; i < 10; ++i) {
    a.Frame(blocks[i], &info);
    b.Frame(blocks[i], &info);
  }
  const int shape = b.d.impl()->prev_window_shape[0];
  a.d->Reset();
  b.Frame(SilentPairBlock(shape), &info);
  ASSERT_EQ(info.error, 0);
  const std::vector<int16_t> after_reset = a.Frame(blocks[10], &info);
  EXPECT_EQ(info.error, 0);
  EXPECT_EQ(after_reset, b.Frame(blocks[10], &info));
  double energy = 0;
  for (int16_t v : after_reset) energy += double(v) * v;
  EXPECT_GT(energy, 0.0);
}

TEST(AacdecFrame, DecimationAndInterpolation) {
  int sfi = 0, channels = 0;
  const std::vector<Bytes> blocks = RawBlocks("stereo_pns0_44k", &sfi, &channels);
  struct Case {
    int decimation, interpolation, samples, rate;
  };
  const Case cases[] = {{2, 1, 512, 22050}, {0, 1, 1024, 44100}, {-3, 1, 1024, 44100}, {1, 2, 1024, 44100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimation * 10 + c.interpolation);
    RawDecoder d(sfi, channels);
    _DECODERCONF* conf = d.d->GetCurrentConfiguration();
    conf->decimation = c.decimation;
    conf->interpolation = c.interpolation;
    _DECODERFRAMEINFO info;
    for (int i = 0; i < 3; ++i) {
      d.Frame(blocks[i], &info);
      EXPECT_EQ(info.error, 0);
      EXPECT_EQ(info.num_samples, c.samples * 2);
      EXPECT_EQ(info.sample_rate, c.rate);
    }
  }
}

// A set channel order permutes the channels of the frames of its channel count, and only those;
// a refused order leaves the one in force.
TEST(AacdecFrame, ChannelOrderPermutesTheOutputChannels) {
  const aactest::CorpusStream* s = aactest::findCorpusStream("surround51_pns0_44k");
  const aactest::Bytes file = aactest::readFile(aactest::corpusStreamPath(*s));
  const int wav[6] = {1, 2, 0, 5, 3, 4};
  const aacdectest::DecodedStream plain = aacdectest::DecodeFile(file, 1);
  const aacdectest::DecodedStream ordered = aacdectest::DecodeFile(file, 1, [&](IDecoder* d) {
    const int twice[6] = {0, 1, 2, 3, 4, 4}, too_many[33] = {};
    EXPECT_EQ(AACCD_SetChannelOrder(d, wav, 6), 0);
    EXPECT_EQ(AACCD_SetChannelOrder(d, twice, 6), -1);
    EXPECT_EQ(AACCD_SetChannelOrder(d, too_many, 33), -1);
    EXPECT_EQ(AACCD_SetChannelOrder(nullptr, wav, 6), -1);
  });
  const aacdectest::DecodedStream other_count = aacdectest::DecodeFile(file, 1, [&](IDecoder* d) {
    EXPECT_EQ(AACCD_SetChannelOrder(d, wav, 5), -1);  // 5 is not in 0..4
    const int swap[2] = {1, 0};
    EXPECT_EQ(AACCD_SetChannelOrder(d, swap, 2), 0);
  });
  ASSERT_EQ(plain.failed_frames, 0);
  ASSERT_EQ(plain.channels, 6u);
  ASSERT_EQ(ordered.pcm.size(), plain.pcm.size());
  EXPECT_EQ(other_count.pcm, plain.pcm);
  const std::vector<double> a = aacdectest::Samples(plain, 1), b = aacdectest::Samples(ordered, 1);
  for (size_t j = 0; j + 6 <= a.size(); j += 6) {
    for (int k = 0; k < 6; ++k) ASSERT_EQ(b[j + k], a[j + wav[k]]) << j;
  }
}

TEST(AacdecFrame, AdtsFramesAndRawBlocksGiveTheSamePcm) {
  const aactest::CorpusStream* s = aactest::findCorpusStream("stereo_pns0_44k");
  const aactest::Bytes file = aactest::readFile(aactest::corpusStreamPath(*s));
  const aacdectest::DecodedStream adts = aacdectest::DecodeFile(file, 1);
  int sfi = 0, channels = 0;
  const std::vector<Bytes> blocks = RawBlocks("stereo_pns0_44k", &sfi, &channels);
  RawDecoder raw(sfi, channels);
  std::vector<uint8_t> pcm;
  _DECODERFRAMEINFO info;
  for (const Bytes& b : blocks) {
    const std::vector<int16_t> f = raw.Frame(b, &info);
    ASSERT_EQ(info.error, 0);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(f.data());
    pcm.insert(pcm.end(), p, p + 2 * f.size());
  }
  EXPECT_EQ(adts.failed_frames, 0);
  EXPECT_EQ(adts.pcm, pcm);
}

}  // namespace

namespace {

// The table-driven lookup against the linear search: every codeword of every book, whole and
// cut short at every length (the rest of the buffer missing), and codewords after an odd offset.
TEST(AacdecTools, HuffmanLookupAgreesWithLinearSearch) {
  const LengthOrderedBooks& books = kub_huffman_books();
  for (int b = 0; b <= kAacNumSpectrumBooks; ++b) {
    const HuffBook& book = b == 0 ? books.scalefactor : books.spectral[b];
    SCOPED_TRACE(b);
    for (int i = 0; i < book.count; ++i) {
      const HuffEntry& e = book.entries[i];
      for (int cut = 0; cut <= e.length; ++cut) {
        BitWriter w;
        w.Put(3, 5);  // odd offset
        w.Put(e.length, e.codeword);
        w.Put(5, 0x1F);
        std::vector<uint8_t> bytes = w.bytes();
        const size_t keep = (3 + cut) / 8;  // bytes before the cut
        bytes.resize(cut == e.length ? bytes.size() : keep);
        CBitstream linear, fast;
        linear.InitBits(bytes.data(), bytes.size());
        fast.InitBits(bytes.data(), bytes.size());
        linear.SkipBits(3);
        fast.SkipBits(3);
        const HuffEntry* want = kub_huffman_decode(book, &linear);
        int16_t v[4] = {};
        int index = 0;
        const int r = b == 0 ? huffman_scale_factor(&fast, &index) : huffman_spectral_data(b, &fast, v);
        ASSERT_EQ(r == 0, want != nullptr);
        EXPECT_EQ(fast.GetProcessedBits(), linear.GetProcessedBits());
        if (!want) continue;
        if (b == 0) {
          EXPECT_EQ(index, want->values[0]);
        } else {
          for (int d = 0; d < book.dimension; ++d) EXPECT_EQ(v[d], want->values[d]);
        }
      }
    }
  }
}

}  // namespace
