// The metadata bitstream reader facade.
#include "spac_bitstream_reader.h"

#include <new>

#include "vekaudiocodec/logger.h"

namespace vraudio {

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
  if (!bufferUsable()) return false;
  if (version == 0) {
    bind();
    return reader->readSamplebox(sample, box) == 0;
  }
  if (version != 1) return false;
  if (groupCount == 0) {
    bind();
    if (reader->readConfigbox(box) != 0) return false;
    framesPerGroup = box->subframes;
  }
  const int r = reader->readSamplebox(sample, box);
  groupCount = groupCount + 1 >= framesPerGroup ? 0 : groupCount + 1;
  return r == 0;
}

}  // namespace vraudio
