#include "command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "vekaudiocodec/channel_layout.h"
#include "vekaudioencoder/tuning.h"

namespace vekdemo {
namespace {

constexpr size_t kMaxFileBytes = 64u * 1024u * 1024u;

struct ProgressState {
  double audioSeconds = 0;
  bool shown = false;  // a progress line is on the terminal
  std::chrono::steady_clock::time_point next{};
};

ProgressState& Progress() {
  static ProgressState state;
  return state;
}

std::vector<Command>& Table() {
  static std::vector<Command> table;
  return table;
}

}  // namespace

Registration::Registration(const char* name, const char* summary, int order, CommandFn run,
                           int defaultRank) {
  Table().push_back(Command{name, summary, order, defaultRank, run});
}

std::vector<Command> Commands() {
  std::vector<Command> sorted = Table();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) {
    if (a.order != b.order) return a.order < b.order;
    return std::strcmp(a.name, b.name) < 0;
  });
  return sorted;
}

int UsageError(const char* command, const std::string& problem, const char* usage) {
  if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", command, problem.c_str());
  std::fputs(usage, stderr);
  return kExitUsage;
}

void NoteProgress(long samplesPerChannel, int sampleRate) {
  if (sampleRate <= 0) return;
  ProgressState& p = Progress();
  p.audioSeconds = std::max(p.audioSeconds, double(samplesPerChannel) / sampleRate);
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  if (!terminal) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < p.next) return;
  p.next = now + std::chrono::milliseconds(500);
  std::fprintf(stderr, "\r%.1f s of audio ...", p.audioSeconds);
  std::fflush(stderr);
  p.shown = true;
}

void PrintSpeed(double elapsedSeconds) {
  ProgressState& p = Progress();
  if (p.shown) std::fprintf(stderr, "\r%40s\r", "");
  p.shown = false;
  if (p.audioSeconds <= 0) return;
  if (elapsedSeconds > 0)
    std::printf("speed:         %.2f s of audio in %.2f s (%.1f x real time)\n", p.audioSeconds, elapsedSeconds,
                p.audioSeconds / elapsedSeconds);
  else
    std::printf("speed:         %.2f s of audio\n", p.audioSeconds);
}

int BadOptionValue(const char* command, const std::string& option, const char* value, const std::string& accepts) {
  if (value)
    std::fprintf(stderr, "%s: %s '%s': takes %s\n", command, option.c_str(), value, accepts.c_str());
  else
    std::fprintf(stderr, "%s: %s needs a value: %s\n", command, option.c_str(), accepts.c_str());
  return kExitUsage;
}

int Failure(const char* command, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n", command, problem.c_str());
  return kExitFailure;
}

std::string LayoutUsage(const char* const* names, const int* counts) {
  std::string text;
  for (int k = 0;; ++k) {
    const ISOChannelLayout* row = nullptr;
    if (names) {
      if (!names[k]) break;
      row = iso_find_layout(names[k], 0);
    } else {
      if (!counts || counts[k] == 0) break;
      row = iso_find_layout(nullptr, counts[k]);
    }
    if (!row || !row->positions) continue;
    char line[64];
    std::snprintf(line, sizeof line, "    %-12s (%d):", row->name, row->channels);
    text += line;
    for (int c = 0; c < row->channels; ++c) {
      if (c == row->lfeIndex) {
        text += " LFE";
      } else if (row->positions[c].elevation != 0) {
        std::snprintf(line, sizeof line, " %d/%d", row->positions[c].azimuth, row->positions[c].elevation);
        text += line;
      } else {
        std::snprintf(line, sizeof line, " %d", row->positions[c].azimuth);
        text += line;
      }
    }
    text += "\n";
  }
  return text;
}

// The bundled document of the source tree this program was built from.
std::string BundledTuningPath() { return VEKDEMO_BUNDLED_TUNING; }

bool ReadFile(const std::string& path, std::string& out, std::string& error) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
    out.append(buffer, n);
    if (out.size() > kMaxFileBytes) {
      std::fclose(f);
      error = "larger than 64 MB";
      return false;
    }
  }
  bool const failed = std::ferror(f) != 0;
  int const savedErrno = errno;
  std::fclose(f);
  if (failed) {
    error = std::strerror(savedErrno);
    return false;
  }
  return true;
}

bool LoadTuningFile(const std::string& path, std::string& error) {
  std::string text;
  if (!ReadFile(path, text, error)) {
    error = "cannot read the tuning document " + path + ": " + error;
    return false;
  }
  if (!vekaudioencoder::loadTuningDocument(text.data(), text.size())) {
    error = path + " is not a usable tuning document";
    return false;
  }
  return true;
}

}  // namespace vekdemo
