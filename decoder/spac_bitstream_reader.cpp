// The metadata bitstream reader facade.
#include "spac_bitstream_reader.h"

#include <new>

#include "logger_registry.h"

namespace vraudio {

// Puts a layout reader behind a true-or-false interface: a read binds the buffer set last, calls
// the layout reader and takes result 0 as true. A version 0 sample is checked against the box as
// it stands, while for version 1 readSample itself reads the configuration at a group head.
// Binding rewinds the bit reader, so groupCount, framesPerGroup and groupBits carry the place in
// the group from call to call.
SpacMetaBitstreamReader* SpacMetaBitstreamReader::create(unsigned long version) {
  return new (std::nothrow) SpacMetaBitstreamReaderImpl(version);
}

SpacMetaBitstreamReaderImpl::SpacMetaBitstreamReaderImpl(unsigned long version_)
    : reader(SpacMetaReader::create(version_)), hasReader(reader != nullptr), version(version_) {
  if (!hasReader) VEKLOGTAG_DEBUG("Meta bitstream reader", "No reader handle");
}

void SpacMetaBitstreamReaderImpl::destroy() { delete this; }

void SpacMetaBitstreamReaderImpl::setBitstreamBuffer(unsigned char* data_, unsigned long size_) {
  data = data_;
  size = size_;
  // The layout reader is bound again by the next read; until then it holds no buffer.
  if (hasReader) reader->init(nullptr, 0);
}

unsigned long SpacMetaBitstreamReaderImpl::getVersion() const { return hasReader ? reader->getVersion() : version; }

bool SpacMetaBitstreamReaderImpl::peekConfig(SPACConfigBox& box) {
  if (!bufferUsable()) return false;
  bind();
  const int r = reader->readConfigSizes(&box);
  bind();
  return r == 0;
}

bool SpacMetaBitstreamReaderImpl::readConfig(SPACConfigBox& box) {
  if (!bufferUsable()) return false;
  bind();
  return reader->readConfigbox(&box) == 0;
}

bool SpacMetaBitstreamReaderImpl::readSample(SPACConfigBox* box, SPACSample* sample) {
  if (version == 0) {
    if (!bufferUsable()) return false;
    bind();
    return reader->readSamplebox(sample, box) == 0;
  }
  if (version != 1 || !hasReader) return false;
  if (groupCount == 0) {
    if (!bufferUsable()) return false;
    bind();
    if (reader->readConfigbox(box) != 0) return false;
    framesPerGroup = box->subframes;
  } else if (bufferUsable()) {
    // The frame's buffer holds the whole group: read on where the group's previous sample ended.
    bind();
    reader->skip(groupBits);
  } else {
    advanceGroup();
    return false;
  }
  const int r = reader->readSamplebox(sample, box);
  // The count runs from the buffer's start, skipped bits included: a 60-bit head and 100-bit
  // samples give 160, then 260.
  groupBits = reader->getBitsRead();
  advanceGroup();
  return r == 0;
}

void SpacMetaBitstreamReaderImpl::advanceGroup() {
  // With framesPerGroup 4 the count runs 0, 1, 2, 3, 0; with 1 it stays 0.
  groupCount = groupCount + 1 >= framesPerGroup ? 0 : groupCount + 1;
  if (groupCount == 0) groupBits = 0;
}

}  // namespace vraudio
