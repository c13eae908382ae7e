// vekdemo aac-decode, tried as a new user would: streams from vekdemo aac-encode and from ffmpeg
// to WAV files that sox reads, and the messages and exit codes for damaged and wrong input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/aac/aac_corpus.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"

namespace {

using namespace aactest;

const std::string kVekdemo = std::string(VEK_BINARY_DIR) + "/examples/vekdemo/vekdemo";

// Runs a vekdemo subcommand; returns its exit status and stderr.
int RunDemo(const std::string& args, std::string* err) {
  const std::string log = scratchPath("demo_err", "txt");
  const int rc = std::system((kVekdemo + " " + args + " >/dev/null 2>'" + log + "'").c_str());
  const Bytes b = readFile(log);
  *err = std::string(b.begin(), b.end());
  std::remove(log.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// sox's view of a WAV file: rate, channels, samples per channel.
bool Soxi(const std::string& path, int* rate, int* channels, long* samples) {
  const std::string txt = scratchPath("soxi", "txt");
  if (!run("soxi -r '" + path + "' > '" + txt + "' && soxi -c '" + path + "' >> '" + txt +
           "' && soxi -s '" + path + "' >> '" + txt + "'")) {
    return false;
  }
  FILE* f = std::fopen(txt.c_str(), "r");
  const bool ok = f && std::fscanf(f, "%d %d %ld", rate, channels, samples) == 3;
  if (f) std::fclose(f);
  std::remove(txt.c_str());
  return ok;
}

// One second of a stereo music-like signal at `rate` Hz, coded by vekdemo aac-encode; the
// stream's path, empty on failure.
std::string EncodeMusic(int rate, const std::string& stem) {
  Wav w;
  w.sampleRate_Hz = rate;
  w.channels = 2;
  w.samples = musicLike(rate, 2, 1.0);
  const std::string wav = scratchPath(stem, "wav"), aac = scratchPath(stem, "aac");
  std::string err;
  const bool ok = writeWav(wav, w) && RunDemo("aac-encode '" + wav + "' '" + aac + "'", &err) == 0;
  std::remove(wav.c_str());
  return ok ? aac : "";
}

TEST(VekdemoAacDecode, EncodedStreamsBecomeWavFilesSoxReads) {
  if (readFile(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string err;
  // One from our own encoder, one from ffmpeg.
  const std::string ours = EncodeMusic(44100, "demo_ours");
  ASSERT_FALSE(ours.empty());
  const CorpusStream* s = findCorpusStream("surround51_48k");
  struct Row {
    std::string path;
    int rate, channels;
  };
  const Row rows[] = {{ours, 44100, 2}, {corpusStreamPath(*s), 48000, 6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    const std::string out = scratchPath("demo_dec", "wav");
    ASSERT_EQ(RunDemo("aac-decode '" + r.path + "' '" + out + "'", &err), 0) << err;
    int rate = 0, channels = 0;
    long samples = 0;
    ASSERT_TRUE(Soxi(out, &rate, &channels, &samples));
    EXPECT_EQ(rate, r.rate);
    EXPECT_EQ(channels, r.channels);
    EXPECT_EQ(samples, long(splitAdts(readFile(r.path)).size()) * 1024);  // every frame
    std::remove(out.c_str());
  }
}

TEST(VekdemoAacDecode, DamagedAndWrongInput) {
  if (readFile(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  const Bytes stream = readFile(corpusStreamPath(*findCorpusStream("stereo_48k")));
  const std::string cut = scratchPath("demo_cut", "aac"), text = scratchPath("demo_text", "aac");
  ASSERT_TRUE(writeFile(cut, Bytes(stream.begin(), stream.begin() + stream.size() / 2)));
  const std::string words = "this is not an AAC file\n";
  ASSERT_TRUE(writeFile(text, Bytes(words.begin(), words.end())));
  // Every frame's payload overwritten: nothing decodes.
  std::vector<Bytes> frames = splitAdts(stream);
  for (Bytes& f : frames)
    for (size_t i = 7; i < std::min<size_t>(f.size(), 40); ++i) f[i] = 0xFF;
  const std::string ruined = scratchPath("demo_ruined", "aac");
  ASSERT_TRUE(writeFile(ruined, joinFrames(frames)));
  // Noise named .aac: no run of headers anywhere, though libavformat's ADTS reader takes it.
  std::mt19937 rng(17);
  Bytes bytes(256 * 1024);
  for (uint8_t& b : bytes) b = uint8_t(rng());
  const std::string noise = scratchPath("demo_noise", "aac");
  ASSERT_TRUE(writeFile(noise, bytes));
  std::string err;
  const std::string out = scratchPath("demo_dec", "wav");
  // The last frame, cut off, is concealed: the decode succeeds with a warning.
  EXPECT_EQ(RunDemo("aac-decode '" + cut + "' '" + out + "'", &err), 0) << err;
  EXPECT_NE(err.find("cut off"), std::string::npos) << err;
  EXPECT_NE(err.find("aac-decode: warning: 1 of "), std::string::npos) << err;
  int rate = 0, channels = 0;
  long samples = 0;
  EXPECT_TRUE(Soxi(out, &rate, &channels, &samples));
  EXPECT_GT(samples, 0);
  EXPECT_EQ(samples % 1024, 0);
  std::remove(out.c_str());
  // Each says what the file is (a missing file is not "no AAC frame"); the failure is the last line.
  const struct {
    std::string in;
    const char* said;
    bool oneLine;
  } failures[] = {
      {text, "is neither an MP4 nor an ADTS file", true},
      {noise, "is neither an MP4 nor an ADTS file (no run of ADTS frame headers in it)", true},
      {scratchPath("demo_missing", "aac"), "cannot read", true},
      {ruined, "frames decoded", false},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.in);
    EXPECT_EQ(RunDemo("aac-decode '" + f.in + "' '" + out + "'", &err), 1);
    EXPECT_NE(err.substr(err.rfind('\n', err.size() - 2) + 1).find(f.said), std::string::npos) << err;
    if (f.oneLine) EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(readFile(out).empty());  // no WAV left behind
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }
  std::remove(ruined.c_str());
  std::remove(noise.c_str());
}

// The frame length field of an ADTS header.
size_t LengthField(const Bytes& h) { return (size_t(h[3] & 3) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5); }
void SetLengthField(Bytes& h, size_t n) {
  h[3] = uint8_t((h[3] & ~3) | (n >> 11));
  h[4] = uint8_t(n >> 3);
  h[5] = uint8_t((h[5] & 0x1F) | ((n & 7) << 5));
}

// Streams other encoders write, as a new user meets them. An ADTS stream of channel configuration 0
// (ffmpeg's -aac_pce 1, and its 3-channel streams) carries a program config element in its first
// frame: both commands decode it, aac-decode within 1 LSB of ffmpeg and sample for sample as the
// same frames in MP4 (they used to write every frame as silence, "Pulse coding not allowed", and
// fail). What the AAC decoder does not take is refused in one line naming it, by both commands
// and from both containers: a 7350 Hz stream (ADTS said "no ADTS frame header", MP4 "the
// AudioSpecificConfig was refused"), a Main-profile one, channel configuration 0 without a
// program config element, one whose first frame's element is cut short (it was "none of its
// first frames begins with one"), and one whose element lists other channels than its frames
// carry (a 5.1 element over ffmpeg's 4-channel frames: every frame was written as silence, exit 1
// "none of its 25 frames decoded"). Frames of two raw data blocks, the last one of one block (as
// ADTS allows), decode in aac-decode sample for sample as the same blocks one per frame (the last
// frame was written as silence of two blocks, 1024 samples too many).
TEST(VekdemoAacDecode, PeerStreamsDecodeOrAreRefusedNamingTheCause) {
  if (readFile(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  // Half a second by ffmpeg; noise substitution off, so that decodes compare sample for sample.
  const auto code = [](const std::string& args, const std::string& stem, const char* format) {
    const std::string path = scratchPath(stem, format);
    const bool ok = run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                        "sine=frequency=440:duration=0.5:sample_rate=48000 -f lavfi -i "
                        "anoisesrc=d=0.5:c=pink:r=48000:a=0.1 -filter_complex amerge=inputs=2 " +
                        args + " -c:a aac -aac_pns 0 " + (std::string(format) == "aac" ? "-f adts " : "") +
                        "'" + path + "'");
    return ok ? path : "";
  };
  const std::string wav = scratchPath("peer", "wav");
  struct Decode {
    int status;
    std::string err;
    Wav pcm;  // aac-decode's 16-bit samples
    long samples = 0;  // per channel, as sox reads them
  };
  const auto decode = [&wav](const char* command, const std::string& in) {
    Decode d;
    d.status = RunDemo(std::string(command) + " '" + in + "' '" + wav + "'", &d.err);
    readWav(wav, &d.pcm);
    int rate = 0, channels = 0;
    if (d.status == 0) Soxi(wav, &rate, &channels, &d.samples);
    std::remove(wav.c_str());
    return d;
  };

  for (const auto& [args, channels] : {std::pair<std::string, int>{"-aac_pce 1", 2}, {"-ac 3", 3}}) {
    SCOPED_TRACE(args);
    const std::string adts = code(args, "peer_pce", "aac"), m4a = scratchPath("peer_pce", "m4a");
    ASSERT_FALSE(adts.empty());
    ASSERT_EQ(((readFile(adts)[2] & 1) << 2) | (readFile(adts)[3] >> 6), 0) << "channel configuration";
    ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + adts + "' -c copy '" + m4a + "'"));
    std::vector<int16_t> ffmpeg;
    ASSERT_TRUE(decodeWithFfmpeg(adts, &ffmpeg));
    const Decode ours = decode("aac-decode", adts), mp4 = decode("aac-decode", m4a);
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.err, "");
    EXPECT_EQ(ours.pcm.channels, channels);
    EXPECT_EQ(ours.pcm.samples, mp4.pcm.samples) << "the same frames in MP4";
    ASSERT_EQ(ours.pcm.samples.size(), ffmpeg.size());
    int most = 0, peak = 0;
    double square = 0;
    for (size_t i = 0; i < ffmpeg.size(); ++i) {
      const int d = std::abs(int(ours.pcm.samples[i]) - ffmpeg[i]);
      most = std::max(most, d);
      square += double(d) * d;
      peak = std::max(peak, std::abs(int(ffmpeg[i])));
    }
    const double rms = std::sqrt(square / double(ffmpeg.size()));
    std::printf("[ figures  ] aac-decode of ffmpeg %s ADTS against ffmpeg: max %d LSB, rms %.3f (peak %d)\n",
                args.c_str(), most, rms, peak);
    EXPECT_LE(most, 1);
    EXPECT_LE(rms, 0.5);
    EXPECT_GT(peak, 3000);
    const Decode rendered = decode("decode", adts);
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    // No warning but that an ADTS stream states no delay.
    const size_t warned = rendered.err.find("warning");
    EXPECT_EQ(rendered.err.find("warning", warned + 1), std::string::npos) << rendered.err;
    const std::string delay = "warning: '" + adts + "': an ADTS stream states neither the encoder's delay";
    EXPECT_EQ(rendered.err.compare(warned, delay.size(), delay), 0) << rendered.err;
    EXPECT_EQ(rendered.samples, long(ffmpeg.size()) / channels);
    for (const std::string& p : {adts, m4a}) std::remove(p.c_str());
  }

  // A stereo stream whose headers say channel configuration 0: its frames open with no element.
  const std::string stereo = code("", "peer_stereo", "aac"), unnamed = scratchPath("peer_cc0", "aac");
  ASSERT_FALSE(stereo.empty());
  std::vector<Bytes> frames = splitAdts(readFile(stereo));
  for (Bytes& f : frames) {
    f[2] &= 0xFE;
    f[3] &= 0x3F;
  }
  ASSERT_TRUE(writeFile(unnamed, joinFrames(frames)));

  // The stereo frames joined in pairs under one header (no CRC: the blocks follow each other),
  // the last one alone.
  const std::vector<Bytes> single = splitAdts(readFile(stereo));
  ASSERT_EQ(single[0][1] & 1, 1) << "no CRC";
  std::vector<Bytes> paired;
  for (size_t k = 0; k < single.size(); ++k) {
    Bytes f = single[k];
    if (k + 2 < single.size()) {
      f.insert(f.end(), single[k + 1].begin() + 7, single[k + 1].end());
      f[6] |= 1;  // two raw data blocks
      ++k;
    }
    SetLengthField(f, f.size());
    paired.push_back(f);
  }
  const std::string twoBlocks = scratchPath("peer_blocks", "aac");
  ASSERT_TRUE(writeFile(twoBlocks, joinFrames(paired)));
  const Decode one = decode("aac-decode", stereo), two = decode("aac-decode", twoBlocks);
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.err, "");
  EXPECT_EQ(two.pcm.samples.size(), single.size() * 2048);
  EXPECT_TRUE(two.pcm.samples == one.pcm.samples) << "the same blocks one per frame";
  std::remove(twoBlocks.c_str());

  // ffmpeg's 4-channel frames (a program config element in the first): one of 5.1 in front of
  // it (front SCE and CPE, back CPE, LFE; no comment), and the first frame's length cut to 4
  // bytes of its element.
  const std::string four = code("-ac 4 -aac_pce 1", "peer_four", "aac"), listed = scratchPath("peer_51", "aac"),
                    cut = scratchPath("peer_pce_cut", "aac");
  ASSERT_FALSE(four.empty());
  std::vector<Bytes> quad = splitAdts(readFile(four));
  ASSERT_EQ(readFile(four)[7] >> 5, 5) << "a program config element opens frame 0";
  std::remove(four.c_str());
  const Bytes pce51 = {0xA0, 0x99, 0x00, 0xA0, 0x00, 0x21, 0x10, 0x00};
  std::vector<Bytes> other = quad;
  other[0].insert(other[0].begin() + 7, pce51.begin(), pce51.end());
  SetLengthField(other[0], other[0].size());
  ASSERT_TRUE(writeFile(listed, joinFrames(other)));
  SetLengthField(quad[0], 7 + 4);
  ASSERT_TRUE(writeFile(cut, joinFrames(quad)));
  const struct {
    std::string in;
    const char* said;
  } refusals[] = {
      {code("-ar 7350", "peer_7350", "aac"), "its sampling rate is 7350 Hz (sampling-frequency index 12)"},
      {code("-ar 7350", "peer_7350", "m4a"), "its sampling rate is 7350 Hz (sampling-frequency index 12)"},
      {code("-profile:a aac_main", "peer_main", "m4a"), "not an AAC-LC stream (AAC Main)"},
      {code("-profile:a aac_main", "peer_main", "aac"), "not an AAC-LC stream (AAC Main)"},
      {unnamed, "leave the channels to a program config element"},
      {cut, "the one that opens its frame at byte 0 is cut short: it runs past the 4 bytes behind the frame's "
            "header"},
      {listed, "its program config element lists 6 channels (3 front, 2 back, 1 LFE), but its frames carry 4 "
               "channels"},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.in.empty());
    for (const char* command : {"aac-decode", "decode"}) {
      SCOPED_TRACE(std::string(command) + " " + r.in);
      const Decode d = decode(command, r.in);
      EXPECT_EQ(d.status, 1);
      EXPECT_NE(d.err.find(r.said), std::string::npos) << d.err;
      EXPECT_EQ(std::count(d.err.begin(), d.err.end(), '\n'), 1) << d.err;
      EXPECT_TRUE(readFile(wav).empty());
      EXPECT_TRUE(vekdemotest::PartialFiles(wav).empty());
    }
    std::remove(r.in.c_str());
  }
  std::remove(stereo.c_str());
}

// The samples of a WAV file as float, through sox.
std::vector<float> SoxSamples(const std::string& path) {
  const std::string raw = scratchPath("demo_sox", "f32");
  std::vector<float> x;
  if (!run("sox '" + path + "' -t raw -e floating-point -b 32 -L '" + raw + "' 2>/dev/null")) return x;
  const Bytes b = readFile(raw);
  std::remove(raw.c_str());
  x.resize(b.size() / 4);
  if (!x.empty()) std::memcpy(x.data(), b.data(), x.size() * 4);
  return x;
}

// Stereo frames [from, to) of a decoded signal.
std::vector<float> Frames(const std::vector<float>& x, size_t from, size_t to) {
  from = std::min(x.size(), from * 2048);
  to = std::min(x.size(), to * 2048);
  return std::vector<float>(x.begin() + long(from), x.begin() + long(to));
}

// Tags other programs put into ADTS files: an ID3v2.4 tag (its 7-bit size; a footer "3DI" when
// `footer`), an ID3v1 block of 128 bytes and an APEv2 tag with a header, an item and a footer.
Bytes Id3v2Tag(size_t body, bool footer) {
  const Bytes size = {uint8_t(body >> 21 & 0x7F), uint8_t(body >> 14 & 0x7F), uint8_t(body >> 7 & 0x7F),
                      uint8_t(body & 0x7F)};
  Bytes tag = {'I', 'D', '3', 4, 0, uint8_t(footer ? 0x10 : 0)};
  tag.insert(tag.end(), size.begin(), size.end());
  tag.resize(tag.size() + body, 0);
  if (footer) {
    tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, 0x10});
    tag.insert(tag.end(), size.begin(), size.end());
  }
  return tag;
}
Bytes Id3v1Tag() {
  const std::string text = "TAGTitle";
  Bytes tag(text.begin(), text.end());
  tag.resize(128, 0);
  return tag;
}
Bytes ApeTag() {
  const Bytes item = {5, 0, 0, 0, 0, 0, 0, 0, 'T', 'i', 't', 'l', 'e', 0, 'H', 'e', 'l', 'l', 'o'};
  const uint32_t size = uint32_t(item.size()) + 32;  // items and footer
  const auto part = [size](uint32_t flags) {
    Bytes b = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    for (const uint32_t v : {2000u, size, 1u, flags})
      for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
    b.resize(32, 0);
    return b;
  };
  Bytes tag = part(0xA0000000u);  // a header, with a header
  tag.insert(tag.end(), item.begin(), item.end());
  const Bytes footer = part(0x80000000u);
  tag.insert(tag.end(), footer.begin(), footer.end());
  return tag;
}

// One stream damaged in one way per row, through both decoding commands, which split ADTS with
// one piece of code: a frame whose header is lost keeps its place as silence, exactly as a frame
// whose payload fails to decode, and both commands succeed with a warning naming the frames. A
// wrong length field costs nothing, also one that leads to a later header or past the end; a
// damaged first header costs its own frame only; bytes before the first header are skipped and
// reported (also past the first megabyte; an ID3v2 tag is skipped by its size), and a stream joined
// mid-frame plays from its first whole frame. The stream's configuration is its longest run's, so
// three identically damaged first headers cost their own frames only, and a run of headers that
// differ in bits that change no decoding (a stream joined to one of another encoder's) is a new
// start, not damage. decode's output is aligned with the
// stream: the renderer's delay is taken off the start, so its last `delay` samples before the
// damage already hear what follows (the renderer looks that far ahead).
TEST(VekdemoAacDecode, DamagedFramesKeepTheirPlaceInBothDecoders) {
  if (readFile(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  const std::string clean = EncodeMusic(48000, "demo_dmg_clean");
  ASSERT_FALSE(clean.empty());
  const std::vector<Bytes> frames = splitAdts(readFile(clean));
  ASSERT_GE(frames.size(), 40u);
  const size_t n = frames.size();
  const std::string total = std::to_string(n);

  struct Decoded {
    int status = -1;
    std::string log;  // stdout and stderr
    std::vector<float> pcm;
  };
  const auto decode = [](const std::string& command, const std::string& in) {
    const std::string out = scratchPath("demo_dmg_out", "wav"), log = scratchPath("demo_dmg_log", "txt");
    const int rc = std::system((kVekdemo + " " + command + " '" + in + "' '" + out + "' >'" + log + "' 2>&1").c_str());
    Decoded d;
    d.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    const Bytes b = readFile(log);
    d.log.assign(b.begin(), b.end());
    d.pcm = SoxSamples(out);
    std::remove(out.c_str());
    std::remove(log.c_str());
    return d;
  };
  const Decoded reference[2] = {decode("aac-decode", clean), decode("decode", clean)};
  for (const Decoded& r : reference) {
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(r.pcm.size(), n * 2048);
  }
  const std::string frame0Tail = "bytes 0 to " + std::to_string(frames[0].size() - 100 - 1);
  const struct {
    const char* damage;
    void (*apply)(std::vector<Bytes>& frames);
    std::string said;     // in the log of both commands
    int silentFrom = -1;  // frames silentFrom..silentTo become silence
    int silentTo = -1;
    size_t missing = 0;   // frames lost from the start of the output
    size_t restart = 0;   // aac-decode starts a fresh decoder at this frame (its overlap is lost)
  } rows[] = {
      // First: the decoder conceals frames it cannot decode; the rows of frames 20-22 must match it.
      {"payload",
       [](std::vector<Bytes>& f) {
         for (size_t k = 20; k <= 22; ++k) std::fill(f[k].begin() + 7, f[k].begin() + 40, uint8_t(0xFF));
       },
       "written as silence", 20, 22},
      {"syncword", [](std::vector<Bytes>& f) { for (size_t k = 20; k <= 22; ++k) f[k][0] = 0; },
       "no frame header (its syncword is damaged)", 20, 22},
      {"sampling-frequency index",
       [](std::vector<Bytes>& f) { for (size_t k = 20; k <= 22; ++k) f[k][2] = uint8_t((f[k][2] & ~0x3C) | (4 << 2)); },
       "contradicts the stream's profile, sampling rate or channels", 20, 22},
      {"raw data blocks", [](std::vector<Bytes>& f) { for (size_t k = 20; k <= 22; ++k) f[k][6] = uint8_t((f[k][6] & ~3) | 2); },
       "announces 3 raw data blocks per frame", 20, 22},
      // Two fields at once: the channel configuration (2 to 1) and a bit of the length, which leads
      // to no header; the frame's bytes, up to the next header, make one frame at the stream's frame
      // sizes (they were a span of unknown length, skipped, and every frame behind came a frame early).
      {"frame 25's channel configuration and a bit of its length",
       [](std::vector<Bytes>& f) {
         f[25][3] = uint8_t((f[25][3] & 0x3F) | (1 << 6));
         SetLengthField(f[25], LengthField(f[25]) ^ 0x10);
       },
       "its header contradicts the stream's profile, sampling rate or channels: the " +
           std::to_string(frames[25].size()) +
           " bytes up to the next frame header make one frame at the stream's",
       25, 25},
      {"frame length +40",
       [](std::vector<Bytes>& f) { for (size_t k = 20; k <= 22; ++k) SetLengthField(f[k], LengthField(f[k]) + 40); },
       "its frame length field says"},
      // A length that lands exactly on a later good header, and one that runs past the end.
      {"frame 20's length leading to frame 25",
       [](std::vector<Bytes>& f) {
         size_t bytes = 0;
         for (size_t k = 20; k < 25; ++k) bytes += f[k].size();
         SetLengthField(f[20], bytes);
       },
       "its frame length field says"},
      {"a length of 8191 ten frames before the end", [](std::vector<Bytes>& f) { SetLengthField(f[f.size() - 10], 8191); },
       "its frame length field says"},
      // The first header alone does not fix the stream.
      {"frame 0's sampling-frequency index", [](std::vector<Bytes>& f) { f[0][2] = uint8_t((f[0][2] & ~0x3C) | (4 << 2)); },
       "contradicts the stream's profile, sampling rate or channels", 0, 0},
      {"100 bytes before frame 0",
       [](std::vector<Bytes>& f) {
         const std::string junk(100, 'x');
         f[0].insert(f[0].begin(), junk.begin(), junk.end());
       },
       "bytes 0 to 99"},
      {"the first 100 bytes cut", [](std::vector<Bytes>& f) { f[0].erase(f[0].begin(), f[0].begin() + 100); },
       frame0Tail, -1, -1, 1},
      // A tag of 1.2 MB is skipped by its stated size, not searched: its cover art holds a copy of
      // the stream, whose run of headers is as long as the stream's own.
      {"a 1.2 MB ID3v2 tag before frame 0",
       [](std::vector<Bytes>& f) {
         constexpr size_t kTag = 1200000, kSize = kTag - 10;
         Bytes tag = {'I', 'D', '3', 3, 0, 0, uint8_t(kSize >> 21 & 0x7F), uint8_t(kSize >> 14 & 0x7F),
                      uint8_t(kSize >> 7 & 0x7F), uint8_t(kSize & 0x7F)};
         std::mt19937 art(7);
         while (tag.size() < kTag / 2) tag.push_back(uint8_t(art()));
         for (const Bytes& frame : f) tag.insert(tag.end(), frame.begin(), frame.end());
         while (tag.size() < kTag) tag.push_back(uint8_t(art()));
         f[0].insert(f[0].begin(), tag.begin(), tag.end());
       },
       "bytes 0 to 1199999: an ID3v2 tag; skipped"},
      // A tag whose stated size takes in the whole stream: nothing behind it, so its bytes are
      // searched as any others before the first header.
      {"an ID3v2 tag whose size takes in the stream",
       [](std::vector<Bytes>& f) {
         size_t size = 0;
         for (const Bytes& frame : f) size += frame.size();
         const Bytes tag = {'I', 'D', '3', 3, 0, 0, uint8_t(size >> 21 & 0x7F), uint8_t(size >> 14 & 0x7F),
                            uint8_t(size >> 7 & 0x7F), uint8_t(size & 0x7F)};
         f[0].insert(f[0].begin(), tag.begin(), tag.end());
       },
       "bytes 0 to 9: no frame header the decoder can use"},
      // Searched past the first megabyte.
      {"3 MiB of zeros before frame 0",
       [](std::vector<Bytes>& f) { f[0].insert(f[0].begin(), size_t(3) << 20, uint8_t(0)); },
       "bytes 0 to 3145727: no frame header the decoder can use"},
      // Three damaged first headers that agree with each other do not outvote the stream.
      {"frames 0-2's sampling-frequency index",
       [](std::vector<Bytes>& f) { for (size_t k = 0; k <= 2; ++k) f[k][2] = uint8_t((f[k][2] & ~0x3C) | (4 << 2)); },
       "contradicts the stream's profile, sampling rate or channels", 0, 2},
      // From frame 20 on, the private bit set: the same configuration under another fixed header.
      {"the private bit from frame 20 on",
       [](std::vector<Bytes>& f) { for (size_t k = 20; k < f.size(); ++k) f[k][2] |= 0x02; }, "", -1, -1, 0, 20},
      // Tags are no damage: skipped with a note, not reported as damaged spans.
      {"an ID3v1 tag behind the last frame", [](std::vector<Bytes>& f) { f.back() = joinFrames({f.back(), Id3v1Tag()}); },
       "an ID3v1 tag; skipped"},
      {"an ID3v2.4 tag with a footer behind the last frame",
       [](std::vector<Bytes>& f) { f.back() = joinFrames({f.back(), Id3v2Tag(300, true)}); }, "an ID3v2 tag; skipped"},
      {"an APEv2 tag and an ID3v1 tag behind the last frame",
       [](std::vector<Bytes>& f) { f.back() = joinFrames({f.back(), ApeTag(), Id3v1Tag()}); },
       "an APEv2 tag; skipped"},
      {"a second ID3v2 tag behind the first one",
       [](std::vector<Bytes>& f) { f[0] = joinFrames({Id3v2Tag(20, false), Id3v2Tag(40, false), f[0]}); },
       "bytes 30 to 79: an ID3v2 tag; skipped"},
      // 1000 chained 64-byte headers without data between frames 19 and 20, of the stream's format
      // and of another rate or channel configuration in turn: one span, no frame of the stream
      // (each became a frame of silence).
      {"1000 headers without data, of other rates and channel configurations",
       [](std::vector<Bytes>& f) {
         Bytes same(f[19].begin(), f[19].begin() + 7);
         same.resize(64, 0);
         SetLengthField(same, 64);
         Bytes rate = same, channels = same;
         rate[2] = uint8_t((rate[2] & ~0x3C) | (4 << 2));
         channels[2] &= 0xFE;
         channels[3] = uint8_t((channels[3] & 0x3F) | (1 << 6));
         Bytes junk;
         for (int k = 0; k < 250; ++k) junk = joinFrames({junk, same, rate, same, channels});
         f[19] = joinFrames({f[19], junk});
       },
       "1000 frame headers of another sampling rate or channel configuration"},
      // 500 chained 64-byte headers of 44.1 kHz over noise: a run of another configuration whose
      // frames do not decode is damage, one span (it stopped both as a configuration change).
      {"500 headers of 44.1 kHz over noise",
       [](std::vector<Bytes>& f) {
         Bytes header(f[19].begin(), f[19].begin() + 7);
         header[2] = uint8_t((header[2] & ~0x3C) | (4 << 2));
         SetLengthField(header, 64);
         std::mt19937 noise(3);
         Bytes junk;
         for (int k = 0; k < 500; ++k) {
           junk.insert(junk.end(), header.begin(), header.end());
           for (int b = 7; b < 64; ++b) junk.push_back(uint8_t(noise()));
         }
         f[19] = joinFrames({f[19], junk});
       },
       "500 frame headers of another sampling rate or channel configuration"},
      // Tags however many in a row: six ID3v2 tags in front, ten ID3v1 tags between two frames
      // (a fifth in a row was damage).
      {"six ID3v2 tags in front, ten ID3v1 tags between frames",
       [](std::vector<Bytes>& f) {
         for (int k = 0; k < 6; ++k) f[0] = joinFrames({Id3v2Tag(20, false), f[0]});
         for (int k = 0; k < 10; ++k) f[19] = joinFrames({f[19], Id3v1Tag()});
       },
       "an ID3v1 tag; skipped"},
  };
  std::vector<float> concealed[2];
  for (const auto& row : rows) {
    std::vector<Bytes> damaged = frames;
    row.apply(damaged);
    const std::string in = scratchPath("demo_dmg", "aac");
    ASSERT_TRUE(writeFile(in, joinFrames(damaged)));
    for (int c = 0; c < 2; ++c) {
      const char* command = c == 0 ? "aac-decode" : "decode";
      SCOPED_TRACE(std::string(command) + ", damaged " + row.damage);
      const Decoded d = decode(command, in);
      const std::vector<float>& ref = reference[c].pcm;
      EXPECT_EQ(d.status, 0) << d.log;
      EXPECT_NE(d.log.find(row.said), std::string::npos) << d.log;
      if (row.said.find("tag; skipped") != std::string::npos)
        EXPECT_EQ(d.log.find("damaged span"), std::string::npos) << d.log;
      const bool lost = row.silentFrom >= 0;
      const int silent = row.silentTo - row.silentFrom + 1;
      const std::string warning =
          std::string(command) + ": warning: " + (lost ? std::to_string(silent) : "") + " of " + total +
          " frames damaged, written as silence (" +
          (silent == 1 ? "frame " + std::to_string(row.silentFrom)
                       : "frames " + std::to_string(row.silentFrom) + "-" + std::to_string(row.silentTo)) +
          ")";
      EXPECT_EQ(d.log.find(lost ? warning : "frames damaged") != std::string::npos, lost) << d.log;
      if (d.pcm.size() != (n - row.missing) * 2048) {
        ADD_FAILURE() << "every frame keeps its place: " << d.pcm.size() / 2048 << " frames of " << n - row.missing;
        continue;
      }
      if (row.missing > 0) {
        // The AAC decoder's output is its own again from the second whole frame.
        if (c == 0) EXPECT_TRUE(Frames(d.pcm, 1, n - row.missing) == Frames(ref, 1 + row.missing, n));
      } else if (row.restart > 0 && c == 0) {
        // The fresh decoder's output is its own again from the second frame.
        EXPECT_TRUE(Frames(d.pcm, 0, row.restart) == Frames(ref, 0, row.restart));
        EXPECT_TRUE(Frames(d.pcm, row.restart + 1, n) == Frames(ref, row.restart + 1, n));
      } else if (!lost) {
        EXPECT_TRUE(d.pcm == ref);
      } else {
        const size_t from = size_t(row.silentFrom), to = size_t(row.silentTo) + 1;
        // The renderer's delay before the damage hears what follows it.
        const size_t ahead =
            c == 0 ? 0 : std::min(from * 2048, size_t(std::atol(d.log.c_str() + d.log.find("delay:") + 6)) * 2);
        EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + long(from * 2048 - ahead), ref.begin()));
        EXPECT_TRUE(Frames(d.pcm, from, to) == std::vector<float>((to - from) * 2048, 0.0f));
        // The AAC decoder's output is its own again from the second frame after the damage.
        if (c == 0) {
          EXPECT_TRUE(Frames(d.pcm, to + 1, n) == Frames(ref, to + 1, n));
        } else {
          // The renderer's tail decays after the silence, in step: a shift by a frame would leave
          // an error as large as the signal.
          double error = 0, signal = 0;
          for (size_t i = 30 * 2048; i < d.pcm.size(); ++i) {
            error += double(d.pcm[i] - ref[i]) * (d.pcm[i] - ref[i]);
            signal += double(ref[i]) * ref[i];
          }
          std::printf("[ figures  ] decode after frames %zu-%zu concealed: error %.1f dB below the signal from "
                      "frame 30\n",
                      from, to - 1, 10 * std::log10(signal / std::max(error, 1e-30)));
          EXPECT_LT(error, 0.01 * signal);
        }
        if (from == 20) {
          if (concealed[c].empty())
            concealed[c] = d.pcm;
          else
            EXPECT_TRUE(d.pcm == concealed[c]) << "the same output as frames that fail to decode";
        }
      }
    }
    std::remove(in.c_str());
  }
  std::remove(clean.c_str());
}

// A file cut short while both commands read it (another program truncates a download being
// decoded) is decoded up to where reading finds its end, exit 0, with a warning naming the last
// frame and the sizes, as a cut MP4 file is; aac-decode's frames are the file's own up to there.
// It was "cannot read 'in.aac'", exit 1, and the output written so far removed. Frames that the
// commands had read before the file shrank, behind its new end, are said to be so: the warning
// named the last of them as the one the file ends after. The stream's
// frames are padded to 8 KB (a data stream element of zeros in front of each raw data block), so
// that its first megabyte, which the commands read before they see the cut, holds 128 of them;
// a byte between its first 40 frames makes each command write (a skipped span) before it gets
// there, and the file is truncated while that write waits. Noise substitution is off: its noise
// differs from run to run.
TEST(VekdemoAacDecode, AFileCutShortWhileReadIsDecodedToWhereItEnds) {
  if (readFile(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  const std::string coded = scratchPath("cut_read", "aac");
  ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=1:"
                  "sample_rate=48000 -ac 2 -c:a aac -aac_pns 0 -f adts '" + coded + "'"));
  std::vector<Bytes> frames;
  size_t total = 0;
  for (int copy = 0; copy < 3; ++copy) {
    for (Bytes f : splitAdts(readFile(coded))) {
      const size_t header = (f[1] & 1) ? 7 : 9;
      Bytes element = {0x80, 0xFF, 0xFF};  // a data stream element of 255 + 255 bytes
      element.resize(513, 0);
      while (f.size() + element.size() <= 8191) f.insert(f.begin() + long(header), element.begin(), element.end());
      SetLengthField(f, f.size());
      frames.push_back(f);
      if (++total <= 40) frames.push_back({0});
    }
  }
  std::remove(coded.c_str());
  const Bytes stream = joinFrames(frames);
  ASSERT_GT(stream.size(), size_t(1) << 20);
  const std::string clean = scratchPath("cut_clean", "aac"), in = scratchPath("cut_in", "aac"),
                    out = scratchPath("cut_out", "wav");
  ASSERT_TRUE(writeFile(clean, stream));
  constexpr size_t kCut = 200000;
  for (const char* command : {"aac-decode", "decode"}) {
    SCOPED_TRACE(command);
    std::string log;
    ASSERT_EQ(RunDemo(std::string(command) + " '" + clean + "' '" + out + "'", &log), 0) << log;
    const std::vector<float> reference = SoxSamples(out);
    ASSERT_EQ(reference.size(), total * 2048);
    std::remove(out.c_str());
    ASSERT_TRUE(writeFile(in, stream));
    const int status = vekdemotest::RunHeldAtFirstWrite({kVekdemo, command, in, out},
                                           [&in] { ASSERT_EQ(truncate(in.c_str(), off_t(kCut)), 0); }, &log);
    if (status == -2) GTEST_SKIP() << "cannot hold a program at its first write here";
    EXPECT_EQ(status, 0) << log;
    // The warning that names the last frame (decode warns first that ADTS states no delay).
    const std::string said = std::string(command) + ": warning: '" + in + "': ";
    const size_t named = log.find("after frame ");
    ASSERT_NE(named, std::string::npos) << log;
    const size_t at = log.rfind(said, named);
    ASSERT_NE(at, std::string::npos) << log;
    const size_t last = size_t(std::atol(log.c_str() + named + 12));
    ASSERT_LT(last + 1, total);
    // Where that frame ends in the stream (the single bytes between frames are no frames).
    size_t end = 0;
    for (size_t k = 0, f = 0; k < frames.size() && f <= last; ++k) {
      end += frames[k].size();
      if (frames[k].size() > 1) ++f;
    }
    const std::string shrank = "it shrank from " + std::to_string(stream.size()) + " to " + std::to_string(kCut) +
                               " bytes while it was read";
    const std::string expected =
        end > kCut ? "reading stopped after frame " + std::to_string(last) + ", at byte " + std::to_string(end) +
                         ": " + shrank + " (its frames past byte " + std::to_string(kCut) +
                         " were read before it shrank)"
                   : "the file ends after frame " + std::to_string(last) + ": " + shrank;
    EXPECT_EQ(log.substr(at + said.size(), expected.size()), expected) << log;
    const std::vector<float> pcm = SoxSamples(out);
    std::printf("[ figures  ] %s: %zu of %zu frames decoded before the cut was found\n", command, last + 1, total);
    // Every frame up to the end has its place; decode's last two hear its renderer's tail (its
    // delay is above a frame).
    ASSERT_EQ(pcm.size(), (last + 1) * 2048);
    const size_t same = std::string(command) == "decode" ? last - 2 : last;
    EXPECT_TRUE(Frames(pcm, 0, same) == Frames(reference, 0, same));
    std::remove(out.c_str());
  }
  for (const std::string& p : {clean, in}) std::remove(p.c_str());
}

// A stereo stream joined to a mono one changes its configuration: both decoders stop there with
// one line naming the frame, its byte and the change, exit 1 and no WAV (they used to write the
// mono part as silence and call its intact frames damaged).
TEST(VekdemoAacDecode, AConfigurationChangeStopsBothDecodersNamingIt) {
  if (readFile(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  // Half a second each, coded by ffmpeg (quicker than our encoder under the sanitizers).
  const std::string stereo = scratchPath("demo_join_stereo", "aac"), mono = scratchPath("demo_join_mono", "aac");
  for (const auto& [path, channels] : {std::pair<std::string, int>{stereo, 2}, {mono, 1}})
    ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.5:"
                    "sample_rate=48000 -ac " + std::to_string(channels) + " -c:a aac -f adts '" + path + "'"));
  const Bytes first = readFile(stereo), second = readFile(mono);
  const size_t frames = splitAdts(first).size();
  Bytes joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  const std::string in = scratchPath("demo_join", "aac"), out = scratchPath("demo_join", "wav");
  ASSERT_TRUE(writeFile(in, joined));
  const std::string change = "frame " + std::to_string(frames) + " at byte " + std::to_string(first.size()) +
                             ": the stream's configuration changes from AAC-LC, 2 channels at 48000 Hz to AAC-LC, "
                             "1 channel at 48000 Hz";
  for (const char* command : {"aac-decode", "decode"}) {
    SCOPED_TRACE(command);
    std::string err;
    EXPECT_EQ(RunDemo(std::string(command) + " '" + in + "' '" + out + "'", &err), 1);
    EXPECT_NE(err.find(change), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(readFile(out).empty());
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
  }
  for (const std::string& p : {stereo, mono, in}) std::remove(p.c_str());
}

}  // namespace
