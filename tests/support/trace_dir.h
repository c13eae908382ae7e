// A temporary directory for the files a trace writes, removed with the object, and readers of
// those files.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace tracetest {

class TraceDir {
 public:
  // Makes /tmp/STEM_XXXXXX; ok() is false when it could not be made.
  explicit TraceDir(char const* stem) {
    std::string const pattern = std::string("/tmp/") + stem + "_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) dir_ = name.data();
  }
  ~TraceDir() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TraceDir(TraceDir const&) = delete;
  TraceDir& operator=(TraceDir const&) = delete;

  bool ok() const { return !dir_.empty(); }
  std::string const& dir() const { return dir_; }
  // The name prefix to open the trace with; its files are PREFIX + the trace's own names.
  std::string prefix() const { return dir_ + "/t"; }
  // The whole file PREFIX + name; empty when it does not exist.
  std::vector<unsigned char> bytes(std::string const& name) const {
    std::ifstream in(prefix() + name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string dir_;
};

// The little-endian 32-bit value at byte `at`.
inline uint32_t le32(std::vector<unsigned char> const& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace tracetest
