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

struct CaptureFile {
  std::unique_ptr<vekhost::StdioFileStream> file;
  // Declared after the file, so it goes first.
  std::unique_ptr<vekaudioencoder::PostCaptureFileReader, ContainerDeleter> container;
  uint64_t fileBytes = 0;
  uint64_t audioBytes = 0;  // N of the header
};

// Opens path as a capture container (read only unless writable). False with the cause in error:
// a missing file, a FIFO, pipe or device (NotRegularFile, command.h: the reader seeks), a file too
// short, a text file, a size field beyond the file (a foreign or truncated file) or a control
// collection that does not parse.
bool OpenCaptureFile(const std::string& path, bool writable, CaptureFile& out, std::string& error);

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
