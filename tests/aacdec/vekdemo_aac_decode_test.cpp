// vekdemo aac-decode, tried as a new user would: streams from vekdemo aac-encode and from ffmpeg
// to WAV files that sox reads, and the messages and exit codes for damaged and wrong input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/aac/aac_corpus.h"
#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"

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

TEST(VekdemoAacDecode, EncodedStreamsBecomeWavFilesSoxReads) {
  if (readFile(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string err;
  // One from our own encoder, one from ffmpeg.
  Wav w;
  w.sampleRate_Hz = 44100;
  w.channels = 2;
  w.samples = musicLike(44100, 2, 1.0);
  const std::string wav_in = scratchPath("demo_in", "wav"), ours = scratchPath("demo_ours", "aac");
  ASSERT_TRUE(writeWav(wav_in, w));
  ASSERT_EQ(RunDemo("aac-encode '" + wav_in + "' '" + ours + "'", &err), 0) << err;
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
  std::string err;
  const std::string out = scratchPath("demo_dec", "wav");
  EXPECT_EQ(RunDemo("aac-decode '" + cut + "' '" + out + "'", &err), 1);
  EXPECT_NE(err.find("cut off"), std::string::npos) << err;
  int rate = 0, channels = 0;
  long samples = 0;
  EXPECT_TRUE(Soxi(out, &rate, &channels, &samples));
  EXPECT_GT(samples, 0);
  std::remove(out.c_str());
  // Each says what the file is: a missing file is not "no AAC frame".
  const struct {
    std::string path;
    const char* cause;
  } bad[] = {{text, "is neither an MP4 nor an ADTS file"}, {scratchPath("demo_missing", "aac"), "cannot read"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.path);
    EXPECT_EQ(RunDemo("aac-decode '" + b.path + "' '" + out + "'", &err), 1);
    EXPECT_NE(err.find(b.cause), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(readFile(out).empty());  // no WAV left behind
  }
}

}  // namespace
