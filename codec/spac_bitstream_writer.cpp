// The metadata bitstream writer facade.
#include "spac_bitstream_writer.h"

#include <new>

#include "allocation_note.h"
#include "bitbuffer.h"
#include "logger_registry.h"

namespace vraudio {
namespace {
// Drives a metadata writer over one fixed buffer in two modes. Without embedded metadata,
// writeConfig returns the configuration from the start of the buffer, and writeSample returns one
// frame from kSampleOffset on. With embedded metadata, writeConfig returns no bytes, and
// writeSample gathers the configuration and a group of frames into one bit string, returned on the
// call that completes the group. groupCount carries the position in the group from call to call.
constexpr char kTag[] = "Meta bitstream writer";
}  // namespace

SpacMetaBitstreamWriter* SpacMetaBitstreamWriter::create(EncodingMode mode, unsigned long version,
                                                         unsigned long framesPerGroup) {
  return new (vrprocessor::noted) SpacMetaBitstreamWriterImpl(mode, version, framesPerGroup);
}

SpacMetaBitstreamWriterImpl::SpacMetaBitstreamWriterImpl(EncodingMode mode, unsigned long version_,
                                                         unsigned long framesPerGroup_)
    : writer(SpacMetaWriter::create(mode, version_)),
      hasWriter(writer != nullptr),
      version(static_cast<uint32_t>(version_)),
      framesPerGroup(framesPerGroup_) {
  // Problems are only logged here; the object still exists, and its write methods then refuse to
  // work through hasWriter or groupSizeUsable.
  if (!hasWriter) {
    VEKLOGTAG_DEBUG(kTag, "No writer handle");
  } else if (writer->isEmbeddedMeta() && (framesPerGroup < 1 || framesPerGroup > 4)) {
    VEKLOGTAG_DEBUG(kTag, "Invalid frames per group: %lu", framesPerGroup_);
  }
}

void SpacMetaBitstreamWriterImpl::destroy() { delete this; }

bool SpacMetaBitstreamWriterImpl::groupSizeUsable(const SPACConfigBox* box) const {
  return framesPerGroup >= 1 && framesPerGroup <= 4 && box && box->subframes == framesPerGroup;
}

bool SpacMetaBitstreamWriterImpl::writeConfig(const SPACConfigBox* box, vekaudiocodec::CodecData& data) {
  data.data = nullptr;
  data.size = 0;
  data.version = static_cast<int32_t>(version);
  if (!hasWriter) return false;
  if (writer->isEmbeddedMeta() && !groupSizeUsable(box)) return false;
  writer->init(buffer, kBufferSize);
  if (writer->writeConfigbox(box) != 0) return false;
  // data stays null with size 0 although the call succeeds, since the configuration travels inside
  // each sample group.
  if (writer->isEmbeddedMeta()) return true;
  const uint32_t bytes = writer->getBitsWritten() / 8;
  // Samples are written from byte kSampleOffset on and would overwrite a longer configuration.
  if (bytes > static_cast<uint32_t>(kSampleOffset)) return false;
  data.data = buffer;
  data.size = bytes;
  return true;
}

const uint8_t* SpacMetaBitstreamWriterImpl::writeSample(const SPACConfigBox* box, const SPACSample* sample,
                                                        int& bytes) {
  bytes = 0;
  if (!hasWriter) return nullptr;
  if (!writer->isEmbeddedMeta()) {
    writer->init(buffer + kSampleOffset, kBufferSize - kSampleOffset);
    if (writer->writeSamplebox(sample, box) != 0) return nullptr;
    bytes = static_cast<int>(writer->getBitsWritten() / 8);
    return buffer + kSampleOffset;
  }
  // Abandons a group already begun, so the next usable call starts a new one with its own
  // configuration.
  if (!groupSizeUsable(box)) {
    groupCount = 0;
    return nullptr;
  }
  if (groupCount == 0) {
    writer->init(buffer, kBufferSize);
    if (writer->writeConfigbox(box) != 0) return nullptr;
  }
  if (writer->writeSamplebox(sample, box) != 0) {
    groupCount = 0;
    return nullptr;
  }
  // With framesPerGroup 3, the first two calls return null with bytes 0 and the third goes on, so
  // null alone does not mean failure.
  if (++groupCount < framesPerGroup) return nullptr;
  groupCount = 0;
  // Pad the group's bit string to a whole byte with a second state over the same buffer.
  vekaudiocodec::BitBuffer tail;
  vekaudiocodec::bs_init(&tail, buffer, kBufferSize);
  vekaudiocodec::bs_skipbits(&tail, static_cast<int32_t>(writer->getBitsWritten()));
  vekaudiocodec::bs_write_byte_align(&tail);
  if (vekaudiocodec::bs_overrun(&tail)) return nullptr;
  // The division is exact after the padding: a group of 13 bits is padded to 16 and gives 2 bytes.
  bytes = static_cast<int>(vekaudiocodec::bs_bits_processed(&tail) / 8);
  return buffer;
}

}  // namespace vraudio
