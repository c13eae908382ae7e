/*
 * Wraps one owned stdio FILE as a byte stream with sticky error state. Each read and write first
 * passes through turnTo, which repositions the file when the direction changes, and reports a
 * stdio error to fail(), which keeps the first error number. After close() the null file pointer
 * makes the other operations return their failure values.
 */
#include "stdio_file_stream.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include <sys/types.h>

namespace vekhost {

std::unique_ptr<StdioFileStream> StdioFileStream::open(const std::string& path, OpenMode mode,
                                                       std::string* error) {
  const char* how = mode == kCreate ? "w+b" : mode == kExisting ? "r+b" : "rb";
  std::FILE* file = std::fopen(path.c_str(), how);
  if (file == nullptr) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<StdioFileStream> stream(new (std::nothrow) StdioFileStream(file, mode == kReadOnly));
  if (!stream) {
    std::fclose(file);
    if (error != nullptr) *error = path + ": out of memory";
  }
  return stream;
}

std::unique_ptr<StdioFileStream> StdioFileStream::adopt(std::FILE* file) {
  if (file == nullptr) return nullptr;
  std::unique_ptr<StdioFileStream> stream(new (std::nothrow) StdioFileStream(file, false));
  if (!stream) {
    std::fclose(file);
    // Set after fclose, which may itself change errno.
    errno = ENOMEM;
  }
  return stream;
}

StdioFileStream::~StdioFileStream() { close(); }

void StdioFileStream::fail() {
  // Callers clear errno just before their stdio call, so a stale value from earlier work is not
  // recorded here.
  if (!failed_) errorNumber_ = errno;
  failed_ = true;
}

bool StdioFileStream::close() {
  if (file_ == nullptr) return false;
  errno = 0;
  const bool flushed = std::fflush(file_) == 0;
  if (!flushed) fail();
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  if (!closed) fail();
  // The FILE is gone even when fclose reports an error, so the pointer must be dropped in both
  // cases; the destructor's close() then does nothing.
  file_ = nullptr;
  return flushed && closed && !failed_;
}

void StdioFileStream::turnTo(Direction direction) {
  if (last_ != Direction::kNone && last_ != direction) {
    // A zero move is enough to switch a stdio stream between reading and writing.
    if (fseeko(file_, 0, SEEK_CUR) != 0) fail();
  }
  last_ = direction;
}

unsigned long StdioFileStream::write(const void* data, unsigned long length) {
  if (file_ == nullptr || readOnly_ || (data == nullptr && length > 0)) return 0;
  turnTo(Direction::kWrite);
  errno = 0;
  const size_t written = std::fwrite(data, 1, length, file_);
  if (written < length) fail();
  return static_cast<unsigned long>(written);
}

unsigned long StdioFileStream::read(void* data, unsigned long length) {
  if (file_ == nullptr || (data == nullptr && length > 0)) return 0;
  turnTo(Direction::kRead);
  errno = 0;
  const size_t got = std::fread(data, 1, length, file_);
  // A short count alone may just be the end of the file, which must not mark the stream failed.
  if (got < length && std::ferror(file_) != 0) fail();
  return static_cast<unsigned long>(got);
}

bool StdioFileStream::seek(uint64_t position, int origin) {
  if (file_ == nullptr) return false;
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  // Checked before the cast, since a larger value would not fit off_t and could turn negative.
  if (position > kMaxOffset) return false;
  const off_t offset = static_cast<off_t>(position);
  int result = -1;
  if (origin == 0) {
    result = fseeko(file_, offset, SEEK_SET);
  } else if (origin == 2) {
    // The offset is negated to count backwards: position 10 in a 100-byte file lands at 90, and 0
    // lands at the end.
    result = fseeko(file_, -offset, SEEK_END);
  }
  if (result != 0) return false;
  // The seek itself serves as the positioning call, so either direction may follow without another
  // one.
  last_ = Direction::kNone;
  return true;
}

int StdioFileStream::readLine(char* buffer, unsigned long capacity) {
  if (file_ == nullptr || buffer == nullptr || capacity < 2) return 0;
  turnTo(Direction::kRead);
  unsigned long n = 0;
  // One byte stays free for the terminator: with capacity 4, "abcdef" arrives as "abc", then "def"
  // on the next call.
  while (n + 1 < capacity) {
    const int c = std::getc(file_);
    if (c == EOF) {
      if (std::ferror(file_) != 0) fail();
      break;
    }
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  // An empty line still gives 1, because its newline is stored.
  return n > 0 ? 1 : 0;
}

uint64_t StdioFileStream::tell() {
  if (file_ == nullptr) return 0;
  const off_t position = ftello(file_);
  return position < 0 ? 0 : static_cast<uint64_t>(position);
}

}  // namespace vekhost
