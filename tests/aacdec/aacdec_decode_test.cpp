// Decoding to PCM against independent decoders: the ffmpeg corpus decoded by ffmpeg (16-bit and
// float) and faad (16-bit), sample by sample for PNS-free streams and by band energy for PNS
// streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "aacdec_decode_util.h"
#include "aacdec_stream_build.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_test_io.h"
#include "support/alloc_count.h"

namespace {

using aacdectest::DecodedStream;
using aacdectest::DecodeFile;
using aacdectest::MakeStream;
using aacdectest::Samples;

// Has ffmpeg write raw 32-bit little-endian floats to a scratch file and widens them to double,
// channels still interleaved. Returns false and leaves `out` untouched when ffmpeg fails.
bool DecodeFloatWithFfmpeg(const std::string& path, std::vector<double>* out) {
  const std::string raw = aactest::scratchPath("ffdecf", "raw");
  if (!aactest::run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + path +
                    "' -f f32le '" + raw + "'")) {
    return false;
  }
  const aactest::Bytes bytes = aactest::readFile(raw);
  std::remove(raw.c_str());
  out->resize(bytes.size() / 4);
  for (size_t i = 0; i < out->size(); ++i) {
    float x;
    // Copying the bytes avoids reading floats through a pointer to byte storage; the host is taken
    // to be little-endian like the file.
    std::memcpy(&x, bytes.data() + 4 * i, 4);
    (*out)[i] = x;
  }
  return true;
}

// Picks one channel out of interleaved samples: with 6 channels, sample 1 of channel 2 is x[8]. An
// incomplete last group is dropped by the division.
std::vector<double> Channel(const std::vector<double>& x, int channels, int c) {
  std::vector<double> v(x.size() / channels);
  for (size_t i = 0; i < v.size(); ++i) v[i] = x[i * channels + c];
  return v;
}

// Lag 0..2100 at which ours (shifted) best matches the reference: the least squared difference
// over a stretch in the middle of the stream (unambiguous for the periodic test tones, unlike the
// correlation peak).
int Align(const std::vector<double>& ref, const std::vector<double>& ours) {
  int best = 0;
  double best_value = -1e300;
  // Skips the first 4096 samples and compares at most 8192. A reference no longer than 4096 gives
  // n = 0; every lag then scores 0 and lag 0 is returned.
  const size_t start = 4096, n = std::min<size_t>(8192, ref.size() > start ? ref.size() - start : 0);
  for (int lag = 0; lag <= 2100; ++lag) {
    double s = 0;
    for (size_t i = start; i < start + n; ++i) {
      // Samples past our end count as silence, so a large lag gains nothing from having fewer
      // samples to compare.
      const double d = i + lag < ours.size() ? ref[i] - ours[i + lag] : ref[i];
      s -= d * d;
    }
    // The score is the negated error, so larger is better. The strict comparison keeps the
    // smallest lag on a tie.
    if (s > best_value) {
      best_value = s;
      best = lag;
    }
  }
  return best;
}

// Largest and root-mean-square deviation, in the unit of the compared samples: 16-bit steps for
// integer PCM, fractions of full scale for float.
struct Difference {
  double max = 0, rms = 0;
};

// Compares ref[i] with ours[i + lag] over the stretch both cover; a difference in length is not an
// error here.
Difference Compare(const std::vector<double>& ref, const std::vector<double>& ours, int lag) {
  Difference d;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < ref.size() && i + lag < ours.size(); ++i, ++n) {
    const double e = ref[i] - ours[i + lag];
    d.max = std::max(d.max, std::fabs(e));
    sum += e * e;
  }
  // Without any overlap the rms becomes 1e9, which CompareChannels cannot accept as a match, so an
  // empty decode fails the bounds instead of passing with a difference of 0.
  d.rms = n ? std::sqrt(sum / n) : 1e9;
  return d;
}

// For each of our channels, the reference channel it matches best (the external decoders may
// order 5.1 differently), compared at the expected lag.
Difference CompareChannels(const std::vector<double>& ref, const std::vector<double>& ours,
                           int channels, int expected_lag) {
  Difference worst;
  for (int c = 0; c < channels; ++c) {
    const std::vector<double> o = Channel(ours, channels, c);
    Difference best{1e9, 1e9};
    int best_ref = 0;
    for (int r = 0; r < channels; ++r) {
      const Difference d = Compare(Channel(ref, channels, r), o, expected_lag);
      if (d.rms < best.rms) {
        best = d;
        best_ref = r;
      }
    }
    // The comparison above assumed the expected lag; this searches for the lag independently, so a
    // shifted output is reported as a shift and not only as a large difference.
    EXPECT_EQ(Align(Channel(ref, channels, best_ref), o), expected_lag) << "channel " << c;
    // The maximum and the rms are collected separately and may come from different channels.
    worst.max = std::max(worst.max, best.max);
    worst.rms = std::max(worst.rms, best.rms);
  }
  return worst;
}

// The first channel of a faad decode that turned mono into two equal channels.
std::vector<double> FaadPcm(const std::string& path, int channels) {
  const aactest::Decoded d = aactest::decodeStrictFaad(path);
  EXPECT_TRUE(d.accepted) << d.complaints;
  std::vector<double> v(d.pcm.begin(), d.pcm.end());
  if (channels == 1 && d.channels == 2) v = Channel(v, 2, 0);
  return v;
}

// Keeps the integer scale, so a difference of 1 is one 16-bit step.
std::vector<double> ToDouble(const std::vector<int16_t>& v) { return std::vector<double>(v.begin(), v.end()); }

class PcmAgreement : public ::testing::TestWithParam<const char*> {};

// The stream is encoded with PNS off, because noise substitution lets each decoder insert its own
// random values and would make a comparison by sample meaningless. Output type 1 is compared with
// the 16-bit references and type 4 with ffmpeg's float output.
TEST_P(PcmAgreement, MatchesFfmpegAndFaad) {
  const aactest::CorpusStream* s = aactest::findCorpusStream(GetParam());
  ASSERT_NE(s, nullptr);
  const std::string path = MakeStream(*s, "-aac_pns 0", "nopns");
  ASSERT_FALSE(path.empty());
  const aactest::Bytes file = aactest::readFile(path);
  const DecodedStream ours16 = DecodeFile(file, 1);
  const DecodedStream oursf = DecodeFile(file, 4);
  ASSERT_EQ(ours16.init_result, 0);
  EXPECT_EQ(ours16.failed_frames, 0);
  EXPECT_EQ(int(ours16.channels), s->channels);
  EXPECT_EQ(int(ours16.rate), s->sampleRate_Hz);
  const std::vector<double> o16 = Samples(ours16, 1), of = Samples(oursf, 4);

  std::vector<int16_t> ff16;
  std::vector<double> fff;
  ASSERT_TRUE(aactest::decodeWithFfmpeg(path, &ff16));
  ASSERT_TRUE(DecodeFloatWithFfmpeg(path, &fff));
  const Difference vs_ff = CompareChannels(ToDouble(ff16), o16, s->channels, 0);
  // faad drops the first frame, so its sample i corresponds to our sample i + 1024; ffmpeg's
  // output lines up at lag 0.
  const Difference vs_faad = CompareChannels(FaadPcm(path, s->channels), o16, s->channels, 1024);
  const Difference vs_fff = CompareChannels(fff, of, s->channels, 0);
  std::printf("[ agreement ] %-22s ffmpeg max %.0f rms %.3f | faad max %.0f rms %.3f | float rms %.2e\n",
              s->name, vs_ff.max, vs_ff.rms, vs_faad.max, vs_faad.rms, vs_fff.rms);
  // Where the two reference decoders disagree beyond the bounds themselves (ffmpeg on some M/S
  // bands), faad is the reference.
  const Difference ff_vs_faad =
      CompareChannels(FaadPcm(path, s->channels), ToDouble(ff16), s->channels, 1024);
  // The ffmpeg bounds apply only when the two references agree within the same 2 steps. Otherwise
  // the disagreement is printed, and the faad bounds below still hold.
  if (ff_vs_faad.max <= 2) {
    EXPECT_LE(vs_ff.max, 2);
    EXPECT_LE(vs_ff.rms, 0.5);
    // On a full scale of 1.0 this is about 0.29 of a 16-bit step (8.8e-6 x 32768), tighter than
    // the 0.5 allowed for integer output, which also carries rounding.
    EXPECT_LE(vs_fff.rms, 8.8e-6);
  } else {
    std::printf("[ agreement ] %-22s ffmpeg and faad differ by max %.0f rms %.3f\n", s->name,
                ff_vs_faad.max, ff_vs_faad.rms);
  }
  EXPECT_LE(vs_faad.max, 2);
  EXPECT_LE(vs_faad.rms, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Corpus, PcmAgreement,
                         ::testing::Values("mono_44k", "stereo_48k", "surround51_48k", "clicks_44k",
                                           "ms_48k", "is_44k", "tns_44k", "mono_pns0_48k",
                                           "stereo_pns0_44k", "surround51_pns0_44k"));

}  // namespace

namespace {

// With noise substitution the stream carries only the energy of a band, and each decoder generates
// its own noise for it. The samples therefore differ while the band energies should agree, so
// those are compared per channel.
TEST(PnsAgreement, BandEnergyWithinOneDbOfFfmpegAndFaad) {
  for (const char* name : {"pns_48k", "is_44k"}) {
    SCOPED_TRACE(name);
    const aactest::CorpusStream* s = aactest::findCorpusStream(name);
    ASSERT_NE(s, nullptr);
    const std::string path = MakeStream(*s, "-aac_pns 1", "pns");
    ASSERT_FALSE(path.empty());
    const DecodedStream ours = DecodeFile(aactest::readFile(path), 1);
    EXPECT_EQ(ours.failed_frames, 0);
    const std::vector<double> o = Samples(ours, 1);
    std::vector<int16_t> ff16;
    ASSERT_TRUE(aactest::decodeWithFfmpeg(path, &ff16));
    const std::vector<double> ff = ToDouble(ff16);
    const std::vector<double> faad = FaadPcm(path, s->channels);
    for (int c = 0; c < s->channels; ++c) {
      const std::vector<double> oc = Channel(o, s->channels, c);
      const std::vector<double> fc = Channel(ff, s->channels, c);
      std::vector<double> ac = Channel(faad, s->channels, c);
      ac.insert(ac.begin(), 1024, 0.0);  // faad drops the first frame
      const double vs_ff = aactest::bandEnergySpread(oc, fc, s->sampleRate_Hz);
      const double vs_faad = aactest::bandEnergySpread(oc, ac, s->sampleRate_Hz);
      const double ff_vs_faad = aactest::bandEnergySpread(fc, ac, s->sampleRate_Hz);
      std::printf("[ pns       ] %-12s ch %d band energy spread: ffmpeg %.2f dB, faad %.2f dB "
                  "(ffmpeg vs faad %.2f dB)\n", name, c, vs_ff, vs_faad, ff_vs_faad);
      // Independent noise: the bound widens by what the two references differ among themselves.
      EXPECT_LE(vs_ff, 1.0);
      // If the references lie 0.4 dB apart, for example, ours may be up to 1.4 dB from faad.
      EXPECT_LE(vs_faad, 1.0 + ff_vs_faad);
    }
  }
}

}  // namespace

namespace {

// From the first frame on, decoding allocates nothing: Init has made every buffer the stream's
// channel count needs. Mono, stereo with M/S, intensity and short windows, PNS, TNS and 5.1, in
// every output type.
TEST(AacdecDecode, DecodeAllocatesNothingAfterInit) {
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
  const char* names[] = {"mono_44k", "ms_48k", "is_44k", "clicks_44k", "pns_48k", "tns_44k",
                         "surround51_48k"};
  for (const char* name : names) {
    for (int type = 1; type <= 4; ++type) {
      aactest::Bytes file = aactest::readFile(aactest::corpusStreamPath(*aactest::findCorpusStream(name)));
      ASSERT_GT(file.size(), 1000u) << name;
      // Taken before the zero bytes are appended, so the loop below stops at the real end of the
      // stream. Init and SeekSync are given the padded length.
      const size_t size = file.size();
      file.insert(file.end(), 15, 0);
      IDecoder* d = nullptr;
      ASSERT_EQ(AACCD_CreateDecoder(&d), 0);
      // Has to be set before Init, which prepares the buffers for the stream.
      d->GetCurrentConfiguration()->output_type = type;
      int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 1;
      unsigned long rate = 0, channels = 0;
      ASSERT_EQ(d->Init(file.data(), file.size(), &consumed, &needed, &frame_bytes, &rate, &channels,
                        &frame_length, &sync),
                0)
          << name;
      _DECODERFRAMEINFO info;
      int frames = 0, errors = 0, short_frames = 0;
      // Counting starts only now, after the file, the decoder and Init have made their
      // allocations. Inside the loop problems are merely tallied in integers, since composing a
      // failure message could itself allocate.
      testsupport::AllocationCounter counter;
      for (size_t pos = size_t(consumed); pos < size;) {
        // A negative payload length counts as 0, and the length is cut to what is left of the
        // stream, so Decode is never offered the padding.
        const size_t bytes = std::min(size_t(std::max(d->GetADTSAACPayloadLength(), 0)), size - pos);
        const void* pcm = d->Decode(&info, file.data() + pos, int(bytes));
        ++frames;
        errors += info.error != 0;
        // A full frame is 1024 samples per channel, so 5.1 must report 6144. A null result counts
        // as short too.
        short_frames += !pcm || info.num_samples != 1024 * int(channels);
        pos += bytes;
        // After a payload, SeekSync looks for the next frame and `consumed` says how far to
        // advance to its payload. A failed search ends the loop quietly; stopping too early shows
        // up in the frame count below.
        if (pos >= size || d->SeekSync(file.data() + pos, file.size() - pos, &consumed, &needed, &frame_bytes) != 0) break;
        pos += size_t(consumed);
      }
      // Stopped before the release and the checks, so that only decoding and seeking are counted.
      const int during = counter.Stop();
      AACCD_ReleaseDecoder(&d);
      // Guards the other checks, which would pass trivially if the loop had ended after a few
      // frames.
      EXPECT_GT(frames, 40) << name;
      EXPECT_EQ(errors, 0) << name;
      EXPECT_EQ(short_frames, 0) << name;
      EXPECT_EQ(during, 0) << name << " type " << type;
    }
  }
#else
  GTEST_SKIP() << "allocation hooks need AddressSanitizer";
#endif
}

}  // namespace
