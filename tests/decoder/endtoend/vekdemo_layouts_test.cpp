// Loudspeaker layouts through vekdemo as a new user meets them: a yr1 capture coded by
// `encode --encoder ls --layout NAME` and remuxed by `ffmpeg -c copy` (which drops the MP4 tags)
// comes back from `decode --to ambisonics` in the directions it was captured from, and every
// stream `encode --adts` writes plays in ffmpeg and `aac-decode` (the rest are refused in words).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "micarray.h"
#include "support/aac/aac_decode_check.h"
#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"
#include "vekaudiocodec/channel_layout.h"

namespace {

using Outcome = vekdemotest::DemoRun;

constexpr int kSegment = 19200;  // samples per source direction in a capture

Outcome RunDemo(const std::string& args) { return vekdemotest::RunVekdemo(args, aactest::scratchPath("layouts", "txt")); }

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// What decode says on stderr of a file of ffmpeg's encoder, which carries no spatial metadata: so,
// and of an ADTS stream that the encoder's delay is in its output.
std::string PlainFileLines(const std::string& file, int channels, bool adts) {
  return "decode: note: '" + file + "': no spatial metadata: decoded as a" + (channels == 8 ? "n " : " ") +
         std::to_string(channels) + "-channel loudspeaker track\n" +
         (adts ? "decode: warning: '" + file +
                     "': an ADTS stream states neither the encoder's delay nor the input's length, as an MP4 file's "
                     "edit list does: every coded frame is written, the delay included\n"
               : "");
}

// A capture of `array` hearing white noise from each of `azimuths` in turn, kSegment samples each,
// written as a 16-bit WAV.
std::string SegmentedCapture(const micarray::Array& array, const std::vector<double>& azimuths, const char* name) {
  aactest::Wav w;
  w.sampleRate_Hz = 48000;
  for (size_t k = 0; k < azimuths.size(); ++k) {
    micarray::Simulator sim = micarray::PlaneWaveSimulator(array, azimuths[k], 0.0, uint32_t(71 + k), 0.1);
    aactest::appendPlanar(sim.RenderPcm(kSegment), &w);
  }
  const std::string path = aactest::scratchPath(name, "wav");
  EXPECT_TRUE(aactest::writeWav(path, w));
  return path;
}

// The samples of a float WAV, through sox (an independent reader).
std::vector<float> SoxSamples(const std::string& path) {
  const std::string raw = aactest::scratchPath("layouts_sox", "f32");
  std::vector<float> x;
  if (!aactest::run("sox '" + path + "' -t raw -e floating-point -b 32 -L '" + raw + "' 2>/dev/null")) return x;
  const aactest::Bytes b = aactest::readFile(raw);
  std::remove(raw.c_str());
  x.resize(b.size() / 4);
  std::memcpy(x.data(), b.data(), x.size() * 4);
  return x;
}

// The direction (DEGREES) of first-order ambisonics (ACN: W Y Z X, interleaved) over samples
// [from, to): that of the mean intensity, W times Y, Z and X.
struct Heard {
  double azimuth, elevation;
};
Heard Direction(const std::vector<float>& foa, size_t from, size_t to) {
  double wy = 0, wz = 0, wx = 0;
  for (size_t i = from; i < to && (i + 1) * 4 <= foa.size(); ++i) {
    wy += double(foa[i * 4]) * foa[i * 4 + 1];
    wz += double(foa[i * 4]) * foa[i * 4 + 2];
    wx += double(foa[i * 4]) * foa[i * 4 + 3];
  }
  return {std::atan2(wy, wx) * 180.0 / M_PI, std::atan2(wz, std::hypot(wx, wy)) * 180.0 / M_PI};
}
double Azimuth(const std::vector<float>& foa, size_t from, size_t to) { return Direction(foa, from, to).azimuth; }

double AngleBetween(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

std::string Join(const std::vector<double>& v) {
  std::string t;
  char one[16];
  for (double x : v) {
    std::snprintf(one, sizeof one, "%s%.1f", t.empty() ? "" : " ", x);
    t += one;
  }
  return t;
}

// The layouts `encode --encoder ls` takes for a camera-type device: those our AAC encoder has a
// layout for, and 5.0_iso, 5.0_protools and 7.0_nuendo (coded as 5.0 and 7.0, each channel on the
// coded channel at its position). The other built-in layouts are refused (6.0: no six-channel AAC
// layout without an LFE channel).
const char* const kLsLayouts[] = {"mono",    "stereo", "quad",    "4.0",          "5.0",       "5.1",
                                  "5.1_iso", "7.0",    "7.1_iso", "7.1_iso_vek",  "8.0",       "10.0",
                                  "13.0",    "14.0",   "5.0_iso", "5.0_protools", "7.0_nuendo"};

// Three source directions a layout reproduces: the first of -45, 90, 135, 180 and 0 degrees that
// lie on a loudspeaker or between two neighbours on the horizon at most 120 degrees apart (across
// a wider gap panning pulls a source towards the nearer loudspeaker). Stereo and mono: -20, 0, 20.
std::vector<double> SourceDirections(const ISOChannelLayout& row) {
  std::vector<double> ring;
  for (int c = 0; c < row.channels; ++c)
    if (c != row.lfeIndex && row.positions[c].elevation == 0) ring.push_back(row.positions[c].azimuth);
  std::sort(ring.begin(), ring.end());
  if (ring.size() < 3) return {-20.0, 0.0, 20.0};
  std::vector<double> sources;
  for (double d : {-45.0, 90.0, 135.0, 180.0, 0.0}) {
    for (size_t i = 0; i < ring.size() && sources.size() < 3; ++i) {
      const double from = ring[i], gap = i + 1 < ring.size() ? ring[i + 1] - from : ring[0] + 360.0 - from;
      const double into = std::fmod(d - from + 720.0, 360.0);
      if (into <= gap && (gap <= 120.0 || into == 0.0 || into == gap)) {
        sources.push_back(d);
        break;
      }
    }
  }
  return sources;
}

// Every layout `encode --encoder ls` takes, remuxed by `ffmpeg -c copy`: the decoded loudspeaker
// track, rendered to ambisonics, puts each of three sources within 10 degrees of its direction
// (SourceDirections; mono puts them straight ahead), so a loudspeaker that the AudioSpecificConfig
// alone places at another position than it was coded for shows. 7.1_iso_vek shares channel
// configuration 7 with 7.1_iso: only the file's own tag tells them apart, so it is decoded as
// written.
TEST(VekdemoLsLayouts, EveryLayoutDecodesAtThePositionsItWasEncodedWithAfterARemux) {
  struct Coded {
    const char* name;
    std::vector<double> sources;
    std::string m4a, decoded;  // the encoded file, the file decode reads
  };
  std::vector<Coded> coded;
  std::string remuxIn, remuxOut;  // one ffmpeg run remuxes them all
  int remuxInputs = 0;
  for (const char* name : kLsLayouts) {
    SCOPED_TRACE(name);
    const ISOChannelLayout* row = iso_find_layout(name, 0);
    ASSERT_NE(row, nullptr);
    Coded c = {name, SourceDirections(*row), aactest::scratchPath("ls_layout", "m4a"), ""};
    ASSERT_EQ(c.sources.size(), 3u);
    const std::string wav = SegmentedCapture(micarray::Yr1(0.5), c.sources, "ls_capture");
    const Outcome e = RunDemo("encode '" + wav + "' '" + c.m4a + "' --device yr1 --encoder ls --layout " + name);
    std::remove(wav.c_str());
    ASSERT_EQ(e.status, 0) << e.err;
    c.decoded = c.m4a;
    if (std::string(name) != "7.1_iso_vek") {
      c.decoded = aactest::scratchPath("ls_remux", "m4a");
      remuxOut += " -map " + std::to_string(remuxInputs++) + ":a -c copy '" + c.decoded + "'";
      remuxIn += " -i '" + c.m4a + "'";
    }
    coded.push_back(c);
  }
  ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y" + remuxIn + remuxOut));
  const std::string out = aactest::scratchPath("ls_layout", "wav");
  for (const Coded& c : coded) {
    SCOPED_TRACE(c.name);
    const bool mono = iso_find_layout(c.name, 0)->channels == 1;
    const Outcome d = RunDemo("decode '" + c.decoded + "' '" + out + "' --to ambisonics");
    ASSERT_EQ(d.status, 0) << d.out << d.err;
    const std::vector<float> foa = SoxSamples(out);
    ASSERT_FALSE(foa.empty());
    // decode's output is aligned with the capture: both delays are taken off its start.
    std::vector<double> heard;
    for (size_t k = 0; k < c.sources.size(); ++k) {
      const size_t start = k * kSegment;
      heard.push_back(Azimuth(foa, start + kSegment / 2, start + kSegment));
      EXPECT_LE(AngleBetween(heard.back(), mono ? 0.0 : c.sources[k]), 10.0) << "source at " << c.sources[k];
    }
    std::printf("[ layouts  ] %-12s sources %s decoded at %s\n", c.name, Join(c.sources).c_str(), Join(heard).c_str());
    std::remove(c.m4a.c_str());
    std::remove(c.decoded.c_str());
    std::remove(out.c_str());
  }
}

// aac-decode's WAV of noise on one channel at a time, `step` samples each (the middle of each
// measured, `margin` off both ends): channel c is the loudest in the c-th step, so WAV channel k
// sounds when ffmpeg's channel k does.
void ExpectEachChannelLoudestInItsStep(const aactest::Wav& wav, int step, int margin) {
  const size_t channels = size_t(wav.channels);
  ASSERT_GE(wav.samples.size() / channels, channels * size_t(step)) << "of " << channels * size_t(step);
  for (size_t c = 0; c < channels; ++c) {
    size_t loudest = 0;
    double most = -1;
    for (size_t k = 0; k < channels; ++k) {
      double e = 0;
      for (size_t i = c * size_t(step) + size_t(margin); i < (c + 1) * size_t(step) - size_t(margin); ++i)
        e += double(wav.samples[i * channels + k]) * wav.samples[i * channels + k];
      if (e > most) most = e, loudest = k;
    }
    EXPECT_EQ(loudest, c) << "aac-decode writes ffmpeg's channel " << c << " as WAV channel " << loudest;
  }
}

// ffmpeg's own MP4 files of its layouts, with noise on one channel at a time (kStep samples each,
// in ffmpeg's channel order), decoded to ambisonics: each channel comes from its loudspeaker, and
// every LFE from where 5.1's does. 5.1 and 7.1 are channel configurations 6 and 7 (ffmpeg codes
// 7.1's side pair on the configuration's ±45 pair and its back pair on ±110); 2.1 is a program
// config element of a front pair and an LFE, which no built-in layout has (placed by its
// elements). ffmpeg's encoder fills the elements of the others with its channels in its own order
// (6.0: FL FR, FC, then BC SL as the side pair and SR as the back single), which its decoder hands
// back in that order: they are placed as ffmpeg names the channels (FLC FRC at ±30 inside FL FR at
// ±45, the side pair at ±90 beside back channels, the back pair at ±150 beside side channels).
// ffmpeg codes 6.1, 6.1(back) and 6.1(front) alike: 6.1 is placed, and a line says so. The front
// pairs of 2.1 and the side pair of 6.0 reach a binaural render too, left and right. `aac-decode`
// writes ffmpeg's 7.0 and octagonal in ffmpeg's order, which is their WAVE mask's: WAV channel k
// sounds when ffmpeg's channel k does.
TEST(VekdemoLsLayouts, FfmpegsLayoutsDecodeEachChannelFromItsLoudspeaker) {
  constexpr int kStep = 5760, kMargin = 1500;  // 0.12 s per channel, the middle of it measured
  constexpr double kLfe = 999;
  const struct {
    const char* layout;
    std::vector<double> azimuths;  // per channel; kLfe for the LFE
    int binaural;                  // the left channel of a pair heard binaurally, -1 for none
    const char* err;               // what decode prints on stderr
    bool wav = false;              // aac-decode's WAV is checked channel by channel
  } files[] = {
      {"5.1", {30, -30, 0, kLfe, 110, -110}, -1, ""},  // first: its LFE is where the others' must be
      {"2.1", {30, -30, kLfe}, 0, ""},
      {"7.1", {30, -30, 0, kLfe, 110, -110, 45, -45}, -1, ""},
      {"6.0", {30, -30, 0, 180, 90, -90}, 4, ""},
      {"6.0(front)", {45, -45, 30, -30, 110, -110}, -1, ""},
      {"7.0", {30, -30, 0, 150, -150, 90, -90}, -1,
       "VEK Audio spatializer: the program config element is ffmpeg's 7.0 or 7.0(front), which its encoder codes "
       "alike: the channels are placed as 7.0's (FL FR FC BL BR SL SR)\n",
       true},
      {"octagonal", {30, -30, 0, 150, -150, 180, 90, -90}, -1, "", true},
      {"6.1", {30, -30, 0, kLfe, 180, 90, -90}, -1,
       "VEK Audio spatializer: the program config element is ffmpeg's 6.1, 6.1(back) or 6.1(front), which its "
       "encoder codes alike: the channels are placed as 6.1's (FL FR FC LFE BC SL SR)\n"},
  };
  const std::string m4a = aactest::scratchPath("ffmpeg_layout", "m4a"), out = aactest::scratchPath("ffmpeg_layout", "wav");
  Heard lfe = {0, 0};
  for (const auto& f : files) {
    SCOPED_TRACE(f.layout);
    const int channels = int(f.azimuths.size());
    std::string exprs;
    for (int c = 0; c < channels; ++c)
      exprs += std::string(c ? "|" : "") + "if(between(n\\," + std::to_string(c * kStep) + "\\," +
               std::to_string((c + 1) * kStep - 1) + ")\\,0.3*(2*random(" + std::to_string(c) + ")-1)\\,0)";
    ASSERT_TRUE(aactest::run("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + exprs + ":s=48000:c=" + f.layout +
                             ":d=" + std::to_string(channels * kStep / 48000.0) + "' -c:a aac '" + m4a + "'"));
    const Outcome d = RunDemo("decode '" + m4a + "' '" + out + "' --to ambisonics");
    ASSERT_EQ(d.status, 0) << d.out << d.err;
    EXPECT_EQ(d.err, f.err + PlainFileLines(m4a, channels, false));
    const std::vector<float> foa = SoxSamples(out);
    std::string heard;
    for (int c = 0; c < channels; ++c) {
      const Heard h = Direction(foa, size_t(c * kStep + kMargin), size_t((c + 1) * kStep - kMargin));
      char one[48];
      std::snprintf(one, sizeof one, " %.1f/%.1f", h.azimuth, h.elevation);
      heard += one;
      if (f.azimuths[size_t(c)] == kLfe) {
        if (std::string(f.layout) == "5.1") lfe = h;
        EXPECT_LE(AngleBetween(h.azimuth, lfe.azimuth), 3.0) << "the LFE at " << one;
        EXPECT_NEAR(h.elevation, lfe.elevation, 3.0) << "the LFE at " << one;
        continue;
      }
      EXPECT_LE(AngleBetween(h.azimuth, f.azimuths[size_t(c)]), 3.0) << "channel " << c << " at " << one;
      EXPECT_NEAR(h.elevation, 0.0, 3.0) << "channel " << c << " at " << one;
    }
    std::printf("[ layouts  ] ffmpeg %s: channels decoded at%s\n", f.layout, heard.c_str());
    if (f.wav) {
      const Outcome a = RunDemo("aac-decode '" + m4a + "' '" + out + "'");
      ASSERT_EQ(a.status, 0) << a.err;
      aactest::Wav wav;
      ASSERT_TRUE(aactest::readWav(out, &wav));
      ASSERT_EQ(wav.channels, channels);
      ExpectEachChannelLoudestInItsStep(wav, kStep, kMargin);
    }
    if (f.binaural < 0) continue;
    const Outcome b = RunDemo("decode '" + m4a + "' '" + out + "'");
    ASSERT_EQ(b.status, 0) << b.err;
    const std::vector<float> ears = SoxSamples(out);
    double level[2][2] = {};  // [channel sounding][ear]
    for (int k = 0; k < 2; ++k) {
      const int c = f.binaural + k;
      for (size_t i = size_t(c * kStep + kMargin); i < size_t((c + 1) * kStep - kMargin) && 2 * i + 1 < ears.size(); ++i)
        for (int e = 0; e < 2; ++e) level[k][e] += double(ears[2 * i + size_t(e)]) * ears[2 * i + size_t(e)];
    }
    const double left = 10 * std::log10(level[0][0] / level[0][1]), right = 10 * std::log10(level[1][0] / level[1][1]);
    std::printf("[ layouts  ] ffmpeg %s to binaural: left ear over right %+.2f dB for its channel %d, %+.2f dB for %d\n",
                f.layout, left, f.binaural, right, f.binaural + 1);
    EXPECT_GE(left, 3.0);
    EXPECT_LE(right, -3.0);
  }
  std::remove(m4a.c_str());
  std::remove(out.c_str());
}

// The bytes of the program config element that opens `block` (ISO/IEC 14496-3, Table 4.2): it
// ends on a byte of the block, its comment aligned from the block's start; 0 for another element.
size_t ProgramConfigBytes(const aactest::Bytes& frame, size_t block) {
  size_t bit = block * 8;
  const auto get = [&](int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k, ++bit)
      v = v << 1 | (bit / 8 < frame.size() ? (frame[bit / 8] >> (7 - bit % 8)) & 1u : 0u);
    return v;
  };
  if (get(3) != 5) return 0;
  get(4 + 2 + 4);  // element_instance_tag, object_type, sampling_frequency_index
  const uint32_t front = get(4), side = get(4), back = get(4), lfe = get(2), data = get(3), coupling = get(4);
  for (int mixdown : {4, 4, 3})
    if (get(1)) get(mixdown);
  get(int(5 * (front + side + back) + 4 * (lfe + data) + 5 * coupling));
  bit = (bit + 7) / 8 * 8;
  const uint32_t comment = get(8);
  return bit / 8 + comment - block;
}

// An ADTS stream of ffmpeg's as GStreamer's pipeline over ffmpeg's encoder (`avenc_aac !
// aacparse`) writes it: every header states channel configuration `configuration`, and the
// program config element that opens the first frame is taken out (its bytes end on a byte).
aactest::Bytes Restated(const aactest::Bytes& stream, int configuration) {
  std::vector<aactest::Bytes> frames = aactest::splitAdts(stream);
  for (aactest::Bytes& f : frames) {
    const size_t header = (f[1] & 1) ? 7 : 9;
    if (&f == &frames[0])
      f.erase(f.begin() + long(header), f.begin() + long(header + ProgramConfigBytes(f, header)));
    const size_t n = f.size();
    f[2] = uint8_t((f[2] & 0xFE) | configuration >> 2);
    f[3] = uint8_t((f[3] & 0x3C) | (configuration & 3) << 6 | n >> 11);
    f[4] = uint8_t(n >> 3);
    f[5] = uint8_t((f[5] & 0x1F) | (n & 7) << 5);
  }
  return aactest::joinFrames(frames);
}

// An MP4 file whose AudioSpecificConfig (the esds box's decoder-specific info) is `config`, zeros
// behind it up to the length of the one it replaces (no extension: the reader's count is 0).
bool RestatedMp4(const std::string& path, const aactest::Bytes& config) {
  aactest::Bytes b = aactest::readFile(path);
  const auto esds = std::search(b.begin(), b.end(), std::begin("esds"), std::end("esds") - 1);
  const auto info = std::find(esds, b.end(), uint8_t(0x05));  // DecoderSpecificInfo
  if (info == b.end()) return false;
  size_t at = size_t(info - b.begin()) + 1, length = 0;
  for (; at < b.size(); ++at) {
    length = length << 7 | (b[at] & 0x7F);
    if (!(b[at] & 0x80)) break;
  }
  if (++at + length > b.size() || length < config.size()) return false;
  std::fill_n(b.begin() + long(at), length, uint8_t(0));
  std::copy(config.begin(), config.end(), b.begin() + long(at));
  return aactest::writeFile(path, b);
}

// Frames whose channel elements are not those their channel configuration lists, as GStreamer
// writes ADTS over ffmpeg's encoder (headers of the channel count, no program config element):
// quad's two channel pairs under configuration 4 (SCE CPE SCE) and 2.1's pair and LFE under 3
// (SCE CPE) play each channel from its loudspeaker, as ffmpeg's own MP4 files of those layouts
// do, with a warning naming both, and so does an MP4 file whose AudioSpecificConfig states 4 over
// quad's frames; `aac-decode` writes ffmpeg's channels in its order, quad under quad's channel
// mask (they came out moved: quad's FL at the front centre, 2.1's left in the centre). Frames of
// elements no layout the decoder places is coded in (3.1's pair, centre and LFE under
// configuration 4), or of another channel count, are refused by both commands naming both. And
// ffmpeg's 3.0 with a program config element (a front pair, then the centre) plays as channel
// configuration 3 places its channels (they all came from the front centre: no layout of 3).
TEST(VekdemoLsLayouts, FramesOfOtherElementsThanTheirConfigurationPlayFromTheirLoudspeakersOrAreRefused) {
  constexpr int kStep = 5760, kMargin = 1500;  // 0.12 s per channel; ADTS keeps the encoder's delay
  constexpr double kLfe = 999;
  constexpr uint32_t kQuadMask = 0x1 | 0x2 | 0x10 | 0x20;  // FL FR BL BR
  const char* const kLayouts[] = {"quad", "2.1", "3.0", "3.1"};
  const struct {
    const char* what;
    int layout;                    // in kLayouts, coded by ffmpeg with -aac_pce 1
    int configuration;             // the headers restate it; -1: the stream as ffmpeg writes it
    bool mp4;                      // ffmpeg's MP4 file, its AudioSpecificConfig restated as 4
    std::vector<double> azimuths;  // per channel (kLfe: the LFE); empty: refused
    const char* said;              // in the warning, or in the refusal
    const char* command;           // a refusal's; a decode's aac-decode ("": none)
    uint32_t mask;                 // aac-decode's channel mask
  } rows[] = {
      {"quad as configuration 4", 0, 4, false, {45, -45, 135, -135},
       "its frame headers state channel configuration 4 (4.0: SCE CPE SCE), but its frames carry 4 channels (CPE "
       "CPE): decoded as quad (FL FR BL BR)",
       "aac-decode", kQuadMask},
      {"2.1 as configuration 3", 1, 3, false, {30, -30, kLfe},
       "its frame headers state channel configuration 3 (3.0: SCE CPE), but its frames carry 3 channels (CPE "
       "LFE): decoded as 2.1 (FL FR LFE)",
       "aac-decode", 0},
      {"quad as configuration 4 in MP4", 0, 4, true, {45, -45, 135, -135},
       "its AudioSpecificConfig states channel configuration 4 (4.0: SCE CPE SCE), but its frames carry 4 "
       "channels (CPE CPE): decoded as quad",
       "", 0},
      {"ffmpeg's 3.0 with a program config element", 2, -1, false, {30, -30, 0}, nullptr, "", 0},
      {"3.1 as configuration 4", 3, 4, false, {},
       "its frame headers state channel configuration 4 (4.0: SCE CPE SCE), but its frames carry 4 channels (CPE "
       "SCE LFE), which give no layout the decoder knows",
       "aac-decode", 0},
      {"quad as configuration 2", 0, 2, false, {},
       "its frame headers state channel configuration 2 (stereo: CPE), but its frames carry 4 channels (CPE CPE)",
       "decode", 0},
  };
  // ffmpeg's streams, noise on one channel at a time, in one run: ADTS of each layout, and quad in MP4.
  std::string ffmpeg = "ffmpeg -nostdin -v error -y";
  std::vector<std::string> adts;
  for (const char* layout : kLayouts) {
    const int channels = layout[0] == 'q' || layout == std::string("3.1") ? 4 : 3;
    std::string exprs;
    for (int c = 0; c < channels; ++c)
      exprs += std::string(c ? "|" : "") + "if(between(n\\," + std::to_string(c * kStep) + "\\," +
               std::to_string((c + 1) * kStep - 1) + ")\\,0.3*(2*random(" + std::to_string(c) + ")-1)\\,0)";
    ffmpeg += " -f lavfi -i 'aevalsrc=" + exprs + ":s=48000:c=" + layout + ":d=" +
              std::to_string(channels * kStep / 48000.0) + "'";
  }
  const std::string m4a = aactest::scratchPath("restated", "m4a");
  for (size_t k = 0; k < 4; ++k) {
    adts.push_back(aactest::scratchPath("restated", "aac"));
    ffmpeg += " -map " + std::to_string(k) + ":a -c:a aac -aac_pce 1 -f adts '" + adts.back() + "'";
  }
  ASSERT_TRUE(aactest::run(ffmpeg + " -map 0:a -c:a aac -aac_pce 1 '" + m4a + "'"));
  // AAC-LC at 48000 Hz, channel configuration 4.
  ASSERT_TRUE(RestatedMp4(m4a, {0x11, 0xA0}));
  const std::string in = aactest::scratchPath("restated", "aac"), out = aactest::scratchPath("restated", "wav");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const aactest::Bytes stream = aactest::readFile(adts[size_t(r.layout)]);
    ASSERT_FALSE(stream.empty());
    ASSERT_TRUE(aactest::writeFile(in, r.configuration < 0 ? stream : Restated(stream, r.configuration)));
    const std::string file = r.mp4 ? m4a : in;
    if (r.azimuths.empty()) {
      const Outcome d = RunDemo(std::string(r.command) + " '" + file + "' '" + out + "'");
      EXPECT_EQ(d.status, 1);
      EXPECT_NE(d.err.find(r.said), std::string::npos) << d.err;
      EXPECT_EQ(std::count(d.err.begin(), d.err.end(), '\n'), 1) << d.err;
      EXPECT_FALSE(Exists(out));
      std::remove(out.c_str());
      continue;
    }
    const int channels = int(r.azimuths.size());
    const Outcome d = RunDemo("decode '" + file + "' '" + out + "' --to ambisonics");
    ASSERT_EQ(d.status, 0) << d.err;
    if (r.said)
      EXPECT_NE(d.err.find(r.said), std::string::npos) << d.err;
    else
      EXPECT_EQ(d.err, PlainFileLines(file, channels, !r.mp4));
    EXPECT_EQ(d.err.find("damaged"), std::string::npos) << d.err;
    const std::vector<float> foa = SoxSamples(out);
    std::string heard;
    for (int c = 0; c < channels; ++c) {
      const Heard h = Direction(foa, size_t(c * kStep + kMargin), size_t((c + 1) * kStep - kMargin));
      char one[48];
      std::snprintf(one, sizeof one, " %.1f", h.azimuth);
      heard += one;
      // Every LFE renders from where 5.1's does, straight ahead.
      const double want = r.azimuths[size_t(c)] == kLfe ? 0.0 : r.azimuths[size_t(c)];
      EXPECT_LE(AngleBetween(h.azimuth, want), 3.0) << "channel " << c << " at" << one;
    }
    std::printf("[ layouts  ] %s: channels decoded at%s\n", r.what, heard.c_str());
    std::remove(out.c_str());
    if (!*r.command) continue;
    const Outcome a = RunDemo("aac-decode '" + file + "' '" + out + "'");
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_NE(a.err.find(r.said), std::string::npos) << a.err;
    aactest::Wav wav;
    ASSERT_TRUE(aactest::readWav(out, &wav));
    std::remove(out.c_str());
    ASSERT_EQ(wav.channels, channels);
    EXPECT_EQ(wav.channelMask, r.mask);
    ExpectEachChannelLoudestInItsStep(wav, kStep, kMargin);
  }
  for (const std::string& p : adts) std::remove(p.c_str());
  for (const std::string& p : {in, m4a}) std::remove(p.c_str());
}

// Every stream `encode --adts` writes plays in ffmpeg without a message and in `aac-decode`
// without a damaged frame; a layout an ADTS header cannot describe (a program config element, or
// positions other than its channel configuration's) is refused in one line naming MP4, exit 1, no
// file. The ambisonic track is coded as quad and refused the same way. 5.0_iso and 5.0_protools,
// coded in channel configuration 5's order, play.
TEST(VekdemoAdtsLayouts, EveryStreamEncodeWritesPlaysOrIsRefusedNamingMp4) {
  const std::string yr1 = SegmentedCapture(micarray::Yr1(0.5), {60.0}, "adts_yr1");
  const std::string phone = SegmentedCapture(micarray::Phone4(), {60.0}, "adts_phone");
  struct Row {
    std::string args, what;
  };
  std::vector<Row> rows = {{"'" + phone + "' --device phone4mic --encoder ambisonics", "ambisonics"},
                           {"'" + yr1 + "' --device yr1", "vekaudio"}};
  for (const char* name : kLsLayouts)
    rows.push_back({"'" + yr1 + "' --device yr1 --encoder ls --layout " + name, std::string("ls ") + name});
  const std::string aac = aactest::scratchPath("adts_layout", "aac"), wav = aactest::scratchPath("adts_layout", "wav");
  std::vector<std::string> refused, played;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Outcome e = RunDemo("encode " + r.args + " '" + aac + "' --adts");
    if (e.status != 0) {
      EXPECT_EQ(e.status, 1) << e.err;
      // One line of its own, after the library's refusal where the library refused.
      EXPECT_LE(std::count(e.err.begin(), e.err.end(), '\n'), 2) << e.err;
      EXPECT_EQ(e.err.rfind("encode: ", std::string::npos), e.err.find("encode: ")) << e.err;
      EXPECT_FALSE(Exists(aac));
      if (e.err.find("MP4") != std::string::npos) refused.push_back(r.what);
      std::printf("[ adts     ] %-16s refused: %s", r.what.c_str(), e.err.c_str());
      continue;
    }
    played.push_back(r.what);
    const aactest::Decoded ff = aactest::decodeStrictFfmpeg(aac, 0);
    EXPECT_TRUE(ff.accepted && ff.ran) << ff.complaints;
    const Outcome d = RunDemo("aac-decode '" + aac + "' '" + wav + "'");
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.err, "");
    std::printf("[ adts     ] %-16s ffmpeg %s, aac-decode %s", r.what.c_str(),
                ff.accepted ? "plays it" : ("complains: " + ff.complaints.substr(0, ff.complaints.find('\n'))).c_str(),
                d.status == 0 ? d.out.c_str() : d.err.c_str());
    std::remove(aac.c_str());
    std::remove(wav.c_str());
  }
  // The layouts of a program config element, and the one whose positions configuration 7 misplaces.
  for (const char* layout : {"ambisonics", "ls quad", "ls 7.0", "ls 7.1_iso_vek", "ls 8.0"})
    EXPECT_NE(std::find(refused.begin(), refused.end(), layout), refused.end()) << layout;
  // The layouts coded in their channel configuration's order play.
  for (const char* layout : {"ls 5.0_iso", "ls 5.0_protools"})
    EXPECT_NE(std::find(played.begin(), played.end(), layout), played.end()) << layout;
  EXPECT_GE(played.size(), 10u);
  std::remove(yr1.c_str());
  std::remove(phone.c_str());
}

}  // namespace
