#include "command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logger_registry.h"
#include "rapidjson/error/en.h"
#include "rapidjson/memorystream.h"
#include "rapidjson/reader.h"
#include "tuningparametermanager.h"
#include "vekaudiocodec/channel_layout.h"
#include "vekaudioencoder/tuning.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace vekdemo {
namespace {

constexpr size_t kMaxFileBytes = 64u * 1024u * 1024u;

struct ProgressState {
  double audioSeconds = 0;
  double totalSeconds = 0;  // 0: the length is not known
  bool shown = false;  // a progress line is on the terminal
  std::chrono::steady_clock::time_point next{};
};

ProgressState& Progress() {
  static ProgressState state;
  return state;
}

std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

bool g_helpRequested = false;
std::vector<std::string> g_commandLine;

// The signals that remove the partial output files before they end the process.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Partial output files that a signal removes: fixed storage, read by the handler. Each with the
// device and inode of the file created, so that the handler removes only that file.
constexpr int kCleanupSlots = 8;
char g_partPath[kCleanupSlots][PATH_MAX];
dev_t g_partDevice[kCleanupSlots];
ino_t g_partInode[kCleanupSlots];
volatile sig_atomic_t g_partUsed[kCleanupSlots];

int ClaimCleanupSlot(const std::string& path, dev_t device, ino_t inode) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (g_partUsed[i]) continue;
    std::memcpy(g_partPath[i], path.c_str(), path.size() + 1);
    g_partDevice[i] = device;
    g_partInode[i] = inode;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_partUsed[i] = 1;
    return i;
  }
  return -1;
}

void ReleaseCleanupSlot(int slot) {
  if (slot >= 0) g_partUsed[slot] = 0;
}

void RemovePartsAndDie(int signal) {
  for (int i = 0; i < kCleanupSlots; ++i) {
    struct stat st;  // lstat and unlink are async-signal-safe
    if (g_partUsed[i] && lstat(g_partPath[i], &st) == 0 && st.st_dev == g_partDevice[i] &&
        st.st_ino == g_partInode[i])
      unlink(g_partPath[i]);
  }
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// The OutputFiles whose partial file grows, for StartWriteback.
std::vector<OutputFile*>& Growing() {
  static std::vector<OutputFile*> files;
  return files;
}

// The bytes a partial file grows by before their writeback is started: a few MB, so that a file of
// hundreds of MB is on its way to the disk as it is written, in few calls.
constexpr off_t kWritebackBytes = off_t(4) << 20;
// The calls of StartWriteback (one per frame or block of a command's loop) that look at the files.
constexpr unsigned kWritebackCalls = 8;

// Keeps the messages of the SDK's log while it is registered (beside the program's own logger,
// which still prints them).
class KeptMessages : public vekaudiocodec::Logger {
 public:
  KeptMessages() { vekaudiocodec::register_logger(*this, vekaudiocodec::kLoggerLevelInfo); }
  ~KeptMessages() override { vekaudiocodec::unregister_logger(*this); }
  KeptMessages(const KeptMessages&) = delete;
  KeptMessages& operator=(const KeptMessages&) = delete;
  void log(vekaudiocodec::LoggerLevel, const char* text) override { lines.push_back(text ? text : ""); }
  std::vector<std::string> lines;
};

// Line and column (from 1, the column in characters) of byte `offset` of text.
std::string LineAndColumn(const std::string& text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;  // a UTF-8 continuation byte is part of the character before it
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Why the loader refused the document `text`, from the messages it logged ("Parsing error CODE",
// then "Refused WHAT" when a handler stopped the parse). The loader keeps no position, so a syntax
// error is found again by a plain parse of the text, for its line and column.
std::string LoadRefusal(const std::string& text, const std::vector<std::string>& logged) {
  if (logged.empty()) return "load failed";
  const std::string& message = logged.back();
  const size_t at = message.find("Parsing error ");
  if (at == std::string::npos)
    return message.substr(message.find(": ") == std::string::npos ? 0 : message.find(": ") + 2);
  const int code = std::atoi(message.c_str() + at + 14);
  std::string reason = "JSON parse error " + std::to_string(code);
  if (code > 0 && code <= rapidjson::kParseErrorUnspecificSyntaxError &&
      code != rapidjson::kParseErrorTermination) {
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::Reader reader;
    const rapidjson::ParseResult result = reader.Parse<rapidjson::kParseDefaultFlags>(stream, ignore);
    // Without an error of its own the plain parse stopped at a NUL byte inside the text.
    reason += " at " + LineAndColumn(text, result.IsError() ? result.Offset() : stream.Tell());
  }
  if (code > 0 && code <= rapidjson::kParseErrorUnspecificSyntaxError)
    reason +=
        std::string(" (") + rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(code)) + ")";
  if (code == rapidjson::kParseErrorTermination) reason += ", a wrong key count or a misplaced value";
  return reason;
}

// The path at the end of every symbolic link from path (path itself when it is none).
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    std::string next(target, size_t(n));
    const size_t slash = path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  return path;
}

// `count` letters and digits drawn from the system's random source (the clock's nanoseconds and
// the process id where it gives none).
std::string RandomLetters(size_t count) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16] = {};
  count = std::min(count, sizeof bytes);
  if (getrandom(bytes, count, 0) != ssize_t(count)) {
    uint64_t mix =
        uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (uint64_t(getpid()) << 40);
    for (size_t i = 0; i < count; ++i, mix = mix * 6364136223846793005u + 1442695040888963407u)
      bytes[i] = static_cast<unsigned char>(mix >> 56);
  }
  std::string text;
  for (size_t i = 0; i < count; ++i) text += kLetters[bytes[i] % (sizeof kLetters - 1)];
  return text;
}

// The folder of a path ("." for a bare name) and the name in it.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

void SetHelpRequested(bool requested) { g_helpRequested = requested; }

void SetCommandLine(int argc, char** argv) { g_commandLine.assign(argv, argv + argc); }

void InstallSignalCleanup() {
  std::signal(SIGXFSZ, SIG_IGN);
  for (int signal : kCleanupSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = RemovePartsAndDie;
    sigemptyset(&act.sa_mask);
    sigaction(signal, &act, nullptr);
  }
}

bool OutputFile::Open(const std::string& path, std::string& error, const char* format) {
  Discard();
  committed_ = false;
  path_ = path;
  const std::string cannot = "cannot write '" + path + "': ";
  struct stat out;
  const bool exists = stat(path.c_str(), &out) == 0;
  if (!exists && errno == ELOOP) {
    error = cannot + "its symbolic links lead round in a loop";
    return false;
  }
  if (exists && S_ISDIR(out.st_mode)) {
    error = cannot + "it is a folder";
    return false;
  }
  if (exists) {
    // Another argument naming the same file is an input (or a second output) the write would destroy.
    bool self = false;
    for (const std::string& arg : g_commandLine) {
      struct stat st;
      if (arg == path && !self) {
        self = true;
        continue;
      }
      if (stat(arg.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
        error = cannot + "it is the same file as '" + arg + "', an input; name another output";
        return false;
      }
    }
  }
  direct_ = exists && !S_ISREG(out.st_mode);
  if (direct_) {
    // A device, FIFO or socket, as it is named (/dev/stdout is no file to follow links to).
    if (format && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode))) {
      error = cannot + "it is a " + (S_ISFIFO(out.st_mode) ? "FIFO or pipe" : "socket") +
              ", and this command writes " + format +
              " there, which is finished by seeking back to its header: name a regular file";
      direct_ = false;
      return false;
    }
    target_ = path;
    write_ = path;
    // The command's own stdout carries the output: its report lines go to stderr instead, so
    // that the stream stays clean.
    struct stat standard;
    if (fstat(STDOUT_FILENO, &standard) == 0 && standard.st_dev == out.st_dev && standard.st_ino == out.st_ino) {
      std::fflush(stdout);
      const int stream = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
      if (stream >= 0 && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0)
        fd_ = stream;
      else if (stream >= 0)
        close(stream);
    }
    return true;
  }
  target_ = FollowLinks(path);
  // The partial file grows beside the output, so its folder must take it.
  const std::string folder = FolderOf(target_);
  if (access(folder.c_str(), W_OK) != 0) {
    const int cause = errno;
    const std::string link = target_ != path ? "it leads to '" + target_ + "', and " : "";
    error = cannot + link + "the folder '" + folder + "' " +
            (cause == ENOENT    ? "does not exist"
             : cause == ENOTDIR ? "is not a folder"
             : cause == EACCES || cause == EROFS
                 ? "cannot be written to (the output grows there as " + NameOf(target_) + ".XXXXXX.part)"
                 : std::string("cannot be used: ") + std::strerror(cause));
    return false;
  }
  // The partial file is this command's own: created under a fresh name that no file has (never
  // through a link, never one that another command writes), with a new file's mode (0666 less the
  // umask), and written through the descriptor its creation returns. The signals that remove it
  // wait until its slot names it.
  sigset_t cleanupSignals, before;
  sigemptyset(&cleanupSignals);
  for (int signal : kCleanupSignals) sigaddset(&cleanupSignals, signal);
  int cause = EEXIST;
  for (int attempt = 0; attempt < 100 && cause == EEXIST; ++attempt) {
    const std::string candidate = target_ + "." + RandomLetters(6) + ".part";
    sigprocmask(SIG_BLOCK, &cleanupSignals, &before);
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    cause = errno;
    struct stat made;
    if (fd >= 0 && fstat(fd, &made) != 0) {
      cause = errno;
      unlink(candidate.c_str());
      close(fd);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      break;
    }
    if (fd >= 0) {
      write_ = candidate;
      fd_ = fd;
      device_ = made.st_dev;
      inode_ = made.st_ino;
      slot_ = ClaimCleanupSlot(write_, device_, inode_);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd >= 0) {
      writtenBack_ = 0;
      Growing().push_back(this);
      return true;
    }
  }
  error = cannot + "its partial file '" + NameOf(target_) + ".XXXXXX.part' cannot be made in '" +
          FolderOf(target_) + "': " + std::strerror(cause);
  return false;
}

int OutputFile::Descriptor() {
  if (fd_ < 0 && direct_ && !write_.empty()) {
    // A device, FIFO or socket, as it is named.
    fd_ = open(write_.c_str(), O_WRONLY | O_CLOEXEC);
  } else if (fd_ < 0) {
    errno = EBADF;
  }
  return fd_;
}

std::FILE* OutputFile::Stream(const char* mode) {
  const int fd = Descriptor();
  const int copy = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (copy < 0) return nullptr;
  std::FILE* stream = fdopen(copy, mode);
  if (!stream) {
    const int cause = errno;
    close(copy);
    errno = cause;
  }
  return stream;
}

void OutputFile::StartWriteback() {
#ifdef SYNC_FILE_RANGE_WRITE
  // A look per frame would cost a system call each; one in kWritebackCalls costs nothing that shows.
  static unsigned calls = 0;
  if (Growing().empty() || ++calls % kWritebackCalls != 0) return;
  for (OutputFile* file : Growing()) {
    off_t& from = file->writtenBack_;
    struct stat st;
    if (from < 0 || fstat(file->fd_, &st) != 0 || st.st_size - from < kWritebackBytes) continue;
    // Started, not waited for: the sync at Commit waits for what is still on its way. A file
    // system that does not take the call (EINVAL), or a system without it (ENOSYS), leaves all of
    // it to that sync, and so does an I/O error, which the sync then reports.
    if (sync_file_range(file->fd_, from, st.st_size - from, SYNC_FILE_RANGE_WRITE) == 0)
      from = st.st_size;
    else if (errno != EINTR)
      from = -1;
  }
#endif
}

void OutputFile::StopWriteback() {
  std::vector<OutputFile*>& files = Growing();
  files.erase(std::remove(files.begin(), files.end(), this), files.end());
  writtenBack_ = -1;
}

bool OutputFile::StillCreated() const {
  struct stat now;
  return lstat(write_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
}

bool SyncToDisk(int fd, bool dataOnly) {
  while ((dataOnly ? fdatasync(fd) : fsync(fd)) != 0) {
    if (errno == EINVAL || errno == EROFS || errno == EOPNOTSUPP) return true;
    if (errno != EINTR) return false;
  }
  return true;
}

std::string CannotWrite(const std::string& path, int cause, const std::string& otherwise) {
  return "cannot write '" + path + "': " + (cause != 0 ? std::string(std::strerror(cause)) : otherwise);
}

bool NameSameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // A file still to be written: the same name in the same folder, links followed.
  auto place = [](const std::string& path) {
    const std::string target = FollowLinks(path);
    char resolved[PATH_MAX];
    return realpath(FolderOf(target).c_str(), resolved) ? std::string(resolved) + "/" + NameOf(target) : target;
  };
  return place(a) == place(b);
}

bool OutputFile::Commit(std::string& error) {
  if (write_.empty()) {
    error = "cannot write '" + path_ + "'";
    return false;
  }
  if (direct_) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    write_.clear();
    direct_ = false;
    // Written, and no file to withdraw.
    committed_ = true;
    replaced_ = true;
    return true;
  }
  // Finished and on disk before it takes its name: after a power loss OUT is the old file or the
  // whole new one.
  std::string failed;
  if (finish_ && !finish_(fd_, failed)) {
    error = "cannot write '" + path_ + "': " + failed;
    Discard();
    return false;
  }
  StopWriteback();
  const bool synced = SyncToDisk(fd_);
  int cause = errno;
  const bool closed = close(fd_) == 0;
  if (synced && !closed) cause = errno;
  fd_ = -1;
  if (!synced || !closed) {
    error = CannotWrite(path_, cause);
    Discard();
    return false;
  }
  // What the command wrote went into the file it created; a name that leads elsewhere now (a link
  // or another file put in its place) is not renamed over OUT, nor removed.
  if (!StillCreated()) {
    error = "cannot write '" + path_ + "': its partial file '" + write_ +
            "' was replaced or removed while the command wrote it; '" + path_ + "' is left as it was";
    ReleaseCleanupSlot(slot_);
    slot_ = -1;
    write_.clear();
    return false;
  }
  struct stat earlier;
  replaced_ = lstat(target_.c_str(), &earlier) == 0;
  if (std::rename(write_.c_str(), target_.c_str()) != 0) {
    error = CannotWrite(path_, errno);
    Discard();
    return false;
  }
  ReleaseCleanupSlot(slot_);
  slot_ = -1;
  write_.clear();
  finish_ = nullptr;
  committed_ = true;
  // The rename is on disk with its folder (one this command may write but not read, it cannot sync).
  // A folder that cannot be synced leaves the file in place: it is whole and synced, and the file it
  // replaced is gone.
  const int dir = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool folderSynced = dir >= 0 ? SyncToDisk(dir) : errno == EACCES;
  cause = errno;
  if (dir >= 0) close(dir);
  if (!folderSynced) {
    error = "'" + path_ + "' is written, but its folder could not be synced: " + std::strerror(cause);
    return false;
  }
  return true;
}

void OutputFile::Withdraw() {
  // A file that replaced an earlier one stays: without it the command would leave neither.
  if (!committed_ || replaced_) return;
  // Only the file this command wrote: another command may have given its own output the name since.
  struct stat now;
  if (stat(target_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_)
    std::remove(target_.c_str());
  committed_ = false;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void OutputFile::Discard() {
  StopWriteback();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  finish_ = nullptr;
  if (!write_.empty() && !direct_ && StillCreated()) std::remove(write_.c_str());
  ReleaseCleanupSlot(slot_);
  slot_ = -1;
  write_.clear();
  direct_ = false;
}

Registration::Registration(const char* name, const char* summary, int order, CommandFn run,
                           int defaultRank) {
  Table().push_back(Command{name, summary, order, defaultRank, run});
}

std::vector<Command> Commands() {
  std::vector<Command> sorted = Table();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) {
    if (a.order != b.order) return a.order < b.order;
    return std::strcmp(a.name, b.name) < 0;
  });
  return sorted;
}

const Command* FindCommand(const char* name) {
  for (const Command& c : Table())
    if (std::strcmp(name, c.name) == 0) return &c;
  return nullptr;
}

Argument ReadArgument(const char* argument, bool& ended) {
  if (ended) return Argument::kOperand;
  if (std::strcmp(argument, "--") == 0) {
    ended = true;
    return Argument::kEnd;
  }
  return argument[0] == '-' && argument[1] != '\0' ? Argument::kOption : Argument::kOperand;
}

bool TakeInOrOut(const char* operand, const char*& in, const char*& out) {
  if (in && out) return false;
  (in ? out : in) = operand;
  return true;
}

int UsageError(const char* command, const std::string& problem, const char* usage) {
  if (g_helpRequested) {
    std::fputs(usage, stdout);
    return kExitSuccess;
  }
  if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", command, problem.c_str());
  std::fputs(usage, stderr);
  return kExitUsage;
}

void SetProgressTotal(long long samplesPerChannel, int sampleRate) {
  Progress().totalSeconds =
      samplesPerChannel > 0 && sampleRate > 0 ? double(samplesPerChannel) / sampleRate : 0.0;
}

void NoteProgress(long samplesPerChannel, int sampleRate) {
  OutputFile::StartWriteback();
  if (sampleRate <= 0) return;
  ProgressState& p = Progress();
  p.audioSeconds = std::max(p.audioSeconds, double(samplesPerChannel) / sampleRate);
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  if (!terminal) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < p.next) return;
  p.next = now + std::chrono::milliseconds(500);
  if (p.totalSeconds > 0)
    // A command that flushes its processing after the input counts past the input's length.
    std::fprintf(stderr, "\r%.1f of %.1f s of audio (%.0f %%) ...", std::min(p.audioSeconds, p.totalSeconds),
                 p.totalSeconds, std::min(100.0, std::floor(100.0 * p.audioSeconds / p.totalSeconds)));
  else
    std::fprintf(stderr, "\r%.1f s of audio ...", p.audioSeconds);
  std::fflush(stderr);
  p.shown = true;
}

void PrintSpeed(double elapsedSeconds) {
  ProgressState& p = Progress();
  if (p.shown) std::fprintf(stderr, "\r%60s\r", "");
  p.shown = false;
  if (p.audioSeconds <= 0) return;
  if (elapsedSeconds > 0)
    std::printf("speed:         %.2f s of audio in %.2f s (%.1f x real time)\n", p.audioSeconds, elapsedSeconds,
                p.audioSeconds / elapsedSeconds);
  else
    std::printf("speed:         %.2f s of audio\n", p.audioSeconds);
}

int BadOptionValue(const char* command, const std::string& option, const char* value, const std::string& accepts) {
  if (value)
    std::fprintf(stderr, "%s: %s '%s': takes %s\n", command, option.c_str(), value, accepts.c_str());
  else
    std::fprintf(stderr, "%s: %s needs a value: %s\n", command, option.c_str(), accepts.c_str());
  return kExitUsage;
}

int Failure(const char* command, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n", command, problem.c_str());
  return kExitFailure;
}

int NoAudio(const char* command, const std::string& input, const std::string& detail) {
  const bool named = input.rfind("the ", 0) != 0;
  return Failure(command, (named ? "'" + input + "'" : input) + " holds no audio" + (detail.empty() ? "" : " " + detail));
}

std::string LayoutUsage(const char* const* names, const int* counts) {
  std::string text;
  for (int k = 0;; ++k) {
    const ISOChannelLayout* row = nullptr;
    if (names) {
      if (!names[k]) break;
      row = iso_find_layout(names[k], 0);
    } else {
      if (!counts || counts[k] == 0) break;
      row = iso_find_layout(nullptr, counts[k]);
    }
    if (!row || !row->positions) continue;
    char line[64];
    std::snprintf(line, sizeof line, "    %-12s (%d):", row->name, row->channels);
    text += line;
    for (int c = 0; c < row->channels; ++c) {
      if (c == row->lfeIndex) {
        text += " LFE";
      } else if (row->positions[c].elevation != 0) {
        std::snprintf(line, sizeof line, " %d/%d", row->positions[c].azimuth, row->positions[c].elevation);
        text += line;
      } else {
        std::snprintf(line, sizeof line, " %d", row->positions[c].azimuth);
        text += line;
      }
    }
    text += "\n";
  }
  return text;
}

// The bundled document of the source tree this program was built from.
std::string BundledTuningPath() { return VEKDEMO_BUNDLED_TUNING; }

bool ReadFile(const std::string& path, std::string& out, std::string& error) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out.append(buffer, n);
    if (out.size() > kMaxFileBytes) {
      std::fclose(f);
      error = "larger than 64 MB";
      return false;
    }
  }
  bool const failed = std::ferror(f) != 0;
  int const savedErrno = errno;
  std::fclose(f);
  if (failed) {
    error = std::strerror(savedErrno);
    return false;
  }
  return true;
}

std::string NotRegularFile(const std::string& path) {
  return "cannot read '" + path + "': not a regular file (a pipe or a device cannot be read twice)";
}

bool LoadTuningFile(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadFile(path, text, error)) {
    error = "cannot read the tuning document " + path + ": " + error;
    return false;
  }
  KeptMessages log;
  if (!vekaudioencoder::loadTuningDocument(text.data(), text.size())) {
    error = path + " is not a usable tuning document: " + LoadRefusal(text, log.lines);
    return false;
  }
  return true;
}

std::string DeviceRefusal(const KubCaptureDevice& d) {
  const char* name = d.nickname ? d.nickname : d.uuid;
  const int inputs = d.config.ap_tunings.spac_max_num_inputs;
  if (!name) return "no nickname or uuid to name it by";
  if (inputs <= 0)
    return "ap_tunings gives no input count (spac_max_num_inputs " + std::to_string(inputs) + ")";
  const ISOChannelLayout* layout = d.devicetype == 3 ? iso_find_layout(nullptr, inputs) : nullptr;
  vekaudioencoder::VekAudioEncoderInitConfig init = {};
  init.inputChannels = int16_t(inputs);
  init.inputLayout = layout ? layout->name : nullptr;
  init.inputFormat = vekaudiocodec::kSampleFormatFloat;
  init.sampleRate = 48000;
  init.outputChannels = 2;
  init.outputFormat = vekaudiocodec::kSampleFormatFloat;
  init.deviceName = name;
  vekaudioencoder::VekAudioEncoderConfig config = {};
  config.initConfig = &init;
  int status = -1;
  std::vector<std::string> logged;
  {
    KeptMessages log;
    vekaudioencoder::VekAudioEncoder* encoder = vekaudioencoder::VekAudioEncoder::create("vekaudio");
    if (encoder) status = encoder->init(config, nullptr);
    vekaudioencoder::VekAudioEncoder::destroy(encoder);
    logged = std::move(log.lines);
  }
  if (status == 0) return "";
  return (logged.empty() ? std::string("the set-up failed") : logged.front()) + " (encoder code " +
         std::to_string(status) + ", on the " + std::to_string(inputs) +
         " inputs its \"spac_max_num_inputs\" gives)";
}

int RefuseUnusableDevice(const char* command, const std::string& tuningPath, const KubCaptureDevice& device) {
  const std::string reason = DeviceRefusal(device);
  if (reason.empty()) return 0;
  const char* name = device.nickname ? device.nickname : device.uuid ? device.uuid : "(no name)";
  return Failure(command, tuningPath + ": the processing refuses device " + name + ": " + reason);
}

int RefuseUnusableDevice(const char* command, const std::string& tuningPath, const std::string& name) {
  const KubCaptureDevicePtr device = get_device_type(name.c_str());
  if (!device) return Failure(command, "the tuning document " + tuningPath + " has no device " + name);
  return RefuseUnusableDevice(command, tuningPath, *device);
}

}  // namespace vekdemo
