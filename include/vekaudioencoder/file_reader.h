// The two byte-stream interfaces of capture files: the host's random-access stream
// (FileWriterReader) and the library's sequential reader (FileReader) over microphone audio and
// control texts.
#ifndef VEKAUDIOENCODER_FILE_READER_H_
#define VEKAUDIOENCODER_FILE_READER_H_

#include <cstdint>

#include "vekaudiocodec/export.h"

namespace vekaudioencoder {

// The host's byte stream over a capture file, opened for reading and writing. Owned by the host;
// the library never destroys it. All positions and lengths are in bytes.
class VEK_API FileWriterReader {
 public:
  // Writes length bytes at the current position; returns the number written (less on error).
  virtual unsigned long write(const void* data, unsigned long length) = 0;
  // Reads up to length bytes at the current position; returns the number read (0 at the end).
  virtual unsigned long read(void* data, unsigned long length) = 0;
  // origin 0: position bytes from the start; origin 2: position bytes back from the end (the
  // library passes 0 there). A position behind the end is allowed, as for a file. true on success.
  virtual bool seek(uint64_t position, int origin) = 0;
  // Reads the bytes up to and including the next newline, at most capacity - 1 of them, and puts
  // a zero byte behind them. Non-zero on success, 0 at the end or on error.
  virtual int readLine(char* buffer, unsigned long capacity) = 0;
  // The current position from the start.
  virtual uint64_t tell() = 0;
  virtual ~FileWriterReader() = default;
};

// The library's sequential reader: microphone audio (read, seek) or a control text (readLine).
class VEK_API FileReader {
 public:
  // Copies up to length bytes into data; returns the number delivered.
  virtual unsigned long read(unsigned char* data, unsigned long length) = 0;
  // 0 and *line = the next line (zero-terminated, without its newline, valid until the next
  // call), or -5 and *line = null when there is no further line.
  virtual int readLine(const char** line) = 0;
  // 0, or -5 when the position cannot be reached.
  virtual int seek(unsigned long position) = 0;
  // Bytes of audio, or lines of a control text.
  virtual unsigned long size() const = 0;
  virtual ~FileReader() = default;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_FILE_READER_H_
