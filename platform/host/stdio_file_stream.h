// A capture host's byte stream over a file on disk, opened for reading and writing through stdio:
// the FileWriterReader the library's control tracks and capture container read and write.
//
//   std::string error;
//   auto file = vekhost::StdioFileStream::open("cap.vcap", vekhost::StdioFileStream::kCreate, &error);
//   if (!file) { report error; }
//   ... hand file.get() to a CaptureRecorder or a PostCaptureFileReader ...
//   if (!file->close()) { the data did not reach the disk }
//
// Reads and writes may follow each other in any order: the stream repositions itself between the
// two directions, as stdio requires. One thread at a time.
#ifndef VEK_PLATFORM_HOST_STDIO_FILE_STREAM_H_
#define VEK_PLATFORM_HOST_STDIO_FILE_STREAM_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "vekaudioencoder/file_reader.h"

namespace vekhost {

class StdioFileStream final : public vekaudioencoder::FileWriterReader {
 public:
  enum OpenMode {
    kCreate,    // create the file, or empty an existing one
    kExisting,  // an existing file, kept as it is
    kReadOnly,  // an existing file, read only: every write returns 0
  };

  // The stream at offset 0, or null with the reason ("path: message") in *error when not null.
  static std::unique_ptr<StdioFileStream> open(const std::string& path, OpenMode mode,
                                               std::string* error = nullptr);
  // The stream over a stdio file the host has opened itself (fdopen of the descriptor of a file it
  // created), which it closes; null for a null file, and when out of memory (the file closed).
  static std::unique_ptr<StdioFileStream> adopt(std::FILE* file);

  ~StdioFileStream() override;
  StdioFileStream(const StdioFileStream&) = delete;
  StdioFileStream& operator=(const StdioFileStream&) = delete;

  unsigned long write(const void* data, unsigned long length) override;
  unsigned long read(void* data, unsigned long length) override;
  // origin 0: from the start; origin 2: position bytes back from the end. Other origins and
  // positions beyond the 63-bit file offset range give false.
  bool seek(uint64_t position, int origin) override;
  // Reads byte by byte up to and including the next newline, at most capacity - 1 bytes, and
  // terminates them; embedded zero bytes are passed on as read. 0 at the end of the file, for a
  // capacity below 2 or a null buffer.
  int readLine(char* buffer, unsigned long capacity) override;
  uint64_t tell() override;

  // Flushes and closes the file; false when a write did not reach it. Every later call fails.
  bool close();
  // true once a read or write call hit an error (not the end of the file).
  bool failed() const { return failed_; }
  // The system's error number of the first failure (ENOSPC, EFBIG, EIO...), 0 while none failed
  // or when the library gave none.
  int errorNumber() const { return errorNumber_; }
  // The file's descriptor, for a host that locks the file or writes it past the stream; -1 after
  // close. Bytes written through the stream may still wait in its buffer.
  int descriptor() const { return file_ != nullptr ? fileno(file_) : -1; }

 private:
  StdioFileStream(std::FILE* file, bool readOnly) : file_(file), readOnly_(readOnly) {}
  enum class Direction { kNone, kRead, kWrite };
  // stdio needs a positioning call between a write and a following read, and back.
  void turnTo(Direction direction);
  // Marks the stream failed, keeping the first failure's errno.
  void fail();

  std::FILE* file_;
  bool readOnly_;
  Direction last_ = Direction::kNone;
  bool failed_ = false;
  int errorNumber_ = 0;
};

}  // namespace vekhost

#endif  // VEK_PLATFORM_HOST_STDIO_FILE_STREAM_H_
