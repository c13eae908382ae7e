// The capture container fuzz entry.
#include "capture_fuzz_entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memory_file_stream.h"
#include "vekaudioencoder/param_reader.h"
#include "vekaudioencoder/post_capture_file_reader.h"

namespace capturefuzz {

namespace {

using vekaudioencoder::FileReader;
using vekaudioencoder::PostCaptureFileReader;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "capture_fuzz: %s\n", what);
    std::abort();
  }
}

// What one version holds, as read through the container.
struct Version {
  std::string description;
  std::vector<std::string> lines;
  std::vector<unsigned char> blob;
  bool operator==(const Version& o) const {
    return description == o.description && lines == o.lines && blob == o.blob;
  }
};

// Reads every version line by line, hands it to the control-parameter reader, and returns them.
std::vector<Version> readVersions(PostCaptureFileReader& container) {
  std::vector<Version> versions;
  // One reader serves all versions: setActiveVersion chooses whose lines it delivers.
  FileReader* ctrl = container.getCtrlReader();
  check(ctrl != nullptr, "no control reader after init");
  for (unsigned long v = 0; v < container.ctrlVersions(); ++v) {
    check(container.setActiveVersion(v), "setActiveVersion inside the count");
    Version version;
    const char* description = container.getCtrlDescription(v);
    check(description != nullptr && std::strlen(description) <= 255, "description");
    version.description = description;
    // Above the limit of 512, so a getBlob that leaves the length unset fails the check.
    unsigned long blobLength = 9999;
    const unsigned char* blob = container.getBlob(v, blobLength);
    check(blob != nullptr && blobLength <= 512, "blob");
    // Copied, as are the description and the lines, so that a Version stays valid after its
    // container is destroyed.
    version.blob.assign(blob, blob + blobLength);
    const char* line = nullptr;
    while (ctrl->readLine(&line) == 0) {
      check(line != nullptr, "a line read is null");
      const size_t n = std::strlen(line);
      check(n <= 1022 && std::memchr(line, '\n', n) == nullptr, "a line read is too long or holds a newline");
      version.lines.emplace_back(line);
    }
    // After a version with lines, line still held the last one, so the failing call itself must
    // have reset it.
    check(line == nullptr, "the end of the lines is not null");
    check(version.lines.size() == ctrl->size(), "line count and size() differ");

    // The control-parameter reader reads the version from its first line.
    check(container.setActiveVersion(v), "setActiveVersion again");
    vekaudioencoder::ParamReader* reader = vekaudioencoder::ParamReader::create(ctrl);
    // Both a null reader and a refused Init are accepted results, since the lines can hold
    // anything; a created reader is destroyed either way.
    if (reader != nullptr) {
      if (reader->Init(ctrl)) {
        vekaudioencoder::VekAudioEncoderInitConfig init = {};
        vekaudioencoder::VekAudioEncoderCodecConfig codec = {};
        const char* mode = reader->getConfig()->setInitConfig(init, codec);
        check(mode != nullptr, "setInitConfig gave no mode name");
      }
      vekaudioencoder::ParamReader::destroy(reader);
    }
    versions.push_back(std::move(version));
  }
  unsigned long length = 77;
  // The count itself is the first index out of range. The 77 shows that the refusing call wrote
  // the 0.
  check(container.getBlob(container.ctrlVersions(), length) == nullptr && length == 0, "getBlob past the count");
  check(!container.setActiveVersion(container.ctrlVersions()), "setActiveVersion past the count");
  return versions;
}

}  // namespace

void runOne(const uint8_t* data, size_t size) {
  memstream::MemoryFileStream file(std::vector<unsigned char>(data, data + size));
  PostCaptureFileReader* container = PostCaptureFileReader::create();
  check(container != nullptr, "create");
  const bool ok = container->init(&file);
  check(ok == (container->ctrlVersions() > 0), "init result and version count disagree");
  // The refused second init must also leave the container usable, as the checks below go on with
  // it.
  check(!container->init(&file), "a second init was accepted");

  // The microphone reader delivers the file's bytes behind the size field, never past N or the
  // end of the file.
  FileReader* mic = container->getMicReader();
  check(mic != nullptr, "no microphone reader after init");
  std::vector<unsigned char> chunk(3001);
  uint64_t position = 0;
  // Bounds the work at 64 * 3001 = 192064 bytes; longer audio is compared only up to there.
  for (int i = 0; i < 64; ++i) {
    const unsigned long got = mic->read(chunk.data(), static_cast<unsigned long>(chunk.size()));
    if (got == 0) break;
    check(got <= chunk.size() && position + got <= mic->size(), "microphone read past N");
    // Has to come before the memcmp, which reads data from 8 + position on. A 20-byte file whose
    // size field says 100 can deliver at most 12 bytes.
    check(8 + position + got <= size, "microphone read past the file");
    check(std::memcmp(chunk.data(), data + 8 + position, got) == 0, "microphone bytes differ from the file");
    position += got;
  }
  // With N = 0 a seek to 0 would also be the seek to N, and the two checks would contradict each
  // other.
  if (mic->size() > 0) {
    check(mic->seek(mic->size()) == -5, "seek to N accepted");
    check(mic->seek(0) == 0, "seek to 0 refused");
  }

  const std::vector<Version> versions = ok ? readVersions(*container) : std::vector<Version>();
  if (ok) {
    // A collection that parsed, saved back in place, reads back equal.
    check(container->saveToFile(), "saveToFile");
    // The new container parses the same stream, so it has to start from the first byte again.
    check(file.seek(0, 0), "rewind");
    PostCaptureFileReader* again = PostCaptureFileReader::create();
    check(again != nullptr && again->init(&file), "a saved collection does not parse");
    check(readVersions(*again) == versions, "a saved collection reads back different");
    PostCaptureFileReader::destroy(again);
  }
  // Destroyed before file goes out of scope, since the container was given its address.
  PostCaptureFileReader::destroy(container);
}

}  // namespace capturefuzz
