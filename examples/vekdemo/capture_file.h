// Capture containers on disk for the container, reencode and encode commands: opening one with a
// cause for every way a file can fail to be one, its lock, the safe save of its collection, and
// reading a version's control text.
#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stdio_file_stream.h"
#include "vekaudioencoder/post_capture_file_reader.h"

namespace vekdemo {

struct ContainerDeleter {
  void operator()(vekaudioencoder::PostCaptureFileReader* c) const {
    vekaudioencoder::PostCaptureFileReader::destroy(c);
  }
};

// The stream a container reads its file through. While a save is staged, the container's writes
// collect in memory instead, as one run of bytes from where the first of them goes, and the file
// stays as it is until SaveCaptureFile puts them in place.
class ContainerStream final : public vekaudioencoder::FileWriterReader {
 public:
  explicit ContainerStream(vekhost::StdioFileStream& file) : file_(file) {}

  unsigned long write(const void* data, unsigned long length) override;
  unsigned long read(void* data, unsigned long length) override;
  bool seek(uint64_t position, int origin) override;
  int readLine(char* buffer, unsigned long capacity) override;
  uint64_t tell() override;

  // Starts collecting writes (and forgets those collected before).
  void Stage();
  // The collected bytes and the file offset of the first; false when a write did not follow the
  // one before it or memory ran out.
  bool Staged(uint64_t& start, const std::vector<uint8_t>*& bytes) const;
  // Ends collecting.
  void Unstage() { staging_ = false; }

 private:
  vekhost::StdioFileStream& file_;
  bool staging_ = false;
  bool stagingFailed_ = false;
  uint64_t position_ = 0;  // while staging
  uint64_t start_ = 0;
  std::vector<uint8_t> staged_;
};

struct CaptureFile {
  std::string path;  // as the command names it
  std::unique_ptr<vekhost::StdioFileStream> file;
  // Declared after the file, so they go first.
  std::unique_ptr<ContainerStream> stream;
  std::unique_ptr<vekaudioencoder::PostCaptureFileReader, ContainerDeleter> container;
  uint64_t fileBytes = 0;
  uint64_t audioBytes = 0;  // N of the header
};

// How a command opens a capture container, and the lock it holds on the file (the one a symbolic
// link leads to) until it closes it.
enum class CaptureAccess {
  kRead,  // read only, under a shared lock: no save runs while the collection is read
  kSave,  // read and write, under an exclusive lock: saves into one container run one after the other
};

// Opens path as a capture container. False with the cause in error: a missing file, a FIFO, pipe
// or device (NotRegularFile, command.h: the reader seeks), a file too short, a text file, a size
// field beyond the file (a foreign or truncated file) or a control collection that does not parse
// (the library reads all of it or nothing), which names where the microphone audio lies so that
// it can be recovered: bytes 8 to 8 + N - 1, behind the 8-byte size N.
//
// The lock is taken before the header is read; while another command holds one that keeps this
// one out, "COMMAND: waiting for the lock on 'PATH' ..." on stderr says so, and the open waits.
// Once it has the lock, the open makes sure that the path still names the file it locked: a file
// that took the name meanwhile (a re-ingest's) is opened and locked instead.
bool OpenCaptureFile(const char* command, const std::string& path, CaptureAccess access, CaptureFile& out,
                     std::string& error);

// Releases the lock of an open container, keeping the file open: for a command that has read what
// it needs and opens the container again to save into it (it would otherwise wait for its own lock).
void UnlockCaptureFile(CaptureFile& capture);

// True when a and b are open on the same file (device and inode).
bool SameCaptureFile(const CaptureFile& a, const CaptureFile& b);

// Writes the container's control collection (PostCaptureFileReader::saveToFile) into its file,
// flushed to the disk (SyncToDisk: a file system that keeps no sync takes it without one), and
// closes the file. A save that cannot be completed leaves the file byte for byte as it was: false
// with the system's reason and "the container is unchanged" in error (or what could not be
// restored, or synced once restored). Room for the new collection is reserved before the first byte
// is written. A save that adds versions stays safe when a crash or power loss stops it half-way:
// everything behind the version count goes first and reaches the disk, then the count, so the file
// holds the old collection or the new one (and at most the unfinished bytes behind the old one).
// SIGINT, SIGTERM and SIGHUP wait until the save has ended. A save after which the container's
// path names another file than the one saved into (another program put a file in its place
// meanwhile) is false too, with that in error: the version is not in the file the path names.
bool SaveCaptureFile(CaptureFile& capture, std::string& error);

// For a command about to put a new capture container in the place of path (encode --container):
// true when the file there may be replaced. With `exclusive`, `held` then keeps it open for
// writing under an exclusive lock until it is closed, so that a save or listing in progress ends
// first and none starts before the new file has taken the name; without, the look reads it under a
// shared lock (it waits for a save in progress only) and makes sure that it can be opened for
// writing, as the exclusive look will need. False, the file left as it was, with "'PATH' holds N
// saved versions: remove it or name another container" when the file is a capture container with
// versions beyond version 0 (the capture's own); with "'PATH' does not parse, so its saved
// versions cannot be counted: ..." when its header is a container's (a size N within the file)
// but the collection behind the audio does not parse (cut short or damaged: its versions' text and
// audio can still be recovered); with "cannot replace 'PATH', which may hold saved versions:
// REASON" when it cannot be opened or locked before it is read, or "cannot replace 'PATH': cannot
// open it for writing, ...: REASON" after. A missing file may be replaced (nothing is locked for
// it), and so may a file whose header is no capture container's: shorter than the 8-byte size, a
// text file, or a size beyond the file (a WAV or MP4 file, and a container cut inside its audio,
// whose collection is gone).
bool MayReplaceCaptureFile(const char* command, const std::string& path, bool exclusive, CaptureFile& held,
                           std::string& error);

// Holds SIGINT, SIGTERM and SIGHUP back while it lives: their clean-up (which ends the process)
// runs once it ends. A command that has saved a version holds them from the save to its report, so
// that it says what it saved before a signal stops it.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  // The held signal that has arrived meanwhile and is not ignored (the first of SIGINT, SIGTERM,
  // SIGHUP), 0 for none.
  int Pending() const;

 private:
  sigset_t before_;
};

// The lines of version i (without newlines); the version is rewound afterwards. False when i is
// out of range.
bool ReadVersionLines(vekaudioencoder::PostCaptureFileReader& container, unsigned long i,
                      std::vector<std::string>& lines);

// The fields of a static control line that the commands print and need.
struct StaticLine {
  std::string mode;
  std::string device;
  int inputFormat = 0;
  int inputChannels = 0;
  int outputChannels = 0;
  int outputFormat = 0;
  int sampleRate = 0;
  int codecParameter = 0;
};
bool ParseStaticLine(const std::string& line, StaticLine& out);

}  // namespace vekdemo
