// vekdemo container FILE: lists a capture container: the size of its microphone audio, the number
// of whole frames in it, and each control version with its description, line count, blob size,
// static line and number of event lines.
//
// The frame count needs the frame length of the capture's encoder, so the command initialises a
// re-encoder over version 0 (with the AAC adapter when the capture was coded with a host codec).
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "capture_file.h"
#include "command.h"
#include "vekaudioencoder/post_capture.h"

namespace vekdemo {

namespace {

bool LooksLikeText(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    const bool printable = (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
    if (!printable) return false;
  }
  return count > 0;
}

// Locks the open file, shared or exclusive; while another command holds a lock that keeps this one
// out, says on stderr that it waits.
bool LockFile(const char* command, const std::string& path, int fd, bool exclusive, std::string& error) {
  const int how = exclusive ? LOCK_EX : LOCK_SH;
  if (flock(fd, how | LOCK_NB) == 0) return true;
  if (errno == EWOULDBLOCK) {
    std::fprintf(stderr, "%s: waiting for the lock on '%s': another command is %s it\n", command, path.c_str(),
                 exclusive ? "reading or saving into" : "saving into");
    int rc;
    while ((rc = flock(fd, how)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return true;
  }
  error = "cannot lock '" + path + "': " + std::strerror(errno);
  return false;
}

// Writes all of bytes at offset; false with errno set when the file takes fewer.
bool WriteAt(int fd, const uint8_t* bytes, size_t count, uint64_t offset) {
  while (count > 0) {
    const ssize_t n = pwrite(fd, bytes, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    count -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

// True when path names the open file fd (device and inode), links followed.
bool NamesFile(const std::string& path, int fd) {
  struct stat named, opened;
  return stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

// Opens path, read only or for reading and writing, and locks the file, shared or exclusive. A
// file that takes the name while the open waits for the lock is opened in its stead: the lock
// serialises the commands on the file that the path names.
bool OpenLocked(const char* command, const std::string& path, bool writable, bool exclusive, CaptureFile& out,
                std::string& error) {
  for (int attempt = 0;; ++attempt) {
    out.container.reset();
    out.stream.reset();
    out.file = vekhost::StdioFileStream::open(
        path, writable ? vekhost::StdioFileStream::kExisting : vekhost::StdioFileStream::kReadOnly, &error);
    if (!out.file) {
      error = "cannot open " + error;
      return false;
    }
    out.path = path;
    if (!LockFile(command, path, out.file->descriptor(), exclusive, error)) return false;
    if (NamesFile(path, out.file->descriptor())) return true;
    if (attempt == 9) {
      error = "cannot lock '" + path + "': other files keep taking its name";
      return false;
    }
  }
}

// What reading a locked container found.
enum class ReadResult {
  kRead,         // a container whose collection parsed
  kNoContainer,  // a file whose header is no capture container's: too short, text, a size beyond it
  kDamaged,      // a container's header, with a collection behind the audio that does not parse
  kFailed,       // memory ran out
};

// Reads the header and the control collection of a locked container; the cause in error unless
// the result is kRead.
ReadResult ReadCapture(CaptureFile& out, std::string& error) {
  const std::string& path = out.path;
  out.stream.reset(new (std::nothrow) ContainerStream(*out.file));
  if (!out.stream) {
    error = "out of memory";
    return ReadResult::kFailed;
  }
  uint8_t head[8] = {};
  const unsigned long got = out.stream->read(head, sizeof head);
  out.stream->seek(0, 2);
  out.fileBytes = out.stream->tell();
  out.stream->seek(0, 0);
  if (got < sizeof head) {
    error = "'" + path + "' is not a capture container: " + std::to_string(out.fileBytes) +
            " bytes, too short for its header";
    return ReadResult::kNoContainer;
  }
  if (LooksLikeText(head, sizeof head)) {
    error = "'" + path + "' is a text file, not a capture container";
    return ReadResult::kNoContainer;
  }
  out.audioBytes = 0;
  for (int i = 7; i >= 0; --i) out.audioBytes = (out.audioBytes << 8) | head[i];
  if (out.audioBytes > out.fileBytes - 8) {
    error = "'" + path + "' is not a capture container or is truncated: its header announces " +
            std::to_string(out.audioBytes) + " bytes of audio, the file holds " + std::to_string(out.fileBytes - 8);
    return ReadResult::kNoContainer;
  }
  out.container.reset(vekaudioencoder::PostCaptureFileReader::create());
  if (!out.container) {
    error = "out of memory";
    return ReadResult::kFailed;
  }
  if (!out.container->init(out.stream.get())) {
    // The collection is read whole or not at all; the audio in front of it is not part of it.
    error = "'" + path + "' is truncated or damaged: the control collection behind its " +
            std::to_string(out.audioBytes) + " bytes of audio does not parse, so no version can be read; " +
            (out.audioBytes == 0 ? std::string("it holds no microphone audio")
                                 : "its microphone audio is intact in bytes 8 to " + std::to_string(out.audioBytes + 7) +
                                       ", behind the 8-byte size, where it can be recovered");
    return ReadResult::kDamaged;
  }
  return ReadResult::kRead;
}

// Puts a collection of `bytes` (its 2-byte version count first) at offset start of the file, as
// SaveCaptureFile describes; false with the reason in error.
bool PutCollection(int fd, uint64_t start, const std::vector<uint8_t>& bytes, std::string& error) {
  struct stat st;
  if (bytes.size() < 2 || fstat(fd, &st) != 0) {
    error = bytes.size() < 2 ? "the collection is empty" : std::strerror(errno);
    return false;
  }
  const uint64_t oldSize = uint64_t(st.st_size), end = start + bytes.size();
  // What the save overwrites, to be put back when it cannot finish.
  std::vector<uint8_t> before;
  try {
    before.resize(size_t(std::min(end, std::max(oldSize, start)) - start));
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return false;
  }
  for (size_t got = 0; got < before.size();) {
    const ssize_t n = pread(fd, before.data() + got, before.size() - got, off_t(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? std::strerror(errno) : "the file ended while it was read";
      return false;
    }
    got += size_t(n);
  }
  const SignalsHeld held;
  // Every block the collection will take, before a byte of it is written: on a full disk or past
  // a file-size limit this is what fails.
  int failure = posix_fallocate(fd, off_t(start), off_t(bytes.size()));
  const bool reserved = failure == 0;
  if (reserved) {
    // The records come first; until the count follows, the old count still describes the file. A
    // file system that keeps no sync takes the save without one, as every output of the commands.
    if (!WriteAt(fd, bytes.data() + 2, bytes.size() - 2, start + 2) || !SyncToDisk(fd, true) ||
        !WriteAt(fd, bytes.data(), 2, start) || !SyncToDisk(fd))
      failure = errno != 0 ? errno : EIO;
  }
  if (failure == 0) return true;
  error = std::strerror(failure);
  // A reservation that failed part-way may still have grown the file; a write that failed may have
  // changed any of the bytes it was to replace. With those bytes back and its old size the file is
  // as it was, and one that neither was written nor grew is as it was without a restore.
  struct stat now;
  const bool grew = fstat(fd, &now) != 0 || uint64_t(now.st_size) != oldSize;
  if ((reserved && !WriteAt(fd, before.data(), before.size(), start)) ||
      (grew && ftruncate(fd, off_t(oldSize)) != 0))
    error += std::string("; restoring the container failed too: ") + std::strerror(errno);
  else if ((!reserved && !grew) || SyncToDisk(fd))
    error += "; the container is unchanged";
  else
    error += std::string("; the container is unchanged, but its restored bytes could not be synced: ") +
             std::strerror(errno);
  return false;
}

}  // namespace

unsigned long ContainerStream::write(const void* data, unsigned long length) {
  if (!staging_) return file_.write(data, length);
  if (data == nullptr || stagingFailed_) return 0;
  if (staged_.empty()) start_ = position_;
  if (position_ != start_ + staged_.size()) {
    stagingFailed_ = true;
    return 0;
  }
  try {
    staged_.insert(staged_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  } catch (const std::bad_alloc&) {
    stagingFailed_ = true;
    return 0;
  }
  position_ += length;
  return length;
}

unsigned long ContainerStream::read(void* data, unsigned long length) {
  return staging_ ? 0 : file_.read(data, length);
}

bool ContainerStream::seek(uint64_t position, int origin) {
  if (staging_ && origin == 0) {
    position_ = position;
    return true;
  }
  if (!file_.seek(position, origin)) return false;
  position_ = file_.tell();
  return true;
}

int ContainerStream::readLine(char* buffer, unsigned long capacity) {
  return staging_ ? 0 : file_.readLine(buffer, capacity);
}

uint64_t ContainerStream::tell() { return staging_ ? position_ : file_.tell(); }

void ContainerStream::Stage() {
  staging_ = true;
  stagingFailed_ = false;
  staged_.clear();
  position_ = file_.tell();
  start_ = position_;
}

bool ContainerStream::Staged(uint64_t& start, const std::vector<uint8_t>*& bytes) const {
  start = start_;
  bytes = &staged_;
  return !stagingFailed_;
}

bool OpenCaptureFile(const char* command, const std::string& path, CaptureAccess access, CaptureFile& out,
                     std::string& error) {
  // The reader seeks to the control versions behind the audio and back.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    error = NotRegularFile(path);
    return false;
  }
  const bool save = access == CaptureAccess::kSave;
  return OpenLocked(command, path, save, save, out, error) && ReadCapture(out, error) == ReadResult::kRead;
}

void UnlockCaptureFile(CaptureFile& capture) {
  if (capture.file && capture.file->descriptor() >= 0) flock(capture.file->descriptor(), LOCK_UN);
}

bool SameCaptureFile(const CaptureFile& a, const CaptureFile& b) {
  struct stat sa, sb;
  return a.file && b.file && fstat(a.file->descriptor(), &sa) == 0 && fstat(b.file->descriptor(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool MayReplaceCaptureFile(const char* command, const std::string& path, bool exclusive, CaptureFile& held,
                           std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  // Without a descriptor there is no lock: a file that cannot be read is kept. The exclusive lock
  // is taken on a descriptor open for writing (neither creating nor truncating the file), the only
  // kind on which NFS grants one.
  if (!OpenLocked(command, path, exclusive, exclusive, held, error)) {
    error = "cannot replace '" + path + "', which may hold saved versions: " + error;
    return false;
  }
  std::string cause;
  switch (ReadCapture(held, cause)) {
    case ReadResult::kNoContainer:
      break;
    case ReadResult::kDamaged:
      error = "'" + path +
              "' does not parse, so its saved versions cannot be counted: recover it (README) or name another "
              "container";
      return false;
    case ReadResult::kFailed:
      error = "cannot replace '" + path + "', which may hold saved versions: " + cause;
      return false;
    case ReadResult::kRead:
      if (const unsigned long saved = held.container->ctrlVersions() - 1) {
        error = "'" + path + "' holds " + std::to_string(saved) +
                (saved == 1 ? " saved version" : " saved versions") + ": remove it or name another container";
        return false;
      }
      break;
  }
  if (exclusive) return true;
  // The look before the replacement will need the file open for writing: one that cannot be is
  // kept, and said so now rather than after the encode.
  const int probe = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (probe < 0) {
    error = "cannot replace '" + path + "': cannot open it for writing, which the lock on it needs: " +
            std::strerror(errno);
    return false;
  }
  close(probe);
  return true;
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

int SignalsHeld::Pending() const {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  // A signal the process ignores (as a shell leaves SIGINT to a command it starts in the background)
  // waits while it is held, and goes unseen once it is let through.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    if (sigismember(&pending, signal) == 1 && sigismember(&before_, signal) != 1 &&
        sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
      return signal;
  }
  return 0;
}

bool SaveCaptureFile(CaptureFile& capture, std::string& error) {
  if (!capture.container || !capture.stream || !capture.file) {
    error = "no container is open";
    return false;
  }
  capture.stream->Stage();
  const bool staged = capture.container->saveToFile();
  capture.stream->Unstage();
  uint64_t start = 0;
  const std::vector<uint8_t>* bytes = nullptr;
  if (!capture.stream->Staged(start, bytes) || !staged) {
    error = "cannot stage the collection in memory; the container is unchanged";
    return false;
  }
  if (!PutCollection(capture.file->descriptor(), start, *bytes, error)) return false;
  // A program that takes no lock may have put another file in the container's place meanwhile.
  if (!NamesFile(capture.path, capture.file->descriptor())) {
    error = "another program put a file in its place during the save (the version went into the file it replaced)";
    capture.file->close();
    return false;
  }
  // Closing releases the lock. It cannot lose a byte of the save, which went past the stream's
  // buffer and has reached the disk.
  capture.file->close();
  return true;
}

bool ReadVersionLines(vekaudioencoder::PostCaptureFileReader& container, unsigned long i,
                      std::vector<std::string>& lines) {
  lines.clear();
  if (!container.setActiveVersion(i)) return false;
  const char* line = nullptr;
  while (container.getCtrlReader()->readLine(&line) == 0 && line != nullptr) lines.emplace_back(line);
  container.setActiveVersion(i);
  return true;
}

bool ParseStaticLine(const std::string& line, StaticLine& out) {
  char mode[17] = {}, inputLayout[17] = {}, outputLayout[17] = {}, device[41] = {};
  int binaural = 0;
  const int fields = std::sscanf(line.c_str(), "%16s %16s %i %i %i %16s %40s %i %i %i %i", mode, inputLayout,
                                 &out.inputFormat, &out.inputChannels, &out.outputChannels, outputLayout, device,
                                 &out.outputFormat, &out.sampleRate, &out.codecParameter, &binaural);
  out.mode = mode;
  out.device = device;
  return fields == 11;
}

namespace {

constexpr char kCommand[] = "container";
constexpr char kUsage[] =
    "usage: vekdemo container FILE [--tuning FILE]\n"
    "  FILE           a capture container (vekdemo encode --container)\n"
    "  --tuning FILE  tuning document for the frame count (default: the bundled one)\n"
    "  FILE is read under a shared lock: while a reencode --save saves into it, or encode --container\n"
    "  replaces it, the command says so on stderr and waits for that to end.\n";

struct PostDeleter {
  void operator()(vekaudioencoder::VekAudioPostCapture* p) const { vekaudioencoder::VekAudioPostCapture::destroy(p); }
};

int Run(int argc, char** argv) {
  const char* path = nullptr;
  std::string tuning = BundledTuningPath();
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const Argument kind = ReadArgument(argv[i], ended);
    if (kind == Argument::kEnd) continue;
    if (kind == Argument::kOperand) {
      if (path) return UsageError(kCommand, "unexpected argument '" + a + "'", kUsage);
      path = argv[i];
    } else if (a == "--tuning") {
      if (i + 1 >= argc) return UsageError(kCommand, "--tuning needs a file", kUsage);
      tuning = argv[++i];
    } else {
      return UsageError(kCommand, "unknown option '" + a + "'", kUsage);
    }
  }
  if (!path) return UsageError(kCommand, "takes FILE", kUsage);

  std::string error;
  CaptureFile capture;
  if (!OpenCaptureFile(kCommand, path, CaptureAccess::kRead, capture, error)) return Failure(kCommand, error);
  vekaudioencoder::PostCaptureFileReader& container = *capture.container;
  const unsigned long versions = container.ctrlVersions();

  std::printf("container:   %s (%llu bytes)\n", path, (unsigned long long)capture.fileBytes);
  std::printf("audio:       %llu bytes\n", (unsigned long long)capture.audioBytes);
  for (unsigned long v = 0; v < versions; ++v) {
    std::vector<std::string> lines;
    ReadVersionLines(container, v, lines);
    unsigned long blobBytes = 0;
    container.getBlob(v, blobBytes);
    std::printf("version %lu:   \"%s\", %zu lines, blob %lu bytes\n", v, container.getCtrlDescription(v),
                lines.size(), blobBytes);
    std::printf("  static:    %s\n", lines.size() > 1 ? lines[1].c_str() : "(none)");
    StaticLine fields;
    if (lines.size() > 1 && ParseStaticLine(lines[1], fields)) {
      std::printf("             (encoder %s, input layout, input format %d, %d input channels, %d output channels,\n"
                  "             output layout, device %s, output format %d, %d Hz, codec parameter %d, binaural flag)\n",
                  fields.mode.c_str(), fields.inputFormat, fields.inputChannels, fields.outputChannels,
                  fields.device.c_str(), fields.outputFormat, fields.sampleRate, fields.codecParameter);
    }
    // Behind the static line a version-2 text has its "attributes:" line; then the events, each
    // "frame: N event: NAME [value: V]", the frame before which it applies.
    size_t firstEvent = 2;
    constexpr char kAttributes[] = "attributes:";
    if (lines.size() > 2 && lines[2].compare(0, sizeof kAttributes - 1, kAttributes) == 0) {
      std::printf("  %s\n", lines[2].c_str());
      firstEvent = 3;
    }
    const size_t events = lines.size() > firstEvent ? lines.size() - firstEvent : 0;
    std::printf("  events:    %zu %s\n", events, events == 1 ? "line" : "lines");
    for (size_t k = firstEvent; k < lines.size(); ++k) std::printf("    %s\n", lines[k].c_str());
  }

  // Whole frames: the frame length is the capture's encoder's.
  std::vector<std::string> lines;
  ReadVersionLines(container, 0, lines);
  StaticLine config;
  if (lines.size() < 2 || !ParseStaticLine(lines[1], config))
    return Failure(kCommand, std::string("'") + path + "': version 0 has no usable static line");
  if (!LoadTuningFile(tuning, error)) return Failure(kCommand, error);
  if (const int status = RefuseUnusableDevice(kCommand, tuning, config.device)) return status;
  vekhost::AacEncoderAdapter aac;
  std::unique_ptr<vekaudioencoder::VekAudioPostCapture, PostDeleter> post(
      vekaudioencoder::VekAudioPostCapture::create());
  vekaudioencoder::VekAudioEncoderOutConfig out = {};
  const int rc = post ? post->init(container.getMicReader(), container.getCtrlReader(),
                                   config.outputFormat == 0 ? &aac : nullptr, out)
                      : -1;
  if (rc != 0)
    return Failure(kCommand, "cannot count the frames: the " + config.mode + " encoder for device " + config.device +
                                 " refused the capture's set-up (code " + std::to_string(rc) + ")");
  std::printf("frames:      %llu whole frames of %d samples (%d channels, format %d)\n",
              (unsigned long long)post->getInfo().frameCount, out.frameLength, config.inputChannels,
              config.inputFormat);
  return kExitSuccess;
}

const Registration kReg{"container", "List the audio and control versions of a capture container", 32, &Run, 0};

}  // namespace

}  // namespace vekdemo
