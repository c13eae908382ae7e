// vekdemo aac-decode, tried as a new user would: streams from vekdemo aac-encode and from ffmpeg
// to WAV files that sox reads, and the messages and exit codes for damaged and wrong input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
