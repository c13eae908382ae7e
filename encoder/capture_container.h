// The capture container's implementation: the microphone reader over the audio bytes behind the
// size field, with a 64 KiB cache, and the container object that owns it and the control reader.
#ifndef VEKAUDIO_ENCODER_CAPTURE_CONTAINER_H_
#define VEKAUDIO_ENCODER_CAPTURE_CONTAINER_H_

#include <cstdint>

#include "vekaudioencoder/ctrl_track.h"
#include "vekaudioencoder/file_reader.h"
#include "vekaudioencoder/post_capture_file_reader.h"

namespace vekaudioencoder {

// Bytes of the container's size field; the audio begins behind it.
constexpr uint64_t kMicDataOffset = 8;

// Sequential reads of the N audio bytes. The re-encoder reads one frame (a few kilobytes) at a
// time; the cache turns these into one file read per 64 KiB.
class MicFileReader : public FileReader {
 public:
  static constexpr unsigned long kCacheBytes = 65536;

  // file is not owned; dataSize is N from the size field.
  MicFileReader(FileWriterReader* file, uint64_t dataSize);
  MicFileReader(const MicFileReader&) = delete;
  MicFileReader& operator=(const MicFileReader&) = delete;

  // Up to length bytes of audio, never past N nor past the end of the file. 0 once N bytes were
  // delivered. Reads the file from its current position.
  unsigned long read(unsigned char* data, unsigned long length) override;
  // Always -5: audio has no lines.
  int readLine(const char** line) override;
  // 0 and the next read starts at audio byte p; -5 (nothing changed) when p is not below N or
  // the file cannot seek there.
  int seek(unsigned long p) override;
  // N.
  unsigned long size() const override;

 private:
  FileWriterReader* file_;
  uint64_t dataSize_;
  uint64_t position_ = 0;     // audio bytes delivered so far, or set by seek
  uint64_t cacheOffset_ = 0;  // next unread byte in the cache
  uint64_t cacheFill_ = 0;    // unread bytes left in the cache
  unsigned char cache_[kCacheBytes];
};

class PostCaptureFileReaderImpl : public PostCaptureFileReader {
 public:
  PostCaptureFileReaderImpl() = default;
  PostCaptureFileReaderImpl(const PostCaptureFileReaderImpl&) = delete;
  PostCaptureFileReaderImpl& operator=(const PostCaptureFileReaderImpl&) = delete;

  void destroy() override;
  bool init(FileWriterReader* file) override;
  FileReader* getMicReader() override;
  FileReader* getCtrlReader() override;
  unsigned long ctrlVersions() const override;
  bool setActiveVersion(unsigned long i) override;
  const char* getCtrlDescription(unsigned long i) const override;
  CtrlWriter* createCtrlWriter(const char* description, unsigned long& index) override;
  bool saveToFile() override;
  bool attachBlob(unsigned long i, const unsigned char* data, unsigned long length) override;
  const unsigned char* getBlob(unsigned long i, unsigned long& length) const override;
  bool erase(unsigned long i) override;
  ~PostCaptureFileReaderImpl() override;

 private:
  FileWriterReader* file_ = nullptr;            // not owned
  MicFileReader* mic_ = nullptr;                // owned, null before init
  CtrlCollectionFileReader* ctrl_ = nullptr;    // owned, null before init
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIO_ENCODER_CAPTURE_CONTAINER_H_
