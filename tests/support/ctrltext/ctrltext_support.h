// Test support for control-parameter text: a FileReader over a text held in memory, split into
// lines at "\n", and a VekEncoderObserver that keeps every block it is handed.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "vekaudioencoder/encoder_config.h"
#include "vekaudioencoder/file_reader.h"

namespace ctrltext {

class MemoryFileReader : public vekaudioencoder::FileReader {
 public:
  // A final line without "\n" is a line too; a text ending in "\n" has no empty last line.
  explicit MemoryFileReader(const std::string& text) : text_(text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines_.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  unsigned long read(unsigned char* data, unsigned long length) override {
    unsigned long n = 0;
    while (n < length && position_ < text_.size()) data[n++] = static_cast<unsigned char>(text_[position_++]);
    return n;
  }
  int readLine(const char** line) override {
    if (next_ >= lines_.size()) {
      *line = nullptr;
      return -5;
    }
    *line = lines_[next_++].c_str();
    return 0;
  }
  int seek(unsigned long position) override {
    if (position > text_.size()) return -5;
    position_ = position;
    return 0;
  }
  unsigned long size() const override { return static_cast<unsigned long>(text_.size()); }

 private:
  std::string text_;
  std::vector<std::string> lines_;
  size_t next_ = 0;
  size_t position_ = 0;
};

class RecordingObserver : public vekaudioencoder::VekEncoderObserver {
 public:
  explicit RecordingObserver(int mode = 1) : mode_(mode) {}
  int getMode() const override { return mode_; }
  bool process(const void* data, size_t length) override {
    blocks.emplace_back(static_cast<const char*>(data), length);
    return accept;
  }
  std::string text() const {
    std::string all;
    for (const std::string& b : blocks) all += b;
    return all;
  }

  std::vector<std::string> blocks;  // each process() call, in order
  bool accept = true;               // what process() answers

 private:
  int mode_;
};

}  // namespace ctrltext
