// Every vekdemo command that reads a file, given a missing, an empty and a damaged one, and one
// that is sound but holds no audio: it exits with 1 and leaves no output file behind (neither the
// file nor its partial file).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"
#include "vekdemo_test_wav.h"

namespace {

using namespace aactest;

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

using vekdemohost::WriteTestWav;

TEST(VekdemoBadInput, EveryFileReadingCommandFailsAndLeavesNoFile) {
  if (readFile(vekdemotest::kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  const std::string scratch = scratchPath("bad_input_run", "txt");
  const std::string help = vekdemotest::RunVekdemo("help", scratch).out;

  // Damaged inputs of each kind. A WAV cut inside its header; an ADTS stream whose every frame
  // has a damaged payload (its headers intact); a container whose size field runs past the file;
  // a tuning document cut inside its JSON.
  const std::string stereo = WriteTestWav("bad_input_stereo", 2), phone = WriteTestWav("bad_input_phone", 4);
  Bytes wav = readFile(stereo);
  ASSERT_GT(wav.size(), 30u);
  wav.resize(30);
  const std::string cutWav = scratchPath("bad_input_cut", "wav");
  ASSERT_TRUE(writeFile(cutWav, wav));
  const std::string adts = scratchPath("bad_input", "aac");
  ASSERT_EQ(vekdemotest::RunVekdemo("aac-encode " + Quoted(stereo) + " " + Quoted(adts), scratch).status, 0);
  std::vector<Bytes> frames = splitAdts(readFile(adts));
  ASSERT_GE(frames.size(), 4u);
  for (Bytes& f : frames)
    for (size_t i = 7; i < std::min<size_t>(f.size(), 40); ++i) f[i] = 0xFF;
  ASSERT_TRUE(writeFile(adts, joinFrames(frames)));
  const std::string container = scratchPath("bad_input", "vcap");
  ASSERT_TRUE(writeFile(container, Bytes{0x00, 0x10, 0, 0, 0, 0, 0, 0, 1, 0, 'x'}));
  const std::string json = scratchPath("bad_input", "json");
  const std::string cutJson = "{\"devices\": [{\"nickname\": \"phone4mic\"";
  ASSERT_TRUE(writeFile(json, Bytes(cutJson.begin(), cutJson.end())));
  const std::string tuning = Quoted(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json");
  // Sound files without audio: WAVs of no samples, and a container whose microphone data is cut
  // to less than one frame (its size field and its control collection kept in step).
  const std::string silent2 = WriteTestWav("bad_input_nothing2", 2, 0),
                    silent4 = WriteTestWav("bad_input_nothing4", 4, 0),
                    silent8 = WriteTestWav("bad_input_nothing8", 8, 0);
  const std::string tinyContainer = scratchPath("bad_input_tiny", "vcap"), tinyCoded = scratchPath("bad_input_tiny", "m4a");
  ASSERT_EQ(vekdemotest::RunVekdemo("encode " + Quoted(phone) + " " + Quoted(tinyCoded) +
                                        " --device phone4mic --container " + Quoted(tinyContainer),
                                    scratch)
                .status,
            0);
  {
    const Bytes full = readFile(tinyContainer);
    ASSERT_GT(full.size(), 8u + 200u);
    uint64_t mic = 0;
    for (int k = 7; k >= 0; --k) mic = (mic << 8) | full[size_t(k)];
    ASSERT_GT(mic, 200u);
    ASSERT_LE(8 + mic, full.size());
    Bytes cut = {192, 0, 0, 0, 0, 0, 0, 0};
    cut.insert(cut.end(), full.begin() + 8, full.begin() + 8 + 192);
    cut.insert(cut.end(), full.begin() + 8 + long(mic), full.end());
    ASSERT_TRUE(writeFile(tinyContainer, cut));
  }

  const std::string out = scratchPath("bad_input_out", "out"), side = scratchPath("bad_input_side", "vcap");
  const std::string o = " " + Quoted(out);
  const struct {
    const char* command;  // as `vekdemo help` lists it
    std::string before, after;  // arguments around IN
    const std::string* damaged;
    const std::string* noAudio;  // of the kind the command takes (null: none)
  } rows[] = {
      {"aac-encode", "", o, &cutWav, &silent2},
      {"aac-decode", "", o, &adts, nullptr},
      {"encode", "", o + " --device phone4mic --container " + Quoted(side), &cutWav, &silent4},
      {"encode", Quoted(phone) + o + " --device phone4mic --tuning", "", &json, nullptr},
      {"c2-encode", "", o + " --device phone4mic", &cutWav, &silent4},
      {"decode", "", o, &adts, nullptr},
      {"camera-analyse", "", o, &cutWav, &silent8},
      {"camera-render", "", o + " --to binaural", &cutWav, &silent8},
      {"phone-analyse", tuning + " phone4mic", o, &cutWav, &silent4},
      {"phone-analyse", "", " phone4mic " + Quoted(phone) + o, &json, nullptr},
      {"phone-render", "", o + " --device phone4mic --to binaural", &cutWav, &silent4},
      {"ls-render", "", o, &cutWav, &silent2},
      {"ambi-render", "", o, &cutWav, &silent4},
      {"container", "", "", &container, nullptr},
      {"reencode", "", o, &container, &tinyContainer},
      {"tuning", "", "", &json, nullptr},
  };
  const std::string missing = scratchPath("bad_input_missing", "in"), empty = scratchPath("bad_input_empty", "in");
  ASSERT_TRUE(std::ofstream(empty).good());
  for (const auto& r : rows) {
    if (help.find(std::string("  ") + r.command + " ") == std::string::npos) continue;  // not in this build
    for (const std::string* in : {&missing, &empty, r.damaged, r.noAudio}) {
      if (!in) continue;
      const std::string args = std::string(r.command) + " " + r.before + " " + Quoted(*in) + r.after;
      SCOPED_TRACE(args);
      const vekdemotest::DemoRun run = vekdemotest::RunVekdemo(args, scratch);
      EXPECT_EQ(run.status, 1) << run.out << run.err;
      if (in == r.noAudio) EXPECT_NE(run.err.find("holds no audio"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(std::string(r.command == std::string("tuning") ? "vekdemo tuning" : r.command) + ": "),
                std::string::npos)
          << run.err;
      for (const std::string& file : {out, side}) {
        EXPECT_FALSE(Exists(file)) << file;
        std::remove(file.c_str());
        for (const std::string& left : vekdemotest::PartialFiles(file)) {
          ADD_FAILURE() << left;
          std::remove(left.c_str());
        }
      }
    }
  }
  for (const std::string& p :
       {stereo, phone, cutWav, adts, container, json, empty, silent2, silent4, silent8, tinyContainer, tinyCoded})
    std::remove(p.c_str());
}

// A capture container on a pipe (`cat C | vekdemo container /dev/stdin`) or a device: the
// container commands seek in their input, so they refuse it as one that is not a regular file,
// in the words of the decoders, rather than call it damaged.
TEST(VekdemoBadInput, ContainerCommandsRefuseAPipeOrADevice) {
  if (readFile(vekdemotest::kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  const std::string scratch = scratchPath("bad_input_pipe_run", "txt"),
                    err = scratchPath("bad_input_pipe", "err");
  const std::string phone = WriteTestWav("bad_input_pipe_phone", 4),
                    coded = scratchPath("bad_input_pipe", "m4a"),
                    container = scratchPath("bad_input_pipe", "vcap"),
                    out = scratchPath("bad_input_pipe_out", "m4a");
  ASSERT_EQ(vekdemotest::RunVekdemo("encode " + Quoted(phone) + " " + Quoted(coded) +
                                        " --device phone4mic --container " + Quoted(container),
                                    scratch)
                .status,
            0);
  for (const std::string& command :
       {std::string("container /dev/stdin"), "reencode /dev/stdin " + Quoted(out)}) {
    for (const std::string& source : {"cat " + Quoted(container) + " | ", std::string()}) {
      const std::string line =
          source + vekdemotest::kVekdemo + " " + command + (source.empty() ? " </dev/null" : "");
      SCOPED_TRACE(line);
      const int rc = std::system((line + " >/dev/null 2>" + Quoted(err)).c_str());
      const Bytes said = readFile(err);
      const std::string text(said.begin(), said.end());
      EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << text;
      EXPECT_NE(
          text.find("cannot read '/dev/stdin': not a regular file (a pipe or a device cannot be read twice)"),
          std::string::npos)
          << text;
      EXPECT_FALSE(Exists(out));
    }
  }
  for (const std::string& p : {scratch, err, phone, coded, container, out}) std::remove(p.c_str());
}

}  // namespace
