// The control-parameter reader fuzz entry.
#include "controltext_fuzz_entry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "control.h"
#include "controlobservers.h"
#include "controls.h"
#include "ctrltext_support.h"
#include "param_reader_v1.h"

namespace controltextfuzz {

namespace {

using namespace vekaudiocodec;

// Calls abort rather than assert, so a broken invariant stops the run in builds with NDEBUG too,
// and the message names which one.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "controltext_fuzz: %s\n", what);
    std::abort();
  }
}

// Accepts every change.
struct Accepting : IAgcControlObserver, IHpFilterControlObserver, IWindNoiseControlObserver, ICustomControlObserver {
  // The cutoff, the processing mode and the custom mode are kept, so their getters give back the
  // last value set. The noise suppression and indication modes are not kept and read as Off.
  int SetAgcMode(vrprocessor::AGC_MODE) override { return 0; }
  int SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode) override { return 0; }
  void GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& m) override { m = vrprocessor::NoiseSuppressionMode::Off; }
  int SetCutoff(vrprocessor::HpFilterCutoff c) override { cutoff = c; return 0; }
  void GetCutoff(vrprocessor::HpFilterCutoff& c) const override { c = cutoff; }
  int SetIndicationMode(vrprocessor::WindIndicationMode) override { return 0; }
  void GetIndicationMode(vrprocessor::WindIndicationMode& m) const override { m = vrprocessor::WindIndicationMode::Off; }
  int SetProcessingMode(vrprocessor::WindNoiseControlMode m) override { wnr = m; return 0; }
  void GetProcessingMode(vrprocessor::WindNoiseControlMode& m) const override { m = wnr; }
  int SetCustomMode(vrprocessor::CustomControlMode m) override { custom = m; return 0; }
  vrprocessor::CustomControlMode GetCustomMode() const override { return custom; }
  vrprocessor::HpFilterCutoff cutoff = vrprocessor::HpFilterCutoff::Off;
  vrprocessor::WindNoiseControlMode wnr = vrprocessor::WindNoiseControlMode::Off;
  vrprocessor::CustomControlMode custom = vrprocessor::CustomControlMode::Mode0;
};

// The line of an event, parsed by a fresh reader and serialised again, is the same line.
void checkLineRoundTrip(const paramfile::ParamEvent& event) {
  // Compares text with text, not values: a number that loses digits when written still passes as
  // long as its second writing gives the same line. ParseLine gets the line without its newline.
  const std::string line = event.serializeEvent();
  check(line.size() > 1 && line.back() == '\n', "an event read back has no line");
  vekaudioencoder::ParamReaderV1 again;
  again.ParseLine(line.substr(0, line.size() - 1));
  check(again.size() == 1, "a serialised line does not parse");
  check(again.getEvents()[0].serializeEvent() == line, "a serialised line parses to another line");
}

}  // namespace

void runOne(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ctrltext::MemoryFileReader file(text);
  vekaudioencoder::ParamReader* reader = vekaudioencoder::ParamReader::create(&file);
  if (reader == nullptr) {
    return;
  }
  // A refused text must leave the list empty, and the reader exists by then, so this path has to
  // destroy it as well.
  if (!reader->Init(&file)) {
    check(reader->size() == 0, "a failed Init left events");
    vekaudioencoder::ParamReader::destroy(reader);
    return;
  }
  for (const paramfile::ParamEvent& event : reader->getEvents()) {
    checkLineRoundTrip(event);
  }

  // Declared before the controls it is attached to, so it is destroyed after them.
  Accepting observer;
  AgcControl agc;
  OutputControl output(2);
  FocusControl focus(2);
  SourceFlipControl flip;
  SourceOrientationControl orientation;
  HpFilterControl hpf;
  WindNoiseControl wnr;
  CustomControl custom;
  agc.Attach(&observer);
  hpf.Attach(&observer);
  wnr.Attach(&observer);
  custom.Attach(&observer);
  vraudio::SpatialCodecControl control(&agc, &output, nullptr, &focus, &flip, &orientation, &hpf, &wnr, &custom,
                                       nullptr);

  // A few replay steps, a jump derived from the input, edits, more steps.
  const unsigned long seed = size == 0 ? 0 : data[size / 2];
  for (int i = 0; i < 8; ++i) reader->setDynamicEvents(&control);
  // The seed is 0 to 255, so the jump goes to frame 0 to 15. A seed of 200 jumps to frame 8, then
  // adds a focus event at frame 8 with azimuth 72.0.
  reader->setDynamicEvents(&control, seed % 16);
  reader->add(seed % 12, kControllerFocus, kStateFocusAzimuth, static_cast<double>(seed) - 128.0);
  // The casts keep the argument unsigned here and int in the next call, which selects the
  // overload. An even seed passes its own number as the mode, so 200 goes in as 200.
  reader->add(seed % 5, kControllerAgc, seed & 1 ? kValueAgcAuto : static_cast<unsigned int>(seed));
  reader->add(seed % 7, kControllerWnr, kStateWnrToggle, static_cast<int>(seed & 2 ? kValueWnrOn : seed));
  check(!reader->add(1, kControllerFocus, 1.0), "a plain real value was accepted");
  // All three setters run on each event whatever its controller or value type, so the replay and
  // the line check below also meet mixed events.
  for (unsigned long i = 0; i < reader->size(); ++i) {
    vekaudioencoder::ControlEvent* event = reader->at(i);
    check(event != nullptr, "at() inside the list gave null");
    event->setValueDouble(static_cast<double>(seed) * 0.75);
    event->setValueInt(static_cast<int>(kValueFocusOff));
    event->setSelectorId(kValueAgcLimiter);
  }
  check(reader->at(reader->size()) == nullptr, "at() past the list");
  // The size test prevents a modulo by zero. The next check asks for the size again, so its index
  // is one past the shortened list.
  if (reader->size() > 0) reader->erase(seed % reader->size());
  check(!reader->erase(reader->size()), "erase past the list");
  for (int i = 0; i < 8; ++i) reader->setDynamicEvents(&control);
  // Edited and added events must keep the same round trip as those read from the text.
  for (const paramfile::ParamEvent& event : reader->getEvents()) {
    checkLineRoundTrip(event);
  }
  vekaudioencoder::ParamReader::destroy(reader);
}

}  // namespace controltextfuzz
