// Control tracks: versions of the control-parameter text kept in a capture file.
//
// A control track is one control-parameter text (version line, static line, event lines) with a
// description and a small opaque attachment (blob). While capturing, version 0 of a
// CtrlCollectionWriter bound to the capture file is the encoder's control-text observer; when the
// collection is destroyed it appends itself to the file. After the capture a
// CtrlCollectionFileReader reads the versions back, lets the host pick one, read it line by line,
// add, erase or describe versions and save the collection in place.
//
// Control record (little-endian, no gaps):
//   256 bytes  description, zero-terminated text of at most 255 bytes, rest zero
//   4 bytes    line count L (uint32, at most kCtrlMaxLines)
//   L lines    each its bytes and one newline (0x0A), at most kCtrlMaxLineBytes with the newline
//   2 bytes    blob size B (uint16, at most kCtrlMaxBlobBytes)
//   B bytes    blob
// Control collection: a uint16 version count V (at least 1 to be readable), then V records.
//
//   vekaudioencoder::CtrlCollectionWriter capture(file);   // file positioned behind the audio
//   encoder->setObserver(capture.getCtrlWriter(0));         // control text of the capture
//   ... encode ...
//   // ~CtrlCollectionWriter appends the collection at the end of the file.
//
// Nothing here is thread-safe; one thread uses a collection and its file.
#ifndef VEKAUDIOENCODER_CTRL_TRACK_H_
#define VEKAUDIOENCODER_CTRL_TRACK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vekaudiocodec/export.h"
#include "vekaudioencoder/encoder_config.h"
#include "vekaudioencoder/file_reader.h"

namespace vekaudioencoder {

constexpr unsigned long kCtrlDescriptionBytes = 256;  // field size, text at most 255 bytes
constexpr unsigned long kCtrlMaxLineBytes = 1023;     // one line with its newline
constexpr unsigned long kCtrlMaxBlobBytes = 512;
constexpr unsigned long kCtrlMaxLines = 1UL << 20;  // per version; far beyond any capture
constexpr unsigned long kCtrlMaxVersions = 65535;   // the count is a uint16

// One version of the control text, collected line by line as a mode-1 observer.
class VEK_API CtrlWriter : public VekEncoderObserver {
 public:
  CtrlWriter();
  CtrlWriter(const CtrlWriter&) = delete;
  CtrlWriter& operator=(const CtrlWriter&) = delete;

  // Always 1: the control-text observer.
  int getMode() const override;
  // Takes at most length bytes of data, up to a zero byte, cuts them after every newline and
  // appends each complete line (newline included). Text after the last newline is dropped.
  // false, and nothing of this call stored, for null data, for a line longer than
  // kCtrlMaxLineBytes with its newline, or when the lines would exceed kCtrlMaxLines: a reader
  // could not read such a record back.
  bool process(const void* data, size_t length) override;
  ~CtrlWriter() override;

  // Copies at most 255 bytes of text (zero-terminated) into the description. false for null.
  virtual bool setControlDescription(const char* text);
  // Writes the control record at the file's position. Returns the result of the last write call
  // on the file (0 for a null file); see wroteAll() for whether every write was complete.
  virtual unsigned long write(FileWriterReader* file);

  // true when the last write() wrote every byte.
  bool wroteAll() const { return wroteAll_; }
  unsigned long lineCount() const { return static_cast<unsigned long>(lines_.size()); }
  // Line i without its newline, or null when i is not below lineCount().
  const std::string* line(unsigned long i) const;

 protected:
  char description_[kCtrlDescriptionBytes];
  std::vector<std::string> lines_;  // without their newlines; written with one each
  uint16_t blobSize_ = 0;
  unsigned char blob_[kCtrlMaxBlobBytes];
  bool wroteAll_ = false;
};

// The versions of a capture's control track and their writing into the file.
class VEK_API CtrlCollectionWriter {
 public:
  // A capture's collection: keeps file (not owned) and creates an empty version 0, a control-text
  // observer a capture host gives to the encoder. The collection owns its writers. Out of memory
  // it holds no version (getCtrlWriter(0) is null).
  explicit CtrlCollectionWriter(FileWriterReader* file);
  // No file, no versions; writers added later are not owned.
  CtrlCollectionWriter();
  CtrlCollectionWriter(const CtrlCollectionWriter&) = delete;
  CtrlCollectionWriter& operator=(const CtrlCollectionWriter&) = delete;

  // With a file and not yet written: seeks to the file's end and appends the collection there.
  // Write errors are not reported: a host that wants them calls write() first. Then deletes the
  // writers. Without a file it neither writes nor deletes.
  virtual ~CtrlCollectionWriter();
  // Writes the version count (uint16) and every writer's record at the file's position and marks
  // the collection written. Returns the result of the last write call (0 for a null file).
  virtual unsigned long write(FileWriterReader* file);
  // The writer at index i, or null when i is not below the count.
  virtual CtrlWriter* getCtrlWriter(unsigned long i) const;
  // Appends w; null is ignored, and so is a writer beyond kCtrlMaxVersions or one the list has no
  // memory for (getCtrlWriter shows which were added).
  virtual void addWriter(CtrlWriter* w);
  // false when i is not below the count; otherwise removes the entry without deleting it.
  bool removeWriter(unsigned long i);

  unsigned long writerCount() const { return static_cast<unsigned long>(writers_.size()); }
  // true when the last write() wrote every byte.
  bool wroteAll() const { return wroteAll_; }

 protected:
  // addWriter with its answer: false when w was not appended.
  bool appendWriter(CtrlWriter* w);

  FileWriterReader* file_ = nullptr;  // not owned
  bool written_ = false;
  bool wroteAll_ = false;
  std::vector<CtrlWriter*> writers_;  // owned when file_ is set
};

// One version read back from a file: the record and a read position over its lines.
class VEK_API CtrlFileReader : public FileReader, public CtrlWriter {
 public:
  CtrlFileReader();

  // Reads one control record at the file's position: 256 description bytes, the line count, each
  // line (non-empty, ending in a newline, at most kCtrlMaxLineBytes), the blob size (at most 512)
  // and the blob. false on any short read or refused field; the version is then unusable.
  bool parse(FileWriterReader* file);
  // The description text (at most 255 bytes).
  const char* getDescription() const;
  // Line position back to 0.
  void reset();
  // false when length is over 512 or data is null with a non-zero length; otherwise replaces the
  // blob.
  bool attachBlob(const unsigned char* data, unsigned long length);
  // Sets length to the blob size and returns the blob bytes.
  const unsigned char* getBlob(unsigned long& length) const;

  // Always 0 bytes: a control track has no audio.
  unsigned long read(unsigned char* data, unsigned long length) override;
  // The next line without its newline, advancing the line position; -5 and null past the last.
  // The text stays valid until the version changes.
  int readLine(const char** line) override;
  // Always -5.
  int seek(unsigned long position) override;
  // The number of lines.
  unsigned long size() const override;
  ~CtrlFileReader() override;

 private:
  uint64_t linePosition_ = 0;  // index of the next line to read
};

// The control collection of a capture file: every version, the active one readable line by line
// through the FileReader slots.
class VEK_API CtrlCollectionFileReader : public FileReader, public CtrlCollectionWriter {
 public:
  // file is not owned; offset is where the collection begins in the file.
  CtrlCollectionFileReader(FileWriterReader* file, uint64_t offset);

  // Reads the collection at the start offset and restores the file position afterwards. On
  // success the versions read replace those held, version 0 active. false, keeping no version
  // read by this call, when the count is 0, a read is short or any record is refused.
  bool parse();
  unsigned long nVersions() const;
  // false when i is not below the count; otherwise makes version i active and rewinds it.
  bool setActiveVersion(unsigned long i);
  unsigned long activeVersion() const { return static_cast<unsigned long>(active_); }
  // The description of version i, or null.
  const char* getDescription(unsigned long i) const;
  // Appends a new, empty version, sets index to it, gives it description when that is not null,
  // and returns it as a control-text observer. The collection owns it. Null (index unchanged,
  // nothing added) when kCtrlMaxVersions are held or memory runs out.
  CtrlWriter* createCtrlWriter(const char* description, unsigned long& index);
  // Writes the whole collection at the start offset. Bytes behind a shorter collection stay as
  // they were. false when the seek fails or a write is short; the versions in memory stay.
  bool saveToFile();
  // false when i is not below the count or length is over 512; otherwise replaces version i's blob.
  bool attachBlob(unsigned long i, const unsigned char* data, unsigned long length);
  // length = 0, then for a valid i the blob size, returning the bytes; null for an invalid i.
  const unsigned char* getBlob(unsigned long i, unsigned long& length) const;
  // false when only one version is left or i is not below the count; otherwise deletes version i
  // and makes version 0 active, rewound.
  bool erase(unsigned long i);
  // Deletes every version.
  void reset();

  // Always 0 bytes.
  unsigned long read(unsigned char* data, unsigned long length) override;
  // readLine, seek and size of the active version; -5, -5 and 0 without versions.
  int readLine(const char** line) override;
  int seek(unsigned long position) override;
  unsigned long size() const override;
  ~CtrlCollectionFileReader() override;

 private:
  FileWriterReader* source_;  // not owned
  uint64_t active_ = 0;
  uint64_t offset_;
  std::vector<CtrlFileReader*> versions_;  // owned
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_CTRL_TRACK_H_
