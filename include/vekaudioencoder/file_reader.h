// The library's sequential reader interface over capture files and control texts.
#ifndef VEKAUDIOENCODER_FILE_READER_H_
#define VEKAUDIOENCODER_FILE_READER_H_

namespace vekaudioencoder {

class FileReader {
 public:
  // Copies up to length bytes into data; returns the number delivered.
  virtual unsigned long read(unsigned char* data, unsigned long length) = 0;
  // 0 and *line = the next line (zero-terminated, without its newline, valid until the next
  // call), or -5 and *line = null when there is no further line.
  virtual int readLine(const char** line) = 0;
  // 0, or -5 when the position cannot be reached.
  virtual int seek(unsigned long position) = 0;
  virtual unsigned long size() const = 0;
  virtual ~FileReader() = default;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_FILE_READER_H_
