// The capture container: raw microphone audio and, behind it, the control collection.
//
// Container file (little-endian):
//   offset 0      8 bytes   microphone data size N (uint64, at most 2^64 - 9)
//   offset 8      N bytes   interleaved PCM of the capture, in the input format and channel count
//                           of the control track's static line
//   offset 8 + N            the control collection (vekaudioencoder/ctrl_track.h)
//
//   vekaudioencoder::PostCaptureFileReader* container = vekaudioencoder::PostCaptureFileReader::create();
//   if (container != nullptr && container->init(file)) {   // file positioned at its start
//     container->setActiveVersion(0);
//     FileReader* mic = container->getMicReader();           // audio bytes, 64 KiB cache
//     FileReader* ctrl = container->getCtrlReader();         // the active version's lines
//     ...
//   }
//   vekaudioencoder::PostCaptureFileReader::destroy(container);
//
// The two readers share the host's file and its position. saveToFile leaves the file behind the
// collection, so a host that reads audio afterwards seeks the microphone reader first. One thread
// uses a container and its file; the file must outlive the container.
//
// saveToFile rewrites the collection in place through the host's stream: it reserves no room,
// syncs nothing and takes no lock. A host whose file other programs read or save into locks it,
// and makes a save safe against a full disk and a crash by staging the writes, reserving their
// room and ordering the writes and syncs; the SDK's README ("Capture containers") gives the steps.
#ifndef VEKAUDIOENCODER_POST_CAPTURE_FILE_READER_H_
#define VEKAUDIOENCODER_POST_CAPTURE_FILE_READER_H_

#include "vekaudiocodec/export.h"
#include "vekaudioencoder/ctrl_track.h"
#include "vekaudioencoder/file_reader.h"

namespace vekaudioencoder {

class VEK_API PostCaptureFileReader {
 public:
  // A new container object with no file; null when memory runs out.
  static PostCaptureFileReader* create();
  // Deletes reader; null is ignored.
  // The form to call: it takes null, which the member destroy() cannot (no member function can
  // be called through a null pointer).
  static void destroy(PostCaptureFileReader* reader);
  // The library version string.
  static const char* version();

  // Deletes this object (prefer the static destroy(reader)).
  virtual void destroy() = 0;
  // Reads the size field at the file's position and parses the collection behind the audio; the
  // file is left at offset 8. false for a null file, a second call (nothing changes then), a size
  // field over 2^64 - 9 or a collection that does not parse (ctrlVersions() is then 0). A file
  // shorter than 8 bytes has no microphone data.
  virtual bool init(FileWriterReader* file) = 0;
  // The microphone reader and the control reader (the active version); null before init.
  virtual FileReader* getMicReader() = 0;
  virtual FileReader* getCtrlReader() = 0;
  // Number of control versions, 0 before init or when the collection was refused.
  virtual unsigned long ctrlVersions() const = 0;
  // The operations of CtrlCollectionFileReader of the same names; before init false, null or 0
  // (getBlob then leaves length unchanged).
  virtual bool setActiveVersion(unsigned long i) = 0;
  virtual const char* getCtrlDescription(unsigned long i) const = 0;
  virtual CtrlWriter* createCtrlWriter(const char* description, unsigned long& index) = 0;
  virtual bool saveToFile() = 0;
  virtual bool attachBlob(unsigned long i, const unsigned char* data, unsigned long length) = 0;
  virtual const unsigned char* getBlob(unsigned long i, unsigned long& length) const = 0;
  virtual bool erase(unsigned long i) = 0;
  virtual ~PostCaptureFileReader() = default;

 protected:
  PostCaptureFileReader() = default;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_POST_CAPTURE_FILE_READER_H_
