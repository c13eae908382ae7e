// vekdemo's exit statuses and messages, tried as a new user would: a usage error (wrong argument
// count, unknown option, option value out of range) exits 2 with the usage on stderr; a failure
// (missing file, wrong rate or channel count, unknown device, refused set-up) exits 1 with one line
// naming the problem, and a refused Init also shows the processor's logged reason. No output file
// is left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/phone/phone_fixture.h"
#include "vekdemo_test_util.h"

namespace {

using vekdemotest::kVekdemo;
using vekdemotest::ReadAll;

std::vector<std::vector<float>> Silence(int channels, int samples) {
  return std::vector<std::vector<float>>(static_cast<size_t>(channels), std::vector<float>(samples, 0.0f));
}

long Lines(std::string const& text) { return static_cast<long>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

TEST(VekdemoCli, ExitStatusesAndMessages) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis/cli_";
  std::string const bundled = "'" + std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json'";
  std::string const phone4 = dir + "phone4.wav", phone3 = dir + "phone3.wav", stereo = dir + "stereo.wav",
                    slow = dir + "slow.wav", refused = dir + "refused.json", text = dir + "text.wav",
                    yr1 = dir + "yr1.wav", narrow = dir + "narrow.wav", cut = dir + "cut.wav",
                    out = dir + "out.wav", tetra = dir + "tetra.json", syntax = dir + "syntax.json",
                    capture = dir + "phone3.vcap", captureCoded = dir + "phone3.m4a";
  vekdemotest::WriteWav(phone4, Silence(4, 4800));
  vekdemotest::WriteWav(phone3, Silence(3, 4800));
  vekdemotest::WriteWav(stereo, Silence(2, 4800));
  vekdemotest::WriteWav(slow, Silence(4, 4410), false, 44100);
  vekdemotest::WriteWav(yr1, Silence(8, 4800));
  vekdemotest::WriteWav(narrow, Silence(2, 1600), false, 16000);
  { std::ofstream(text) << "not a wav file\n"; }
  // A stereo WAV whose header declares 5 s, cut after 0.25 s.
  vekdemotest::WriteWav(cut, Silence(2, 240000));
  ASSERT_EQ(truncate(cut.c_str(), 44 + 12000 * 4), 0);
  // A phone whose sound-source record its check refuses.
  phonefixture::PhoneFixture fixture;
  fixture.Edit(
      [](rapidjson::Value& device, phonefixture::Allocator& a) {
        phonefixture::SetFloats(device["soundsource"], "band_weights", std::vector<float>(8, 1.0f), a);
      },
      "phone3mic");
  ASSERT_TRUE(fixture.ok());
  ASSERT_TRUE(fixture.WriteTo(refused));
  // A custom camera: the yr1 record renamed, with 4 inputs, which its set-up refuses.
  phonefixture::PhoneFixture custom;
  custom.Edit(
      [](rapidjson::Value& device, phonefixture::Allocator& a) {
        phonefixture::SetMember(device, "nickname", rapidjson::Value("mytetra", a), a);
        phonefixture::SetMember(device, "uuid", rapidjson::Value("mytetra-0001", a), a);
        phonefixture::SetInt(device["ap_tunings"], "spac_max_num_inputs", 4, a);
      },
      "yr1");
  ASSERT_TRUE(custom.ok());
  ASSERT_TRUE(custom.WriteTo(tetra));
  std::string const tetraRefused = tetra + ": the processing refuses device mytetra: ";
  std::string const phone3Refused = refused + ": the processing refuses device phone3mic: ";
  // A JSON syntax error on line 4: the colon after "nickname" is missing.
  {
    std::ofstream(syntax)
        << "{\n  \"description\": \"x\",\n  \"products\": [\n    {\"nickname\" \"a\"}\n  ]\n}\n";
  }
  // A capture container of phone3mic, made with the bundled document.
  ASSERT_EQ(vekdemotest::RunVekdemo("encode '" + phone3 + "' '" + captureCoded +
                                        "' --device phone3mic --container '" + capture + "'",
                                    dir + "run")
                .status,
            0);

  std::string const o = " '" + out + "'";
  std::string const p4 = " '" + phone4 + "'", p3 = " '" + phone3 + "'", y8 = " '" + yr1 + "'";
  struct Case {
    std::string args;
    int status;
    std::vector<std::string> said;  // texts stderr holds
    int lines = 0;                  // stderr's line count when not 0
  };
  std::vector<Case> const cases = {
      // Usage errors.
      {"phone-analyse " + bundled + " phone4mic" + p4, 2, {"usage: vekdemo phone-analyse"}},
      {"phone-analyse " + bundled + " phone4mic" + p4 + o + " --zoom",
       2,
       {"unknown option '--zoom'", "usage:"}},
      {"phone-analyse " + bundled + " phone4mic" + p4 + o + " --focus 200", 2, {"--focus '200'", "usage:"}},
      {"phone-analyse " + bundled + " phone4mic" + p4 + o + " --focus", 2, {"--focus needs", "usage:"}},
      {"camera-analyse" + p4, 2, {"usage: vekdemo camera-analyse"}},
      {"camera-analyse" + p4 + o + " --device", 2, {"--device needs", "usage:"}},
      {"camera-analyse" + p4 + o + " --gain 3", 2, {"unknown option '--gain'", "usage:"}},
      {"aac-encode" + p4 + o + " extra", 2, {"unexpected argument 'extra'", "usage: vekdemo aac-encode"}},
      {"aac-encode" + p4 + o + " --bitrate 2000", 2, {"malformed --bitrate '2000'", "usage:"}},
      // A bitrate that cannot be coded at the input's rate, as encode refuses one.
      {"aac-encode '" + stereo + "'" + o + " --bitrate 64", 2, {"aac-encode: --bitrate '64'", "48000 Hz"}, 1},
      {"aac-decode" + p4, 2, {"usage: vekdemo aac-decode"}},
      {"aac-decode" + p4 + o + " --raw", 2, {"unknown option '--raw'", "usage:"}},
      {"tuning " + bundled + " extra", 2, {"usage: vekdemo tuning"}},
      {"no-such-command", 2, {"unknown command 'no-such-command'", "usage: vekdemo"}},
      {"-x tuning", 2, {"unknown option '-x'", "usage: vekdemo"}},
      {"help no-such-command", 2, {"unknown command 'no-such-command'", "usage: vekdemo"}},
      {"tuning --tuning", 2, {"--tuning needs a file", "usage: vekdemo tuning"}},
      // One exit rule: a value the encoder cannot code is a usage error, above a limit as below it.
      {"encode" + p4 + o + " --device phone4mic --bitrate 1000",
       2,
       {"encode: --bitrate '1000': takes at most 575 kbit/s for 2 channels"},
       1},
      {"encode" + y8 + o + " --device yr1 --encoder enhancement --layout 6.0",
       2,
       {"encode: --layout '6.0': takes a layout of 1 to 5, 7, 8, 10, 13 or 14 channels"},
       1},
      // A layout of more channels than the AAC encoder codes.
      {"encode" + y8 + o + " --device yr1 --encoder ls --layout 15.0",
       2,
       {"encode: --layout '15.0': takes a layout of at most 14 channels: the AAC encoder codes no more, and "
        "15.0 has 15"},
       1},
      {"encode" + y8 + o + " --device yr1 --encoder ls --layout 15.1",
       2,
       {"--layout '15.1': takes a layout of at most 14"},
       1},
      {"encode" + y8 + o + " --device yr1 --encoder ls --layout 16.0",
       2,
       {"--layout '16.0': takes a layout of at most 14"},
       1},
      // Two outputs of one name, new or existing: neither is called an input.
      {"encode" + p4 + o + " --device phone4mic --container '" + out.substr(0, out.rfind('/')) + "/./" +
           out.substr(out.rfind('/') + 1) + "'",
       2,
       {"--container", "names OUT itself"}},
      {"encode" + p4 + p3 + " --device phone4mic --container" + p3, 2, {"names OUT itself"}},
      // Failures: one line.
      {"phone-analyse " + bundled + " phone4mic '" + dir + "missing.wav'" + o, 1, {"cannot read"}, 1},
      {"phone-analyse " + bundled + " phone4mic" + p3 + o,
       1,
       {"has 3 channels at 48000 Hz; device phone4mic needs 4"},
       1},
      {"phone-analyse " + bundled + " phone4mic '" + slow + "'" + o, 1, {"at 44100 Hz"}, 1},
      {"phone-analyse " + bundled + " nosuchphone" + p4 + o, 1, {"has no device nosuchphone"}, 1},
      {"phone-analyse " + bundled + " yr1" + p4 + o, 1, {"device yr1 is not a phone"}, 1},
      {"phone-analyse '" + dir + "missing.json' phone4mic" + p4 + o,
       1,
       {"cannot read the tuning document"},
       1},
      {"phone-analyse " + bundled + " phone4mic" + p4 + " '" + dir + "no-such-dir/out.wav'",
       1,
       {"cannot write", "the folder '" + dir + "no-such-dir' does not exist"},
       1},
      {"camera-analyse '" + stereo + "'" + o, 1, {"has 2 channels at 48000 Hz; 8 or 10 channels"}, 1},
      {"camera-analyse" + p4 + o + " --device nosuchcam", 1, {"has no camera-type device nosuchcam"}, 1},
      {"camera-analyse" + p4 + o + " --device phone4mic", 1, {"has no camera-type device phone4mic"}, 1},
      {"camera-analyse" + p4 + o + " --device yr1", 1, {"has 4 channels at 48000 Hz; 8 channels"}, 1},
      {"aac-encode '" + dir + "missing.wav'" + o, 1, {"cannot read"}, 1},
      {"aac-decode '" + text + "'" + o, 1, {"is neither an MP4 nor an ADTS file"}, 1},
      // The rates the encoder codes for the input's channel count.
      {"aac-encode '" + narrow + "'" + o,
       1,
       {"codes no bitrate for 2 channels at 16000 Hz (for 2 channels it codes 22050, 24000, 32000, 44100 and "
        "48000 Hz)"},
       1},
      {"tuning '" + dir + "missing.json'", 1, {"cannot read"}, 1},
      // The loader's logged reason, then the command's line.
      {"phone-analyse '" + text + "' phone4mic" + p4 + o,
       1,
       {"Parsing error", "is not a usable tuning document"},
       2},
      // A JSON syntax error: where it is, from tuning and from every command that loads a document.
      {"tuning '" + syntax + "'",
       1,
       {"vekdemo tuning: " + syntax +
        " is not a usable tuning document: JSON parse error 5 at line 4, column 17 "
        "(Missing a colon after a name of object member.)"},
       2},
      {"encode" + p4 + o + " --device phone4mic --tuning '" + syntax + "'",
       1,
       {"encode: " + syntax + " is not a usable tuning document: JSON parse error 5 at line 4, column 17"},
       2},
      // A refused device: every command that takes one refuses it as tuning does, with the reason
      // the processor logged (naming the record at fault) and the input count with its key.
      {"phone-analyse '" + refused + "' phone3mic" + p3 + o,
       1,
       {phone3Refused + "Phone analysis: device \"phone3mic\": soundsource refused",
        "band_weights needs 32 values", "on the 3 inputs its \"spac_max_num_inputs\" gives"},
       3},
      {"phone-render" + p3 + o + " --device phone3mic --tuning '" + refused + "' --to binaural",
       1,
       {phone3Refused + "Phone analysis: device \"phone3mic\": soundsource refused"}},
      {"camera-render" + p4 + o + " --to binaural --tuning '" + tetra + "' --device mytetra",
       1,
       {tetraRefused + "Camera analysis: device \"mytetra\": stereo pair 0, 6 not among 4 microphones",
        "on the 4 inputs its \"spac_max_num_inputs\" gives"}},
      {"encode" + p4 + o + " --tuning '" + tetra + "' --device mytetra --encoder ls --layout quad",
       1,
       {tetraRefused + "Camera analysis: device \"mytetra\": stereo pair 0, 6 not among 4 microphones"}},
      {"c2-encode" + p4 + o + " --tuning '" + tetra + "' --device mytetra",
       1,
       {tetraRefused + "Camera analysis: device \"mytetra\": stereo pair 0, 6 not among 4 microphones"}},
      {"container '" + capture + "' --tuning '" + refused + "'",
       1,
       {phone3Refused + "Phone analysis: device \"phone3mic\": soundsource refused"}},
      {"reencode '" + capture + "'" + o + " --tuning '" + refused + "'",
       1,
       {phone3Refused + "Phone analysis: device \"phone3mic\": soundsource refused"}},
      // tuning checks the devices as the processing does, and names the one it refuses.
      {"tuning '" + refused + "'",
       1,
       {"the processing refuses 1 of its 6 devices",
        "phone3mic: Phone analysis: device \"phone3mic\": soundsource refused",
        "band_weights needs 32 values"}},
      // Success, with a warning: a WAV cut short is read as far as it goes.
      {"aac-encode '" + cut + "'" + o,
       0,
       {"aac-encode: warning: '" + cut + "' is cut short: the file ends after 12000 of its 240000 samples"},
       1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.args);
    vekdemotest::DemoRun const run = vekdemotest::RunVekdemo(c.args, dir + "run");
    EXPECT_EQ(run.status, c.status) << run.err;
    for (std::string const& s : c.said) EXPECT_NE(run.err.find(s), std::string::npos) << run.err;
    if (c.lines != 0) {
      EXPECT_EQ(Lines(run.err), c.lines) << run.err;
    }
    EXPECT_EQ(vekdemotest::Exists(out), c.status == 0 && c.args.find(out) != std::string::npos);
    EXPECT_TRUE(vekdemotest::PartialFiles(out).empty());
    std::remove(out.c_str());
  }
  EXPECT_TRUE(vekdemotest::Exists(phone3));

  // help states the rule; -v is accepted before any command, and tuning takes --tuning FILE as the
  // other commands do.
  vekdemotest::DemoRun const help = vekdemotest::RunVekdemo("help", dir + "run");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("exit status: 0 success, 1 failure"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("2 usage error"), std::string::npos) << help.out;
  EXPECT_EQ(vekdemotest::RunVekdemo("-v tuning --tuning " + bundled, dir + "run").status, 0);

  for (std::string const& path :
       {phone4, phone3, stereo, slow, refused, text, yr1, narrow, cut, tetra, syntax, capture, captureCoded})
    std::remove(path.c_str());
}

// One exit-code rule for every command: a bad value of an option exits 2, and the first line on
// stderr names the option and the value. The input files need not exist: option values are
// checked before any file is read.
TEST(VekdemoCli, EveryCommandExitsTwoOnABadOptionValue) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis/cli_bad_";
  std::string const bundled = "'" + std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json'";
  std::string const in = " '" + dir + "in.wav'", out = dir + "out.wav", o = " '" + out + "'";
  struct Case {
    std::string args;
    std::string firstLine;  // what the first stderr line starts with
  } const cases[] = {
      {"aac-encode" + in + o + " --bitrate 5", "aac-encode: malformed --bitrate '5'"},
      {"ambi-render" + in + o + " --to nonsense", "ambi-render: unknown --to 'nonsense'"},
      {"ambi-render" + in + o + " --yaw left", "ambi-render: --yaw"},
      {"c2-encode" + in + o + " --device phone4mic --mode nosuch", "c2-encode: --mode 'nosuch'"},
      {"c2-encode" + in + o + " --device phone4mic --bitrate 64", "c2-encode: --bitrate '64'"},
      {"camera-render" + in + o + " --order 9", "camera-render: --order"},
      {"camera-render" + in + o + " --to nonsense", "camera-render: unknown --to 'nonsense'"},
      {"decode" + in + o + " --order 5 --to ambisonics", "decode: --order '5'"},
      {"decode" + in + o + " --to nonsense", "decode: --to 'nonsense'"},
      {"decode" + in + o + " --to loudspeakers --layout nosuch", "decode: --layout 'nosuch'"},
      {"decode" + in + o + " --track nosuch", "decode: --track 'nosuch'"},
      {"demo --seconds 0.5", "demo: --seconds '0.5': takes 1 to 60 seconds"},
      {"demo --seconds 1s", "demo: malformed --seconds '1s'"},
      {"encode" + in + o + " --device phone4mic --channels 0", "encode: --channels '0'"},
      {"encode" + in + o + " --device phone4mic --encoder nosuch", "encode: --encoder 'nosuch'"},
      {"ls-render" + in + o + " --to nonsense", "ls-render: unknown --to 'nonsense'"},
      {"ls-render" + in + o + " --to ambisonics --order 9", "ls-render: --order"},
      {"phone-analyse " + bundled + " phone4mic" + in + o + " --focus 200", "phone-analyse: --focus '200'"},
      {"phone-render" + in + o + " --device phone4mic --to nonsense", "phone-render: unknown --to 'nonsense'"},
      {"reencode '" + dir + "in.vcap'" + o + " --version abc", "reencode: --version 'abc'"},
      {"reencode '" + dir + "in.vcap'" + o + " --set -3 kAgcLimiterMode", "reencode: --set '-3'"},
      {"reencode '" + dir + "in.vcap'" + o + " --set 5 kBogus", "reencode: --set 'kBogus'"},
      // The listener's orientation turns binaural output only, as ls-render has it.
      {"decode" + in + o + " --to loudspeakers --yaw 30", "decode: --yaw, --pitch and --roll apply to --to binaural"},
      {"decode" + in + o + " --to ambisonics --roll 5", "decode: --yaw, --pitch and --roll apply to --to binaural"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.args);
    vekdemotest::DemoRun const run = vekdemotest::RunVekdemo(c.args, dir + "run");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.rfind(c.firstLine, 0), 0u) << run.err;
    EXPECT_FALSE(vekdemotest::Exists(out));
  }
}

// `vekdemo CMD --help` and `-h` wherever the flag stands, and `vekdemo help CMD`, for every
// command `vekdemo help` lists: the command's usage on stdout, nothing on stderr, exit 0, and no file read or written.
TEST(VekdemoCli, EveryCommandPrintsItsUsageOnHelp) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis/cli_help_";
  vekdemotest::DemoRun const list = vekdemotest::RunVekdemo("help", dir + "run");
  std::vector<std::string> commands;
  size_t at = list.out.find("\ncommands:\n");
  ASSERT_NE(at, std::string::npos) << list.out;
  for (at = list.out.find('\n', at + 1) + 1; at < list.out.size() && list.out.compare(at, 2, "  ") == 0;
       at = list.out.find('\n', at) + 1) {
    std::string const name = list.out.substr(at + 2, list.out.find(' ', at + 2) - at - 2);
    if (name != "version" && name != "help") commands.push_back(name);
  }
  ASSERT_GE(commands.size(), 10u) << list.out;
  std::string const out = dir + "out.wav";
  for (size_t k = 0; k < commands.size(); ++k) {
    // The four forms in turn over the commands.
    std::string const& command = commands[k];
    std::string const forms[] = {command + " --help", command + " -h", command + " '" + dir + "in' '" + out + "' --help",
                                 "help " + command};
    std::string const& args = forms[k % 4];
    SCOPED_TRACE(args);
    vekdemotest::DemoRun const run = vekdemotest::RunVekdemo(args, dir + "run");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("usage: vekdemo " + command, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(vekdemotest::Exists(out));
  }
}

// On a terminal the progress line shows the length when the input states it (a WAV file's
// samples, an MP4 file's presentation) and the share done. script(1) runs each command with a
// pseudo-terminal as its stderr.
TEST(VekdemoCli, ProgressOnATerminalShowsTheInputsLength) {
  if (ReadAll(kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script(1) not installed";
  std::string const dir = std::string(VEK_BINARY_DIR) + "/tests/analysis/cli_progress_";
  std::string const in = dir + "in.wav", coded = dir + "coded.m4a", out = dir + "out.wav",
                    log = dir + "log.txt";
  vekdemotest::WriteWav(in, Silence(4, 24000));
  std::string const rows[] = {
      "phone-render '" + in + "' '" + out + "' --device phone4mic --to binaural",
      "encode '" + in + "' '" + coded + "' --device phone4mic",  // codes frames past the input's end
      "decode '" + coded + "' '" + out + "'",
  };
  for (std::string const& args : rows) {
    SCOPED_TRACE(args);
    int const rc =
        std::system(("script -qfec \"" + kVekdemo + " " + args + "\" /dev/null >'" + log + "'").c_str());
    std::string const text = ReadAll(log);
    ASSERT_EQ(rc, 0) << text;
    size_t const at = text.find(" of 0.5 s of audio (");
    ASSERT_NE(at, std::string::npos) << text;
    for (size_t p = text.find(" s of audio (", at); p != std::string::npos;
         p = text.find(" s of audio (", p + 1))
      EXPECT_LE(std::atoi(text.c_str() + p + 13), 100) << text;
  }
  for (std::string const& path : {in, coded, out, log}) std::remove(path.c_str());
}
