// Capture containers on disk for the container and reencode commands: opening one with a cause
// for every way a file can fail to be one, and reading a version's control text.
#pragma once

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
  std::unique_ptr<vekhost::StdioFileStream> file;
  // Declared after the file, so they go first.
  std::unique_ptr<ContainerStream> stream;
  std::unique_ptr<vekaudioencoder::PostCaptureFileReader, ContainerDeleter> container;
  uint64_t fileBytes = 0;
  uint64_t audioBytes = 0;  // N of the header
};

// Opens path as a capture container (read only unless writable). False with the cause in error:
// a missing file, a FIFO, pipe or device (NotRegularFile, command.h: the reader seeks), a file too
// short, a text file, a size field beyond the file (a foreign or truncated file) or a control
// collection that does not parse.
//
// The file (the one a symbolic link leads to) stays locked until it is closed: shared when read
// only, exclusive when writable, so that commands saving into one container run one after the
// other and none reads a collection while another rewrites it. The lock is taken before the
// header is read; while another command holds it, "COMMAND: waiting for the lock on 'PATH' ..." on
// stderr says so, and the open waits.
bool OpenCaptureFile(const char* command, const std::string& path, bool writable, CaptureFile& out,
                     std::string& error);

// Writes the container's control collection (PostCaptureFileReader::saveToFile) into its file,
// flushed to the disk, and closes the file. A save that cannot be completed leaves the file byte
// for byte as it was: false with the system's reason and "the container is unchanged" in error
// (or what could not be restored). Room for the new collection is reserved before the first byte
// is written. A save that adds versions stays safe when a crash or power loss stops it half-way:
// everything behind the version count goes first and reaches the disk, then the count, so the file
// holds the old collection or the new one (and at most the unfinished bytes behind the old one).
// SIGINT and SIGTERM wait until the save has ended.
bool SaveCaptureFile(CaptureFile& capture, std::string& error);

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
