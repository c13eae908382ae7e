/*
 * Builds a capture container through one borrowed file: a size field, the input PCM, then the
 * control collection. The constructor reserves the size field, the audio observer appends and
 * counts PCM as the encoder feeds it, and finish() goes back to fill in the count before appending
 * the collection. The collection pointer doubles as the open state: once finish() has cleared it,
 * attach, postFrame and finish refuse.
 */
#include "capture_recorder.h"

#include <new>

#include "vekaudioencoder/post_writer.h"

namespace vekhost {

namespace {

constexpr unsigned long kSizeFieldBytes = 8;

bool writeSizeField(vekaudioencoder::FileWriterReader* file, uint64_t size) {
  unsigned char bytes[kSizeFieldBytes];
  for (unsigned long i = 0; i < kSizeFieldBytes; ++i) {
    // Lowest byte first whatever the host's byte order: size 0x0102 is stored as 02 01 and six
    // zero bytes.
    bytes[i] = static_cast<unsigned char>(size >> (8 * i));
  }
  return file->write(bytes, kSizeFieldBytes) == kSizeFieldBytes;
}

}  // namespace

bool CaptureRecorder::AudioObserver::process(const void* data, size_t length) {
  if (file == nullptr) return false;
  const unsigned long written = file->write(data, static_cast<unsigned long>(length));
  // A partial write is counted too, so the size field matches the bytes that the file reported as
  // taken.
  bytes += written;
  if (written != length) {
    refused = true;
    return false;
  }
  return true;
}

CaptureRecorder::CaptureRecorder(vekaudioencoder::FileWriterReader* file) : file_(file) {
  if (file_ == nullptr) return;
  audio_.file = file_;
  collection_.reset(new (std::nothrow) vekaudioencoder::CtrlCollectionWriter(file_));
  // The real size is written by finish(); until then the field says "no audio".
  ok_ = collection_ != nullptr && writeSizeField(file_, 0);
}

CaptureRecorder::~CaptureRecorder() {
  if (collection_) finish();
}

vekaudioencoder::CtrlWriter* CaptureRecorder::controlText() const {
  return collection_ ? collection_->getCtrlWriter(0) : nullptr;
}

int CaptureRecorder::attach(vekaudioencoder::VekAudioEncoder* encoder) {
  if (encoder == nullptr || !collection_) return vekaudiocodec::kCodecErrorNullArgument;
  const int audio = encoder->setObserver(&audio_);
  if (audio != 0) return audio;
  const int text = encoder->setObserver(collection_->getCtrlWriter(0));
  if (text != 0) return text;
  encoder_ = encoder;
  return 0;
}

int CaptureRecorder::postFrame(const uint8_t* pcm, size_t bytes) {
  if (encoder_ == nullptr || !collection_) return vekaudiocodec::kCodecErrorWrongState;
  return vekaudioencoder::postWriter(encoder_, pcm, bytes);
}

bool CaptureRecorder::finish() {
  if (!collection_) return false;
  bool complete = ok_ && !audio_.refused;
  // The earlier result comes last in the chain so that a refused frame does not short-circuit the
  // seek and the size is still written.
  complete = file_->seek(0, 0) && writeSizeField(file_, audio_.bytes) && complete;
  // The collection goes right behind the audio, at the end of the file.
  if (file_->seek(0, 2)) {
    collection_->write(file_);
    complete = complete && collection_->wroteAll();
  } else {
    complete = false;
  }
  // Written already, so its destructor only deletes the versions.
  collection_.reset();
  encoder_ = nullptr;
  ok_ = complete;
  return complete;
}

}  // namespace vekhost
