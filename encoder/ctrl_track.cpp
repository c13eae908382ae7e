// Control tracks: the control record and collection layouts (little-endian, no gaps), written by
// CtrlWriter / CtrlCollectionWriter and read back by CtrlFileReader / CtrlCollectionFileReader.
// The reader takes nothing from the file on trust: every count is capped before it bounds a loop,
// nothing is reserved from a count, and any fault makes the whole collection unreadable, so a
// damaged record can never shift the records behind it.
#include "vekaudioencoder/ctrl_track.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace vekaudioencoder {

namespace {

// Reads exactly n bytes (the stream may deliver them in pieces); false on a short read.
bool readExact(FileWriterReader* file, void* data, unsigned long n) {
  unsigned char* out = static_cast<unsigned char*>(data);
  unsigned long got = 0;
  while (got < n) {
    const unsigned long r = file->read(out + got, n - got);
    if (r == 0 || r > n - got) {
      return false;
    }
    got += r;
  }
  return true;
}

uint16_t loadU16(const unsigned char* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

uint32_t loadU32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

void storeU16(unsigned char* b, uint16_t v) {
  b[0] = static_cast<unsigned char>(v & 0xFF);
  b[1] = static_cast<unsigned char>(v >> 8);
}

void storeU32(unsigned char* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
  }
}

// Counts whether every write of a record was complete and keeps the last write's result.
struct RecordSink {
  explicit RecordSink(FileWriterReader* f) : file(f) {}
  void put(const void* data, unsigned long length) {
    last = file->write(data, length);
    if (last != length) {
      complete = false;
    }
  }
  FileWriterReader* file;
  unsigned long last = 0;
  bool complete = true;
};

// Bytes of the text that the writer may read: at most length, up to the first zero byte.
size_t textLength(const char* text, size_t length) {
  const void* zero = std::memchr(text, '\0', length);
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
}

}  // namespace

// ---- CtrlWriter

CtrlWriter::CtrlWriter() {
  std::fill_n(description_, kCtrlDescriptionBytes, '\0');
  std::fill_n(blob_, kCtrlMaxBlobBytes, static_cast<unsigned char>(0));
}

CtrlWriter::~CtrlWriter() = default;

int CtrlWriter::getMode() const { return 1; }

bool CtrlWriter::process(const void* data, size_t length) {
  if (data == nullptr) {
    return false;
  }
  const char* text = static_cast<const char*>(data);
  const size_t n = textLength(text, length);
  // First pass: refuse the whole call when a complete line could not be read back.
  size_t complete = 0;
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      if (i + 1 - start > kCtrlMaxLineBytes) {
        return false;
      }
      ++complete;
      start = i + 1;
    }
  }
  if (complete > kCtrlMaxLines - lines_.size()) {
    return false;
  }
  // Second pass: append the complete lines without their newlines; the fragment is dropped.
  const size_t before = lines_.size();
  try {
    start = 0;
    for (size_t i = 0; i < n; ++i) {
      if (text[i] == '\n') {
        lines_.emplace_back(text + start, i - start);
        start = i + 1;
      }
    }
  } catch (const std::bad_alloc&) {
    lines_.resize(before);
    return false;
  }
  return true;
}

bool CtrlWriter::setControlDescription(const char* text) {
  if (text == nullptr) {
    return false;
  }
  const size_t n = textLength(text, kCtrlDescriptionBytes - 1);
  std::fill_n(description_, kCtrlDescriptionBytes, '\0');
  std::copy_n(text, n, description_);
  return true;
}

unsigned long CtrlWriter::write(FileWriterReader* file) {
  wroteAll_ = false;
  if (file == nullptr) {
    return 0;
  }
  RecordSink sink(file);
  sink.put(description_, kCtrlDescriptionBytes);
  unsigned char count[4];
  storeU32(count, static_cast<uint32_t>(lines_.size()));
  sink.put(count, 4);
  const char newline = '\n';
  for (const std::string& line : lines_) {
    if (!line.empty()) {
      sink.put(line.data(), static_cast<unsigned long>(line.size()));
    }
    sink.put(&newline, 1);
  }
  unsigned char blobSize[2];
  storeU16(blobSize, blobSize_);
  sink.put(blobSize, 2);
  if (blobSize_ != 0) {
    sink.put(blob_, blobSize_);
  }
  wroteAll_ = sink.complete;
  return sink.last;
}

const std::string* CtrlWriter::line(unsigned long i) const { return i < lines_.size() ? &lines_[i] : nullptr; }

// ---- CtrlCollectionWriter

CtrlCollectionWriter::CtrlCollectionWriter(FileWriterReader* file) : file_(file) {
  // Out of memory the collection has no version 0: getCtrlWriter(0) answers null.
  std::unique_ptr<CtrlWriter> first(new (std::nothrow) CtrlWriter());
  if (first != nullptr && appendWriter(first.get())) {
    first.release();
  }
}

CtrlCollectionWriter::CtrlCollectionWriter() = default;

CtrlCollectionWriter::~CtrlCollectionWriter() {
  if (file_ == nullptr) {
    return;
  }
  // The collection goes behind the audio: a capture host has written nothing else since.
  if (!written_ && file_->seek(0, 2)) {
    CtrlCollectionWriter::write(file_);
  }
  for (CtrlWriter* w : writers_) {
    delete w;
  }
}

unsigned long CtrlCollectionWriter::write(FileWriterReader* file) {
  wroteAll_ = false;
  if (file == nullptr) {
    return 0;
  }
  RecordSink sink(file);
  unsigned char count[2];
  storeU16(count, static_cast<uint16_t>(writers_.size()));
  sink.put(count, 2);
  for (CtrlWriter* w : writers_) {
    sink.last = w->write(file);
    sink.complete = sink.complete && w->wroteAll();
  }
  written_ = true;
  wroteAll_ = sink.complete;
  return sink.last;
}

CtrlWriter* CtrlCollectionWriter::getCtrlWriter(unsigned long i) const {
  return i < writers_.size() ? writers_[i] : nullptr;
}

void CtrlCollectionWriter::addWriter(CtrlWriter* w) { appendWriter(w); }

bool CtrlCollectionWriter::appendWriter(CtrlWriter* w) {
  if (w == nullptr || writers_.size() >= kCtrlMaxVersions) {
    return false;
  }
  try {
    writers_.push_back(w);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool CtrlCollectionWriter::removeWriter(unsigned long i) {
  if (i >= writers_.size()) {
    return false;
  }
  writers_.erase(writers_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// ---- CtrlFileReader

CtrlFileReader::CtrlFileReader() = default;
CtrlFileReader::~CtrlFileReader() = default;

bool CtrlFileReader::parse(FileWriterReader* file) {
  lines_.clear();
  blobSize_ = 0;
  linePosition_ = 0;
  if (file == nullptr) {
    return false;
  }
  unsigned char head[kCtrlDescriptionBytes + 4];
  if (!readExact(file, head, sizeof head)) {
    return false;
  }
  std::copy_n(reinterpret_cast<const char*>(head), kCtrlDescriptionBytes, description_);
  // The description is text: a field without a zero byte ends at its last byte.
  description_[kCtrlDescriptionBytes - 1] = '\0';
  const uint32_t lineCount = loadU32(head + kCtrlDescriptionBytes);
  if (lineCount > kCtrlMaxLines) {
    return false;
  }
  // Lines are appended as they arrive: a huge count in a short file fails at the file's end.
  char buffer[kCtrlMaxLineBytes + 1];
  try {
    for (uint32_t i = 0; i < lineCount; ++i) {
      if (file->readLine(buffer, sizeof buffer) == 0) {
        lines_.clear();
        return false;
      }
      buffer[sizeof buffer - 1] = '\0';
      // A line is non-empty and ends in its newline: a longer line, a fragment at the end of the
      // file and an embedded zero byte all fail here.
      const size_t n = std::strlen(buffer);
      if (n == 0 || buffer[n - 1] != '\n') {
        lines_.clear();
        return false;
      }
      lines_.emplace_back(buffer, n - 1);
    }
  } catch (const std::bad_alloc&) {
    lines_.clear();
    return false;
  }
  unsigned char size[2];
  if (!readExact(file, size, 2)) {
    lines_.clear();
    return false;
  }
  const uint16_t blobSize = loadU16(size);
  if (blobSize > kCtrlMaxBlobBytes || (blobSize != 0 && !readExact(file, blob_, blobSize))) {
    lines_.clear();
    return false;
  }
  blobSize_ = blobSize;
  return true;
}

const char* CtrlFileReader::getDescription() const { return description_; }

void CtrlFileReader::reset() { linePosition_ = 0; }

bool CtrlFileReader::attachBlob(const unsigned char* data, unsigned long length) {
  if (length > kCtrlMaxBlobBytes || (data == nullptr && length != 0)) {
    return false;
  }
  if (length != 0) {
    std::copy_n(data, length, blob_);
  }
  blobSize_ = static_cast<uint16_t>(length);
  return true;
}

const unsigned char* CtrlFileReader::getBlob(unsigned long& length) const {
  length = blobSize_;
  return blob_;
}

unsigned long CtrlFileReader::read(unsigned char*, unsigned long) { return 0; }

int CtrlFileReader::readLine(const char** line) {
  if (line == nullptr) {
    return -5;
  }
  if (linePosition_ >= lines_.size()) {
    *line = nullptr;
    return -5;
  }
  *line = lines_[linePosition_++].c_str();
  return 0;
}

int CtrlFileReader::seek(unsigned long) { return -5; }

unsigned long CtrlFileReader::size() const { return static_cast<unsigned long>(lines_.size()); }

// ---- CtrlCollectionFileReader

CtrlCollectionFileReader::CtrlCollectionFileReader(FileWriterReader* file, uint64_t offset)
    : source_(file), offset_(offset) {}

CtrlCollectionFileReader::~CtrlCollectionFileReader() { reset(); }

bool CtrlCollectionFileReader::parse() {
  if (source_ == nullptr) {
    return false;
  }
  const uint64_t resume = source_->tell();
  std::vector<CtrlFileReader*> parsed;
  bool ok = source_->seek(offset_, 0);
  unsigned char count[2];
  ok = ok && readExact(source_, count, 2);
  const uint16_t n = ok ? loadU16(count) : 0;
  ok = ok && n != 0;
  try {
    for (uint16_t i = 0; ok && i < n; ++i) {
      std::unique_ptr<CtrlFileReader> version(new CtrlFileReader());
      parsed.push_back(version.get());
      ok = version.release()->parse(source_);
    }
    // Room for every version in the writer list, so that nothing below can fail half-way.
    if (ok) {
      writers_.reserve(parsed.size());
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  source_->seek(resume, 0);
  if (!ok) {
    for (CtrlFileReader* v : parsed) {
      delete v;
    }
    return false;
  }
  reset();
  versions_.swap(parsed);
  for (CtrlFileReader* v : versions_) {
    appendWriter(v);  // within the reserved capacity
  }
  active_ = 0;
  return true;
}

unsigned long CtrlCollectionFileReader::nVersions() const { return static_cast<unsigned long>(versions_.size()); }

bool CtrlCollectionFileReader::setActiveVersion(unsigned long i) {
  if (i >= versions_.size()) {
    return false;
  }
  active_ = i;
  versions_[i]->reset();
  return true;
}

const char* CtrlCollectionFileReader::getDescription(unsigned long i) const {
  return i < versions_.size() ? versions_[i]->getDescription() : nullptr;
}

CtrlWriter* CtrlCollectionFileReader::createCtrlWriter(const char* description, unsigned long& index) {
  if (versions_.size() >= kCtrlMaxVersions) {
    return nullptr;
  }
  CtrlFileReader* version = new (std::nothrow) CtrlFileReader();
  if (version == nullptr) {
    return nullptr;
  }
  try {
    versions_.push_back(version);
  } catch (const std::bad_alloc&) {
    delete version;
    return nullptr;
  }
  // Both lists hold every version, or the new one is in neither.
  if (!appendWriter(version)) {
    versions_.pop_back();
    delete version;
    return nullptr;
  }
  if (description != nullptr) {
    version->setControlDescription(description);
  }
  index = static_cast<unsigned long>(versions_.size() - 1);
  return version;
}

bool CtrlCollectionFileReader::saveToFile() {
  if (source_ == nullptr || !source_->seek(offset_, 0)) {
    return false;
  }
  write(source_);
  return wroteAll();
}

bool CtrlCollectionFileReader::attachBlob(unsigned long i, const unsigned char* data, unsigned long length) {
  return i < versions_.size() && versions_[i]->attachBlob(data, length);
}

const unsigned char* CtrlCollectionFileReader::getBlob(unsigned long i, unsigned long& length) const {
  length = 0;
  return i < versions_.size() ? versions_[i]->getBlob(length) : nullptr;
}

bool CtrlCollectionFileReader::erase(unsigned long i) {
  if (versions_.size() <= 1 || i >= versions_.size()) {
    return false;
  }
  CtrlFileReader* version = versions_[i];
  const auto w = std::find(writers_.begin(), writers_.end(), static_cast<CtrlWriter*>(version));
  if (w != writers_.end()) {
    writers_.erase(w);
  }
  versions_.erase(versions_.begin() + static_cast<std::ptrdiff_t>(i));
  delete version;
  active_ = 0;
  versions_[0]->reset();
  return true;
}

void CtrlCollectionFileReader::reset() {
  for (CtrlFileReader* v : versions_) {
    delete v;
  }
  versions_.clear();
  writers_.clear();
  active_ = 0;
}

unsigned long CtrlCollectionFileReader::read(unsigned char*, unsigned long) { return 0; }

int CtrlCollectionFileReader::readLine(const char** line) {
  if (active_ >= versions_.size()) {
    if (line != nullptr) {
      *line = nullptr;
    }
    return -5;
  }
  return versions_[active_]->readLine(line);
}

int CtrlCollectionFileReader::seek(unsigned long position) {
  return active_ < versions_.size() ? versions_[active_]->seek(position) : -5;
}

unsigned long CtrlCollectionFileReader::size() const {
  return active_ < versions_.size() ? versions_[active_]->size() : 0;
}

}  // namespace vekaudioencoder
