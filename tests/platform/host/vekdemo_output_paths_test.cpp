// Where vekdemo's commands write, tried over one command per kind of output writer: an existing
// device stays a device and is written directly, a symbolic link stays a link and its target gets
// the output, an output that is one of the inputs is refused before anything is written, and
// SIGINT or SIGTERM end a command by the signal without leaving its partial file. /dev/stdout on a
// pipe takes an ADTS stream whole; outputs that cannot be written are refused, each in words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"
#include "vekdemo_test_wav.h"

namespace {

using namespace aactest;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

mode_t TypeOf(const std::string& path, bool followLinks = true) {
  struct stat st;
  if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return 0;
  return st.st_mode & S_IFMT;
}

using vekdemohost::WriteTestWav;

// One command per output writer, its input and its arguments around OUT.
struct Row {
  const char* command;
  std::string in;
  std::string after;  // arguments behind OUT
};

// The inputs every test reads, made once for the suite: two WAV files, an ADTS stream and a
// capture container, and the rows of the commands this build has.
struct Inputs {
  std::string scratch, stereo, phone, adts, container;
  std::vector<Row> rows;
  bool ready = false;
};

class VekdemoOutputPaths : public ::testing::Test {
 protected:
  static Inputs& Shared() {
    static Inputs inputs;
    return inputs;
  }
  static void SetUpTestSuite() {
    if (readFile(vekdemotest::kVekdemo).empty()) return;
    Inputs& in = Shared();
    in.scratch = scratchPath("out_paths_run", "txt");
    const std::string help = vekdemotest::RunVekdemo("help", in.scratch).out;
    in.stereo = WriteTestWav("out_paths_stereo", 2);
    in.phone = WriteTestWav("out_paths_phone", 4);
    in.adts = scratchPath("out_paths", "aac");
    in.container = scratchPath("out_paths", "vcap");
    const std::string m4a = scratchPath("out_paths_encoded", "m4a");
    in.ready = vekdemotest::RunVekdemo("aac-encode " + Quoted(in.stereo) + " " + Quoted(in.adts), in.scratch).status == 0 &&
               vekdemotest::RunVekdemo("encode " + Quoted(in.phone) + " " + Quoted(m4a) + " --device phone4mic --container " +
                                           Quoted(in.container),
                                       in.scratch)
                       .status == 0;
    std::remove(m4a.c_str());
    const Row all[] = {
        {"aac-encode", in.stereo, ""},
        {"aac-decode", in.adts, ""},
        {"decode", in.adts, ""},
        {"encode", in.phone, " --device phone4mic"},
        {"c2-encode", in.phone, " --device phone4mic"},
        {"phone-render", in.phone, " --device phone4mic --to binaural"},
        {"reencode", in.container, ""},
    };
    for (const Row& r : all)
      if (help.find(std::string("  ") + r.command + " ") != std::string::npos) in.rows.push_back(r);
  }
  static void TearDownTestSuite() {
    const Inputs& in = Shared();
    for (const std::string& p : {in.stereo, in.phone, in.adts, in.container})
      if (!p.empty()) std::remove(p.c_str());
  }
  void SetUp() override {
    if (readFile(vekdemotest::kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
    const Inputs& in = Shared();
    ASSERT_TRUE(in.ready) << "the inputs could not be made";
    scratch_ = in.scratch;
    stereo_ = in.stereo;
    phone_ = in.phone;
    adts_ = in.adts;
    container_ = in.container;
    rows_ = in.rows;
  }
  vekdemotest::DemoRun Run(const std::string& args) const { return vekdemotest::RunVekdemo(args, scratch_); }
  std::string Args(const Row& r, const std::string& out) const {
    return std::string(r.command) + " " + Quoted(r.in) + " " + Quoted(out) + r.after;
  }

  std::string scratch_, stereo_, phone_, adts_, container_;
  std::vector<Row> rows_;
};

TEST_F(VekdemoOutputPaths, ADeviceIsWrittenDirectlyAndStaysADevice) {
  // A node of the null device of our own, so that a wrong rename replaces nothing of the system's.
  const std::string device = scratchPath("out_paths_null", "dev");
  std::remove(device.c_str());
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node";
  for (const Row& r : rows_) {
    SCOPED_TRACE(Args(r, device));
    const vekdemotest::DemoRun run = Run(Args(r, device));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TypeOf(device), mode_t(S_IFCHR));
    EXPECT_EQ(TypeOf(device + ".part"), mode_t(0));
    if (TypeOf(device) != S_IFCHR) {
      std::remove(device.c_str());
      ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
  }
  std::remove(device.c_str());
}

TEST_F(VekdemoOutputPaths, ASymbolicLinkStaysALinkAndItsTargetGetsTheOutput) {
  const std::string target = scratchPath("out_paths_target", "bin"), link = scratchPath("out_paths_link", "out");
  for (const Row& r : rows_) {
    SCOPED_TRACE(Args(r, link));
    ASSERT_TRUE(writeFile(target, Bytes{'o', 'l', 'd'}));
    std::remove(link.c_str());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const vekdemotest::DemoRun run = Run(Args(r, link));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TypeOf(link, false), mode_t(S_IFLNK));
    EXPECT_GT(readFile(target).size(), 100u);
    EXPECT_EQ(TypeOf(target + ".part"), mode_t(0));
    EXPECT_EQ(TypeOf(link + ".part", false), mode_t(0));
  }
  std::remove(link.c_str());
  std::remove(target.c_str());
}

TEST_F(VekdemoOutputPaths, AnOutputThatIsAnInputIsRefusedAndTheInputStays) {
  const std::string link = scratchPath("out_paths_to_input", "out");
  for (size_t k = 0; k < rows_.size(); ++k) {
    const Row& r = rows_[k];
    const Bytes before = readFile(r.in);
    std::remove(link.c_str());
    ASSERT_EQ(symlink(r.in.c_str(), link.c_str()), 0);
    // The same name twice, or (every other row) another name of the same file.
    const std::string& out = k % 2 == 0 ? r.in : link;
    SCOPED_TRACE(Args(r, out));
    const vekdemotest::DemoRun run = Run(Args(r, out));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("is the same file as"), std::string::npos) << run.err;
    EXPECT_TRUE(readFile(r.in) == before);
    EXPECT_EQ(TypeOf(r.in + ".part"), mode_t(0));
  }
  std::remove(link.c_str());
}

// A FIFO for a writer that seeks back to finish its header (WAV, MP4), a loop of symbolic links, a
// link into a folder that does not exist: refused before anything is written (a refused FIFO is
// never opened, so no reader is needed), each saying why, and each left as it was.
TEST_F(VekdemoOutputPaths, OutputsThatCannotBeWrittenAreRefusedInWords) {
  const std::string fifo = scratchPath("out_paths_fifo_out", "wav"), loop = scratchPath("out_paths_loop", "out"),
                    dangling = scratchPath("out_paths_dangling", "out");
  for (const std::string& p : {fifo, loop, dangling}) std::remove(p.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  ASSERT_EQ(symlink("no-such-folder/out.wav", dangling.c_str()), 0);
  const std::string folder = dangling.substr(0, dangling.rfind('/') + 1) + "no-such-folder";
  const struct {
    std::string args;
    std::string said;
    mode_t stays;
  } rows[] = {
      {"aac-decode " + Quoted(adts_) + " " + Quoted(fifo), "it is a FIFO or pipe", S_IFIFO},
      {"encode " + Quoted(phone_) + " " + Quoted(fifo) + " --device phone4mic", "it is a FIFO or pipe", S_IFIFO},
      // What decode writes, and why a FIFO cannot take it.
      {"decode " + Quoted(adts_) + " " + Quoted(fifo),
       "it is a FIFO or pipe, and this command writes WAV there, which is finished by seeking back to its header: "
       "name a regular file",
       S_IFIFO},
      {"aac-encode " + Quoted(stereo_) + " " + Quoted(loop), "its symbolic links lead round in a loop", S_IFLNK},
      {"aac-encode " + Quoted(stereo_) + " " + Quoted(dangling),
       "it leads to '" + folder + "/out.wav', and the folder '" + folder + "' does not exist", S_IFLNK},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    const vekdemotest::DemoRun run = Run(r.args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write '"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(r.said), std::string::npos) << run.err;
    EXPECT_EQ(TypeOf(r.stays == S_IFIFO ? fifo : r.args.find(loop) != std::string::npos ? loop : dangling, false),
              r.stays);
  }
  EXPECT_EQ(TypeOf(folder), mode_t(0));
  for (const std::string& p : {fifo, loop, dangling}) std::remove(p.c_str());
}

// `encode IN /dev/stdout --adts | ...`: the pipe gets the whole ADTS stream, frame after frame to
// its last byte, and nothing else; the command's report lines go to stderr.
TEST_F(VekdemoOutputPaths, StandardOutputOnAPipeTakesTheAdtsStreamAlone) {
  const std::string err = scratchPath("out_paths_stdout", "err");
  FILE* pipe = popen((vekdemotest::kVekdemo + " encode " + Quoted(phone_) + " /dev/stdout --device phone4mic --adts 2>" +
                      Quoted(err))
                         .c_str(),
                     "r");
  ASSERT_NE(pipe, nullptr);
  Bytes stream;
  uint8_t chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) stream.insert(stream.end(), chunk, chunk + n);
  const int status = pclose(pipe);
  const Bytes text = readFile(err);
  const std::string said(text.begin(), text.end());
  std::remove(err.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  // Every frame starts with the syncword, and its length leads to the next one or to the end.
  size_t at = 0, frames = 0;
  while (at + 7 <= stream.size() && stream[at] == 0xFF && (stream[at + 1] & 0xF6) == 0xF0) {
    const size_t length = size_t(stream[at + 3] & 3) << 11 | size_t(stream[at + 4]) << 3 | stream[at + 5] >> 5;
    if (length < 7) break;
    at += length;
    ++frames;
  }
  EXPECT_EQ(at, stream.size()) << frames << " frames, then a byte that starts none";
  EXPECT_GT(frames, 4u);
  EXPECT_NE(said.find("output:        /dev/stdout (ADTS)"), std::string::npos) << said;
}

// aac-encode reads its input from a FIFO that the test feeds with a header and one second of
// samples and then holds open: the command waits for more with its partial output open.
TEST_F(VekdemoOutputPaths, ASignalRemovesThePartialFileAndEndsTheCommandByIt) {
  const std::string fifo = scratchPath("out_paths_fifo", "wav"), out = scratchPath("out_paths_signal", "aac");
  const std::string source = WriteTestWav("out_paths_long", 2, 1.0);
  const Bytes wav = readFile(source);
  ASSERT_GT(wav.size(), 44u);
  Bytes header(wav.begin(), wav.begin() + 44);
  // A data chunk far longer than what comes.
  header[40] = header[41] = header[42] = 0xF0;
  header[43] = 0x0F;
  header[4] = header[5] = header[6] = 0xF0;
  header[7] = 0x0F;
  struct sigaction ignorePipe {}, oldPipe {};
  ignorePipe.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignorePipe, &oldPipe);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(vekdemotest::kVekdemo.c_str(), "vekdemo", "aac-encode", fifo.c_str(), out.c_str(), nullptr);
      _exit(127);
    }
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(fd, 0) << "the command never opened its input";
    fcntl(fd, F_SETFL, 0);
    EXPECT_EQ(write(fd, header.data(), header.size()), ssize_t(header.size()));
    EXPECT_EQ(write(fd, wav.data() + 44, wav.size() - 44), ssize_t(wav.size() - 44));
    while (TypeOf(out + ".part") == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(TypeOf(out + ".part"), mode_t(0)) << "the command never opened its output";
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(fd);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(TypeOf(out + ".part"), mode_t(0));
    EXPECT_EQ(TypeOf(out), mode_t(0));
    std::remove((out + ".part").c_str());
  }
  sigaction(SIGPIPE, &oldPipe, nullptr);
  std::remove(fifo.c_str());
  std::remove(source.c_str());
}

}  // namespace
