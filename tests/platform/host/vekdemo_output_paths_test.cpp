// Where vekdemo's commands write, tried over one command per kind of output writer: an existing
// device stays a device and is written directly, a symbolic link stays a link and its target gets
// the output, an output that is one of the inputs is refused before anything is written, and
// SIGINT or SIGTERM end a command by the signal without leaving its partial file.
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

class VekdemoOutputPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    if (readFile(vekdemotest::kVekdemo).empty()) GTEST_SKIP() << "vekdemo not built";
    scratch_ = scratchPath("out_paths_run", "txt");
    const std::string help = vekdemotest::RunVekdemo("help", scratch_).out;
    stereo_ = WriteTestWav("out_paths_stereo", 2);
    phone_ = WriteTestWav("out_paths_phone", 4);
    adts_ = scratchPath("out_paths", "aac");
    container_ = scratchPath("out_paths", "vcap");
    const std::string m4a = scratchPath("out_paths_encoded", "m4a");
    ASSERT_EQ(Run("aac-encode " + Quoted(stereo_) + " " + Quoted(adts_)).status, 0);
    ASSERT_EQ(Run("encode " + Quoted(phone_) + " " + Quoted(m4a) + " --device phone4mic --container " +
                  Quoted(container_))
                  .status,
              0);
    std::remove(m4a.c_str());
    const Row all[] = {
        {"aac-encode", stereo_, ""},
        {"aac-decode", adts_, ""},
        {"decode", adts_, ""},
        {"encode", phone_, " --device phone4mic"},
        {"c2-encode", phone_, " --device phone4mic"},
        {"phone-render", phone_, " --device phone4mic --to binaural"},
        {"reencode", container_, ""},
    };
    for (const Row& r : all)
      if (help.find(std::string("  ") + r.command + " ") != std::string::npos) rows_.push_back(r);
  }
  void TearDown() override {
    for (const std::string& p : {stereo_, phone_, adts_, container_}) std::remove(p.c_str());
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
