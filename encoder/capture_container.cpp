// The capture container: a 64-bit audio size, the audio, then the control collection. The
// container splits the host's stream into the microphone reader and the control reader; both
// share the stream and its position.
#include "capture_container.h"

#include <algorithm>
#include <limits>
#include <new>

#include "vrprocessor/processor_factory.h"

namespace vekaudioencoder {

// ---- MicFileReader

MicFileReader::MicFileReader(FileWriterReader* file, uint64_t dataSize) : file_(file), dataSize_(dataSize) {}

// A refill reads from wherever the shared stream stands, so with an empty cache that must be file
// byte 8 + position_ + delivered. With 100000 audio bytes and calls for 4096, the first refill
// asks for 65536 and leaves 61440 cached; sixteen calls drain it, and the next refill asks for the
// remaining 34464.
unsigned long MicFileReader::read(unsigned char* data, unsigned long length) {
  if (data == nullptr || file_ == nullptr || position_ >= dataSize_) {
    return 0;
  }
  const uint64_t want = std::min<uint64_t>(length, dataSize_ - position_);
  uint64_t delivered = 0;
  while (delivered < want) {
    if (cacheFill_ == 0) {
      // Refill with the audio behind what is delivered; never the control bytes behind it.
      const uint64_t ask = std::min<uint64_t>(kCacheBytes, dataSize_ - position_ - delivered);
      const unsigned long got = file_->read(cache_, static_cast<unsigned long>(ask));
      // Nothing from the stream ends this call, not the reader: the bytes gathered so far are
      // returned and a later call asks the file again.
      if (got == 0) {
        break;
      }
      cacheOffset_ = 0;
      // The cap keeps a stream that reports more than was asked from pushing cacheFill_ past the
      // request.
      cacheFill_ = std::min<uint64_t>(got, ask);
    }
    const uint64_t n = std::min(cacheFill_, want - delivered);
    std::copy_n(cache_ + cacheOffset_, n, data + delivered);
    cacheOffset_ += n;
    cacheFill_ -= n;
    delivered += n;
  }
  position_ += delivered;
  return static_cast<unsigned long>(delivered);
}

int MicFileReader::readLine(const char** line) {
  if (line != nullptr) {
    *line = nullptr;
  }
  return -5;
}

int MicFileReader::seek(unsigned long p) {
  // p < N <= 2^64 - 9, so the file offset cannot wrap.
  if (file_ == nullptr || p >= dataSize_ || !file_->seek(kMicDataOffset + p, 0)) {
    return -5;
  }
  // The cached bytes belong to the old position, so they are dropped even when p lies among them.
  // Doing this after the file seek keeps cache and position_ matched when the seek is refused.
  cacheOffset_ = 0;
  cacheFill_ = 0;
  position_ = p;
  return 0;
}

unsigned long MicFileReader::size() const { return static_cast<unsigned long>(dataSize_); }

// ---- PostCaptureFileReader

PostCaptureFileReader* PostCaptureFileReader::create() { return new (std::nothrow) PostCaptureFileReaderImpl(); }

void PostCaptureFileReader::destroy(PostCaptureFileReader* reader) {
  if (reader != nullptr) {
    reader->destroy();
  }
}

const char* PostCaptureFileReader::version() { return vrprocessor::ProcessorFactory::VersionString(); }

// ---- PostCaptureFileReaderImpl

PostCaptureFileReaderImpl::~PostCaptureFileReaderImpl() {
  delete mic_;
  delete ctrl_;
}

// The object must come from new, as in create(), and neither it nor its two readers may be used
// afterwards.
void PostCaptureFileReaderImpl::destroy() { delete this; }

bool PostCaptureFileReaderImpl::init(FileWriterReader* file) {
  // One file per object: a second call changes nothing.
  if (file == nullptr || file_ != nullptr) {
    return false;
  }
  unsigned char header[kMicDataOffset];
  unsigned long got = 0;
  // One read may return fewer bytes than asked, so the header is collected in pieces; a count of 0
  // or above the request ends the loop.
  while (got < kMicDataOffset) {
    const unsigned long r = file->read(header + got, kMicDataOffset - got);
    if (r == 0 || r > kMicDataOffset - got) {
      break;
    }
    got += r;
  }
  // The size is little-endian, so the loop starts at the last byte: hex 10 27 and six zero bytes
  // give 0x2710, 10000 audio bytes. A header cut short counts as size 0.
  uint64_t dataSize = 0;
  if (got == kMicDataOffset) {
    for (int i = 7; i >= 0; --i) {
      dataSize = (dataSize << 8) | header[i];
    }
  }
  // The collection begins at N + 8, which must not wrap.
  const bool sizeFits = dataSize <= std::numeric_limits<uint64_t>::max() - kMicDataOffset;
  MicFileReader* mic = new (std::nothrow) MicFileReader(file, sizeFits ? dataSize : 0);
  CtrlCollectionFileReader* ctrl =
      new (std::nothrow) CtrlCollectionFileReader(file, sizeFits ? dataSize + kMicDataOffset : 0);
  if (mic == nullptr || ctrl == nullptr) {
    delete mic;
    delete ctrl;
    return false;
  }
  // From here a second init is refused, even if the parse below fails, and the readers stay
  // reachable although init returned false. A failed allocation returns earlier and leaves these
  // members null.
  file_ = file;
  mic_ = mic;
  ctrl_ = ctrl;
  return sizeFits && ctrl_->parse();
}

FileReader* PostCaptureFileReaderImpl::getMicReader() { return mic_; }

FileReader* PostCaptureFileReaderImpl::getCtrlReader() { return ctrl_; }

// ctrl_ is null until init has made the readers; this and the forwarding calls below then answer
// 0, false or null and leave their output arguments untouched.
unsigned long PostCaptureFileReaderImpl::ctrlVersions() const { return ctrl_ != nullptr ? ctrl_->nVersions() : 0; }

bool PostCaptureFileReaderImpl::setActiveVersion(unsigned long i) {
  return ctrl_ != nullptr && ctrl_->setActiveVersion(i);
}

const char* PostCaptureFileReaderImpl::getCtrlDescription(unsigned long i) const {
  return ctrl_ != nullptr ? ctrl_->getDescription(i) : nullptr;
}

CtrlWriter* PostCaptureFileReaderImpl::createCtrlWriter(const char* description, unsigned long& index) {
  return ctrl_ != nullptr ? ctrl_->createCtrlWriter(description, index) : nullptr;
}

bool PostCaptureFileReaderImpl::saveToFile() { return ctrl_ != nullptr && ctrl_->saveToFile(); }

bool PostCaptureFileReaderImpl::attachBlob(unsigned long i, const unsigned char* data, unsigned long length) {
  return ctrl_ != nullptr && ctrl_->attachBlob(i, data, length);
}

const unsigned char* PostCaptureFileReaderImpl::getBlob(unsigned long i, unsigned long& length) const {
  return ctrl_ != nullptr ? ctrl_->getBlob(i, length) : nullptr;
}

bool PostCaptureFileReaderImpl::erase(unsigned long i) { return ctrl_ != nullptr && ctrl_->erase(i); }

}  // namespace vekaudioencoder
