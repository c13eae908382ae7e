// Where vekdemo's commands write, tried over one command per kind of output writer: an existing
// device stays a device and is written directly, a symbolic link stays a link and its target gets
// the output, an output that is one of the inputs is refused before anything is written, and
// SIGINT, SIGTERM or SIGHUP end a command by the signal without leaving its partial file. /dev/stdout on a
// pipe takes an ADTS stream whole; outputs that cannot be written are refused, each in words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/aac/aac_signals.h"
#include "support/aac/aac_test_io.h"
#include "support/vekdemo_run.h"
#include "vekdemo_test_wav.h"

namespace {

using namespace aactest;
using vekdemotest::PartialFiles;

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
    EXPECT_TRUE(vekdemotest::PartialFiles(device).empty());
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
    EXPECT_TRUE(vekdemotest::PartialFiles(target).empty());
    EXPECT_TRUE(vekdemotest::PartialFiles(link).empty());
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
    EXPECT_TRUE(vekdemotest::PartialFiles(r.in).empty());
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

// The WAV file at `path` as a FIFO feeds it: its header declares far more samples than come.
Bytes EndlessHeader(const std::string& path) {
  const Bytes wav = readFile(path);
  if (wav.size() <= 44) return Bytes();
  Bytes stream = wav;
  for (size_t at : {size_t(4), size_t(40)}) {  // the RIFF and data sizes
    stream[at] = stream[at + 1] = stream[at + 2] = 0xF0;
    stream[at + 3] = 0x0F;
  }
  return stream;
}

// A command stopped by SIGINT, SIGTERM or SIGHUP (a closed terminal, a dropped ssh session) while
// it writes ends by that signal, removes its partial files and leaves OUT (and the container) as
// they were. aac-encode and encode read their input from a FIFO that the test feeds with a header
// and some samples and then holds open: the command waits for more with its partial files open.
// decode prints its report lines, once its output is open, to a terminal that takes no more: it
// waits there.
TEST_F(VekdemoOutputPaths, ASignalRemovesThePartialFileAndEndsTheCommandByIt) {
  const std::string fifo = scratchPath("out_paths_fifo", "wav"), out = scratchPath("out_paths_signal", "out"),
                    side = scratchPath("out_paths_signal", "vcap");
  const std::string stereo = WriteTestWav("out_paths_long", 2, 1.0), phone = WriteTestWav("out_paths_long", 4, 0.3);
  const Bytes kept = {'o', 'l', 'd', '\n'};
  struct sigaction ignorePipe {}, oldPipe {};
  ignorePipe.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignorePipe, &oldPipe);
  const struct {
    std::vector<std::string> args;  // IN is the FIFO, fed with `wav`; or none: the terminal holds it
    std::string wav;
    int signal;
  } rows[] = {
      {{"aac-encode", fifo, out}, stereo, SIGINT},
      {{"aac-encode", fifo, out}, stereo, SIGTERM},
      {{"encode", fifo, out, "--device", "phone4mic", "--container", side}, phone, SIGHUP},
      {{"decode", adts_, out}, "", SIGHUP},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + strsignal(r.signal));
    const bool fed = !r.wav.empty();
    ASSERT_TRUE(writeFile(out, kept) && writeFile(side, kept));
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The terminal: filled to the brim through a second, non-blocking descriptor of its own.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal) | unlockpt(terminal), 0);
    const std::string screen = ptsname(terminal);
    const int brim = open(screen.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(brim, 0);
    const std::string fill(4096, 'x');
    if (!fed)
      while (write(brim, fill.data(), fill.size()) > 0) {
      }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
      const int null = open("/dev/null", O_WRONLY);
      const int tty = open(screen.c_str(), O_WRONLY | O_NOCTTY);
      dup2(fed ? null : tty, 1);
      dup2(null, 2);
      std::vector<char*> argv{const_cast<char*>("vekdemo")};
      for (const std::string& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(vekdemotest::kVekdemo.c_str(), argv.data());
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int fd = -1;
    if (fed) {
      const Bytes wav = EndlessHeader(r.wav);
      ASSERT_FALSE(wav.empty());
      while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_GE(fd, 0) << "the command never opened its input";
      fcntl(fd, F_SETFL, 0);
      EXPECT_EQ(write(fd, wav.data(), wav.size()), ssize_t(wav.size()));
    }
    const bool container = r.args.back() == side;
    const auto writing = [&] { return !PartialFiles(out).empty() && (!container || !PartialFiles(side).empty()); };
    while (!writing() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(writing()) << "the command never opened its outputs";
    kill(pid, r.signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (fd >= 0) close(fd);
    close(brim);
    close(terminal);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal) << "status " << status;
    for (const std::string& file : {out, side}) {
      EXPECT_TRUE(readFile(file) == kept) << file;
      for (const std::string& left : PartialFiles(file)) {
        ADD_FAILURE() << "left behind: " << left;
        std::remove(left.c_str());
      }
    }
  }
  sigaction(SIGPIPE, &oldPipe, nullptr);
  for (const std::string& f : {fifo, out, side, stereo, phone}) std::remove(f.c_str());
}

// A folder whose sync fails once the output has its name (an I/O error; some FUSE and network file
// systems refuse to sync a folder) keeps the new output, which is whole and synced: the command
// fails, naming it as written. encode --container leaves each of its two files the earlier one or
// the new one, never neither, and names what it wrote: a failure at the container's folder leaves OUT
// as it was, one at OUT keeps the container that replaced an earlier one. A file system that keeps
// no sync at all (EOPNOTSUPP for every fsync) is written as any other. strace fails the syncs, which
// come in this order: decode's OUT and its folder; encode's container, its folder, OUT and its folder.
TEST_F(VekdemoOutputPaths, AFailedSyncNeverRemovesARenamedOutput) {
  if (!vekdemotest::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const std::string out = scratchPath("out_paths_sync", "out"), side = scratchPath("out_paths_sync", "vcap");
  const std::string decode = "decode " + Quoted(adts_) + " " + Quoted(out);
  const std::string encode =
      "encode " + Quoted(phone_) + " " + Quoted(out) + " --device phone4mic --container " + Quoted(side);
  const Bytes old = {'o', 'l', 'd', '\n'};
  Bytes decoded;  // decode's OUT, from the first row
  const Bytes container = readFile(container_);
  ASSERT_FALSE(container.empty());
  const std::string failed = ": Input/output error";
  // What a decode of the ADTS stream says when it succeeds.
  const std::string notes = "decode: note: " + Quoted(adts_) +
                              ": no spatial metadata: decoded as a 2-channel loudspeaker track\ndecode: warning: " +
                              Quoted(adts_) +
                              ": an ADTS stream states neither the encoder's delay nor the input's length, as an "
                              "MP4 file's edit list does: every coded frame is written, the delay included";
  const struct {
    std::string args, fault;
    int status;
    std::string said;  // the whole of stderr
    const Bytes* out;  // what OUT then holds
    const Bytes* side;
  } rows[] = {
      {decode, "error=EOPNOTSUPP", 0, notes, &decoded, nullptr},
      {decode, "error=EIO:when=2", 1, "decode: '" + out + "' is written, but its folder could not be synced" + failed,
       &decoded, nullptr},
      {encode, "error=EIO:when=2", 1,
       "encode: '" + side + "' is written, but its folder could not be synced" + failed + "; '" + out +
           "' is not written",
       &old, &container},
      {encode, "error=EIO:when=3", 1, "encode: cannot write '" + out + "'" + failed + "; '" + side + "' is written",
       &old, &container},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args + " with fsync " + r.fault);
    ASSERT_TRUE(writeFile(out, old) && writeFile(side, old));
    const vekdemotest::DemoRun run =
        vekdemotest::RunVekdemoTraced("--seccomp-bpf -f -e trace=fsync -e inject=fsync:" + r.fault, r.args, scratch_);
    EXPECT_EQ(run.status, r.status) << run.err;
    EXPECT_EQ(run.err, r.said.empty() ? "" : r.said + "\n");
    if (r.out == &decoded && decoded.empty()) {
      decoded = readFile(out);
      EXPECT_TRUE(decoded.size() > 44 && std::string(decoded.begin(), decoded.begin() + 4) == "RIFF")
          << "OUT is not the new WAV file";
    }
    EXPECT_TRUE(readFile(out) == *r.out) << "OUT holds " << readFile(out).size() << " bytes";
    if (r.side) EXPECT_TRUE(readFile(side) == *r.side) << "the container holds " << readFile(side).size() << " bytes";
    for (const std::string& file : {out, side})
      for (const std::string& left : PartialFiles(file)) {
        ADD_FAILURE() << "left behind: " << left;
        std::remove(left.c_str());
      }
  }
  for (const std::string& f : {out, side}) std::remove(f.c_str());
}

}  // namespace

namespace {

// Runs "vekdemo FIRST" until a partial file of `out` holds bytes, holds it there (SIGSTOP) while
// "vekdemo SECOND" runs to its end, then lets it go on to its own. The first's exit status and
// stderr; -1 when it ended before the second could start.
struct Overlap {
  vekdemotest::DemoRun first, second;
};
Overlap RunOverlapping(const std::string& first, const std::string& second, const std::string& out,
                       const std::string& scratch) {
  Overlap o;
  const std::string err = scratch + ".first.stderr";
  const std::string command = "exec " + vekdemotest::kVekdemo + " " + first + " >/dev/null 2>'" + err + "'";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return o;
  bool writing = false, ended = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writing && !ended && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& part : PartialFiles(out)) {
      struct stat st;
      writing = writing || (stat(part.c_str(), &st) == 0 && st.st_size > 0);
    }
    if (writing) {
      kill(pid, SIGSTOP);
      break;
    }
    ended = waitpid(pid, &status, WNOHANG) == pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (writing) o.second = vekdemotest::RunVekdemo(second, scratch);
  kill(pid, SIGCONT);
  if (!ended) waitpid(pid, &status, 0);
  o.first.status = writing && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.first.err = vekdemotest::ReadAll(err);
  std::remove(err.c_str());
  return o;
}

// Two commands given one OUT, the second started while the first writes (a batch in which two
// inputs map to one output): each writes a partial file of its own, both succeed, and OUT is the
// first's whole output (its rename came last), byte for byte what it writes alone. With one shared
// partial file the second renamed it away under the first, which then failed, and OUT held a mix.
TEST_F(VekdemoOutputPaths, TwoCommandsWritingOneOutputEachWriteAWholeFile) {
  const std::string longWav = WriteTestWav("out_paths_long_capture", 4, 2.0),
                    shortWav = WriteTestWav("out_paths_short_capture", 4, 0.5);
  const std::string longM4a = scratchPath("out_paths_long", "m4a"),
                    shortM4a = scratchPath("out_paths_short", "m4a"),
                    longDecoded = scratchPath("out_paths_long", "wav"),
                    shortDecoded = scratchPath("out_paths_short", "wav");
  const std::string sameM4a = scratchPath("out_paths_same", "m4a"),
                    sameWav = scratchPath("out_paths_same", "wav");
  const std::string device = " --device phone4mic";
  // Each output alone, once.
  for (const std::string& args : {"encode " + Quoted(longWav) + " " + Quoted(longM4a) + device,
                                  "encode " + Quoted(shortWav) + " " + Quoted(shortM4a) + device,
                                  "decode " + Quoted(longM4a) + " " + Quoted(longDecoded),
                                  "decode " + Quoted(shortM4a) + " " + Quoted(shortDecoded)}) {
    const vekdemotest::DemoRun run = Run(args);
    ASSERT_EQ(run.status, 0) << args << "\n" << run.err;
  }
  const struct {
    std::string first, second, out, whole, other;
  } pairs[] = {
      {"encode " + Quoted(longWav) + " " + Quoted(sameM4a) + device,
       "encode " + Quoted(shortWav) + " " + Quoted(sameM4a) + device, sameM4a, longM4a, shortM4a},
      {"decode " + Quoted(longM4a) + " " + Quoted(sameWav),
       "decode " + Quoted(shortM4a) + " " + Quoted(sameWav), sameWav, longDecoded, shortDecoded},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.first + " | " + p.second);
    const Overlap o = RunOverlapping(p.first, p.second, p.out, scratch_);
    ASSERT_NE(o.first.status, -1) << "the first command ended before the second started";
    EXPECT_EQ(o.first.status, 0) << o.first.err;
    EXPECT_EQ(o.second.status, 0) << o.second.err;
    EXPECT_EQ(TypeOf(p.out, false), mode_t(S_IFREG));
    const Bytes whole = readFile(p.whole), left = readFile(p.out);
    EXPECT_FALSE(whole == readFile(p.other));
    EXPECT_EQ(left.size(), whole.size());
    EXPECT_TRUE(left == whole) << "OUT is not the first command's output";
    EXPECT_TRUE(PartialFiles(p.out).empty());
    std::remove(p.out.c_str());
  }
  for (const std::string& f : {longWav, shortWav, longM4a, shortM4a, longDecoded, shortDecoded})
    std::remove(f.c_str());
}

// A link left or planted at OUT.part leads elsewhere: no command writes through it. Its target
// stays as it was, the link stays, and OUT is a regular file with the command's clean output.
TEST_F(VekdemoOutputPaths, ALinkAtThePartialNameIsNeverWrittenThrough) {
  const std::string out = scratchPath("out_paths_planted", "out"),
                    clean = scratchPath("out_paths_clean", "out"),
                    victim = scratchPath("out_paths_victim", "txt");
  const Bytes kept = {'k', 'e', 'e', 'p', '\n'};
  for (const Row& r : rows_) {
    SCOPED_TRACE(Args(r, out));
    ASSERT_EQ(Run(Args(r, clean)).status, 0);
    ASSERT_TRUE(writeFile(victim, kept));
    std::remove((out + ".part").c_str());
    ASSERT_EQ(symlink(victim.c_str(), (out + ".part").c_str()), 0);
    const vekdemotest::DemoRun run = Run(Args(r, out));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(readFile(victim) == kept);
    EXPECT_EQ(TypeOf(out, false), mode_t(S_IFREG));
    EXPECT_EQ(TypeOf(out + ".part", false), mode_t(S_IFLNK));
    EXPECT_TRUE(readFile(out) == readFile(clean));
    for (const std::string& f : {out, clean, out + ".part", victim}) std::remove(f.c_str());
  }
}

// Watches the folder of `out` and swaps a symbolic link to `victim` in for the first partial file
// of `out` that appears there (a program that may write the folder, replacing what it finds),
// until Stop. Swapped() names the partial file it replaced.
class LinkSwapper {
 public:
  LinkSwapper(const std::string& out, const std::string& victim) : out_(out), victim_(victim) {
    const size_t slash = out.rfind('/');
    folder_ = out.substr(0, slash);
    prefix_ = out.substr(slash + 1) + ".";
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, folder_.c_str(), IN_CREATE) >= 0)
      thread_ = std::thread([this] { Run(); });
  }
  ~LinkSwapper() { Stop(); }
  bool Watching() const { return thread_.joinable(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (watch_ >= 0) close(watch_);
    watch_ = -1;
  }
  const std::string& Swapped() const { return swapped_; }

 private:
  void Run() {
    alignas(struct inotify_event) char events[4096];
    while (!stop_ && swapped_.empty()) {
      struct pollfd p {watch_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(watch_, events, sizeof events);
      for (ssize_t at = 0; at < n && swapped_.empty();) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
        const std::string name = e->len > 0 ? e->name : "";
        at += ssize_t(sizeof(struct inotify_event) + e->len);
        if (name.size() <= prefix_.size() + 5 || name.compare(0, prefix_.size(), prefix_) != 0 ||
            name.compare(name.size() - 5, 5, ".part") != 0)
          continue;
        const std::string part = folder_ + "/" + name, link = folder_ + "/swap-" + name;
        if (symlink(victim_.c_str(), link.c_str()) == 0 && rename(link.c_str(), part.c_str()) == 0) swapped_ = part;
      }
    }
  }

  std::string out_, victim_, folder_, prefix_, swapped_;
  int watch_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A link swapped in for the partial file while a command writes it (every writer: stdio, WAV and
// MP4) is never written through: the command writes through the descriptor it created the file
// with, and before the rename it finds that the partial name leads elsewhere. It fails naming the
// partial file, the link's target stays as it was, and so does OUT, a regular file. The swap
// comes with the partial file's creation; the encoders' set-up (100 ms and more) lies between it
// and the end, so those rows see it in time (a command done before the watcher came writes OUT as
// it should).
TEST_F(VekdemoOutputPaths, ALinkSwappedInForThePartialFileIsNeverWrittenThrough) {
  const std::string out = scratchPath("out_paths_swapped", "out"), victim = scratchPath("out_paths_victim", "txt");
  const Bytes kept = {'k', 'e', 'e', 'p', '\n'}, old = {'o', 'l', 'd', '\n'};
  int caught = 0;  // rows whose swap came while the command wrote
  for (const Row& r : rows_) {
    SCOPED_TRACE(Args(r, out));
    ASSERT_TRUE(writeFile(victim, kept) && writeFile(out, old));
    LinkSwapper swapper(out, victim);
    ASSERT_TRUE(swapper.Watching());
    const vekdemotest::DemoRun run = Run(Args(r, out));
    swapper.Stop();
    EXPECT_TRUE(readFile(victim) == kept) << "the link's target was written";
    EXPECT_EQ(TypeOf(out, false), mode_t(S_IFREG));
    if (swapper.Swapped().empty() || run.status == 0) {
      // The command was done before the watcher came (a short decode): OUT is its output.
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_GT(readFile(out).size(), 100u);
    } else {
      ++caught;
      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.err, std::string(r.command) + ": cannot write '" + out + "': its partial file '" +
                             swapper.Swapped() + "' was replaced or removed while the command wrote it; '" + out +
                             "' is left as it was\n");
      EXPECT_TRUE(readFile(out) == old);
    }
    if (!swapper.Swapped().empty()) EXPECT_EQ(TypeOf(swapper.Swapped(), false), mode_t(S_IFLNK));
    for (const std::string& left : PartialFiles(out)) std::remove(left.c_str());
  }
  EXPECT_GE(caught, 1) << "no row saw the swap while it wrote";
  for (const std::string& f : {out, victim}) std::remove(f.c_str());
}

// Every writing command on a file system that takes no file over 1000 bytes (a write past it
// fails with EFBIG, as one on a full disk fails with ENOSPC): it exits with 1, names the file it
// could not write with the system's reason, and leaves neither that file nor a partial file.
TEST_F(VekdemoOutputPaths, AFailedWriteNamesTheFileAndTheReasonAndLeavesNoFile) {
  const std::string out = scratchPath("out_paths_full", "out"), side = scratchPath("out_paths_full", "vcap");
  const std::string camera = WriteTestWav("out_paths_camera", 8);
  const std::string folder = scratchPath("out_paths_full_demo", "dir");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  const std::string tuning = Quoted(std::string(VEK_TEST_DATA_DIR) + "/tuning_fixture.json");
  const std::string o = " " + Quoted(out);
  const std::string help = Run("help").out;
  const struct {
    const char* command;
    std::string args;
    std::string named;  // the file the message names
  } rows[] = {
      {"aac-encode", Quoted(stereo_) + o, out},
      {"aac-decode", Quoted(adts_) + o, out},
      {"decode", Quoted(adts_) + o, out},
      {"encode", Quoted(phone_) + o + " --device phone4mic", out},
      {"encode", Quoted(phone_) + o + " --device phone4mic --adts", out},
      {"encode", Quoted(phone_) + o + " --device phone4mic --container " + Quoted(side), side},
      {"c2-encode", Quoted(phone_) + o + " --device phone4mic", out},
      {"reencode", Quoted(container_) + o, out},
      {"phone-render", Quoted(phone_) + o + " --device phone4mic --to binaural", out},
      {"phone-analyse", tuning + " phone4mic " + Quoted(phone_) + o, out},
      {"camera-render", Quoted(camera) + o + " --to binaural", out},
      {"camera-analyse", Quoted(camera) + o, out},
      {"ls-render", Quoted(stereo_) + o, out},
      {"ambi-render", Quoted(phone_) + o, out},
      {"demo", "--seconds 1 --out " + Quoted(folder), folder + "/capture.wav"},
  };
  for (const auto& r : rows) {
    if (help.find(std::string("  ") + r.command + " ") == std::string::npos) continue;  // not in this build
    const std::string args = std::string(r.command) + " " + r.args;
    SCOPED_TRACE(args);
    const vekdemotest::DemoRun run = vekdemotest::RunVekdemoWithFileLimit(args, scratch_, 1000);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write " + std::string(r.named == side ? "the container " : "") + "'" +
                           r.named + "': File too large"),
              std::string::npos)
        << run.err;
    for (const std::string& file : {out, side, r.named}) {
      EXPECT_EQ(TypeOf(file, false), mode_t(0)) << file;
      std::remove(file.c_str());
      for (const std::string& left : PartialFiles(file)) {
        ADD_FAILURE() << left;
        std::remove(left.c_str());
      }
    }
  }
  std::remove(camera.c_str());
  rmdir(folder.c_str());
}

// A large output is on its way to the disk as it is written: the command starts the writeback of
// every few MB it has written (sync_file_range, SYNC_FILE_RANGE_WRITE), each call from where the
// one before ended, so that the sync before the rename waits for little. A file system that does
// not take the call (EINVAL) is asked once and then left to that sync: the output is the
// same, and nothing is said. 6 s of 7.1 as aac-decode writes it: 4.6 MB of WAV.
TEST_F(VekdemoOutputPaths, ALargeOutputIsWrittenBackAsItGrows) {
  if (!vekdemotest::StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  if (std::system("ffmpeg -hide_banner -loglevel error -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::string in = scratchPath("out_paths_71", "aac"), out = scratchPath("out_paths_71", "wav");
  const std::string trace = scratchPath("out_paths_71_trace", "txt");
  ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i anullsrc=r=48000:cl=7.1 -t 6 "
                         "-c:a aac -f adts " + Quoted(in)).c_str()),
            0);
  Bytes first;  // the output of the first row
  for (const char* fault : {"", ":error=EINVAL"}) {
    SCOPED_TRACE(std::string("sync_file_range") + fault);
    const std::string strace = std::string("-f --seccomp-bpf -o ") + Quoted(trace) + " -e trace=sync_file_range" +
                               (*fault ? std::string(" -e inject=sync_file_range") + fault : "");
    const vekdemotest::DemoRun run =
        vekdemotest::RunVekdemoTraced(strace, "aac-decode " + Quoted(in) + " " + Quoted(out), scratch_);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Bytes written = readFile(out);
    ASSERT_GT(written.size(), size_t(4600000));
    if (first.empty()) first = written;
    EXPECT_TRUE(written == first) << "the output differs from the first row's";
    // The calls, in their order: "sync_file_range(FD, FROM, BYTES, SYNC_FILE_RANGE_WRITE) = 0".
    std::istringstream lines(vekdemotest::ReadAll(trace));
    std::string line;
    long long next = 0;
    int calls = 0;
    while (std::getline(lines, line)) {
      const size_t at = line.find("sync_file_range(");
      if (at == std::string::npos) continue;
      ++calls;
      long long from = -1, bytes = -1;
      EXPECT_EQ(std::sscanf(line.c_str() + at, "sync_file_range(%*d, %lld, %lld,", &from, &bytes), 2) << line;
      EXPECT_NE(line.find("SYNC_FILE_RANGE_WRITE)"), std::string::npos) << line;
      EXPECT_EQ(line.find("WAIT"), std::string::npos) << "the writeback is not waited for: " << line;
      EXPECT_EQ(from, next) << line;
      next = from + bytes;
    }
    if (*fault)
      EXPECT_EQ(calls, 1) << "a file system that does not take it is asked once";
    else
      EXPECT_GE(calls, 1) << "no writeback started while the output grew";
    EXPECT_LE(next, (long long)written.size());
  }
  for (const std::string& f : {in, out, trace}) std::remove(f.c_str());
}

// A file whose name begins with "-" is named after "--", as POSIX utilities take it: an input, an
// OUT, or both, with options before the "--"; behind it even an option's name is a file. Before
// "--" such a name is an unknown option, as it was.
TEST_F(VekdemoOutputPaths, AFileNamedAfterTheEndOfTheOptionsIsAFile) {
  const std::string folder = scratchPath("out_paths_dashes", "dir");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  const std::string in = folder + "/-in.aac", wav = folder + "/-in.wav";
  ASSERT_TRUE(writeFile(in, readFile(adts_)) && writeFile(wav, readFile(stereo_)));
  const struct {
    std::string args;  // run in the folder
    std::string out;   // the file written there
  } rows[] = {
      {"aac-decode -- -in.aac out.wav", "out.wav"},       // an input
      {"aac-encode -- " + Quoted(stereo_) + " -out.aac", "-out.aac"},  // an OUT
      {"decode --to binaural -- -in.aac -out.wav", "-out.wav"},  // both, behind an option
      {"aac-encode -- -in.wav --bitrate", "--bitrate"},  // an option's name, behind "--"
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.args);
    const std::string out = scratch_ + ".stdout", err = scratch_ + ".stderr";
    const vekdemotest::DemoRun run = vekdemotest::Collected(
        std::system(("cd " + Quoted(folder) + " && " + vekdemotest::kVekdemo + " " + r.args + " >" + Quoted(out) +
                     " 2>" + Quoted(err))
                        .c_str()),
        out, err);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(readFile(folder + "/" + r.out).size(), size_t(100)) << "no output";
    std::remove((folder + "/" + r.out).c_str());
  }
  // Before "--" it is an option.
  const vekdemotest::DemoRun option = Run("aac-decode " + Quoted(adts_) + " -out.wav");
  EXPECT_EQ(option.status, 2);
  EXPECT_EQ(option.err.substr(0, option.err.find('\n')), "aac-decode: unknown option '-out.wav'");
  for (const std::string& f : {in, wav}) std::remove(f.c_str());
  rmdir(folder.c_str());
}

}  // namespace
